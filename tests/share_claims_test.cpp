// Stages whose calls are claimed from the owners' shares: every call of the
// static split runs exactly once, with the same sub-plan at the same
// position, on the claiming thread's workspace slice, also when one thread
// starts only after the others finished, when stages follow each other
// without a barrier, in the plane stage, where no column starts before
// every row of its plane is done, on one team or on several, and over the
// rows of pencils.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "common/forking.hpp"
#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/plane_stage.hpp"
#include "common/stage_runs.hpp"
#include "common/team_plan.hpp"
#include "common/workspace.hpp"
#include "support/fixed_plan.hpp"
#include "support/settings.hpp"

namespace vek::fft::omp {
namespace {

using vek::test::NestingLevels;

/// A stand-in sub-plan: which of the stage's plans it is.
struct Probe {
    char name;
};

struct Call {
    char plan;
    std::int64_t at;
    bool operator==(const Call&) const = default;
    bool operator<(const Call& o) const { return std::tie(at, plan) < std::tie(o.at, o.plan); }
};

struct StageCase {
    const char* name;
    std::int64_t chunk; // 0: no chunk plan
    bool tail;
    std::int64_t step;
    std::int64_t tailStart;
    std::function<Range(std::int32_t threads, std::int32_t thread)> share;
};

StagePlans<Probe> stageOf(const StageCase& c) {
    StagePlans<Probe> stage;
    stage.chunk = c.chunk;
    if (c.chunk != 0)
        stage.chunkPlan = std::make_unique<Probe>(Probe{'c'});
    stage.stepPlan = std::make_unique<Probe>(Probe{'s'});
    if (c.tail)
        stage.tailPlan = std::make_unique<Probe>(Probe{'t'});
    return stage;
}

/// The calls of the static split over `threads` threads, sorted.
std::vector<Call> staticCalls(const StageCase& c, std::int32_t threads) {
    const StagePlans<Probe> stage = stageOf(c);
    std::vector<Call> calls;
    for (std::int32_t u = 0; u < threads; ++u)
        stage.run(c.share(threads, u), c.step, u == threads - 1, c.tailStart,
                  [&](const Probe& p, std::int64_t at) { calls.push_back({p.name, at}); });
    std::sort(calls.begin(), calls.end());
    return calls;
}

const StageCase stageCases[] = {
    {"rows in chunks, then single rows", 5, false, 1, 0,
     [](std::int32_t n, std::int32_t u) { return blockPartition(23, n, u); }},
    {"lines in blocks, groups and a tail", 16, true, 8, 96,
     [](std::int32_t n, std::int32_t u) { return linePartition<float>(101, n, u); }},
    {"row pairs and the odd last row", 0, true, 2, 18,
     [](std::int32_t n, std::int32_t u) { return pairPartition(19, n, u); }},
};

/// Thread 0 of the region starts its stages only once every other thread
/// finished all of them, so every call of its shares that the others can
/// take is taken; three stages follow each other without a barrier, each
/// thread's slice is the thread's number.
TEST(ShareClaims, EveryCallOnceWithTheClaimersSliceWhenAThreadStartsLate) {
    for (const bool late : {false, true})
        for (const std::int32_t asked : {1, 2, 3, 5}) {
            const StagePlans<Probe> first = stageOf(stageCases[0]);
            const StagePlans<Probe> second = stageOf(stageCases[1]);
            const StagePlans<Probe> third = stageOf(stageCases[2]);
            const StagePlans<Probe>* stages[] = {&first, &second, &third};
            // Stage s's calls made by thread u: made[s * asked + u].
            std::vector<std::vector<Call>> made(static_cast<std::size_t>(3 * asked));
            std::atomic<int> done{0};
            std::atomic<int> byThreadZero{0};
            std::atomic<int> granted{0};
            forkTeam(asked, [&](const TeamThread& t) {
                if (t.thread == 0)
                    granted = t.threads;
                if (late && t.thread == 0)
                    while (done.load() < t.threads - 1)
                        std::this_thread::yield();
                StageClaims claims = t.claims();
                const std::int32_t slice = t.thread; // stands for the thread's slice
                for (std::size_t s = 0; s < 3; ++s) {
                    const StageCase& c = stageCases[s];
                    stages[s]->runClaimed(
                        claims, [&](std::int32_t u) { return c.share(t.threads, u); }, c.step,
                        c.tailStart,
                        [&](const Probe& p, std::int64_t at) {
                            EXPECT_EQ(slice, omp_get_thread_num());
                            made[s * static_cast<std::size_t>(asked) +
                                 static_cast<std::size_t>(slice)]
                                .push_back({p.name, at});
                            if (t.thread == 0)
                                ++byThreadZero;
                        });
                }
                ++done;
            });
            for (std::size_t s = 0; s < 3; ++s) {
                SCOPED_TRACE(stageCases[s].name);
                std::vector<Call> all;
                for (std::int32_t u = 0; u < asked; ++u) {
                    const auto& calls =
                        made[s * static_cast<std::size_t>(asked) + static_cast<std::size_t>(u)];
                    all.insert(all.end(), calls.begin(), calls.end());
                }
                std::sort(all.begin(), all.end());
                EXPECT_EQ(all, staticCalls(stageCases[s], granted))
                    << asked << " asked, " << granted << " granted, late " << late;
            }
            if (late && granted > 1)
                EXPECT_EQ(byThreadZero, 0) << "the others take every call of the late thread";
        }
}

/// The cursor of a share: calls claimed in order, exactly once, the last one
/// opening the owner's next stage; a claimer of a later stage leaves the
/// calls of an earlier one alone; an owner that ran its share itself opens
/// its next stage.
TEST(ShareClaims, CursorHandsOutEachCallOnceAndOpensTheNextStage) {
    ShareCursors cursors;
    EXPECT_EQ(cursors.claim(0, 1, 3), -1); // stage 0 not claimed out yet
    EXPECT_EQ(cursors.claim(0, 0, 3), 0);
    EXPECT_EQ(cursors.claim(0, 1, 2), -1);
    EXPECT_EQ(cursors.claim(0, 0, 3), 1);
    EXPECT_EQ(cursors.claim(0, 0, 3), 2);
    EXPECT_EQ(cursors.claim(0, 0, 3), -1);
    EXPECT_EQ(cursors.claim(0, 1, 0), -1); // an empty share opens the next
    EXPECT_EQ(cursors.claim(0, 2, 2), 0);
    EXPECT_EQ(cursors.claim(1, 0, 1), 0); // cursors are per owner
    EXPECT_EQ(cursors.claim(1, 1, 1), 0);
    EXPECT_EQ(cursors.claim(0, 2, 2), 1);
    EXPECT_EQ(cursors.claim(0, 2, 2), -1);
    cursors.pass(1, 2);
    EXPECT_EQ(cursors.claim(1, 2, 4), -1);
    EXPECT_EQ(cursors.claim(1, 3, 4), 0);
}

// The plane stage over recording sub-plans.

/// What a recording sub-plan saw: which plan, the transform and first row
/// or line it was called at.
struct PlaneCall {
    char plan;
    std::int64_t transform;
    std::int64_t at;
    bool operator==(const PlaneCall&) const = default;
    bool operator<(const PlaneCall& o) const {
        return std::tie(transform, at, plan) < std::tie(o.transform, o.at, o.plan);
    }
};

/// The slice of the calling thread, set before it enters the plane stage.
thread_local float* ownSlice = nullptr;

/// What every recording sub-plan of one run writes to.
struct PlaneLog {
    std::int64_t distance; // scalars between transforms
    std::int64_t rowStride;
    std::int64_t rows;
    std::int64_t columns;
    bool rowsFirst;
    std::unique_ptr<std::atomic<std::int64_t>[]> rowsDone;    // per transform
    std::unique_ptr<std::atomic<std::int64_t>[]> columnsDone; // per transform
    std::vector<std::int64_t> rowCover;                       // per transform and row
    std::vector<std::int64_t> columnCover;                    // per transform and line
    std::vector<PlaneCall> calls;
    std::atomic<int> early{0};   // second-part calls before the first part was done
    std::atomic<int> foreign{0}; // calls with a slice not the caller's
    std::mutex guard;
};

/// Sizes `log` for `howmany` transforms of `rows` rows `rowStride` scalars
/// apart and `columns` lines, the rows first when `rowsFirst`.
void sizeLog(PlaneLog& log, std::int64_t howmany, std::int64_t rows, std::int64_t columns,
             std::int64_t rowStride, bool rowsFirst) {
    log.rows = rows;
    log.columns = columns;
    log.rowStride = rowStride;
    log.distance = rows * rowStride;
    log.rowsFirst = rowsFirst;
    log.rowsDone = std::make_unique<std::atomic<std::int64_t>[]>(howmany);
    log.columnsDone = std::make_unique<std::atomic<std::int64_t>[]>(howmany);
    log.rowCover.assign(static_cast<std::size_t>(howmany * rows), 0);
    log.columnCover.assign(static_cast<std::size_t>(howmany * columns), 0);
}

/// A sub-plan over `count` rows (or adjacent lines) of a plane of the log's
/// layout at `base`: it records the call, which rows or lines it covered,
/// and whether the part before the barrier was complete.
class RecordingPlan final : public vek::test::FixedPlanBase<InplacePlan<float>> {
public:
    RecordingPlan(PlaneLog& log, float* base, char name, bool rows, std::int64_t count)
        : FixedPlanBase(16, "Recording"), log_(log), base_(base), name_(name), rows_(rows),
          count_(count) {}
    void executeForward(float* data, float* work) const override { record(data, work); }
    void executeBackward(float* data, float* work) const override { record(data, work); }
    void executeForwardAux(const void*, float* data, float* work) const override {
        record(data, work);
    }
    void executeBackwardAux(const void*, float* data, float* work) const override {
        record(data, work);
    }

private:
    void record(float* data, float* work) const {
        if (work != ownSlice)
            ++log_.foreign;
        const std::int64_t offset = data - base_;
        const std::int64_t k = offset / log_.distance;
        const std::int64_t inPlane = offset % log_.distance;
        const std::int64_t at = rows_ ? inPlane / log_.rowStride : inPlane / 2;
        const bool second = rows_ != log_.rowsFirst;
        const std::int64_t firstDone =
            (rows_ ? log_.columnsDone : log_.rowsDone)[k].load(std::memory_order_relaxed);
        if (second && firstDone != (rows_ ? log_.columns : log_.rows))
            ++log_.early;
        {
            const std::lock_guard lock(log_.guard);
            log_.calls.push_back({name_, k, at});
            std::vector<std::int64_t>& cover = rows_ ? log_.rowCover : log_.columnCover;
            const std::int64_t per = rows_ ? log_.rows : log_.columns;
            for (std::int64_t i = at; i < at + count_ && i < per; ++i)
                ++cover[static_cast<std::size_t>(k * per + i)];
        }
        (rows_ ? log_.rowsDone : log_.columnsDone)[k].fetch_add(count_, std::memory_order_relaxed);
    }

    PlaneLog& log_;
    float* base_;
    char name_;
    bool rows_;
    std::int64_t count_;
};

struct PlaneCase {
    const char* name;
    RowKind rowKind;
    PlaneOrder order;
    std::int64_t rows;
    std::int64_t columns;
};

const PlaneCase planeCases[] = {
    {"complex rows, then columns with a tail", RowKind::complex, PlaneOrder::rowsFirst, 23, 37},
    {"columns, then real rows with an odd last row", RowKind::real, PlaneOrder::columnsFirst, 19,
     41},
};

/// Every team of `shape` runs the plane stage over its share of `howmany`
/// transforms; in each team, thread 0 enters only once the others did the
/// whole first part of the team's first transform. Checks every row and line
/// of every transform covered once, by the calls of the static split for
/// the team granted, on the caller's slice, no second part before the first.
void expectPlaneStageClaimed(const PlaneCase& c, TeamShape shape, std::int64_t howmany) {
    PlaneLog log;
    sizeLog(log, howmany, c.rows, c.columns, 2 * c.columns, c.order == PlaneOrder::rowsFirst);
    std::vector<float> data(static_cast<std::size_t>(howmany * log.distance));
    float* const base = data.data();

    const bool real = c.rowKind == RowKind::real;
    StagePlans<InplacePlan<float>> rows;
    const std::int64_t rowTail = real ? c.rows % 2 : 0;
    auto rowPlan = [&](char name) {
        return [&log, base, name](std::int64_t count) {
            return std::unique_ptr<InplacePlan<float>>(
                std::make_unique<RecordingPlan>(log, base, name, true, count));
        };
    };
    // Names by count: the three plans of a stage have different counts here.
    std::int64_t chunk =
        real ? pairRowChunk(c.rows, shape.teamThreads) : rowChunk(c.rows, shape.teamThreads);
    ASSERT_TRUE(fillStage(rows, chunk, rowTail, real ? 2 : 1, [&](std::int64_t count) {
        return rowPlan(count == chunk ? 'c' : count == rowTail ? 't' : 's')(count);
    }));
    PackedPencils<float> columns;
    const std::int64_t lineTail = c.columns % Element<float>::lineWidth;
    const std::int64_t block = runningLineBlock<float>(c.columns, shape.teamThreads);
    ASSERT_TRUE(columns.fillLines(c.columns, shape.teamThreads, [&](std::int64_t count) {
        const char name = count == block ? 'C' : count == lineTail ? 'T' : 'S';
        return std::unique_ptr<InplacePlan<float>>(
            std::make_unique<RecordingPlan>(log, base, name, false, count));
    }));
    const PlaneStage<float, InplacePlan<float>> stage{rows, columns, c.rows, c.rowKind, c.order};

    WorkspaceLayout workspace(shape);
    workspace.book(16);
    std::vector<float> work(workspace.size());
    std::mutex grantGuard;
    std::vector<std::pair<Range, std::int32_t>> granted; // per team: transforms, threads
    runTwoLevelTeams(workspace, howmany, work.data(), [&](const TeamMember<float>& m) {
        if (m.thread == 0) {
            const std::lock_guard lock(grantGuard);
            granted.emplace_back(m.transforms, m.threads);
        }
        if (m.thread == 0 && m.threads > 1 && m.transforms.count > 0) {
            const auto& done = log.rowsFirst ? log.rowsDone : log.columnsDone;
            const std::int64_t all = log.rowsFirst ? c.rows : c.columns;
            while (done[m.transforms.begin].load() < all)
                std::this_thread::yield();
        }
        ownSlice = m.threadWork;
        StageClaims claims = m.claims();
        for (std::int64_t k = m.transforms.begin; k < m.transforms.end(); ++k) {
            float* const plane = base + k * log.distance;
            runPlane<Direction::forward>(
                stage, claims, nullptr,
                PlaneArrays<float>{plane, log.rowStride, plane, log.rowStride}, m.threadWork);
        }
    });

    EXPECT_EQ(log.early, 0) << "a second-part call ran before the first part was done";
    EXPECT_EQ(log.foreign, 0) << "a call ran on a slice not the caller's";
    EXPECT_EQ(log.rowCover, std::vector<std::int64_t>(log.rowCover.size(), 1));
    EXPECT_EQ(log.columnCover, std::vector<std::int64_t>(log.columnCover.size(), 1));
    // The static split of each team granted, by the plans' names.
    auto nameOf = [](const InplacePlan<float>& p, const auto& plans, const char* names) {
        return &p == plans.chunkPlan.get()  ? names[0]
               : &p == plans.tailPlan.get() ? names[2]
                                            : names[1];
    };
    std::vector<PlaneCall> expected;
    for (const auto& [transforms, threads] : granted)
        for (std::int64_t k = transforms.begin; k < transforms.end(); ++k)
            for (std::int32_t u = 0; u < threads; ++u) {
                const bool last = u == threads - 1;
                rows.run(planeRowShare(stage, threads, u), real ? 2 : 1, last, c.rows - 1,
                         [&](const InplacePlan<float>& p, std::int64_t at) {
                             expected.push_back({nameOf(p, rows, "cst"), k, at});
                         });
                columns.plans.run(columns.share(threads, u), Element<float>::lineWidth, last,
                                  fullLines<float>(c.columns),
                                  [&](const InplacePlan<float>& p, std::int64_t at) {
                                      expected.push_back({nameOf(p, columns.plans, "CST"), k, at});
                                  });
            }
    std::sort(expected.begin(), expected.end());
    std::sort(log.calls.begin(), log.calls.end());
    EXPECT_EQ(log.calls, expected);
}

/// One team of five, a thread limit granting fewer; and two teams of three
/// on two levels, where every team claims within its own region.
TEST(ShareClaims, PlaneStageCoversEveryRowAndLineOnceAfterItsBarrier) {
    for (const PlaneCase& c : planeCases) {
        SCOPED_TRACE(c.name);
        expectPlaneStageClaimed(c, TeamShape{1, 5}, 3);
        const NestingLevels nesting(2);
        expectPlaneStageClaimed(c, TeamShape{2, 3}, 5);
    }
}

/// Pencils through rows, one call per row, claimed: every row runs once on
/// the caller's slice; a thread that starts only after the others finished
/// finds all its rows taken.
TEST(ShareClaims, RowPencilsRunEveryRowOnceOnTheClaimersSlice) {
    constexpr std::int64_t rowCount = 23;
    for (const bool late : {false, true})
        for (const std::int32_t asked : {1, 3, 5}) {
            SCOPED_TRACE(std::to_string(asked) + " asked, late " + std::to_string(late));
            PlaneLog log;
            sizeLog(log, 1, rowCount, 4, 8, true);
            std::vector<float> data(static_cast<std::size_t>(log.distance));
            RowPencils<float> pencils;
            ASSERT_TRUE(
                pencils.fill(rowCount, log.rowStride, log.columns, asked, [&](std::int64_t) {
                    return std::unique_ptr<InplacePlan<float>>(
                        std::make_unique<RecordingPlan>(log, data.data(), 'r', true, 1));
                }));
            WorkspaceLayout workspace(oneTeam(asked));
            workspace.book(16);
            std::vector<float> work(workspace.size());
            std::atomic<int> done{0};
            std::atomic<std::int64_t> rowsBeforeLateStart{-1};
            forkTeam(asked, [&](const TeamThread& t) {
                if (late && t.thread == 0 && t.threads > 1) {
                    while (done.load() < t.threads - 1)
                        std::this_thread::yield();
                    rowsBeforeLateStart = log.rowsDone[0].load();
                }
                ownSlice = workspace.slice(work.data(), 0, t.thread);
                StageClaims claims = t.claims();
                pencils.runClaimed<Direction::forward>(claims, nullptr, data.data(), ownSlice);
                ++done;
            });
            EXPECT_EQ(log.foreign, 0) << "a call ran on a slice not the caller's";
            EXPECT_EQ(log.rowCover, std::vector<std::int64_t>(rowCount, 1));
            if (rowsBeforeLateStart >= 0)
                EXPECT_EQ(rowsBeforeLateStart, rowCount) << "the others take every row";
        }
}

/// Adjacent lines dealt to two teams, each team's range claimed within its
/// own region and the tail by the last team's: every line runs once, on the
/// caller's slice.
TEST(ShareClaims, PackedPencilsCoverEveryTeamsRangeOnce) {
    constexpr std::int64_t lineCount = 101; // groups of lineWidth and a tail
    for (const std::int32_t asked : {1, 3}) {
        SCOPED_TRACE(std::to_string(asked) + " threads a team");
        PlaneLog log;
        sizeLog(log, 1, 1, lineCount, 2 * lineCount, false);
        std::vector<float> data(static_cast<std::size_t>(log.distance));
        PackedPencils<float> pencils;
        ASSERT_TRUE(pencils.fillLines(lineCount, asked, [&](std::int64_t count) {
            return std::unique_ptr<InplacePlan<float>>(
                std::make_unique<RecordingPlan>(log, data.data(), 'p', false, count));
        }));
        const TeamShape shape{2, asked};
        WorkspaceLayout workspace(shape);
        workspace.book(16);
        std::vector<float> work(workspace.size());
        for (std::int32_t team = 0; team < shape.teamCount; ++team) {
            const Range range = pencils.share(shape.teamCount, team);
            forkTeam(asked, [&](const TeamThread& t) {
                ownSlice = workspace.slice(work.data(), team, t.thread);
                StageClaims claims = t.claims();
                pencils.runClaimed<Direction::forward>(claims, range, team == shape.teamCount - 1,
                                                       nullptr, data.data(), ownSlice);
            });
        }
        EXPECT_EQ(log.foreign, 0) << "a call ran on a slice not the caller's";
        EXPECT_EQ(log.columnCover, std::vector<std::int64_t>(lineCount, 1));
    }
}

} // namespace
} // namespace vek::fft::omp
