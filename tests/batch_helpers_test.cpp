// Partitions, team sizes and default distances of the batch plans.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "batch/batch_plans.hpp"
#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/partitions.hpp"
#include "plan/resolved_layout.hpp"

namespace vek::fft::omp {
namespace {

// Keeps just the `begin` of each thread's block, so a whole partition can be compared with one
// literal list.
std::vector<std::int64_t> blockStarts(std::int64_t count, std::int64_t team) {
    std::vector<std::int64_t> starts;
    for (std::int64_t t = 0; t < team; ++t)
        starts.push_back(blockPartition(count, team, t).begin);
    return starts;
}

TEST(BatchPartition, BlocksFollowThreadOrderAndCoverTheBatch) {
    // 100 over 8 is 12 with 4 left over, and the first four threads take one extra each: starts
    // step by 13 up to 52, then by 12.
    EXPECT_EQ(blockStarts(100, 8), (std::vector<std::int64_t>{0, 13, 26, 39, 52, 64, 76, 88}));
    for (std::int64_t count : {0, 1, 7, 13, 100})
        for (std::int64_t team : {1, 2, 3, 7, 10}) {
            // `next` is where the previous block ended. Requiring each block to begin there rules
            // out gaps and overlaps; a count of 0, or a team larger than the count, must still
            // give empty blocks that keep the chain intact.
            std::int64_t next = 0;
            for (std::int64_t t = 0; t < team; ++t) {
                const Range r = blockPartition(count, team, t);
                EXPECT_EQ(r.begin, next);
                // Bounds the imbalance: no thread gets more than one item above the rounded-down
                // share.
                EXPECT_LE(r.count, count / team + 1);
                next = r.end();
            }
            // With the blocks contiguous from 0, ending at `count` proves that nothing is left
            // over.
            EXPECT_EQ(next, count) << count << " over " << team;
        }
}

// `runs` is indexed by thread number without a bounds check, so a new case needs at least `team`
// entries.
struct GroupCase {
    std::int64_t howmany, groupSize, team;
    std::vector<Range> runs;
};

// 37 items in groups of 8 make 4 whole groups; three threads get 2, 1 and 1 of them, which is 16,
// 8 and 8 items. The last 5 items belong to no run. A thread without a group gets an empty run
// that begins where the groups end: 8 for 12 items, 0 when not even one group fits.
TEST(BatchPartition, GroupRunsAreWholeGroupsAndLeaveTheRest) {
    const std::vector<GroupCase> cases = {
        {37, 8, 3, {{0, 16}, {16, 8}, {24, 8}}},
        {37, 8, 2, {{0, 16}, {16, 16}}},
        {12, 8, 2, {{0, 8}, {8, 0}}},
        {7, 2, 2, {{0, 4}, {4, 2}}},
        {100, 8, 4, {{0, 24}, {24, 24}, {48, 24}, {72, 24}}},
        {60, 8, 4, {{0, 16}, {16, 16}, {32, 16}, {48, 8}}},
        {1, 16, 3, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const GroupCase& c : cases)
        for (std::int64_t t = 0; t < c.team; ++t) {
            const Range r = groupPartition(c.howmany, c.groupSize, c.team, t);
            EXPECT_EQ(r.begin, c.runs[t].begin) << c.howmany << "/" << c.team << " thread " << t;
            EXPECT_EQ(r.count, c.runs[t].count) << c.howmany << "/" << c.team << " thread " << t;
        }
}

// The team is the smaller of the factory's threads and the batch divided by the grain, rounded up:
// 10 at grain 4 gives 3 threads although 8 are offered. An empty batch is stored as one transform
// on one thread.
TEST(BatchSplit, TeamIsCappedByGrainAndFactoryThreads) {
    struct Case {
        std::int64_t howmany, grain;
        std::int32_t factoryThreads;
        std::int64_t howmanyStored;
        std::int32_t threads;
    };
    // At this count, rounding up by adding `grain - 1` before dividing would overflow, so the
    // split has to reach its result another way.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    for (const Case& c : std::vector<Case>{{0, 1, 4, 1, 1},
                                           {1, 5, 4, 1, 1},
                                           {3, 1, 2, 3, 2},
                                           {100, 7, 8, 100, 8},
                                           {10, 4, 8, 10, 3},
                                           {37, 8, 3, 37, 3},
                                           {huge, 3, 6, huge, 6}}) {
        const BatchSplit split = splitBatch(c.howmany, c.grain, c.factoryThreads);
        EXPECT_EQ(split.howmany, c.howmanyStored);
        EXPECT_EQ(split.threads, c.threads) << c.howmany << " grain " << c.grain;
    }
}

/// Which stride of each Dim a side's layout reads.
using StrideField = std::int64_t Dim::*;

/// The default distance of one side of a single transform's layout, as the
/// operation resolves it; nothing when it has no resolution.
std::optional<std::int64_t> defaultDistance(Operation operation, Side side, std::int64_t rank,
                                            const Dim* dims) {
    // Zero distances in the batch ask for the defaults, and a count of 1 keeps the batch itself
    // out of the result.
    const auto layout = resolveLayout(operation, rank, dims, Batch{1, 0, 0});
    if (!layout)
        return std::nullopt;
    return layout->distance(side);
}

// The spans of each kind of side: complex values, real values, half spectra
// (and the padded real rows of an in-place rc transform).
std::optional<std::int64_t> complexSpan(std::int64_t rank, const Dim* dims, StrideField stride) {
    // The member pointer serves only to pick the side; anything other than `&Dim::inStride` means
    // out.
    return defaultDistance(Operation::ooplaceCC, stride == &Dim::inStride ? Side::in : Side::out,
                           rank, dims);
}
// The stride argument is ignored, since real values lie on the in side here; it keeps the
// signature in line with the other two span helpers.
std::optional<std::int64_t> realSpan(std::int64_t rank, const Dim* dims, StrideField) {
    return defaultDistance(Operation::ooplaceRC, Side::in, rank, dims);
}
std::optional<std::int64_t> halfSpectrumSpan(std::int64_t rank, const Dim* dims,
                                             StrideField stride) {
    // The in side is read from the in-place transform, whose real rows are padded to hold the half
    // spectrum. The out side holds the spectrum itself.
    if (stride == &Dim::inStride)
        return defaultDistance(Operation::inplaceRC, Side::in, rank, dims);
    return defaultDistance(Operation::ooplaceRC, Side::out, rank, dims);
}

TEST(BatchDistances, DefaultsFollowTheLayoutOfEachSide) {
    const std::int64_t s = 37;
    // In-place rc at rank 1: the padded row whatever the stride holds.
    const Dim line64{64, 1, 0};
    const Dim line63{63, 0, 0};
    // Spans count real scalars, so a padded row takes 2 * (n / 2 + 1): 66 for 64, and 64 for 63,
    // where the halving rounds down.
    EXPECT_EQ(halfSpectrumSpan(1, &line64, &Dim::inStride), 66);
    EXPECT_EQ(halfSpectrumSpan(1, &line63, &Dim::inStride), 64);
    // Out-of-place rc at rank 2, packed.
    const Dim plane[2] = {{5, 0, 0}, {6, 0, 0}};
    EXPECT_EQ(realSpan(2, plane, &Dim::inStride), 30);
    // A row of 6 reals has 6 / 2 + 1 = 4 complex values, or 8 scalars, and there are 5 rows.
    EXPECT_EQ(halfSpectrumSpan(2, plane, &Dim::outStride), 5 * 8);
    // Rank 3 with an explicit middle stride on the out side.
    const Dim slab[3] = {{3, 0, 0}, {4, 0, s}, {5, 0, 0}};
    // The middle stride of 37 already separates the rows, so the last length, 5, does not enter
    // the span: 3 * 4 * 37 = 444.
    EXPECT_EQ(halfSpectrumSpan(3, slab, &Dim::outStride), 3 * 4 * s);
    EXPECT_EQ(complexSpan(3, slab, &Dim::inStride), 2 * 3 * 4 * 5);
    EXPECT_EQ(complexSpan(3, slab, &Dim::outStride), 3 * 4 * s);
    // The outermost explicit stride decides; the last one counts for complex
    // and real spans but never for half spectra.
    const Dim strided[2] = {{7, 0, 0}, {9, 4, 4}};
    EXPECT_EQ(complexSpan(2, strided, &Dim::inStride), 7 * 9 * 4);
    // The last stride of 4 is ignored: 9 reals give 5 complex values, 10 scalars a row, packed.
    EXPECT_EQ(halfSpectrumSpan(2, strided, &Dim::outStride), 7 * 10);
    // Grouped and paired lines.
    const Dim grouped{100, 6, 4};
    // Strides count scalars too, so an explicit 6 multiplies the length without the factor 2 that
    // a packed complex line gets.
    EXPECT_EQ(complexSpan(1, &grouped, &Dim::inStride), 600);
    EXPECT_EQ(complexSpan(1, &grouped, &Dim::outStride), 400);
    const Dim packedLine{100, 0, 0};
    EXPECT_EQ(complexSpan(1, &packedLine, &Dim::inStride), 200);
    const Dim paired16{16, 0, 0};
    const Dim paired7{7, 1, 0};
    EXPECT_EQ(halfSpectrumSpan(1, &paired16, &Dim::inStride), 18);
    EXPECT_EQ(realSpan(1, &paired7, &Dim::inStride), 7);
    EXPECT_EQ(halfSpectrumSpan(1, &paired7, &Dim::outStride), 8);
    // A negative stride gives a negative span.
    const Dim backwards{10, -2, 0};
    EXPECT_EQ(complexSpan(1, &backwards, &Dim::inStride), -20);
}

TEST(BatchDistances, RequestedDistanceWinsAndOverflowYieldsNothing) {
    const Dim line{10, 0, 0};
    auto distance = [&](std::int64_t requested) {
        return resolveLayout(Operation::inplaceCC, 1, &line, Batch{3, requested, 0})->inDistance;
    };
    // Nonzero requests come back unchanged, even -3 and 5, which are shorter than the line's span
    // of 20. Only zero selects that span.
    EXPECT_EQ(distance(-3), -3);
    EXPECT_EQ(distance(5), 5);
    EXPECT_EQ(distance(0), 20);
    // Two lengths of 2^40 multiply to 2^80, far beyond 64 bits.
    const std::int64_t big = std::int64_t{1} << 40;
    const Dim wide[2] = {{big, 0, 0}, {big, 0, 0}};
    EXPECT_FALSE(complexSpan(2, wide, &Dim::inStride).has_value());
    // The tightest overflow: for n = 2^63 - 1 the padded row is 2 * (n / 2 + 1) = 2^63, one more
    // than the type can hold.
    const Dim widest{std::numeric_limits<std::int64_t>::max(), 0, 0};
    EXPECT_FALSE(halfSpectrumSpan(1, &widest, &Dim::inStride).has_value());
}

// The stem keeps the marker, `_b` or `_v`, and drops the count and all that follows, so a new
// count can be appended. The b of "blocked" is no marker, and a text without one gives an empty
// stem.
TEST(BatchDescription, StemEndsAtTheLastCountMarker) {
    EXPECT_EQ(describeStem("SerialCC<float32_t>(64_b4)"), "SerialCC<float32_t>(64_b");
    EXPECT_EQ(describeStem("L(32_v8)"), "L(32_v");
    EXPECT_EQ(describeStem("R(16)"), "");
    EXPECT_EQ(describeStem("L(32_v8) lines: blocked 8"), "L(32_v");
    EXPECT_EQ(describeBatch("R(16)", 37, 3), "OmpBatch(37)/3)");
    // Built as stem, new count, `)/`, team and `)`: the 12 of the inner description gives way to
    // 100.
    EXPECT_EQ(describeBatch("S(8x8_b12)", 100, 8), "OmpBatch(S(8x8_b100)/8)");
    EXPECT_EQ(describeBatch("S(64_b40) lines: blocked 16", 90, 3), "OmpBatch(S(64_b90)/3)");
}

// The character before the b is dropped whatever it is, normally the underscore, which is why
// `R16b` loses its 6. Where there is no b, or it comes too early to leave room for that character
// after the start, the text runs to its end.
TEST(BatchDescription, SizesRunFromTheFirstParenthesisToBeforeTheFirstB) {
    struct Case {
        const char* text;
        const char* sizes;
    };
    for (const Case& c : std::vector<Case>{{"R(16_b4/1)", "16"},
                                           {"R16b", "R1"}, // no "(": taken from the start
                                           {"Rb(16)", "16)"},
                                           {"R(b)", "b)"},
                                           {"R(16)", "16)"},
                                           {"R(_b)", ""},
                                           {"S(8x6x5_b3)", "8x6x5"},
                                           {"", ""}})
        EXPECT_EQ(describeSizes(c.text), c.sizes) << c.text;
}

// Arguments and results count elements, not bytes: 64 bytes are 16 floats, 8 doubles or 32
// half-precision values. Nine doubles take 72 bytes, which round up to 128, or 16 elements; exact
// multiples and zero stay as they are.
TEST(BatchWorkspace, SlicesRoundUpToWhole64Bytes) {
    EXPECT_EQ(Element<float>::roundUp64B(0), 0u);
    EXPECT_EQ(Element<float>::roundUp64B(1), 16u);
    EXPECT_EQ(Element<float>::roundUp64B(16), 16u);
    EXPECT_EQ(Element<double>::roundUp64B(9), 16u);
    EXPECT_EQ(Element<_Float16>::roundUp64B(33), 64u);
    EXPECT_EQ(Element<_Float16>::roundUp64B(32), 32u);
}

} // namespace
} // namespace vek::fft::omp
