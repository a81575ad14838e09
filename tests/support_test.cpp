// Checks of the test tools themselves: the reference transform against closed
// forms, the layout resolution against the packed defaults, and the guarded
// buffers against stray writes.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <numbers>
#include <thread>

#include "support/fixed_plan.hpp"
#include "support/layout.hpp"
#include "support/plan_check.hpp"
#include "support/recording_factory.hpp"
#include "support/reference.hpp"
#include "support/types.hpp"

namespace vek::test {
namespace {

using vek::fft::Batch;
using vek::fft::Dim;
using Complex = std::complex<long double>;

// Kept in long double because the expected values below are compared within 1e-15 per point; a
// constant rounded to double would put an error of its own into each phase.
constexpr long double pi = std::numbers::pi_v<long double>;

// e^(sign 2 pi i f.j / n) over the multi-index of `point` in `lengths`.
Complex wave(const std::vector<std::int64_t>& lengths, const std::vector<std::int64_t>& f,
             std::int64_t point, int sign) {
    // Phase in whole turns, summed over the dimensions. Peeling indices off from the last
    // dimension follows the row-major order: in {5, 6}, point 8 gives j = 2 and then j = 1. With f
    // = {2, 3} the terms are 0/6 and 2/5, so the phase is 0.4.
    long double phase = 0;
    for (std::size_t k = lengths.size(); k-- > 0;) {
        const std::int64_t j = point % lengths[k];
        point /= lengths[k];
        // The product is reduced modulo the length while still an integer, so each term stays
        // below one full turn and a large j * f costs no precision in the division or in polar.
        phase += static_cast<long double>((j * f[k]) % lengths[k]) / lengths[k];
    }
    return std::polar(1.0L, sign * 2 * pi * phase);
}

// Row-major index of a multi-index, the inverse of the splitting done in wave: {2, 3} in {5, 6} is
// 2 * 6 + 3 = 15. It also serves the half spectrum, provided the shortened lengths are passed and
// the last index lies below the shortened last length.
std::int64_t pointIndex(const std::vector<std::int64_t>& lengths,
                        const std::vector<std::int64_t>& index) {
    std::int64_t p = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k)
        p = p * lengths[k] + index[k];
    return p;
}

// Largest absolute difference between two value lists. A size mismatch is recorded as a non-fatal
// failure and only the common prefix is compared, so neither list is read past its end; two empty
// lists give 0.
long double maxDifference(const Values& a, const Values& b) {
    EXPECT_EQ(a.size(), b.size());
    long double d = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// One transform shape with the frequency that its wave and cosine carry. Each frequency must lie
// in 0 .. length - 1, since it is used directly as a bin index.
struct ShapeCase {
    std::vector<std::int64_t> lengths;
    std::vector<std::int64_t> frequency; // one per dimension
};

// The shapes mix odd, even and length-1 dimensions over ranks 1 to 4. {8} with frequency 4 is its
// own negative, while {2, 3, 2, 5} has a last frequency of 3, beyond its half spectrum of 3 bins,
// so there only the mirrored bin can show up.
const ShapeCase shapes[] = {
    {{1}, {0}},
    {{7}, {3}},
    {{8}, {4}},
    {{16}, {5}},
    {{5, 6}, {2, 3}},
    {{4, 9}, {3, 4}},
    {{3, 5, 4}, {1, 2, 2}},
    {{2, 3, 2, 5}, {1, 2, 0, 3}},
    {{6, 1, 8}, {5, 0, 1}},
};

// An out-of-place request with strides and distances of 0, which resolveLayout turns into the
// packed defaults. Rank follows from the number of lengths.
Request packed(Kind kind, const std::vector<std::int64_t>& lengths, std::int64_t howmany) {
    Request r{kind, Storage::outOfPlace, static_cast<std::int64_t>(lengths.size()), {}, {}};
    for (auto n : lengths)
        r.dims.push_back({n, 0, 0});
    r.batch = {howmany, 0, 0};
    return r;
}

// A single frequency goes to one bin scaled by N, an impulse to all ones, a
// constant to bin 0; backward undoes forward up to N.
TEST(Reference, ComplexClosedForms) {
    // Both transforms of a batch travel in one Values list, transform 0 in entries 0 .. n-1 and
    // transform 1 in n .. 2n-1, so a mix-up between transforms shows as well as a wrong bin.
    for (const auto& shape : shapes) {
        SCOPED_TRACE(::testing::PrintToString(shape.lengths));
        const Request r = packed(Kind::cc, shape.lengths, 2);
        const std::int64_t n = r.points();
        // The naive sum adds n terms, so its rounding error grows with n and the limit grows along
        // with it.
        const long double limit = 1e-15L * n;
        // The sign is that of the kernel's exponent, -1 for forward and +1 for backward; it
        // chooses the direction and also builds the matching input and expected output.
        for (int sign : {-1, +1}) {
            const Direction d = sign < 0 ? Direction::forward : Direction::backward;
            const std::vector<std::int64_t>& f = shape.frequency;
            // Transform 0: a wave that the direction's kernel turns into one
            // bin; transform 1: an impulse at point 1 (or 0 for one point).
            Values in(2 * n), want(2 * n, 0);
            const Complex a{0.5L, -0.25L};
            // A one-point shape has no point 1; index n + 1 would then lie past the end of the
            // input, so the impulse moves to point 0.
            const std::int64_t impulse = n > 1 ? 1 : 0;
            for (std::int64_t p = 0; p < n; ++p) {
                // The wave has the opposite sign to the kernel, so at bin f the two exponentials
                // cancel and n equal terms a add up to a * n. At other bins the terms run round
                // the circle and sum to 0.
                in[p] = a * wave(shape.lengths, f, p, -sign);
                in[n + p] = p == impulse ? 1.0L : 0.0L;
            }
            want[pointIndex(shape.lengths, f)] = a * static_cast<long double>(n);
            // The impulse at point `impulse`: e^(sign 2 pi i j.k/n) with j the
            // multi-index of that point.
            std::vector<std::int64_t> j(shape.lengths.size(), 0);
            {
                // Splits the impulse's point number into a multi-index, last dimension first.
                // Point 1 of {5, 6} becomes {0, 1}, and of {6, 1, 8} it becomes {0, 0, 1}.
                std::int64_t q = impulse;
                for (std::size_t k = shape.lengths.size(); k-- > 0;) {
                    j[k] = q % shape.lengths[k];
                    q /= shape.lengths[k];
                }
            }
            // The exponent is symmetric in point and frequency, so wave can take the impulse's
            // position as its frequency and run p over the output bins.
            for (std::int64_t p = 0; p < n; ++p)
                want[n + p] = wave(shape.lengths, j, p, sign);
            const Values got = referenceTransform(r, d, in);
            EXPECT_LT(maxDifference(got, want), limit);

            // Round trip scales by N.
            const Direction back =
                d == Direction::forward ? Direction::backward : Direction::forward;
            // The result can be fed straight back because a packed cc request has the same lengths
            // and point order on both sides. Neither direction is normalised, hence the division
            // by n before the comparison.
            Values round = referenceTransform(r, back, got);
            for (auto& x : round)
                x /= static_cast<long double>(n);
            EXPECT_LT(maxDifference(round, in), limit);
        }
    }
}

// rc forward is the first n/2+1 bins of the complex transform of the real
// data; rc backward of a half spectrum of a real signal gives the signal
// times N; a cosine lands on +f and -f; the imaginary parts of the
// self-conjugate bins of the last dimension are ignored.
TEST(Reference, RealClosedForms) {
    for (const auto& shape : shapes) {
        SCOPED_TRACE(::testing::PrintToString(shape.lengths));
        const Request rc = packed(Kind::rc, shape.lengths, 1);
        const Request cc = packed(Kind::cc, shape.lengths, 1);
        const Layout layout = resolveLayout(rc);
        // The spectrum keeps the outer lengths and shortens the last one to n/2+1: {5, 6} becomes
        // {5, 4}, so h is 20 where n is 30.
        const auto& half = layout.out.lengths;
        const std::int64_t n = rc.points();
        const std::int64_t h = layout.out.pointsPerTransform();
        const long double limit = 1e-15L * n;

        Values x(n);
        // Real data without a symmetry that would hide swapped or mirrored bins. The imaginary
        // parts are 0, so the same list is valid input for both the cc and the rc request.
        for (std::int64_t p = 0; p < n; ++p)
            x[p] = std::cos(0.7L * p) + 0.1L * (p % 3);
        const Values full = referenceTransform(cc, Direction::forward, x);
        const Values spectrum = referenceTransform(rc, Direction::forward, x);
        // Fatal, because the size of the spectrum decides which bins the comparisons below can
        // mean.
        ASSERT_EQ(static_cast<std::int64_t>(spectrum.size()), h);
        Values firstHalf(h);
        const std::int64_t last = shape.lengths.back();
        for (std::int64_t p = 0; p < h; ++p) {
            // All outer dimensions count as one row number, as only the last dimension is cut. For
            // {5, 6}, bin 5 of the half spectrum is row 1, column 1, which is entry 1 * 6 + 1 = 7
            // of the full one.
            const std::int64_t row = p / half.back(), column = p % half.back();
            firstHalf[p] = full[row * last + column];
        }
        EXPECT_LT(maxDifference(spectrum, firstHalf), limit);

        // The backward transform sees only the half spectrum, so getting x back shows that the
        // missing bins are filled in as conjugates with the outer indices mirrored too.
        Values back = referenceTransform(rc, Direction::backward, spectrum);
        for (auto& v : back)
            v /= static_cast<long double>(n);
        EXPECT_LT(maxDifference(back, x), limit);

        // A cosine of frequency f: N/2 at f and at -f (N at a self-conjugate f).
        Values wave2(n);
        // The real part of the wave is (e^(+i phase) + e^(-i phase)) / 2, which is where the two
        // bins of N/2 come from.
        for (std::int64_t p = 0; p < n; ++p)
            wave2[p] = wave(shape.lengths, shape.frequency, p, +1).real();
        const Values cosine = referenceTransform(rc, Direction::forward, wave2);
        Values want(h, 0);
        std::vector<std::int64_t> minusF(shape.frequency.size());
        // The outer modulo maps a frequency of 0 to 0 instead of to the length. For {5, 6} and f =
        // {2, 3} this gives {3, 3}.
        for (std::size_t k = 0; k < minusF.size(); ++k)
            minusF[k] = (shape.lengths[k] - shape.frequency[k]) % shape.lengths[k];
        // A bin whose last index falls outside the half spectrum is skipped. The values are added,
        // not assigned, because f and -f may coincide: {8} with f = 4 gets N/2 twice, that is 8.
        // For {16} with f = 5, bin 5 gets 8 and bin 11 is dropped.
        for (const auto& bin : {shape.frequency, minusF})
            if (bin.back() < half.back())
                want[pointIndex(half, bin)] += static_cast<long double>(n) / 2;
        EXPECT_LT(maxDifference(cosine, want), limit);

        // Bin 0 with an imaginary part: a constant of its real part.
        Values dc(h, 0);
        // Bin 0 is self-conjugate in each dimension, so a real signal cannot carry the 5; the
        // expected output is 3 at each point, unscaled because the backward sum has no factor 1/N.
        // With one non-zero bin the limit need not grow with n.
        dc[0] = {3.0L, 5.0L};
        const Values constant = referenceTransform(rc, Direction::backward, dc);
        for (const auto& v : constant)
            EXPECT_LT(std::abs(v - Complex(3.0L)), 1e-15L);
    }
}

// Covers the two special ranks, where the request's records do not describe an ordinary transform:
// lineRank takes one record and uses the batch for the number of lines, and rank 0 takes no record
// at all.
TEST(Reference, LinesAndRankZero) {
    // Three lines of 5 points: each its own 1-D transform.
    Request lines{Kind::cc, Storage::inplace, vek::fft::lineRank, {{5, 6, 0}}, {3, 2, 0}};
    // Values are in gathered order, transform after transform, so line l is entries 5l .. 5l+4
    // even though the request interleaves the lines in memory with a stride of 6 and a distance of
    // 2.
    Values in(15);
    // The remainders by 4 and by 3 repeat together only after 12 entries, so the three lines start
    // at different places in the pattern and hold different data.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = {static_cast<long double>(i % 4), static_cast<long double>(i % 3)};
    const Values got = referenceTransform(lines, Direction::forward, in);
    const Request one = packed(Kind::cc, {5}, 1);
    // Each line is compared with a separate one-transform request, which would expose a line
    // transformed with its neighbours' points.
    for (int l = 0; l < 3; ++l) {
        const Values line(in.begin() + 5 * l, in.begin() + 5 * l + 5);
        const Values want = referenceTransform(one, Direction::forward, line);
        EXPECT_LT(maxDifference(Values(got.begin() + 5 * l, got.begin() + 5 * l + 5), want),
                  1e-15L);
    }
    // Rank 0 copies one point per transform.
    Request copy{Kind::cc, Storage::outOfPlace, 0, {}, {4, 0, 0}};
    // The comparison is with exactly 0: a one-point transform has the factor 1, so no rounding is
    // allowed. Backward is as good as forward here.
    const Values four(in.begin(), in.begin() + 4);
    EXPECT_EQ(maxDifference(referenceTransform(copy, Direction::backward, four), four), 0);
}

// A request and the layout it must resolve to. Strides are listed outermost first and, like the
// distances, count scalars, so packed complex neighbours are 2 apart.
struct LayoutCase {
    const char* name;
    Request request;
    std::vector<std::int64_t> inStrides;
    std::int64_t inDistance;
    std::vector<std::int64_t> outStrides;
    std::int64_t outDistance;
};

// The packed defaults and the default distances, explicit values kept.
TEST(Layout, ResolvesDefaults) {
    using K = Kind;
    using S = Storage;
    // Records read {length, in stride, out stride} and batches {howmany, in distance, out
    // distance}. In "cc 3-D padded" the given 20 is kept and carried outwards: 3 * 20 = 60, then 2
    // * 60 = 120, while the output packs to 2, 8, 24 and 48. In-place real rows of 7 take (7|1)+1
    // = 8 scalars and rows of 8 take 10. In "line request" the input stride of 0 becomes 3 lines *
    // 2 scalars = 6.
    const LayoutCase cases[] = {
        {"cc 2-D",
         {K::cc, S::outOfPlace, 2, {{4, 0, 0}, {6, 0, 0}}, {3, 0, 0}},
         {12, 2},
         48,
         {12, 2},
         48},
        {"cc 3-D padded",
         {K::cc, S::outOfPlace, 3, {{2, 0, 0}, {3, 20, 0}, {4, 0, 0}}, {}},
         {60, 20, 2},
         120,
         {24, 8, 2},
         48},
        {"cc in place ignores out",
         {K::cc, S::inplace, 2, {{4, 0, 9}, {6, 0, 3}}, {1, 0, 7}},
         {12, 2},
         48,
         {12, 2},
         48},
        {"cc strided line", {K::cc, S::inplace, 1, {{100, 6, 0}}, {}}, {6}, 600, {6}, 600},
        {"cc line out of place", {K::cc, S::outOfPlace, 1, {{100, 0, 4}}, {}}, {2}, 200, {4}, 400},
        {"rc in place odd", {K::rc, S::inplace, 1, {{7, 0, 0}}, {}}, {1}, 8, {2}, 8},
        {"rc in place even",
         {K::rc, S::inplace, 2, {{3, 0, 0}, {8, 0, 0}}, {}},
         {10, 1},
         30,
         {10, 2},
         30},
        {"rc out of place",
         {K::rc, S::outOfPlace, 2, {{3, 0, 0}, {8, 1, 2}}, {}},
         {8, 1},
         24,
         {10, 2},
         30},
        {"rc out of place line", {K::rc, S::outOfPlace, 1, {{7, 1, 0}}, {}}, {1}, 7, {2}, 8},
        {"rc 3-D",
         {K::rc, S::outOfPlace, 3, {{2, 0, 0}, {3, 0, 0}, {5, 0, 0}}, {2, 0, -40}},
         {15, 5, 1},
         30,
         {18, 6, 2},
         -40},
        {"negative strides",
         {K::cc, S::outOfPlace, 2, {{3, -12, 0}, {4, -2, 0}}, {2, 0, 100}},
         {-12, -2},
         -36,
         {8, 2},
         100},
        {"line request",
         {K::cc, S::outOfPlace, vek::fft::lineRank, {{5, 0, 8}}, {3, 2, 2}},
         {6},
         2,
         {8},
         2},
    };
    // Both sides are checked for in-place requests too, since the side a direction writes is
    // looked up in the same Layout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout l = resolveLayout(c.request);
        EXPECT_EQ(l.in.strides, c.inStrides);
        EXPECT_EQ(l.in.distance, c.inDistance);
        EXPECT_EQ(l.out.strides, c.outStrides);
        EXPECT_EQ(l.out.distance, c.outDistance);
    }
    // Strides alone do not tell a real side from a complex one, so the point type and the spectrum
    // length 7/2+1 = 4 are checked separately.
    const Layout odd = resolveLayout({Kind::rc, Storage::inplace, 1, {{7, 0, 0}}, {}});
    EXPECT_FALSE(odd.in.complex);
    EXPECT_EQ(odd.out.lengths, std::vector<std::int64_t>{4});
    // Rank 2 with a single record must be refused before a second one is read; the next check
    // refuses a negative howmany.
    EXPECT_THROW(resolveLayout({Kind::cc, Storage::inplace, 2, {{4, 0, 0}}, {}}),
                 std::invalid_argument);
    EXPECT_THROW(resolveLayout({Kind::cc, Storage::inplace, 1, {{4, 0, 0}}, {-1, 0, 0}}),
                 std::invalid_argument);
}

TEST(Layout, OffsetsOfStridedLayouts) {
    // Two transforms of 2 x 3 complex points, rows 10 apart, points 4 apart,
    // transforms 25 apart: every point two scalars.
    Request r{Kind::cc, Storage::inplace, 2, {{2, 10, 0}, {3, 4, 0}}, {2, 25, 0}};
    // In place, so the input side describes the whole array. Row 0 covers 0, 1, 4, 5, 8, 9; row 1
    // adds 10 and transform 1 adds 25. The highest offset is 25 + 10 + 8 + 1 = 44, the imaginary
    // part of the last point.
    const SideLayout s = resolveLayout(r).in;
    const std::vector<std::int64_t> want = {0,  1,  4,  5,  8,  9,  10, 11, 14, 15, 18, 19,
                                            25, 26, 29, 30, 33, 34, 35, 36, 39, 40, 43, 44};
    EXPECT_EQ(s.scalarOffsets(), want);
    EXPECT_EQ(s.minOffset(), 0);
    EXPECT_EQ(s.maxOffset(), 44);
    // Point 4 in row-major order is row 1, column 1, as rows hold 3 points.
    EXPECT_EQ(s.pointOffset(1, 4), 25 + 10 + 4);

    // A negative distance puts later transforms below the base pointer: they start at 0, -7 and
    // -14. The lowest offset is therefore the start of the last transform and the highest, 4, the
    // end of the first. Rows of 5 at a spacing of 7 do not overlap, which leaves 15 distinct
    // offsets.
    Request negative{Kind::rc, Storage::outOfPlace, 1, {{5, 1, 0}}, {3, -7, 0}};
    const SideLayout real = resolveLayout(negative).in;
    EXPECT_EQ(real.minOffset(), -14);
    EXPECT_EQ(real.maxOffset(), 4);
    EXPECT_EQ(real.scalarOffsets().size(), 15u);
}

// An empty fixture that only carries the scalar type, so that both tests below run for float,
// double and half.
template <class T>
class Guarded : public ::testing::Test {};
TYPED_TEST_SUITE(Guarded, ScalarTypes, ScalarNames);

// A layout with negative strides round-trips through the buffer; a write into
// a gap of the layout, or into a margin, is caught; a workspace write past its
// size is caught.
TYPED_TEST(Guarded, DetectsStrayWrites) {
    using T = typename TypeParam::type;
    // Points are 3 scalars apart and take 2, so one scalar between neighbours belongs to nobody.
    // Rows step down by 14 and transform 1 starts at 50, so the covered range runs from -28 to 60
    // with the base pointer inside it.
    Request r{Kind::cc, Storage::outOfPlace, 2, {{3, -14, 0}, {4, 3, 0}}, {2, 50, 0}};
    const Layout l = resolveLayout(r);
    for (std::int64_t shift : {0, 1, 3}) {
        GuardedBuffer<T> buffer({&l.in}, 16, shift);
        // The base pointer, not the start of the allocation, must sit the asked number of scalars
        // past a 64-byte boundary, even though the layout reaches below it.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.base()) % 64, shift * sizeof(T));
        buffer.fillRandom(l.in, 7);
        EXPECT_TRUE(buffer.sentinelsIntact({&l.in}));
        const Values v = gather(buffer.base(), l.in);
        // A tolerance of 0 is fair because both sides of the comparison come from the same stored
        // scalars and widening them to long double is exact.
        EXPECT_TRUE(matchesReference(buffer.base(), l.in, v, 0));
        for (const auto& x : v)
            EXPECT_LE(std::abs(x), 1.5L);

        // Taken after the random fill, so the later comparison covers the data points as well as
        // the gaps.
        const auto before = buffer.snapshot();
        EXPECT_TRUE(buffer.unchangedSince(before));
        // The first two points of the row take offsets 0, 1 and 3, 4, which leaves 2 free.
        buffer.base()[2] = T(1); // between two points of a row
        EXPECT_FALSE(buffer.sentinelsIntact({&l.in}));
        EXPECT_FALSE(buffer.unchangedSince(before));
        // Puts the sentinels back, so that the next failed check is owed to the next stray write
        // alone and not to the one before it.
        buffer.fillSentinel();
        buffer.base()[l.in.maxOffset() + 16] = T(0); // last margin scalar
        EXPECT_FALSE(buffer.sentinelsIntact({&l.in}));
        buffer.fillSentinel();
        // One scalar below the lowest point: with negative strides the margin in front starts
        // here, not at offset -1.
        buffer.base()[l.in.minOffset() - 1] = T(0);
        EXPECT_FALSE(buffer.sentinelsIntact({&l.in}));
    }

    // Ten usable scalars: index 9 is the last that may be written and index 10 the first that may
    // not.
    GuardedWorkspace<T> work(10, 8);
    work.data()[9] = T(1);
    EXPECT_TRUE(work.marginsIntact());
    work.data()[10] = T(1);
    EXPECT_FALSE(work.marginsIntact());
    // Without the reset the write at index 10 would still be there, and the check of the front
    // margin would fail whether or not it worked.
    work.reset();
    work.data()[-1] = T(1);
    EXPECT_FALSE(work.marginsIntact());
    // With a size of 0 the very first index is already margin, so a plan that claims no workspace
    // but uses some is caught.
    GuardedWorkspace<T> empty(0);
    EXPECT_TRUE(empty.marginsIntact());
    empty.data()[0] = T(1);
    EXPECT_FALSE(empty.marginsIntact());
}

// The comparison accepts the type's rounding and rejects a wrong bin.
TYPED_TEST(Guarded, ComparesWithTolerance) {
    using T = typename TypeParam::type;
    Request r = packed(Kind::cc, {16}, 3);
    const Layout l = resolveLayout(r);
    GuardedBuffer<T> in({&l.in}), out({&l.out});
    in.fillRandom(l.in, 11);
    const Values want = referenceTransform(r, Direction::forward, in.base());
    // Stands in for a perfect plan: the only error in the output is the rounding of each exact
    // value to T, which the default tolerance must accept even for half.
    scatter(want, out.base(), l.out); // rounded to T
    EXPECT_TRUE(matchesReference(out.base(), l.out, want));
    // Changes the real part of bin 5 in the last transform only, at offset 2 * 32 + 5 * 2 = 74, so
    // the comparison has to reach the end of the batch.
    out.base()[l.out.pointOffset(2, 5)] += T(2);
    EXPECT_FALSE(matchesReference(out.base(), l.out, want));
    // Longer transforms gather more rounding error, so the allowed error has to grow with the
    // size.
    EXPECT_GT(tolerance<T>(1 << 20), tolerance<T>(16));
}

// A serial factory that computes nothing: its plans write their whole
// workspace and run a hook the test sets, and it hands out a lock of its own
// for measured planning. Enough to exercise the recording factory alone.
pthread_rwlock_t stubLock = PTHREAD_RWLOCK_INITIALIZER;

// State shared by reference between the test, the stub factories and their plans. It must outlive
// all of them, so each test declares it before the factory. Changing the hook or the workspace
// size affects plans that already exist.
struct StubState {
    std::uint64_t workspace = 6;
    int creates = 0;
    std::function<void(float* work)> hook;
};

// All four entry points end in run, which makes the forms interchangeable for the tests; what
// differs between them is only what the wrapper around the plan records.
class StubPlan final : public vek::fft::InplacePlan<float> {
public:
    explicit StubPlan(StubState& s) : s_(s) {}
    void executeForward(float* data, float* work) const override { run(data, work); }
    void executeBackward(float* data, float* work) const override { run(data, work); }
    void executeForwardAux(const void*, float* data, float* work) const override {
        run(data, work);
    }
    void executeBackwardAux(const void*, float* data, float* work) const override {
        run(data, work);
    }
    std::uint64_t workspaceSize() const override { return s_.workspace; }
    std::int32_t threadCount() const override { return 1; }
    std::string describe() const override { return "Stub(4_b1)"; }
    std::uint64_t workPerThread() const override { return s_.workspace; }
    void reserveWorkPerThread(std::uint64_t) override {}

private:
    void run(float* data, float* work) const {
        // Fills precisely the workspace the stub claims, so anything a wrapper adds behind it
        // stays untouched by the plan itself. The hook runs afterwards, when the stub's own writes
        // are done, and can act as a neighbour that interferes during the call.
        for (std::uint64_t i = 0; i < s_.workspace; ++i)
            work[i] = 1.0f;
        data[0] += 1.0f;
        if (s_.hook)
            s_.hook(work);
    }
    StubState& s_;
};

// Copies one value from the last column into the data, which lets a test see that a wrapper passed
// the three pointers in the right order.
class StubKernel final : public vek::fft::SplitKernel<float> {
public:
    void execute(std::int32_t, float* data, float* lastColumn, float* work) const override {
        data[0] = lastColumn[0];
        work[0] = 0;
    }
    std::uint64_t workspaceSize() const override { return 1; }
};

// Shared by the complex and the real stub, which differ in the input type In. The answers are
// simple functions of the arguments or of the shared state, so a test can tell a forwarded call
// from a made-up answer.
template <class In>
class StubCommon : public vek::fft::SerialFactory<float, In, std::complex<float>> {
public:
    explicit StubCommon(StubState& s) : s_(s) {}
    std::int64_t factoryOp2(std::int64_t q, std::int64_t a, std::int64_t b, std::int64_t c,
                            std::int64_t d) const override {
        // Gives each argument its own decimal digit, so swapped arguments change the result: 1, 2,
        // 3, 4, 5 gives 54321.
        return q + 10 * a + 100 * b + 1000 * c + 10000 * d;
    }
    std::unique_ptr<vek::fft::InplacePlan<float>>
    createInplace(std::int64_t, const Dim*, const Batch&, std::uint32_t, const std::uint32_t*,
                  const std::shared_ptr<float[]>&) override {
        ++s_.creates;
        return std::make_unique<StubPlan>(s_);
    }
    std::int64_t factoryOp4(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                            std::int64_t) const override {
        // Depends on the creates so far, so the answer shows that the call reached the live
        // factory after them.
        return s_.creates;
    }
    std::unique_ptr<vek::fft::OutOfPlacePlan<float>>
    createOutOfPlace(std::int64_t, const Dim*, const Batch&, std::uint32_t, const std::uint32_t*,
                     const std::shared_ptr<float[]>&) override {
        ++s_.creates;
        return nullptr;
    }
    std::int64_t factoryOp6(std::int64_t e, std::int64_t) override { return e + 1; }
    std::int64_t factoryOp7(std::int64_t w, std::int64_t) override { return w; }
    std::int32_t threadCount() const override { return 1; }
    std::string name() const override { return "Stub"; }
    std::int64_t paramCountInplace(std::int64_t rank, const Dim*,
                                   const std::uint32_t*) const override {
        return rank;
    }
    std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim*,
                                      const std::uint32_t*) const override {
        // One more than the in-place count, so that a wrapper forwarding to the wrong one of the
        // two is noticed.
        return rank + 1;
    }
    vek::fft::PlannerLock lockPlanner(std::int64_t, const Dim*, bool,
                                      const std::shared_ptr<float[]>& params) override {
        // Only a negative first parameter asks for the lock; null parameters are tested first, as
        // they cannot be read. The negated comparison also sends a NaN down the path without a
        // lock.
        if (!params || !(params[0] < 0))
            return {};
        // Blocks until the lock is free and returns with it held. Releasing it is up to the
        // caller, through the mutex pointer in the returned value.
        pthread_rwlock_wrlock(&stubLock);
        return {&stubLock, true};
    }

protected:
    StubState& s_;
};

using StubComplex = StubCommon<std::complex<float>>;

// The real-input stub adds split kernels and a complex companion. It does not own the companion:
// complexFactory hands out a plain pointer, so the companion must live longer than this factory.
class StubReal final : public StubCommon<float> {
public:
    StubReal(StubState& s, StubComplex& companion) : StubCommon(s), companion_(companion) {}
    std::unique_ptr<vek::fft::SplitKernel<float>>
    createSplitKernel(std::int64_t, const Dim*, const Batch&, const std::uint32_t*,
                      const std::shared_ptr<float[]>&) override {
        ++s_.creates;
        return std::make_unique<StubKernel>();
    }
    vek::fft::SerialFactory<float, std::complex<float>, std::complex<float>>*
    complexFactory() override {
        return &companion_;
    }

private:
    StubComplex& companion_;
};

// Every operation reaches the inner factory with its arguments and its answer
// comes back; the log holds copies of the records, offsets of descr and
// params from their registered bases, and whether params shares ownership.
TEST(RecordingFactory, ForwardsAndLogs) {
    StubState state;
    RecordingComplexFactory<float> factory(std::make_unique<StubComplex>(state));
    auto& log = factory.recorder();
    // The recorder must know the stub's lock right after construction and must have left it free,
    // or the first measured create would block.
    EXPECT_EQ(log.plannerLock(), &stubLock);
    EXPECT_TRUE(log.plannerLockFree());

    EXPECT_EQ(factory.factoryOp2(1, 2, 3, 4, 5), 54321);
    EXPECT_EQ(factory.factoryOp6(4, 0), 5);
    EXPECT_EQ(factory.factoryOp7(1, 0), 1);
    EXPECT_EQ(factory.name(), "Stub");

    const std::uint32_t descr[] = {1, 7, 0, 2, 8, 9};
    std::shared_ptr<float[]> params(new float[4]{1, 2, 3, 4});
    log.setDescrBase(descr);
    log.setParamsBase(params);
    // Shares ownership with params but points at element 2, so the log should show offset 2, a
    // first value of 3 and shared ownership. The stranger holds its value in an allocation of its
    // own and must not count as sharing.
    const std::shared_ptr<float[]> slice(params, params.get() + 2);
    const std::shared_ptr<float[]> stranger(new float[1]{2});
    const Dim dims[] = {{3, 4, 5}, {6, 7, 8}};
    auto plan = factory.createInplace(2, dims, {9, 10, 11}, 1, descr + 2, slice);
    ASSERT_NE(plan, nullptr);
    // Passes the two-record array with a line request, to see that one record alone is copied; the
    // null descr must be logged as no offset, not as offset 0.
    auto line = factory.createInplace(vek::fft::lineRank, dims, {1, 2, 0}, 0, nullptr, stranger);
    EXPECT_EQ(factory.paramCountOutOfPlace(2, dims, descr), 3);
    EXPECT_EQ(plan->describe(), "Stub(4_b1)");
    EXPECT_EQ(factory.factoryOp4(0, 0, 0, 0, 0), 2);

    const auto calls = log.calls();
    // Fatal, because the checks below index the log by position: three operations, name, two
    // creates, the parameter count and the last query.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].op, Op::factoryOp2);
    EXPECT_EQ((calls[0].args), (std::array<std::int64_t, 5>{1, 2, 3, 4, 5}));
    EXPECT_EQ(calls[0].result, 54321);
    EXPECT_EQ(calls[3].text, "Stub");
    const auto& create = calls[4];
    EXPECT_EQ(create.op, Op::createInplace);
    EXPECT_EQ(create.rank, 2);
    ASSERT_EQ(create.dims.size(), 2u);
    EXPECT_EQ(create.dims[1].outStride, 8);
    EXPECT_EQ(create.batch.outDistance, 11);
    EXPECT_EQ(create.flags, 1u);
    EXPECT_EQ(create.descrOffset, 2);
    EXPECT_EQ(create.paramsOffset, 2);
    EXPECT_TRUE(create.paramsShareOwnership);
    EXPECT_EQ(create.paramsFirst, 3.0L);
    EXPECT_EQ(create.lockHeld, false);
    // Create requests have a numbering of their own from 0, apart from the position in the log,
    // which is 4 here.
    EXPECT_EQ(create.request, 0);
    EXPECT_NE(create.plan, 0u);
    EXPECT_EQ(calls[5].dims.size(), 1u); // a line request has one record
    EXPECT_FALSE(calls[5].descrOffset.has_value());
    EXPECT_FALSE(calls[5].paramsShareOwnership);
    EXPECT_EQ(calls[6].op, Op::paramCountOutOfPlace);
    EXPECT_EQ(calls[6].result, 3);
    EXPECT_EQ(calls[7].op, Op::factoryOp4); // describe is the plan's, not logged
    EXPECT_EQ(calls[7].result, 2);
    EXPECT_EQ(log.count(Op::createInplace), 2u);
}

// The n-th request, or one a predicate picks, yields null without reaching
// the inner factory; the rc factory's companion and split kernels share the
// log and the request count.
TEST(RecordingFactory, InjectsNullsAcrossCompanion) {
    StubState state;
    // Declared before the factory because StubReal keeps a reference to it.
    StubComplex innerComplex(state);
    RecordingRealFactory<float> factory(std::make_unique<StubReal>(state, innerComplex));
    auto& log = factory.recorder();
    auto* companion = factory.complexFactory();
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(companion, factory.companion());

    // Requests count from 0 over both factories, so number 1 is the companion's line request
    // below. The predicate stays armed beside it and picks the rank-2 kernel, while the rank-1
    // kernel passes.
    log.failRequest(1);
    log.failWhen([](const Call<float>& c) { return c.op == Op::createSplitKernel && c.rank == 2; });
    const Dim d{8, 1, 2};
    const Batch b{4, 8, 2};
    EXPECT_NE(factory.createInplace(1, &d, b, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(companion->createInplace(vek::fft::lineRank, &d, b, 0, nullptr, nullptr), nullptr);
    auto kernel = factory.createSplitKernel(1, &d, b, nullptr, nullptr);
    ASSERT_NE(kernel, nullptr);
    const Dim plane[] = {d, d};
    EXPECT_EQ(factory.createSplitKernel(2, plane, b, nullptr, nullptr), nullptr);
    EXPECT_EQ(state.creates, 2); // the two vetoed requests never reached it

    const auto requests = log.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].companion);
    EXPECT_TRUE(requests[1].companion);
    EXPECT_TRUE(requests[1].injectedNull);
    EXPECT_EQ(requests[2].op, Op::createSplitKernel);
    EXPECT_TRUE(requests[3].injectedNull && requests[3].yieldedNull);
    EXPECT_EQ(log.requestCount(), 4);
    // Looking up the companion through the recorder's own accessor is not an operation of the
    // factory, so only the one complexFactory call is counted.
    EXPECT_EQ(log.count(Op::complexFactory), 1u);

    // Kernels claim the extra workspace too and record their calls.
    float data[8] = {}, last[2] = {5, 6}, work[1] = {};
    kernel->execute(0, data, last, work);
    EXPECT_EQ(data[0], 5.0f);
    const auto runs = log.executions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].what, ExecuteCall<float>::What::kernel);
    // The pointers themselves are logged, and the plan id ties the run to the request that created
    // the kernel.
    EXPECT_EQ(runs[0].lastColumn, last);
    EXPECT_EQ(runs[0].plan, requests[2].plan);
}

// A create made while the planner lock is held sees it held; the release,
// by whoever makes it, is counted and logged after the create.
TEST(RecordingFactory, ObservesPlannerLock) {
    StubState state;
    RecordingComplexFactory<float> factory(std::make_unique<StubComplex>(state));
    auto& log = factory.recorder();
    const Dim d{4, 0, 0};
    // The negative first value is what makes the stub's lockPlanner take the lock.
    const std::shared_ptr<float[]> measure(new float[1]{-1});

    const auto lock = factory.lockPlanner(1, &d, true, measure);
    ASSERT_TRUE(lock.owns);
    EXPECT_FALSE(log.plannerLockFree());
    auto plan = factory.createInplace(1, &d, {}, 0, nullptr, measure);
    EXPECT_EQ(log.unlockCount(), 0);
    // Unlocks through pthread directly, past the factory, as a caller that was handed the lock may
    // do; the recorder has to notice it all the same.
    pthread_rwlock_unlock(lock.mutex);
    EXPECT_EQ(log.unlockCount(), 1);
    EXPECT_TRUE(log.plannerLockFree());
    auto after = factory.createInplace(1, &d, {}, 0, nullptr, nullptr);

    const auto calls = log.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, Op::lockPlanner);
    EXPECT_TRUE(calls[0].unitStride);
    EXPECT_EQ(calls[0].lock.mutex, &stubLock);
    EXPECT_EQ(calls[1].lockHeld, true);
    EXPECT_EQ(calls[2].op, Op::unlock);
    EXPECT_EQ(calls[3].lockHeld, false);
    EXPECT_EQ(log.unlockCount(), 1); // probes are not counted
}

// Slices that overlap show: a call whose workspace a neighbour's call writes
// while it runs fails, nested or on two threads at once; disjoint slices pass.
TEST(RecordingFactory, WorkspacePatternCatchesOverlap) {
    StubState state;
    RecordingComplexFactory<float> factory(std::make_unique<StubComplex>(state));
    auto& log = factory.recorder();
    log.setExtraWorkspace(8);
    const Dim d{4, 0, 0};
    auto plan = factory.createInplace(1, &d, {}, 0, nullptr, nullptr);
    // The stub's 6 scalars plus the 8 extra ones. Callers size their slices by this figure, so the
    // per-thread figure has to include the extra part as well.
    ASSERT_EQ(plan->workspaceSize(), 14u);
    EXPECT_EQ(plan->workPerThread(), 14u);

    std::vector<float> work(64), data(8);
    const int aux = 0;
    plan->executeForwardAux(&aux, data.data(), work.data());
    // Starts exactly where the first slice of 14 ends: neighbouring but disjoint slices must not
    // be reported.
    plan->executeBackward(data.data(), work.data() + 14);
    EXPECT_EQ(log.workspaceFailures(), 0);
    const auto runs = log.executions();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].aux, &aux);
    EXPECT_TRUE(runs[0].auxForm);
    EXPECT_EQ(runs[1].work, work.data() + 14);
    EXPECT_FALSE(findOverlappingWork(runs).has_value());

    // A neighbour whose slice starts 10 scalars on, inside ours.
    bool nested = false;
    state.hook = [&](float* w) {
        // exchange lets only the first call of the hook start a nested run; the nested plan calls
        // the same hook and would otherwise recurse without end. The outer slice is 0 .. 13 and
        // the nested one 10 .. 23, so they share 10 .. 13, which is beyond the 6 scalars the outer
        // stub writes.
        if (!std::exchange(nested, true))
            plan->executeForward(data.data(), w + 10);
    };
    EXPECT_NONFATAL_FAILURE(plan->executeForward(data.data(), work.data()), "overlap");
    EXPECT_EQ(log.workspaceFailures(), 1);

    // Two threads at once on slices 4 scalars apart: the second call fills
    // its slice while the first is inside its own, so the first finds its
    // pattern overwritten, however the threads are scheduled.
    log.clear();
    // The two latches fix the order: the first call is inside its plan before the second starts,
    // and it does not leave before the second has written its workspace.
    std::latch firstInside(1), secondInside(1);
    state.hook = [&](float* w) {
        // The slice address tells the two calls apart, since both run the same plan and the same
        // hook.
        if (w == work.data()) {
            firstInside.count_down();
            secondInside.wait();
        } else {
            secondInside.count_down();
        }
    };
    const auto runTwo = [&] {
        std::thread first([&] { plan->executeForward(data.data(), work.data()); });
        firstInside.wait();
        // The workspaces overlap on purpose, but the data pointers differ, so the two stubs do not
        // write the same data scalar.
        std::thread second([&] { plan->executeForward(data.data() + 2, work.data() + 4); });
        second.join();
        first.join();
    };
    // The form for all threads is needed because the failure is raised on a spawned thread, which
    // the plain macro does not intercept. It accepts exactly one failure, so the second call must
    // pass.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(runTwo(), "overlap");
    // One from the nested case and one from here: clearing the log empties the executions but
    // keeps this count.
    EXPECT_EQ(log.workspaceFailures(), 2);
    ASSERT_EQ(log.executions().size(), 2u);
}

// Plans that compute the reference itself, with a fault to switch on, to see
// that checkPlan passes a sound plan and names each kind of fault.
enum class Fault { none, strayWrite, writesSource, pastWorkspace, wrongValue };

// The shared body of both plan classes: computes the right answer, then applies at most one fault,
// so that a failed check can be traced to that fault.
struct ReferencePlans {
    Request request;
    Fault fault = Fault::none;

    void finish(Direction d, const float* source, float* destination, float* work) const {
        const Layout l = resolveLayout(request);
        // All source values are gathered into a separate list before anything is written, which is
        // why the same code also works in place, where source and destination are one array.
        const Values v = referenceTransform(request, d, gather(source, l.source(d)));
        scatter(v, destination, l.destination(d));
        work[0] = 1;
        switch (fault) {
        case Fault::none:
            break;
        case Fault::strayWrite:
            // The first scalar above the highest point of the destination, right behind the layout
            // whatever the signs of its strides.
            destination[l.destination(d).maxOffset() + 1] = 0;
            break;
        case Fault::writesSource:
            const_cast<float*>(source)[0] += 1;
            break;
        case Fault::pastWorkspace:
            // The plan classes below claim a workspace of one scalar, so index 1 is the first they
            // may not touch.
            work[1] = 0;
            break;
        case Fault::wrongValue:
            // Shifts the real part of point 1 in transform 0, well beyond rounding yet inside the
            // layout, so only the comparison of values can find it.
            destination[l.destination(d).pointOffset(0, 1)] += 1;
            break;
        }
    }
};

// Passes its one array as both source and destination; the direction decides which side of the
// layout each role takes. The aux argument is ignored.
class ReferenceInplace final : public FixedPlanBase<vek::fft::InplacePlan<float>> {
public:
    explicit ReferenceInplace(ReferencePlans p) : FixedPlanBase(1, "Reference"), p_(std::move(p)) {}
    void executeForward(float* d, float* w) const override { p_.finish(fwd, d, d, w); }
    void executeBackward(float* d, float* w) const override { p_.finish(bwd, d, d, w); }
    void executeForwardAux(const void*, float* d, float* w) const override {
        p_.finish(fwd, d, d, w);
    }
    void executeBackwardAux(const void*, float* d, float* w) const override {
        p_.finish(bwd, d, d, w);
    }

private:
    static constexpr Direction fwd = Direction::forward, bwd = Direction::backward;
    ReferencePlans p_;
};

// The first pointer is the source in both directions. For backward it therefore holds the side
// that the layout calls `out`, and finish picks the matching strides from the direction.
class ReferenceOutOfPlace final : public FixedPlanBase<vek::fft::OutOfPlacePlan<float>> {
public:
    explicit ReferenceOutOfPlace(ReferencePlans p)
        : FixedPlanBase(1, "Reference"), p_(std::move(p)) {}
    void executeForward(const float* i, float* o, float* w) const override {
        p_.finish(fwd, i, o, w);
    }
    void executeBackward(const float* i, float* o, float* w) const override {
        p_.finish(bwd, i, o, w);
    }
    void executeForwardAux(const void*, const float* i, float* o, float* w) const override {
        p_.finish(fwd, i, o, w);
    }
    void executeBackwardAux(const void*, const float* i, float* o, float* w) const override {
        p_.finish(bwd, i, o, w);
    }

private:
    static constexpr Direction fwd = Direction::forward, bwd = Direction::backward;
    ReferencePlans p_;
};

TEST(PlanCheck, PassesSoundPlansAndNamesFaults) {
    const Request rcIn{Kind::rc, Storage::inplace, 2, {{3, 0, 0}, {6, 0, 0}}, {2, 0, 0}};
    // The input's rows step down by 8, so its packed distance is 3 * -8 = -24 and it covers -40 ..
    // 7. The output spans 24 scalars per transform at a distance of 40, which leaves a gap between
    // transforms for stray writes to land in.
    const Request ccOut{Kind::cc, Storage::outOfPlace, 2, {{3, -8, 0}, {4, 0, 0}}, {2, 0, 40}};
    for (Direction d : {Direction::forward, Direction::backward}) {
        EXPECT_TRUE(checkPlan(ReferenceInplace({rcIn}), rcIn, d));
        CheckOptions<float> unaligned;
        unaligned.shift = 1;
        EXPECT_TRUE(checkPlan(ReferenceOutOfPlace({ccOut}), ccOut, d, unaligned));
        const ReferenceOutOfPlace sound({ccOut});
        CheckOptions<float> byPlan;
        // Takes the expected values from a plan instead of the reference; the plan must then agree
        // with itself.
        byPlan.expected = expectedFrom<float>(sound, ccOut, d);
        EXPECT_TRUE(checkPlan(sound, ccOut, d, byPlan));
    }
    // Pairs each fault with a word the failure message must contain, so a fault reported as one of
    // another kind fails the test too.
    const struct {
        Fault fault;
        const char* named;
    } faults[] = {{Fault::strayWrite, "layout"},
                  {Fault::writesSource, "source"},
                  {Fault::pastWorkspace, "workspace"},
                  {Fault::wrongValue, "result"}};
    for (const auto& f : faults) {
        const auto result =
            checkPlan(ReferenceOutOfPlace({ccOut, f.fault}), ccOut, Direction::forward);
        EXPECT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find(f.named), std::string::npos)
            << result.message();
    }
    // In place there is no untouched source to compare with, but a write behind the shared array
    // must still be found.
    EXPECT_FALSE(checkPlan(ReferenceInplace({rcIn, Fault::strayWrite}), rcIn, Direction::forward));
}

// Over the core library: the recording factory finds the core's planner
// lock, and its wrapped plans, companion plans included, still compute the
// right transforms while they check their extra workspace.
TEST(RecordingFactory, WrapsTheCoreLibrary) {
    auto factory = makeRecordingRealFactory<float>();
    auto& log = factory->recorder();
    ASSERT_NE(log.plannerLock(), nullptr);
    EXPECT_TRUE(log.plannerLockFree());
    // Set before the creates, so that the plans made below include the extra scalars in the
    // workspace they ask for.
    log.setExtraWorkspace(16);

    const Request real{Kind::rc, Storage::outOfPlace, 1, {{12, 0, 0}}, {3, 0, 0}};
    // Four lines of 5 points side by side: the stride of 0 resolves to 4 * 2 = 8 scalars.
    const Request lines{Kind::cc, Storage::inplace, vek::fft::lineRank, {{5, 0, 0}}, {4, 2, 0}};
    auto plan = factory->createOutOfPlace(1, real.dimsData(), real.batch, 0, nullptr, nullptr);
    auto linePlan = factory->complexFactory()->createInplace(lines.rank, lines.dimsData(),
                                                             lines.batch, 0, nullptr, nullptr);
    ASSERT_NE(plan, nullptr);
    ASSERT_NE(linePlan, nullptr);
    for (Direction d : {Direction::forward, Direction::backward}) {
        EXPECT_TRUE(checkPlan(*plan, real, d));
        EXPECT_TRUE(checkPlan(*linePlan, lines, d));
    }
    EXPECT_EQ(log.workspaceFailures(), 0);
    // Two plans in two directions, one logged execution for each check.
    EXPECT_EQ(log.executions().size(), 4u);
    EXPECT_TRUE(log.requests()[1].companion);
}

} // namespace
} // namespace vek::test
