// Every batch class against the reference transform (large batches against
// the serial plan of the whole request): both directions, both storages,
// every element type, layouts with tails, odd and prime lengths, strided and
// negative-stride lines and distances that differ; teams smaller than asked,
// several callers sharing one plan, sub-plans that keep to their workspace
// slices, missing sub-plans, and requests through the create operations.

#include <gtest/gtest.h>
#include <omp.h>

#include <barrier>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch_builders.hpp"
#include "support/plan_check.hpp"
#include "support/recording_factory.hpp"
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

// The dims run from the outermost to the innermost, and strides and distances count scalars, two
// to a complex value. `batch` holds the number of transforms, then the in and the out distance,
// with zero for the default. `name` serves only the failure traces.
struct PlanCase {
    const char* name;
    Family family;
    std::int64_t rank;
    std::vector<Dim> dims;
    Batch batch;
    std::int64_t grain;
    std::int32_t threads;
};

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const std::vector<PlanCase>& planCases() {
    // The numbers make the layouts irregular. The planes apart hold 5 * 6 * 2 = 60 scalars at
    // distance 67, which leaves a gap of 7 that must stay untouched. The interleaved lines sit at
    // distance 2 with stride 74 = 37 * 2, so equal points of all 37 lines are neighbours. The
    // prime lines split 23 by grain 3 into 8 parts, capped at 4 threads with 6, 6, 6 and 5 lines.
    // The real planes ask for 8 threads, but 6 by grain 4 yields only 2.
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
        {"lines downwards", Family::groupedInplaceCC, 1, {{9, -6, 0}}, {21, 0, 0}, 4, 3},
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

// Translates a case for the checker. Grain and threads are left out because the right result does
// not depend on how the batch is split, and grouped or paired families become the same kind of
// request as the plain ones.
vek::test::Request requestOf(const PlanCase& c) {
    vek::test::Request r;
    r.kind = isReal(c.family) ? vek::test::Kind::rc : vek::test::Kind::cc;
    r.storage = isInplace(c.family) ? vek::test::Storage::inplace : vek::test::Storage::outOfPlace;
    r.rank = c.rank;
    r.dims = c.dims;
    r.batch = c.batch;
    return r;
}

// With a null recorder this is the bare serial factory. Otherwise a fresh one is wrapped, and the
// wrapper shares the recorder with the test, which can then count requests, make them fail and
// read the executions.
template <class T>
std::unique_ptr<SerialComplexFactory<T>>
coreComplex(const std::shared_ptr<vek::test::Recorder<T>>& recorder) {
    if (recorder)
        return std::make_unique<vek::test::RecordingComplexFactory<T>>(
            makeSerialComplexFactory<T>(), recorder);
    return makeSerialComplexFactory<T>();
}

// The real counterpart of coreComplex, fed with the same recorder by CoreFactories.
template <class T>
std::unique_ptr<SerialRealFactory<T>>
coreReal(const std::shared_ptr<vek::test::Recorder<T>>& recorder) {
    if (recorder)
        return std::make_unique<vek::test::RecordingRealFactory<T>>(makeSerialRealFactory<T>(),
                                                                    recorder);
    return makeSerialRealFactory<T>();
}

/// The parallel factories whose serial parts are the core library's, seen
/// through recording factories when a recorder is given.
template <class T>
struct CoreFactories : batchtest::BatchFactories<T> {
    // Leaves both cache sizes at zero; a test that needs particular sizes uses the other
    // constructor.
    explicit CoreFactories(std::int32_t threads,
                           const std::shared_ptr<vek::test::Recorder<T>>& recorder = nullptr)
        : CoreFactories(batchtest::teamOf(threads), recorder) {}
    explicit CoreFactories(const FactorySettings& settings,
                           const std::shared_ptr<vek::test::Recorder<T>>& recorder = nullptr)
        : batchtest::BatchFactories<T>(coreComplex(recorder), coreReal(recorder), settings) {}
    // Hides the base's build, hence the qualified call. The builder of the case's family gets the
    // case's own grain, so the split is known in advance, unlike with the create operations, which
    // are given neither family nor grain.
    BuiltPlan<T> build(const PlanCase& c) {
        return batchtest::BatchFactories<T>::build(c.family, c.rank, c.dims.data(), c.batch,
                                                   c.grain, nullptr, nullptr);
    }
};

/// What the Aux forms pass.
const void* auxValue() {
    // Only the address matters: it is the same in every call, so a pointer seen by a sub-plan can
    // be compared with it later.
    static const int value = 0;
    return &value;
}

/// Runs the plan of case `c` once in guarded arrays and checks the result
/// against the reference, the bytes around the layout, the source of an
/// out-of-place call and the workspace margins.
template <class T>
::testing::AssertionResult runAndCheck(const BuiltPlan<T>& plan, const PlanCase& c,
                                       Direction direction, std::uint64_t seed,
                                       bool withAux = false) {
    vek::test::CheckOptions<T> options;
    options.seed = seed;
    options.shift = 1; // unaligned arrays
    options.useAux = withAux;
    // Set on every run; useAux alone decides whether the Aux form is called.
    options.aux = auxValue();
    const vek::test::Request request = requestOf(c);
    // Needs a plan that exists. The outcome is returned rather than asserted, so that callers can
    // run this within a parallel region and report once the region has ended.
    return plan.inplace ? vek::test::checkPlan(*plan.inplace, request, direction, options)
                        : vek::test::checkPlan(*plan.ooplace, request, direction, options);
}

// The parameter is a tag type; each test takes the element type from its `type` member.
template <class T>
class BatchPlans : public ::testing::Test {};

TYPED_TEST_SUITE(BatchPlans, vek::test::ScalarTypes, vek::test::ScalarNames);

TYPED_TEST(BatchPlans, MatchReferenceInBothDirections) {
    using T = typename TypeParam::type;
    // Raised before each run, so every combination of case, direction and form gets its own seed.
    std::uint64_t seed = 1;
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name);
        CoreFactories<T> factories(c.threads);
        const BuiltPlan<T> plan = factories.build(c);
        // Ends the test here if the build failed, since runAndCheck would dereference a null plan.
        ASSERT_TRUE(plan.exists());
        // One plan serves all four runs, so a run that spoiled the plan's state would show up in a
        // later one.
        for (const Direction direction : {Direction::forward, Direction::backward})
            for (const bool withAux : {false, true})
                EXPECT_TRUE(runAndCheck(plan, c, direction, ++seed, withAux));
    }
}

/// Runs `body` where the runtime grants the batch plan's region fewer threads
/// than it asks for.
struct SmallerTeam {
    const char* name;
    // Has to call its argument exactly once, as the test reads the result afterwards without
    // asking whether it was set.
    std::function<void(const std::function<void()>&)> around;
};

const std::vector<SmallerTeam>& smallerTeams() {
    static const std::vector<SmallerTeam> teams = {
        {"thread limit 2",
         [](const std::function<void()>& body) {
#pragma omp teams num_teams(1) thread_limit(2)
             // One team means one initial thread, so the body runs once; the limit of two applies
             // to the parallel regions that it starts.
             body();
         }},
        {"inside a region, one active level",
         [](const std::function<void()>& body) {
             // The setting outlives the region, so it is saved here and put back below; otherwise
             // the following cases would run under the changed limit.
             const int levels = omp_get_max_active_levels();
             // The outer region uses up the one active level, so the region started by the plan
             // gets a single thread, whatever team it asks for.
             omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
             {
#pragma omp single
                 // `single` lets one thread run the body while the other waits at the end of the
                 // construct. Without it both would run the same check and write the same result.
                 body();
             }
             omp_set_max_active_levels(levels);
         }},
        {"inside a region, two active levels",
         [](const std::function<void()>& body) {
             const int levels = omp_get_max_active_levels();
             // The plan's region may now be active inside the outer one, so its team is formed by
             // a thread that already belongs to another team. Thread numbers in the inner region
             // start from 0 again.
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

// The work must be divided by the team that really runs, not by the one planned. With 23 lines
// planned as blocks of 6, 6, 6 and 5, two threads that handled only their own blocks would leave
// 11 lines untransformed.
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
            // Optional because AssertionResult has no default constructor and the value is only
            // produced inside the region.
            std::optional<::testing::AssertionResult> result;
            // The lambda writes `result` and `seed` by reference. That is sound because a single
            // thread runs it and both are read after the region has ended.
            team.around([&] { result = runAndCheck(plan, c, Direction::forward, ++seed); });
            EXPECT_TRUE(*result);
        }
}

TYPED_TEST(BatchPlans, SeveralCallersShareOnePlan) {
    using T = typename TypeParam::type;
    // Also the number the barrier waits for, so threads started and arrivals expected cannot
    // differ.
    constexpr int callers = 4;
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name);
        CoreFactories<T> factories(c.threads);
        const BuiltPlan<T> plan = factories.build(c);
        ASSERT_TRUE(plan.exists());
        // Every caller computes its reference first, then all run the plan
        // at once.
        std::barrier start(callers);
        // Sized before the threads start: each caller writes only its own element, and the vector
        // is never reallocated meanwhile.
        std::vector<std::optional<::testing::AssertionResult>> results(callers);
        std::vector<std::thread> threads;
        // `i` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&, i] {
                // Callers 0 and 2 run forward, 1 and 3 backward, so the shared plan works in both
                // directions at the same time.
                const Direction direction = i % 2 == 0 ? Direction::forward : Direction::backward;
                vek::test::CheckOptions<T> options;
                // Seeds 1000 to 1003 give each caller different data, so results that got mixed up
                // between callers would not match.
                options.seed = 1000 + i;
                options.expected = [&](const T* source) {
                    auto values = vek::test::referenceTransform(requestOf(c), direction, source);
                    // Opens only when all four callers have arrived, so every check has to call
                    // this function; if one did not, the others would wait forever.
                    start.arrive_and_wait();
                    return values;
                };
                const vek::test::Request request = requestOf(c);
                results[i] = plan.inplace
                                 ? vek::test::checkPlan(*plan.inplace, request, direction, options)
                                 : vek::test::checkPlan(*plan.ooplace, request, direction, options);
            });
        // Joining first makes the threads' writes to `results` visible here and keeps the barrier
        // alive until the last caller has left it.
        for (auto& t : threads)
            t.join();
        for (const auto& result : results)
            EXPECT_TRUE(*result);
    }
}

/// Workspace slices measured by the sub-plans themselves: each claims more
/// than it needs and checks that nobody else wrote there during its call.
TYPED_TEST(BatchPlans, SubPlansKeepToTheirOwnSlices) {
    using T = typename TypeParam::type;
    std::uint64_t seed = 300;
    // Zero stands for no limit; with 2 the same checks run where the plan's team is cut to two
    // threads, and slices must still not be shared.
    for (const int threadLimit : {0, 2})
        for (const PlanCase& c : planCases()) {
            SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name +
                         (threadLimit ? ", two threads granted" : ""));
            auto recorder = std::make_shared<vek::test::Recorder<T>>();
            // Has to precede the build, so that the larger claims are in place when the plan sizes
            // its workspace.
            recorder->setExtraWorkspace(7);
            CoreFactories<T> factories(c.threads, recorder);
            const BuiltPlan<T> plan = factories.build(c);
            ASSERT_TRUE(plan.exists());
            for (const Direction direction : {Direction::forward, Direction::backward}) {
                // Drops what the previous direction recorded, so the executions read below belong
                // to this run alone.
                recorder->clear();
                std::optional<::testing::AssertionResult> result;
                if (threadLimit == 0) {
                    // Uses the Aux form, which the checks on each execution at the end of the loop
                    // rely on.
                    result = runAndCheck(plan, c, direction, ++seed, true);
                } else {
#pragma omp teams num_teams(1) thread_limit(2)
                    // The directive above covers just this statement, and its single team performs
                    // the run once, as in the other branch.
                    result = runAndCheck(plan, c, direction, ++seed, true);
                }
                EXPECT_TRUE(*result);
                // Sub-plans run on several threads, so they leave their findings in the recorder
                // and the assertion is made here, after the region.
                EXPECT_EQ(recorder->workspaceFailures(), 0);
                const auto executions = recorder->executions();
                EXPECT_FALSE(vek::test::findOverlappingWork(executions).has_value());
                // The sub-plans' claims past the slices would have reached the
                // workspace margins that runAndCheck inspects.
                for (const auto& e : executions) {
                    // An Aux call on the batch plan must reach every sub-plan as an Aux call with
                    // the same pointer; the plain form would lose the caller's value.
                    EXPECT_TRUE(e.auxForm);
                    EXPECT_EQ(e.aux, auxValue());
                }
            }
        }
}

TYPED_TEST(BatchPlans, AnyMissingSubPlanYieldsNoPlan) {
    using T = typename TypeParam::type;
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name);
        auto recorder = std::make_shared<vek::test::Recorder<T>>();
        CoreFactories<T> factories(c.threads, recorder);
        // Starts the count afresh, so that requestCount covers the one build that follows.
        recorder->clear();
        // A build without failures comes first: it proves that the case can be built and shows how
        // many sub-plans it asks for.
        ASSERT_TRUE(factories.build(c).exists());
        const std::int64_t requests = recorder->requestCount();
        // Repeats the build once per request and refuses a different one each time. With 3
        // requests, numbers 0, 1 and 2 fail in turn, so tail sub-plans are covered as well as the
        // main one.
        for (std::int64_t failing = 0; failing < requests; ++failing) {
            // Both resets are needed: the first makes the request number count from this build,
            // the second lifts the refusal set in the previous round.
            recorder->clear();
            recorder->clearFailures();
            recorder->failRequest(failing);
            // A plan that lacked only its tail would transform part of the batch, so the builder
            // has to give up the whole plan.
            EXPECT_FALSE(factories.build(c).exists()) << "request " << failing;
        }
    }
}

/// Batches too large for the reference DFT, checked against the core
/// library's serial plan of the whole request.
TYPED_TEST(BatchPlans, LargeBatchesMatchTheSerialPlan) {
    using T = typename TypeParam::type;
    // Every case offers more work than its team can take by grain, so the thread count is the cap:
    // 201 lines by grain 25 would make 9 parts and are split over 6 threads as 34, 34, 34, 33, 33
    // and 33. The planes hold 960 scalars and lie 1000 apart on the way in and 968 on the way out.
    const std::vector<PlanCase> cases = {
        {"long lines", Family::inplaceCC, 1, {{512, 0, 0}}, {201, 0, 0}, 25, 6},
        {"planes apart", Family::ooplaceCC, 2, {{16, 0, 0}, {30, 0, 0}}, {99, 1000, 968}, 10, 5},
        {"real rows", Family::inplaceRC, 1, {{1000, 0, 0}}, {151, 0, 0}, 20, 6},
        {"real planes", Family::ooplaceRC, 2, {{12, 0, 0}, {40, 0, 0}}, {77, 0, 0}, 9, 4},
        {"interleaved lines", Family::groupedInplaceCC, 1, {{256, 202, 0}}, {101, 2, 0}, 16, 5},
        {"strided lines out", Family::groupedOoplaceCC, 1, {{120, 6, 4}}, {333, 0, 0}, 40, 6},
        {"odd real lines", Family::pairedInplaceRC, 1, {{15, 0, 0}}, {1001, 0, 0}, 100, 6},
        {"short real lines", Family::pairedOoplaceRC, 1, {{16, 0, 0}}, {777, 0, 0}, 80, 6},
    };
    std::uint64_t seed = 700;
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(std::string(batchtest::familyName(c.family)) + ": " + c.name);
        CoreFactories<T> factories(c.threads);
        const BuiltPlan<T> plan = factories.build(c);
        ASSERT_TRUE(plan.exists());
        const vek::test::Request request = requestOf(c);
        // Generic because the complex and the real serial factories are different types, while the
        // creation calls read the same for both.
        const auto checkAgainst = [&](auto& serial, Direction direction) {
            vek::test::CheckOptions<T> options;
            options.seed = ++seed;
            if (plan.inplace) {
                // The serial plan gets the same dims, strides and distances as the batch plan, so
                // both read and write the same places and can be compared directly.
                const auto whole =
                    serial.createInplace(c.rank, c.dims.data(), c.batch, 0, nullptr, nullptr);
                // A failed ASSERT returns from the lambda only; the test then goes on with the
                // next direction.
                ASSERT_TRUE(whole);
                // `whole` must live until checkPlan has returned, as the expected values come from
                // running it; hence both stay in this block.
                options.expected = vek::test::expectedFrom<T>(*whole, request, direction);
                EXPECT_TRUE(vek::test::checkPlan(*plan.inplace, request, direction, options));
            } else {
                const auto whole =
                    serial.createOutOfPlace(c.rank, c.dims.data(), c.batch, 0, nullptr, nullptr);
                ASSERT_TRUE(whole);
                options.expected = vek::test::expectedFrom<T>(*whole, request, direction);
                EXPECT_TRUE(vek::test::checkPlan(*plan.ooplace, request, direction, options));
            }
        };
        for (const Direction direction : {Direction::forward, Direction::backward}) {
            // Takes the serial factory that the parallel one was constructed with, so both sides
            // of the comparison rest on the same core library.
            if (isReal(c.family))
                checkAgainst(factories.rc.serial(), direction);
            else
                checkAgainst(factories.cc.serial(), direction);
        }
    }
}

/// Requests that the parallel factory's create operations give to each batch
/// class, with a level 1 cache of 1 KiB so that small batches reach them.
TYPED_TEST(BatchPlans, CreateOperationsBuildThem) {
    using T = typename TypeParam::type;
    // Here the family is the class expected back, not an instruction: only its storage and its
    // real or complex kind pick the create call. The grain of 0 is never passed on. Length and
    // rank make the difference, as with in-place real lines of 17, which must come back paired,
    // and of 66, which must not.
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
        // Three threads with caches of 1 and 2 KiB. The 40 complex lines of length 64 take 20 KiB
        // in float, far more than either.
        CoreFactories<T> factories(batchtest::teamOf(c.threads, 1, 2));
        BuiltPlan<T> plan;
        // Chooses the factory, while isInplace chooses the pointer to fill, so exactly one side of
        // `plan` is assigned.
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
        // A correct result alone would not reveal a wrong choice of class, so the class is checked
        // before the plan is run.
        EXPECT_TRUE(batchtest::isOfFamily(c.family, plan)) << plan.describe();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix without scanning the text.
        EXPECT_EQ(plan.describe().rfind("OmpBatch(", 0), 0u) << plan.describe();
        for (const Direction direction : {Direction::forward, Direction::backward}) {
            // The check uses only the layout of the case, so the zero grain does no harm here.
            EXPECT_TRUE(runAndCheck(plan, c, direction, ++seed));
        }
    }
}

} // namespace
} // namespace vek::fft::omp
