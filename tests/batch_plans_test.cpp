// Every batch class against the reference transform: both directions, both
// storages, every element type, layouts with tails, odd and prime lengths,
// strided and negative-stride lines and distances that differ; teams smaller
// than asked and several callers sharing one plan.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch_builders.hpp"
#include "support/layout.hpp"
#include "support/reference.hpp"
#include "support/types.hpp"
#include "vek/fft/core.hpp"

namespace vek::fft::omp {
namespace {

using batchtest::BuiltPlan;
using batchtest::Family;
using batchtest::isInplace;
using batchtest::isReal;
using vek::test::Direction;
using vek::test::GuardedBuffer;
using vek::test::GuardedWorkspace;
using vek::test::Layout;
using vek::test::Values;

struct PlanCase {
    const char* name;
    Family family;
    std::int64_t rank;
    std::vector<Dim> dims;
    Batch batch;
    std::int64_t grain;
    std::int32_t threads;
};

const std::vector<PlanCase>& planCases() {
    static const std::vector<PlanCase> cases = {
        {"prime lines with a tail", Family::inplaceCC, 1, {{13, 0, 0}}, {23, 0, 0}, 3, 4},
        {"planes apart", Family::inplaceCC, 2, {{5, 0, 0}, {6, 0, 0}}, {7, 67, 0}, 2, 3},
        {"padded middle rows",
         Family::inplaceCC,
         3,
         {{2, 0, 0}, {3, 10, 0}, {4, 0, 0}},
         {5, 0, 0},
         1,
         4},
        {"rows downwards", Family::inplaceCC, 2, {{3, -14, 0}, {7, 0, 0}}, {4, 0, 0}, 1, 3},
        {"odd lines, distances differ", Family::ooplaceCC, 1, {{17, 0, 0}}, {9, 40, 36}, 2, 3},
        {"strided rows", Family::ooplaceCC, 2, {{4, 18, 20}, {7, 0, 0}}, {5, 0, 0}, 1, 3},
        {"transforms downwards", Family::ooplaceCC, 1, {{9, 0, 0}}, {6, -20, 22}, 2, 2},
        {"real rows", Family::inplaceRC, 1, {{18, 0, 0}}, {11, 0, 0}, 3, 4},
        {"real planes, odd rows", Family::inplaceRC, 2, {{3, 0, 0}, {9, 0, 0}}, {5, 0, 0}, 1, 3},
        {"real rows apart", Family::ooplaceRC, 1, {{34, 0, 0}}, {7, 35, 40}, 2, 3},
        {"real planes", Family::ooplaceRC, 2, {{3, 0, 0}, {10, 0, 0}}, {6, 0, 0}, 4, 8},
        {"real slabs, padded spectrum rows",
         Family::ooplaceRC,
         3,
         {{2, 0, 0}, {3, 0, 8}, {5, 0, 0}},
         {3, 0, 0},
         1,
         4},
        {"interleaved lines with a rest",
         Family::groupedInplaceCC,
         1,
         {{11, 74, 0}},
         {37, 2, 0},
         8,
         3},
        {"odd scalar stride", Family::groupedInplaceCC, 1, {{7, 3, 0}}, {20, 0, 0}, 8, 4},
        {"one strided line", Family::groupedInplaceCC, 1, {{8, 4, 0}}, {1, 0, 0}, 8, 4},
        {"negative stride in, strided out",
         Family::groupedOoplaceCC,
         1,
         {{5, -4, 6}},
         {19, 0, 0},
         4,
         3},
        {"interleaved both sides", Family::groupedOoplaceCC, 1, {{13, 32, 34}}, {16, 2, 2}, 4, 3},
        {"odd real lines", Family::pairedInplaceRC, 1, {{7, 0, 0}}, {7, 0, 0}, 2, 2},
        {"short real lines", Family::pairedInplaceRC, 1, {{16, 1, 0}}, {13, 0, 0}, 2, 4},
        {"odd real lines apart", Family::pairedOoplaceRC, 1, {{7, 1, 2}}, {7, 9, 10}, 2, 3},
        {"one real line", Family::pairedOoplaceRC, 1, {{5, 0, 0}}, {1, 0, 0}, 2, 3},
        {"two-point lines", Family::pairedOoplaceRC, 1, {{2, 0, 0}}, {10, 0, 0}, 3, 4},
    };
    return cases;
}

vek::test::Request requestOf(const PlanCase& c) {
    vek::test::Request r;
    r.kind = isReal(c.family) ? vek::test::Kind::rc : vek::test::Kind::cc;
    r.storage = isInplace(c.family) ? vek::test::Storage::inplace : vek::test::Storage::outOfPlace;
    r.rank = c.rank;
    r.dims = c.dims;
    r.batch = c.batch;
    return r;
}

/// The parallel factories whose serial parts are the core library's.
template <class T>
struct CoreFactories {
    FftOmpComplexFactory<T> cc;
    FftOmpRealFactory<T> rc;
    explicit CoreFactories(std::int32_t threads) {
        cc.inner = makeSerialComplexFactory<T>();
        rc.inner = makeSerialRealFactory<T>();
        cc.threads = threads;
        rc.threads = threads;
    }
    BuiltPlan<T> build(const PlanCase& c) {
        return batchtest::buildBatch<T>(c.family, cc, rc, c.rank, c.dims.data(), c.batch, c.grain,
                                        nullptr, nullptr);
    }
};

/// One run of a plan in one direction on guarded arrays: random source, the
/// reference result, and the checks that only the destination's points and
/// the workspace were written.
template <class T>
class Trial {
public:
    Trial(const PlanCase& c, Direction direction, std::uint64_t workspace, std::uint64_t seed)
        : request_(requestOf(c)), layout_(vek::test::resolveLayout(request_)),
          direction_(direction), inplace_(isInplace(c.family)),
          source_({&layout_.in, &layout_.out}, 64, 1),
          destination_({&layout_.destination(direction)}, 64, 3), work_(workspace) {
        source_.fillRandom(layout_.source(direction), seed);
        expected_ = vek::test::referenceTransform(request_, direction, source_.base());
        sourceBefore_ = source_.snapshot();
    }

    void run(const BuiltPlan<T>& plan, bool withAux) {
        static const int auxValue = 0;
        T* src = source_.base();
        T* dst = destination_.base();
        T* w = work_.data();
        const bool forward = direction_ == Direction::forward;
        if (plan.inplace) {
            if (withAux)
                forward ? plan.inplace->executeForwardAux(&auxValue, src, w)
                        : plan.inplace->executeBackwardAux(&auxValue, src, w);
            else
                forward ? plan.inplace->executeForward(src, w)
                        : plan.inplace->executeBackward(src, w);
        } else {
            if (withAux)
                forward ? plan.ooplace->executeForwardAux(&auxValue, src, dst, w)
                        : plan.ooplace->executeBackwardAux(&auxValue, src, dst, w);
            else
                forward ? plan.ooplace->executeForward(src, dst, w)
                        : plan.ooplace->executeBackward(src, dst, w);
        }
    }

    void check() const {
        const auto& written = layout_.destination(direction_);
        if (inplace_) {
            EXPECT_TRUE(vek::test::matchesReference(source_.base(), written, expected_));
            EXPECT_TRUE(source_.sentinelsIntact({&layout_.in, &layout_.out}));
        } else {
            EXPECT_TRUE(vek::test::matchesReference(destination_.base(), written, expected_));
            EXPECT_TRUE(destination_.sentinelsIntact({&written}));
            EXPECT_TRUE(source_.unchangedSince(sourceBefore_));
        }
        EXPECT_TRUE(work_.marginsIntact());
    }

private:
    vek::test::Request request_;
    Layout layout_;
    Direction direction_;
    bool inplace_;
    GuardedBuffer<T> source_;
    GuardedBuffer<T> destination_;
    GuardedWorkspace<T> work_;
    Values expected_;
    std::vector<T> sourceBefore_;
};

template <class T>
class BatchPlans : public ::testing::Test {};

TYPED_TEST_SUITE(BatchPlans, vek::test::ScalarTypes, vek::test::ScalarNames);

TYPED_TEST(BatchPlans, MatchReferenceInBothDirections) {
    using T = typename TypeParam::type;
    std::uint64_t seed = 1;
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name);
        CoreFactories<T> factories(c.threads);
        const BuiltPlan<T> plan = factories.build(c);
        ASSERT_TRUE(plan.exists());
        for (const Direction direction : {Direction::forward, Direction::backward})
            for (const bool withAux : {false, true}) {
                Trial<T> trial(c, direction, plan.workspaceSize(), ++seed);
                trial.run(plan, withAux);
                trial.check();
            }
    }
}

/// Runs `body` where the runtime grants the batch plan's region fewer threads
/// than it asks for.
struct SmallerTeam {
    const char* name;
    std::function<void(const std::function<void()>&)> around;
};

const std::vector<SmallerTeam>& smallerTeams() {
    static const std::vector<SmallerTeam> teams = {
        {"thread limit 2",
         [](const std::function<void()>& body) {
#pragma omp teams num_teams(1) thread_limit(2)
             body();
         }},
        {"inside a region, one active level",
         [](const std::function<void()>& body) {
             const int levels = omp_get_max_active_levels();
             omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
             {
#pragma omp single
                 body();
             }
             omp_set_max_active_levels(levels);
         }},
        {"inside a region, two active levels",
         [](const std::function<void()>& body) {
             const int levels = omp_get_max_active_levels();
             omp_set_max_active_levels(2);
#pragma omp parallel num_threads(2)
             {
#pragma omp single
                 body();
             }
             omp_set_max_active_levels(levels);
         }},
    };
    return teams;
}

TYPED_TEST(BatchPlans, CoverTheBatchWithTheTeamGranted) {
    using T = typename TypeParam::type;
    std::uint64_t seed = 100;
    for (const SmallerTeam& team : smallerTeams())
        for (const PlanCase& c : planCases()) {
            SCOPED_TRACE(std::string(team.name) + ", " + batchtest::familyName(c.family) + ": " +
                         c.name);
            CoreFactories<T> factories(c.threads);
            const BuiltPlan<T> plan = factories.build(c);
            ASSERT_TRUE(plan.exists());
            Trial<T> trial(c, Direction::forward, plan.workspaceSize(), ++seed);
            team.around([&] { trial.run(plan, false); });
            trial.check();
        }
}

TYPED_TEST(BatchPlans, SeveralCallersShareOnePlan) {
    using T = typename TypeParam::type;
    constexpr int callers = 4;
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name);
        CoreFactories<T> factories(c.threads);
        const BuiltPlan<T> plan = factories.build(c);
        ASSERT_TRUE(plan.exists());
        std::vector<std::unique_ptr<Trial<T>>> trials;
        for (int i = 0; i < callers; ++i)
            trials.push_back(
                std::make_unique<Trial<T>>(c, i % 2 == 0 ? Direction::forward : Direction::backward,
                                           plan.workspaceSize(), 1000 + i));
        std::vector<std::thread> threads;
        for (auto& trial : trials)
            threads.emplace_back([&plan, &trial] { trial->run(plan, false); });
        for (auto& t : threads)
            t.join();
        for (const auto& trial : trials)
            trial->check();
    }
}

/// Requests that the parallel factory's create operations give to each batch
/// class, with a level 1 cache of 1 KiB so that small batches reach them.
TYPED_TEST(BatchPlans, CreateOperationsBuildThem) {
    using T = typename TypeParam::type;
    const std::vector<PlanCase> requests = {
        {"contiguous lines", Family::inplaceCC, 1, {{64, 0, 0}}, {40, 0, 0}, 0, 3},
        {"strided lines", Family::groupedInplaceCC, 1, {{20, 6, 0}}, {45, 0, 0}, 0, 3},
        {"small planes", Family::ooplaceCC, 2, {{4, 0, 0}, {8, 0, 0}}, {30, 0, 0}, 0, 3},
        {"strided lines out", Family::groupedOoplaceCC, 1, {{10, 6, 4}}, {60, 0, 0}, 0, 3},
        {"odd real lines", Family::pairedInplaceRC, 1, {{17, 0, 0}}, {50, 0, 0}, 0, 3},
        {"long real lines", Family::inplaceRC, 1, {{66, 0, 0}}, {20, 0, 0}, 0, 3},
        {"short real lines", Family::pairedOoplaceRC, 1, {{8, 0, 0}}, {90, 0, 0}, 0, 3},
        {"small real planes", Family::ooplaceRC, 2, {{3, 0, 0}, {20, 0, 0}}, {20, 0, 0}, 0, 3},
        {"small real slabs",
         Family::ooplaceRC,
         3,
         {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
         {30, 0, 0},
         0,
         3},
    };
    std::uint64_t seed = 500;
    for (const PlanCase& c : requests) {
        SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name);
        CoreFactories<T> factories(c.threads);
        for (auto* f : {&factories.cc.l1Size, &factories.rc.l1Size})
            *f = 1;
        for (auto* f : {&factories.cc.l2Size, &factories.rc.l2Size})
            *f = 2;
        BuiltPlan<T> plan;
        const bool real = isReal(c.family);
        if (isInplace(c.family))
            plan.inplace = real ? factories.rc.createInplace(c.rank, c.dims.data(), c.batch, 0,
                                                             nullptr, nullptr)
                                : factories.cc.createInplace(c.rank, c.dims.data(), c.batch, 0,
                                                             nullptr, nullptr);
        else
            plan.ooplace = real ? factories.rc.createOutOfPlace(c.rank, c.dims.data(), c.batch, 0,
                                                                nullptr, nullptr)
                                : factories.cc.createOutOfPlace(c.rank, c.dims.data(), c.batch, 0,
                                                                nullptr, nullptr);
        ASSERT_TRUE(plan.exists());
        EXPECT_TRUE(batchtest::isOfFamily(c.family, plan)) << plan.describe();
        EXPECT_EQ(plan.describe().rfind("OmpBatch(", 0), 0u) << plan.describe();
        for (const Direction direction : {Direction::forward, Direction::backward}) {
            Trial<T> trial(c, direction, plan.workspaceSize(), ++seed);
            trial.run(plan, false);
            trial.check();
        }
    }
}

} // namespace
} // namespace vek::fft::omp
