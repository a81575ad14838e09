// The core's own method for lengths with large prime factors (Bluestein's
// algorithm over FFTW plans of a smooth length) against the reference DFT:
// complex and real, in place and out of place, both directions, float and
// double, packed, strided and reversed layouts, single transforms and
// batches, with nothing written outside the destination layout or past the
// workspace, and the source of an out-of-place call unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bluestein_engine.hpp"
#include "support/layout.hpp"
#include "support/reference.hpp"

namespace vek::test {
namespace {

using vek::fft::Batch;
using vek::fft::Dim;
using vek::fft::core::BluesteinEngine;
using vek::fft::core::Geometry;

struct BluesteinCase {
    const char* name; // the test's name
    Kind kind;
    Dim dim;     // in place uses the in fields only
    Batch batch; // likewise
    bool measured = false;
};

// Explicit strides keep every side free of self-overlap in both storages.
const BluesteinCase bluesteinCases[] = {
    {"cc_n1", Kind::cc, {1, 0, 0}, {2, 0, 0}},
    {"cc_n2", Kind::cc, {2, 0, 0}, {1, 0, 0}},
    {"cc_prime17", Kind::cc, {17, 0, 0}, {1, 0, 0}},
    {"cc_prime37_x3", Kind::cc, {37, 0, 0}, {3, 0, 0}},
    {"cc_prime97_strided", Kind::cc, {97, 6, -4}, {2, 600, 400}},
    {"cc_prime101_reversed", Kind::cc, {101, -2, 2}, {2, -202, 202}},
    {"cc_prime127_odd_distances", Kind::cc, {127, 0, 0}, {4, 257, 261}},
    {"cc_prime251_measured", Kind::cc, {251, 0, 0}, {2, 0, 0}, true},
    {"cc_prime1021_x2", Kind::cc, {1021, 0, 0}, {2, 0, 0}},
    {"cc_2x1021", Kind::cc, {2 * 1021, 0, 0}, {1, 0, 0}},
    {"cc_3x257_reversed_batch", Kind::cc, {3 * 257, 2, 2}, {2, -1542, -1550}},
    {"cc_prime7919", Kind::cc, {7919, 0, 0}, {1, 0, 0}},
    {"cc_smooth360_x2", Kind::cc, {360, 0, 0}, {2, 0, 0}},
    // Short transforms run in groups: full groups and a smaller last one.
    {"cc_prime37_x150_grouped_spread", Kind::cc, {37, -6, 4}, {151, 230, -160}},
    {"cc_prime17_x100_grouped", Kind::cc, {17, 0, 0}, {100, 0, 0}},
    {"rc_n1", Kind::rc, {1, 0, 0}, {2, 0, 0}},
    {"rc_n2", Kind::rc, {2, 0, 0}, {1, 0, 0}},
    {"rc_prime17", Kind::rc, {17, 0, 0}, {1, 0, 0}},
    {"rc_2x17_x2", Kind::rc, {2 * 17, 0, 0}, {2, 0, 0}},
    {"rc_prime37_x3", Kind::rc, {37, 0, 0}, {3, 0, 0}},
    {"rc_prime97_strided", Kind::rc, {97, 3, -6}, {2, 300, 700}},
    {"rc_prime101_reversed", Kind::rc, {101, -1, 2}, {2, -205, 110}},
    {"rc_prime127_measured", Kind::rc, {127, 0, 0}, {2, 0, 0}, true},
    {"rc_prime1021", Kind::rc, {1021, 0, 0}, {1, 0, 0}},
    {"rc_2x1021_x2", Kind::rc, {2 * 1021, 0, 0}, {2, 0, 0}},
    {"rc_3x257", Kind::rc, {3 * 257, 0, 0}, {1, 0, 0}},
    {"rc_prime7919", Kind::rc, {7919, 0, 0}, {1, 0, 0}},
    {"rc_smooth360", Kind::rc, {360, 0, 0}, {1, 0, 0}},
    {"rc_prime17_x100_grouped", Kind::rc, {17, 0, 0}, {100, 0, 0}},
    {"rc_21_x150_grouped_spread", Kind::rc, {21, 2, -2}, {150, 47, 50}},
    // Even real transforms run as complex ones of their pairs of points.
    {"rc_2x37_x151_grouped_spread", Kind::rc, {2 * 37, 3, -2}, {151, 230, 80}},
    {"rc_2x97_reversed", Kind::rc, {2 * 97, -1, 2}, {2, -200, 200}},
};

// The case's name in test listings.
void PrintTo(const BluesteinCase& c, std::ostream* os) {
    *os << c.name;
}

Request requestOf(const BluesteinCase& c, Storage storage) {
    Request r;
    r.kind = c.kind;
    r.storage = storage;
    r.rank = 1;
    r.dims = {c.dim};
    r.batch = c.batch;
    return r;
}

Geometry geometryOf(const Request& r) {
    const auto geometry = vek::fft::core::resolveRequest(
        r.kind == Kind::cc ? vek::fft::core::Kind::complex : vek::fft::core::Kind::real,
        r.storage == Storage::inplace, r.rank, r.dimsData(), r.batch);
    EXPECT_TRUE(geometry.has_value());
    return *geometry;
}

// Random values in [-1, 1) that float holds exactly, so one reference serves
// both precisions.
Values randomValues(const SideLayout& side, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Values v(static_cast<std::size_t>(side.count * side.pointsPerTransform()));
    for (auto& x : v)
        x = {uniform(engine), side.complex ? uniform(engine) : 0.0f};
    return v;
}

// Where the arrays lie: the data on the 64-byte boundary or one scalar past
// it, the workspace one scalar past it (the most it has to be moved to reach
// the next boundary) or on it.
struct Placement {
    std::int64_t dataShift;
    std::int64_t workShift;
};
constexpr Placement placements[] = {{0, 1}, {1, 0}};

template <class T>
void checkEngine(const BluesteinEngine<T>& engine, const Request& request, Direction direction,
                 const Values& source, const Values& expected) {
    const Layout layout = resolveLayout(request);
    const SideLayout& from = layout.source(direction);
    const SideLayout& to = layout.destination(direction);
    const bool forward = direction == Direction::forward;
    const long double limit = tolerance<T>(request.points());
    for (const Placement p : placements) {
        SCOPED_TRACE("data shift " + std::to_string(p.dataShift) + ", workspace shift " +
                     std::to_string(p.workShift));
        const auto size = static_cast<std::int64_t>(engine.workspaceSize());
        GuardedBuffer<T> work(0, size - 1, 64, p.workShift);
        if (request.storage == Storage::inplace) {
            GuardedBuffer<T> data({&layout.in, &layout.out}, 64, p.dataShift);
            scatter(source, data.base(), from);
            forward ? engine.forward(data.base(), data.base(), work.base())
                    : engine.backward(data.base(), data.base(), work.base());
            EXPECT_TRUE(matchesReference(data.base(), to, expected, limit));
            EXPECT_TRUE(data.sentinelsIntact({&layout.in, &layout.out}));
        } else {
            GuardedBuffer<T> in({&from}, 64, p.dataShift);
            GuardedBuffer<T> out({&to}, 64, p.dataShift);
            scatter(source, in.base(), from);
            const auto before = in.snapshot();
            forward ? engine.forward(in.base(), out.base(), work.base())
                    : engine.backward(in.base(), out.base(), work.base());
            EXPECT_TRUE(matchesReference(out.base(), to, expected, limit));
            EXPECT_TRUE(out.sentinelsIntact({&to}));
            EXPECT_TRUE(in.unchangedSince(before)) << "the source was written";
        }
        EXPECT_TRUE(work.sentinelsIntactOutside(0, size - 1)) << "past the workspace";
    }
}

class BluesteinResults : public ::testing::TestWithParam<BluesteinCase> {};

// Both ways of running a length: FFTW's plan of it where that serves, and
// Bluestein's convolution always (the same engine when the length has no
// such plan).
TEST_P(BluesteinResults, MatchReferenceInBothStoragesAndDirections) {
    const BluesteinCase& c = GetParam();
    std::uint64_t seed = 1;
    for (const Storage storage : {Storage::outOfPlace, Storage::inplace})
        for (const bool alwaysConvolve : {false, true}) {
            const Request request = requestOf(c, storage);
            const Geometry geometry = geometryOf(request);
            const auto singles =
                BluesteinEngine<float>::create(geometry, c.measured, alwaysConvolve);
            const auto doubles =
                BluesteinEngine<double>::create(geometry, c.measured, alwaysConvolve);
            ASSERT_TRUE(singles && doubles);
            if (!alwaysConvolve && singles->convolutionLength() != 0 &&
                doubles->convolutionLength() != 0)
                continue;
            const Layout layout = resolveLayout(request);
            for (const Direction direction : {Direction::forward, Direction::backward}) {
                SCOPED_TRACE(
                    std::string(storage == Storage::inplace ? "in place" : "out of place") +
                    (direction == Direction::forward ? ", forward" : ", backward") +
                    (alwaysConvolve ? ", convolved" : ""));
                const Values source = randomValues(layout.source(direction), seed++);
                const Values expected = referenceTransform(request, direction, source);
                {
                    SCOPED_TRACE("float");
                    checkEngine<float>(*singles, request, direction, source, expected);
                }
                {
                    SCOPED_TRACE("double");
                    checkEngine<double>(*doubles, request, direction, source, expected);
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Lengths, BluesteinResults, ::testing::ValuesIn(bluesteinCases),
                         [](const auto& info) { return std::string(info.param.name); });

bool isSmooth(std::int64_t m) {
    if (m < 1)
        return false;
    for (const std::int64_t p : {2, 3, 5, 7})
        while (m % p == 0)
            m /= p;
    return m == 1;
}

// Whether FFTW plans one packed complex transform of `length` that runs
// without allocating.
template <class T>
bool fftwServes(std::int64_t length) {
    Geometry g;
    g.kind = vek::fft::core::Kind::complex;
    g.dims = {{length, 2, 2}};
    g.loop = {1, 2 * length, 2 * length};
    return vek::fft::core::FftwEngine<T>::create(g, {false, false, true}) != nullptr;
}

std::int64_t largestPrimeFactor(std::int64_t n) {
    std::int64_t largest = 1;
    for (std::int64_t p = 2; p <= n; ++p)
        for (; n % p == 0; n /= p)
            largest = p;
    return largest;
}

// A transform of n complex points (even real transforms: n/2 pairs of
// points) runs through FFTW's plan of n where one serves and its prime
// factors are at most 23, else through a convolution of a smooth length from
// 2n - 1 to the power of two at or above it which FFTW serves; the workspace
// follows from that length alone: the same for every layout, storage and
// count, within the bound the engine states for the transform's length.
template <class T>
void checkLengthChoice(bool alwaysConvolve) {
    for (const std::int64_t length :
         {1, 2, 17, 21, 23, 29, 37, 63, 97, 2 * 97, 1021, 2 * 1021, 3 * 257, 7919})
        for (const Kind kind : {Kind::cc, Kind::rc}) {
            SCOPED_TRACE(std::string(kind == Kind::cc ? "cc" : "rc") + " length " +
                         std::to_string(length) + (alwaysConvolve ? ", convolved" : ""));
            const std::int64_t n = kind == Kind::rc && length % 2 == 0 ? length / 2 : length;
            const Dim layouts[] = {{length, 0, 0}, {length, 6, -4}, {length, -2, 2}};
            const Batch batches[] = {{1, 0, 0}, {1000, 0, 0}, {3, -7 * length - 7, 9 * length}};
            std::vector<std::uint64_t> sizes;
            std::vector<std::int64_t> lengths;
            for (const Storage storage : {Storage::outOfPlace, Storage::inplace})
                for (const Dim& dim : layouts)
                    for (const Batch& batch : batches) {
                        Request r;
                        r.kind = kind;
                        r.storage = storage;
                        r.dims = {dim};
                        r.batch = batch;
                        const auto engine =
                            BluesteinEngine<T>::create(geometryOf(r), false, alwaysConvolve);
                        ASSERT_TRUE(engine);
                        sizes.push_back(engine->workspaceSize());
                        lengths.push_back(engine->convolutionLength());
                    }
            EXPECT_EQ(std::count(sizes.begin(), sizes.end(), sizes.front()),
                      static_cast<std::ptrdiff_t>(sizes.size()));
            EXPECT_LE(sizes.front(), BluesteinEngine<T>::workspaceBound(length));
            EXPECT_EQ(std::count(lengths.begin(), lengths.end(), lengths.front()),
                      static_cast<std::ptrdiff_t>(lengths.size()));
            const std::int64_t m = lengths.front();
            const bool direct = !alwaysConvolve && largestPrimeFactor(n) <= 23 && fftwServes<T>(n);
            if (direct) {
                EXPECT_EQ(m, 0) << "convolved where FFTW's plan of the length serves";
                EXPECT_GE(sizes.front(), static_cast<std::uint64_t>(4 * n));
                continue;
            }
            std::int64_t power = 1;
            while (power < 2 * n - 1)
                power *= 2;
            EXPECT_TRUE(isSmooth(m) && m >= 2 * n - 1 && m <= power && fftwServes<T>(m))
                << "convolution length " << m;
            // At least two areas of m complex values.
            EXPECT_GE(sizes.front(), static_cast<std::uint64_t>(4 * m));
        }
}

TEST(BluesteinLengths, FftwPlanOrServedSmoothConvolutionWhateverTheLayout) {
    for (const bool alwaysConvolve : {false, true}) {
        checkLengthChoice<float>(alwaysConvolve);
        checkLengthChoice<double>(alwaysConvolve);
    }
}

} // namespace
} // namespace vek::test
