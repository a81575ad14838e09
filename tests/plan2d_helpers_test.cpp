// The helpers of the multi-dimensional plans: team sizes, line
// and pair partitions, the two-level frame's shares and slices, and the params
// slice of the outer lines.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "common/forking.hpp"
#include "common/partitions.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "common/workspace.hpp"
#include "support/settings.hpp"

namespace vek::fft::omp {
namespace {

using vek::test::NestingLevels;

// One partition example: `lines` split over `threads`, with the expected share of each thread in
// thread order. `shares` must hold at least `threads` entries, because the test indexes it by
// thread number without a bounds check.
struct LineCase {
    std::int64_t lines, threads;
    std::vector<Range> shares;
};

// Lines are dealt in whole groups of the element's line width, 8 for float, and the first threads
// take the surplus groups. For 40 lines over 3 threads there are 5 groups, dealt 2, 2 and 1, hence
// 16, 16 and 8 lines. For 100 lines only 96 are dealt and the last 4 belong to no share. A thread
// without a group gets an empty range that begins where the dealt lines end, such as {24, 0}.
TEST(LinePartition, SharesOfTheExamples) {
    const LineCase cases[] = {
        {100, 3, {{0, 32}, {32, 32}, {64, 32}}},
        {40, 3, {{0, 16}, {16, 16}, {32, 8}}},
        {24, 4, {{0, 8}, {8, 8}, {16, 8}, {24, 0}}},
        {5, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {32, 2, {{0, 16}, {16, 16}}},
    };
    for (const auto& c : cases)
        for (std::int64_t u = 0; u < c.threads; ++u) {
            const Range r = linePartition<float>(c.lines, c.threads, u);
            EXPECT_EQ(r.begin, c.shares[u].begin) << c.lines << " over " << c.threads << ", " << u;
            EXPECT_EQ(r.count, c.shares[u].count) << c.lines << " over " << c.threads << ", " << u;
        }
    // The remainder below one group is cut off: 100 float lines keep 12 groups of 8, 7 double
    // lines keep one group of 4, and 15 half-precision lines do not fill a single group.
    EXPECT_EQ(fullLines<float>(100), 96);
    EXPECT_EQ(fullLines<double>(7), 4);
    EXPECT_EQ(fullLines<_Float16>(15), 0);
}

// Walks the shares in thread order and requires each to begin where the one before ended, so gaps,
// overlaps and reordering all fail. Both begin and count must be multiples of the line width,
// which lets a thread work in whole groups from its first line on.
template <class T>
void expectLineSharesTile(std::int64_t lines, std::int64_t threads) {
    constexpr std::int64_t width = Element<T>::lineWidth;
    std::int64_t next = 0;
    for (std::int64_t u = 0; u < threads; ++u) {
        const Range r = linePartition<T>(lines, threads, u);
        ASSERT_EQ(r.begin, next) << lines << " over " << threads;
        ASSERT_EQ(r.begin % width, 0);
        ASSERT_EQ(r.count % width, 0);
        next = r.end();
    }
    // The shares together reach exactly the full groups; lines past this point are left for a
    // separate tail step.
    ASSERT_EQ(next, fullLines<T>(lines));
}

// Up to 199 lines over 1 to 7 threads covers no lines at all, fewer groups than threads, and group
// counts that do not divide evenly, for each of the three line widths.
TEST(LinePartition, SharesTileTheFullGroupsInOrder) {
    for (std::int64_t threads = 1; threads <= 7; ++threads)
        for (std::int64_t lines = 0; lines < 200; ++lines) {
            expectLineSharesTile<float>(lines, threads);
            expectLineSharesTile<double>(lines, threads);
            expectLineSharesTile<_Float16>(lines, threads);
        }
}

TEST(PairPartition, EvenSharesInOrderAndTheOddRowLeft) {
    // Eleven rows make 5 pairs; over 4 threads the first takes 2 pairs and the others one each.
    // Row 10 has no partner and is in no share.
    const Range eleven[] = {{0, 4}, {4, 2}, {6, 2}, {8, 2}};
    for (std::int64_t u = 0; u < 4; ++u) {
        EXPECT_EQ(pairPartition(11, 4, u).begin, eleven[u].begin);
        EXPECT_EQ(pairPartition(11, 4, u).count, eleven[u].count);
    }
    for (std::int64_t threads = 1; threads <= 7; ++threads)
        for (std::int64_t rows = 0; rows < 60; ++rows) {
            std::int64_t next = 0;
            for (std::int64_t u = 0; u < threads; ++u) {
                const Range r = pairPartition(rows, threads, u);
                ASSERT_EQ(r.begin, next);
                ASSERT_EQ(r.count % 2, 0);
                next = r.end();
            }
            // Clearing the lowest bit rounds the row count down to even, so an odd last row stays
            // outside the shares and an even count is covered completely.
            ASSERT_EQ(next, rows & ~std::int64_t{1});
        }
}

TEST(ChunksAndBlocks, FollowTheTeamSize) {
    EXPECT_EQ(rowChunk(7, 4), 2);
    // The chunk can be smaller than the largest share: 100 rows over 8 threads leave some thread
    // with at least 13 rows, yet the chunk is 12. Code using it must cope with rows left over
    // after whole chunks.
    EXPECT_EQ(rowChunk(100, 8), 12);
    EXPECT_EQ(pairRowChunk(7, 2), 4);
    EXPECT_EQ(pairRowChunk(20, 3), 6);
    EXPECT_EQ(pairRowChunk(100, 8), 12);
    EXPECT_EQ(lineBlock<float>(33, 2), 16);
    EXPECT_EQ(lineBlock<float>(100, 3), 32);
    // Five double lines hold just one group of 4, yet the block is 8. This function alone may
    // therefore return a block that no thread's share can fill; runningLineBlock, tested below,
    // turns that case into 0.
    EXPECT_EQ(lineBlock<double>(5, 4), 8);
    EXPECT_EQ(lineBlock<_Float16>(1000, 3), 320);
}

/// A block is asked for only when the largest share, the first thread's,
/// holds one; otherwise the stage has no block plan and runs in groups.
TEST(ChunksAndBlocks, ABlockNoShareHoldsIsNotAsked) {
    EXPECT_EQ(runningLineBlock<float>(33, 2), 16);       // shares 16, 16
    // It is enough that the first share holds the block: the second thread has only 8 lines and
    // cannot use a block of 16.
    EXPECT_EQ(runningLineBlock<float>(24, 2), 16);       // shares 16, 8
    // 23 lines keep 2 full groups, one per thread, so neither share reaches the block of 16
    // although 23 lines in total would.
    EXPECT_EQ(runningLineBlock<float>(23, 2), 0);        // shares 8, 8
    EXPECT_EQ(runningLineBlock<float>(19, 4), 0);        // shares 8, 8, 0, 0
    EXPECT_EQ(runningLineBlock<float>(100, 3), 32);      // shares 32 each
    EXPECT_EQ(runningLineBlock<double>(5, 4), 0);        // one group of 4 below a block of 8
    EXPECT_EQ(runningLineBlock<_Float16>(1000, 3), 320); // first share 336

    // A stage without a block plan (a team granted fewer threads than its
    // block was judged by) runs a share of any size in steps.
    StagePlans<int> stage;
    // The plans are plain integers equal to the number of lines they stand for, so the recorded
    // calls show which plan ran at which first line. The block plan is left unset.
    stage.stepPlan = std::make_unique<int>(8);
    stage.tailPlan = std::make_unique<int>(3);
    std::vector<std::pair<int, std::int64_t>> calls;
    auto record = [&](const int& plan, std::int64_t first) { calls.emplace_back(plan, first); };
    stage.run(Range{0, 32}, 8, true, 32, record);
    const std::vector<std::pair<int, std::int64_t>> expected = {
        {8, 0}, {8, 8}, {8, 16}, {8, 24}, {3, 32}};
    EXPECT_EQ(calls, expected);
}

// Inputs of one team split and the shape it must give. `levels` is the number of nested parallel
// levels in force while the split is computed.
struct TeamCase {
    std::int32_t threads, packages;
    std::int64_t transformSize, batch;
    int levels;
    TeamShape expected;
};

TEST(SplitTeams2d, TeamsFromPackagesBatchAndLevelThreeCache) {
    // l3Size 1024 KiB: the float threshold is 128 * 1024 scalars.
    constexpr std::int64_t below = 128 * 1024 - 1;
    // A transform of exactly the threshold already counts as large. As 4-byte floats, 131072
    // scalars are 512 KiB, half of the 1024 KiB cache.
    constexpr std::int64_t at = 128 * 1024;
    // With 64 threads on 2 packages, a single small transform gets one package's 32 threads and a
    // large one all 64, while a batch of 3 gives 2 teams of 32. Teams are limited by the thread
    // count (4 threads, 8 packages: 4 teams of 1), and for large transforms by the batch (batch 2:
    // 2 teams of 2). Threads that do not divide evenly are dropped: 7 over 2 teams gives 3 each.
    // With one nesting level those teams merge into a single team of 2 * 3 = 6. Zero packages act
    // as one, and batch 0 as batch 1.
    const TeamCase cases[] = {
        {64, 2, below, 1, 2, {1, 32}}, {64, 2, at, 1, 2, {1, 64}},    {64, 2, below, 3, 2, {2, 32}},
        {64, 2, at, 3, 2, {2, 32}},    {64, 2, below, 0, 2, {1, 32}}, {64, 2, below, 1, 1, {1, 32}},
        {64, 2, below, 3, 1, {1, 64}}, {64, 2, at, 1, 1, {1, 64}},    {4, 8, below, 9, 2, {4, 1}},
        {4, 8, at, 2, 2, {2, 2}},      {6, 4, below, 5, 2, {4, 1}},   {6, 4, at, 5, 2, {4, 1}},
        {7, 2, at, 2, 2, {2, 3}},      {7, 2, at, 2, 1, {1, 6}},      {4, 0, below, 3, 2, {1, 4}},
    };
    for (const auto& c : cases) {
        // The nesting limit has to be in place before the split is computed, since the same
        // arguments give different shapes at one and at two levels.
        const NestingLevels levels(c.levels);
        const TeamShape s =
            splitTeams2d<float>(c.threads, c.packages, 1024, c.transformSize, c.batch);
        EXPECT_EQ(s.teamCount, c.expected.teamCount)
            << c.threads << " threads, " << c.packages << " packages, batch " << c.batch
            << ", size " << c.transformSize << ", levels " << c.levels;
        EXPECT_EQ(s.teamThreads, c.expected.teamThreads)
            << c.threads << " threads, " << c.packages << " packages, batch " << c.batch
            << ", size " << c.transformSize << ", levels " << c.levels;
    }
}

// What one thread saw inside the frame. `offset` is the distance of its workspace slice from the
// workspace base, in scalars. Visits are stored in the order the threads arrive, so checks must
// not rely on their order.
struct Visit {
    std::int32_t team, teams, thread, threads;
    Range transforms;
    std::uint64_t offset;
};

/// Items of each transform that a team's threads share in the frame below.
constexpr std::int64_t itemsPerTransform = 5;

/// What one run of the frame did: what every thread saw, and for each item
/// of each transform how often it was computed.
struct FrameRun {
    std::vector<Visit> seen;
    std::vector<int> computed;
};

/// Runs the frame over `howmany` transforms; each thread of a team computes
/// its block of every transform's items of the team's share.
FrameRun runFrame(TeamShape shape, std::int64_t howmany, std::uint64_t workPerThread) {
    std::vector<float> work(1);
    FrameRun run;
    run.computed.assign(static_cast<std::size_t>(howmany * itemsPerTransform), 0);
    std::mutex guard;
    WorkspaceLayout workspace(shape);
    workspace.book(workPerThread);
    runTwoLevelTeams(workspace, howmany, work.data(), [&](const TeamMember<float>& m) {
        const Range items = blockPartition(itemsPerTransform, m.threads, m.thread);
        // The lock covers both the append to `seen` and the counters. Without it, concurrent
        // appends would corrupt the vector and lost increments could hide an item computed twice.
        const std::lock_guard lock(guard);
        run.seen.push_back({m.team, m.teams, m.thread, m.threads, m.transforms,
                            static_cast<std::uint64_t>(m.threadWork - work.data())});
        for (std::int64_t k = m.transforms.begin; k < m.transforms.end(); ++k)
            for (std::int64_t i = items.begin; i < items.end(); ++i)
                ++run.computed[static_cast<std::size_t>(k * itemsPerTransform + i)];
    });
    return run;
}

/// Whatever the runtime granted: every item of every transform computed
/// once, each granted thread of each granted team seen once with a slice of
/// its own inside the workspace.
void expectFrameCoversBatchWithinWorkspace(TeamShape shape, const FrameRun& run) {
    // Must equal the per-thread work the callers book through runFrame, 48 scalars; otherwise the
    // expected offsets below do not match.
    constexpr std::uint64_t slice = 48;
    for (int c : run.computed)
        EXPECT_EQ(c, 1);
    // Stops here when no thread reported, because the next statement reads the first visit.
    ASSERT_FALSE(run.seen.empty());
    // The granted number of teams is taken from one visit, and the loop then requires all others
    // to agree with it.
    const std::int32_t teams = run.seen.front().teams;
    std::vector<std::int32_t> teamThreads(static_cast<std::size_t>(teams), 0);
    std::vector<std::uint64_t> offsets;
    for (const Visit& v : run.seen) {
        EXPECT_EQ(v.teams, teams);
        EXPECT_LE(v.teams, shape.teamCount);
        EXPECT_LE(v.threads, shape.teamThreads);
        // Slices are placed by the planned team size, not the granted one, so a thread's slice
        // does not move when teams come out smaller. For 3 teams of 2, thread 1 of team 2 starts
        // at (2 * 2 + 1) * 48 = 240 and ends at 288, the end of the workspace.
        EXPECT_EQ(v.offset,
                  (static_cast<std::uint64_t>(v.team) * shape.teamThreads + v.thread) * slice);
        EXPECT_LE(v.offset + slice,
                  static_cast<std::uint64_t>(shape.teamCount) * shape.teamThreads * slice);
        offsets.push_back(v.offset);
        // Thread 0 reports its team's size on behalf of the team; a team in which thread 0 never
        // ran keeps the size 0 and fails the count below.
        if (v.thread == 0)
            teamThreads[static_cast<std::size_t>(v.team)] = v.threads;
    }
    // One visit per granted thread of each team, and all teams there.
    for (std::int32_t t = 0; t < teams; ++t)
        EXPECT_EQ(std::count_if(run.seen.begin(), run.seen.end(),
                                [t](const Visit& v) { return v.team == t; }),
                  teamThreads[static_cast<std::size_t>(t)])
            << "team " << t;
    std::sort(offsets.begin(), offsets.end());
    // After sorting, two visits with the same slice would be neighbours, so finding no equal
    // neighbours proves that the slices are distinct.
    EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end());
}

TEST(TwoLevelTeams, TeamsSplitTheBatchAndKeepTheirSlices) {
    const NestingLevels levels(2);
    for (const TeamShape shape : {TeamShape{2, 3}, TeamShape{3, 2}, TeamShape{1, 4}})
        for (std::int64_t howmany : {1, 2, 3, 7}) {
            SCOPED_TRACE(std::to_string(shape.teamCount) + " teams of " +
                         std::to_string(shape.teamThreads) + ", batch " + std::to_string(howmany));
            expectFrameCoversBatchWithinWorkspace(shape, runFrame(shape, howmany, 48));
        }
}

TEST(TwoLevelTeams, FewerThreadsGrantedStillCoverTheBatch) {
    {
        // Nested regions off at run time: every inner team has one thread.
        const NestingLevels levels(1);
        // With one thread per team, that thread must compute all 5 items of its transforms itself.
        // The slices keep the planned spacing, so team 1 would start at 1 * 4 * 48 = 192 and not
        // at 48.
        const FrameRun run = runFrame({3, 4}, 5, 48);
        for (const Visit& v : run.seen)
            EXPECT_EQ(v.threads, 1);
        expectFrameCoversBatchWithinWorkspace({3, 4}, run);
    }
    {
        // Inside another region the team region is the last level that can
        // be active: an outer region of several teams leaves each inner one
        // a single thread.
        const NestingLevels levels(2);
#pragma omp parallel num_threads(2)
        {
            // Both outer threads run a complete frame of their own with a local record, so every
            // item must be computed once per frame, not once across the two.
            const FrameRun run = runFrame({2, 3}, 5, 48);
            for (const Visit& v : run.seen)
                if (v.teams > 1)
                    EXPECT_EQ(v.threads, 1);
            expectFrameCoversBatchWithinWorkspace({2, 3}, run);
        }
    }
}

// Each team runs two inner regions with a barrier across the teams between them. In the second
// region every thread looks at the flags of all teams; a flag still unset means that its team was
// overtaken.
TEST(TwoLevelTeams, NoTeamStartsAStageBeforeAllTeamsFinishedTheOneBefore) {
    for (const int levels : {1, 2}) {
        const NestingLevels nesting(levels);
        const TeamShape shape{3, 2};
        // Atomics can be neither copied nor moved, so the vector is created at its final size. It
        // is sized for the planned teams, which is enough for any smaller number granted.
        std::vector<std::atomic<bool>> finished(static_cast<std::size_t>(shape.teamCount));
        std::atomic<int> early{0};
        std::atomic<int> innerThreads{0};
        forkTeams(shape, [&](const Team& team) {
            team.fork([&](const TeamThread& t) {
                EXPECT_LE(t.threads, levels == 1 ? 1 : shape.teamThreads);
                // Later teams finish later, so a missing barrier shows.
                if (t.thread == 0) {
                    // The delays are 0, 10 and 20 ms for teams 0, 1 and 2. Without the barrier,
                    // team 0 would most likely reach its second region while the others still
                    // sleep.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 * team.team));
                    finished[static_cast<std::size_t>(team.team)] = true;
                }
            });
            // Called between the two inner regions by the thread that forks them, once per team,
            // and not by the inner threads.
            outerBarrier();
            team.fork([&](const TeamThread&) {
                ++innerThreads;
                // Runs over the granted teams; a planned team that was never started would leave
                // its flag unset and be counted as early.
                for (std::int32_t k = 0; k < team.teams; ++k)
                    if (!finished[static_cast<std::size_t>(k)])
                        ++early;
            });
        });
        EXPECT_EQ(early, 0) << "levels " << levels;
        // Shows that the second region ran at all; otherwise zero early starts would prove
        // nothing.
        EXPECT_GE(innerThreads, 1);
    }
}

TEST(WorkspaceLayout, SlicesTeamSlicesAndScratchTileTheWorkspace) {
    for (const TeamShape shape : {TeamShape{1, 4}, TeamShape{2, 3}})
        for (const ScratchPlace place : {ScratchPlace::front, ScratchPlace::behind}) {
            WorkspaceLayout workspace(shape);
            // Books 16 scalars per thread, 8 per team and 5 of scratch for the whole workspace.
            // The per-thread part grows to 20 below, so 1 team of 4 needs 4 * 20 + 8 + 5 = 93
            // scalars and 2 teams of 3 need 6 * 20 + 2 * 8 + 5 = 141.
            workspace.book(16, 8, 5, place);
            workspace.reservePerThread(12); // never shrinks
            workspace.reservePerThread(20);
            std::vector<float> buffer(workspace.size());
            float* const base = buffer.data();
            std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> parts; // begin, size
            for (std::int32_t team = 0; team < shape.teamCount; ++team) {
                for (std::int32_t thread = 0; thread < shape.teamThreads; ++thread)
                    parts.push_back({workspace.slice(base, team, thread) - base, 20});
                parts.push_back({workspace.teamSlice(base, team) - base, 8});
            }
            parts.push_back({workspace.scratch(base) - base, 5});
            if (place == ScratchPlace::front)
                EXPECT_EQ(parts.back().first, 0);
            // Sorting by begin keeps the check independent of how thread and team slices are
            // interleaved; only the front scratch area has a fixed place, offset 0.
            std::sort(parts.begin(), parts.end());
            std::ptrdiff_t next = 0;
            for (const auto& [begin, size] : parts) {
                EXPECT_EQ(begin, next) << "parts follow each other without overlap";
                next = begin + size;
            }
            // Together with the loop this rules out unused scalars at the end as well as a part
            // reaching past it.
            EXPECT_EQ(static_cast<std::uint64_t>(next), workspace.size());
        }
}

/// A serial factory's parameter counts, recording what they were asked.
struct CountingSerial {
    // The count returned for in-place requests, and so the expected distance of the slice from the
    // start of the params.
    std::int64_t count = 3;
    // The records are mutable because the counting methods are const. Each call appends one entry
    // to all three vectors, so equal indices belong to the same call.
    mutable std::vector<std::int64_t> ranks;
    mutable std::vector<const Dim*> dims;
    mutable std::vector<const std::uint32_t*> segments;
    std::int64_t paramCountInplace(std::int64_t rank, const Dim* d, const std::uint32_t* s) const {
        ranks.push_back(rank);
        dims.push_back(d);
        segments.push_back(s);
        return count;
    }
    std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim* d,
                                      const std::uint32_t* s) const {
        // Records through the in-place method but returns one more, 4 instead of 3, so that the
        // slice offset reveals which of the two counts was asked for.
        return paramCountInplace(rank, d, s) + 1;
    }
};

struct SliceCase {
    std::uint32_t firstWord;
    float firstValue;
    bool copied;
};

// Only a first value below zero is copied: -0.0 and NaN do not compare less than zero, and 1.5 is
// positive. The first descr word must ask for it as well: 2, 7 and 258 do, while 1 and 0xffffff03
// do not. The latter has a low byte of 3, so the low byte alone does not decide.
TEST(SliceParams, CopiesANegativeFirstValueWhenTheOuterSegmentAsks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SliceCase cases[] = {
        {258, -1.5f, true},  {2, -1.5f, true},  {1, -1.5f, false},  {0xffffff03u, -1.5f, false},
        {258, -0.0f, false}, {258, nan, false}, {258, 1.5f, false}, {7, -2.0f, true},
    };
    for (const auto& c : cases) {
        std::uint32_t descr[8] = {c.firstWord, 11, 12, 13, 14, 15, 16, 17};
        const Dim dims[2] = {{5, 0, 0}, {6, 0, 0}};
        // The remaining values are 9, so that element 3 shows whether the copy was made.
        std::shared_ptr<float[]> params(new float[6]{c.firstValue, 9, 9, 9, 9, 9});
        CountingSerial inner;
        const auto slice = sliceParams<Storage::inplace>(inner, 2, dims, descr, params);
        ASSERT_EQ(inner.ranks.size(), 1u);
        EXPECT_EQ(inner.ranks[0], 1);
        EXPECT_EQ(inner.dims[0], dims + 1);
        // The low byte of the first word is the number of words that follow it in the segment. 258
        // is 0x102, low byte 2, so the next segment starts at descr + 3.
        EXPECT_EQ(inner.segments[0], descr + 1 + (c.firstWord & 0xff));
        EXPECT_EQ(slice.get(), params.get() + 3);
        // The slice shares ownership of the whole array instead of allocating its own, so either
        // pointer alone keeps the values alive.
        EXPECT_EQ(params.use_count(), 2);
        EXPECT_EQ(params[3], c.copied ? c.firstValue : 9.0f) << c.firstWord << " " << c.firstValue;
    }
}

TEST(SliceParams, OutOfPlaceCountsAndRankThreeLengths) {
    const std::uint32_t descr[6] = {1, 0, 0, 2, 0, 0};
    std::shared_ptr<double[]> params(new double[8]{-1, 0, 0, 0, 0, 0, 0, 0});
    CountingSerial inner;
    const Dim cube[3] = {{4, 0, 0}, {4, 0, 0}, {4, 0, 0}};
    auto slice = sliceParams<Storage::outOfPlace>(inner, 3, cube, descr, params);
    EXPECT_EQ(inner.ranks.back(), 1);
    EXPECT_EQ(inner.dims.back(), cube + 2);
    // Two of the three equal lengths are skipped, and their segments with them. Word 1 at index 0
    // leads to index 0 + 1 + 1 = 2, and word 0 there leads to index 3.
    EXPECT_EQ(inner.segments.back(), descr + 3);
    // The out-of-place count is 3 + 1 = 4, one more than the in-place count.
    EXPECT_EQ(slice.get(), params.get() + 4);
    EXPECT_EQ(params[4], 0.0); // first word 1: no copy
    const Dim slab[3] = {{4, 0, 0}, {5, 0, 0}, {5, 0, 0}};
    slice = sliceParams<Storage::inplace>(inner, 3, slab, descr, params);
    EXPECT_EQ(inner.ranks.back(), 2);
    EXPECT_EQ(inner.dims.back(), slab + 1);
    // Here the second length already differs from the first, so one segment is skipped and both
    // lengths of 5 are counted together as rank 2.
    EXPECT_EQ(inner.segments.back(), descr + 2);
}

// Counting starts at the first dimension whose length differs from the outer one, or at the last
// dimension if none does. For 4, 4, 5, 4 that is index 2; the final 4 does not matter, because the
// run has ended by then.
TEST(SliceParams, TheRunOfLengthsEqualToTheOuterOneSpansEveryDimension) {
    struct Case {
        std::vector<Dim> dims;
        std::int64_t counted; // the first dimension whose values are counted
    };
    const std::vector<Case> cases = {
        {{{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}}, 3}, // the last always counts
        {{{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {5, 0, 0}}, 3},
        {{{4, 0, 0}, {4, 0, 0}, {5, 0, 0}, {4, 0, 0}}, 2},
        {{{4, 0, 0}, {5, 0, 0}, {4, 0, 0}, {4, 0, 0}}, 1},
        {{{3, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}}, 4},
        {{{3, 0, 0}, {3, 0, 0}}, 1},
    };
    // Zero words describe segments of a single word each, so skipping n dimensions moves the
    // segment pointer by exactly n.
    const std::uint32_t descr[5] = {0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        CountingSerial inner;
        const auto rank = static_cast<std::int64_t>(c.dims.size());
        // Null params are enough here, as the count is still asked for and only the recorded
        // arguments are checked.
        sliceParams<Storage::inplace>(inner, rank, c.dims.data(), descr,
                                      std::shared_ptr<float[]>{});
        ASSERT_EQ(inner.ranks.size(), 1u);
        EXPECT_EQ(inner.ranks[0], rank - c.counted) << rank << " " << c.counted;
        EXPECT_EQ(inner.dims[0], c.dims.data() + c.counted);
        EXPECT_EQ(inner.segments[0], descr + c.counted);
    }
}

TEST(SliceParams, NullDescrAndNullParamsAreServed) {
    const Dim dims[2] = {{5, 0, 0}, {6, 0, 0}};
    std::shared_ptr<float[]> params(new float[4]{-1, 9, 9, 9});
    CountingSerial inner;
    const auto slice = sliceParams<Storage::inplace>(inner, 2, dims, nullptr, params);
    // A null descr is passed on as null and not advanced to the next segment.
    EXPECT_EQ(inner.segments[0], nullptr);
    EXPECT_EQ(slice.get(), params.get() + 3);
    // The first value is negative, but without a descr no segment asks for the copy, so the 9
    // stays.
    EXPECT_EQ(params[3], 9.0f);
    const auto none =
        sliceParams<Storage::inplace>(inner, 2, dims, nullptr, std::shared_ptr<float[]>{});
    // Null params give a null slice, not a null pointer moved on by the count.
    EXPECT_EQ(none, nullptr);
    // A count below zero from the serial factory keeps the slice in the array.
    inner.count = -4;
    EXPECT_EQ(sliceParams<Storage::inplace>(inner, 2, dims, nullptr, params).get(), params.get());
}

TEST(SliceParams, HalfPrecisionValueIsTestedWidenedAndCopiedAsItIs) {
    const std::uint32_t descr[3] = {2, 0, 0};
    const Dim dims[2] = {{5, 0, 0}, {6, 0, 0}};
    // The negative value closest to zero that half precision can hold, -2^-24. It is subnormal in
    // half precision but normal in float, so the widened comparison with zero sees its sign.
    const _Float16 smallest = -std::numeric_limits<_Float16>::denorm_min();
    std::shared_ptr<_Float16[]> params(new _Float16[4]{smallest, 0, 0, 0});
    CountingSerial inner;
    // The returned slice may be dropped: the copy is written into the shared array, which `params`
    // still owns when element 3 is read.
    sliceParams<Storage::inplace>(inner, 2, dims, descr, params);
    EXPECT_EQ(static_cast<float>(params[3]), static_cast<float>(smallest));
}

} // namespace
} // namespace vek::fft::omp
