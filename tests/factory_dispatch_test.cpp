// The create operations end to end, over a recording factory over the core:
// every request gets what the decision says (the serial factory's answer to
// the caller's own request, no plan, or a plan of the chosen class), every
// request reaching the serial factory has flags 0, and every plan transforms
// correctly in both directions without writing outside its layout or
// workspace. Small configured caches let small sizes reach every route.

#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/element.hpp"
#include "factory/class_table.hpp"
#include "factory/dispatch.hpp"
#include "support/configured_factory.hpp"
#include "support/plan_check.hpp"
#include "support/recording_factory.hpp"
#include "support/settings.hpp"
#include "support/types.hpp"
#include "vek/configuration.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

using test::Direction;
using test::Kind;
using test::Op;
using test::Request;
using test::Storage;

// Runs a table of small transform requests through factories wrapped around recording ones. For
// each request, `selectPlan` supplies the expected route, and the recorder's log, the returned
// plan's `describe()` text and `checkPlan` show what the create call really did. Two further tests
// run plans created once from several callers at the same time, first inside an OpenMP region and
// then from plain threads. The constants here feed both the factories' configuration and the
// limits behind the expected route, so the two sides work from the same budgets.
constexpr std::int32_t teamThreads = 4;
constexpr std::int32_t l1KiB = 1; // float: level-1 budget 256, level-2 budget 512 scalars
constexpr std::int32_t l2KiB = 4;

// Must stay in step with `limitsOf`: if the two used different threads or cache sizes, the
// expected routes would be worked out for other budgets than the factories use.
Configuration smallCaches() {
    return test::teamSettings(teamThreads, l1KiB, l2KiB, 64);
}

// Each dimension is written as length, input stride, output stride, and a stride of 0 asks for the
// packed layout. So `{16, 6, 0}` is 16 elements with input stride 6 and the output stride left
// open. The label only names the case in failure output; nothing checks it against the route
// taken.
struct DispatchCase {
    const char* label;
    Request request;
};

Request make(Kind kind, Storage storage, std::vector<Dim> dims, Batch batch) {
    Request r;
    r.kind = kind;
    r.storage = storage;
    // Read the size before the move on the next line, because a moved-from vector no longer holds
    // a dependable length.
    r.rank = static_cast<std::int64_t>(dims.size());
    r.dims = std::move(dims);
    r.batch = batch;
    return r;
}

// Short names that keep each table row readable. The table calls `make` with them, so they have to
// be declared above it.
constexpr auto cc = Kind::cc;
constexpr auto rc = Kind::rc;
constexpr auto in = Storage::inplace;
constexpr auto out = Storage::outOfPlace;

// Routes as float sees them; double and half thresholds differ by a factor
// of two, so the same requests also land on neighbouring routes.
const std::vector<DispatchCase> dispatchCases = {
    {"small batch handed over", make(cc, in, {{16, 0, 0}}, {4, 0, 0})},
    {"batch of lines", make(cc, in, {{16, 0, 0}}, {40, 0, 0})},
    {"odd lines, tail", make(cc, in, {{13, 0, 0}}, {37, 0, 0})},
    {"strided lines", make(cc, in, {{16, 6, 0}}, {37, 0, 0})},
    {"rank 2", make(cc, in, {{16, 0, 0}, {16, 0, 0}}, {1, 0, 0})},
    {"rank 2 batch", make(cc, in, {{8, 0, 0}, {12, 0, 0}}, {5, 0, 0})},
    {"rank 3 slab", make(cc, in, {{4, 0, 0}, {8, 0, 0}, {8, 0, 0}}, {1, 0, 0})},
    {"rank 3 slab, strided rows", make(cc, in, {{4, 0, 0}, {8, 20, 0}, {8, 0, 0}}, {1, 0, 0})},
    {"rank 4", make(cc, in, {{2, 0, 0}, {4, 0, 0}, {4, 0, 0}, {8, 0, 0}}, {1, 0, 0})},
    {"strided last dimension", make(cc, in, {{4, 0, 0}, {8, 4, 0}}, {40, 0, 0})},
    {"out of place lines", make(cc, out, {{16, 2, 2}}, {40, 40, 48})},
    {"out of place strided lines", make(cc, out, {{16, 4, 6}}, {37, 0, 0})},
    {"out of place rank 2", make(cc, out, {{16, 0, 0}, {16, 0, 0}}, {1, 0, 0})},
    {"out of place rank 3", make(cc, out, {{4, 0, 0}, {8, 0, 0}, {8, 0, 0}}, {1, 0, 0})},
    {"out of place rank 3, strided rows",
     make(cc, out, {{4, 0, 0}, {8, 18, 20}, {8, 0, 0}}, {1, 0, 0})},
    {"out of place strided rank 4",
     make(cc, out, {{2, 0, 0}, {4, 0, 0}, {4, 66, 68}, {8, 0, 0}}, {1, 0, 0})},
    {"out of place rank 4", make(cc, out, {{2, 0, 0}, {4, 0, 0}, {4, 0, 0}, {8, 0, 0}}, {1, 0, 0})},
    {"strided rank 4", make(cc, in, {{2, 0, 0}, {4, 0, 0}, {4, 18, 0}, {8, 0, 0}}, {1, 0, 0})},
    {"real rank 4", make(rc, in, {{2, 0, 0}, {4, 0, 0}, {4, 0, 0}, {9, 0, 0}}, {1, 0, 0})},
    {"real strided rank 4", make(rc, in, {{2, 0, 0}, {4, 0, 0}, {4, 12, 0}, {9, 0, 0}}, {1, 0, 0})},
    {"odd real lines", make(rc, in, {{17, 0, 0}}, {30, 0, 0})},
    {"even real lines", make(rc, in, {{18, 0, 0}}, {30, 0, 0})},
    {"short real lines", make(rc, in, {{16, 0, 0}}, {40, 0, 0})},
    {"real rank 2", make(rc, in, {{16, 0, 0}, {40, 0, 0}}, {1, 0, 0})},
    {"real rank 3 slab", make(rc, in, {{4, 0, 0}, {8, 0, 0}, {9, 0, 0}}, {1, 0, 0})},
    {"real rank 3 slab, strided rows", make(rc, in, {{4, 0, 0}, {8, 13, 0}, {9, 0, 0}}, {1, 0, 0})},
    {"real line, outer stride", make(rc, in, {{3, 0, 0}, {7, 0, 0}}, {64, 0, 0})},
    {"out of place odd real lines", make(rc, out, {{15, 0, 0}}, {40, 20, 18})},
    {"out of place real lines", make(rc, out, {{18, 0, 0}}, {30, 19, 20})},
    {"out of place real rank 2", make(rc, out, {{16, 0, 0}, {40, 0, 0}}, {1, 0, 0})},
    {"out of place real rank 3", make(rc, out, {{4, 0, 0}, {8, 11, 0}, {9, 0, 0}}, {1, 0, 0})},
    {"out of place real rank 4",
     make(rc, out, {{2, 0, 0}, {4, 0, 0}, {4, 0, 0}, {9, 0, 0}}, {1, 0, 0})},
    {"out of place real, bad stride", make(rc, out, {{8, 0, 0}, {64, 1, 1}}, {1, 0, 0})},
    // Planes above E2: 640 scalars.
    {"rank 3 large", make(cc, in, {{4, 0, 0}, {16, 0, 0}, {20, 0, 0}}, {1, 0, 0})},
    {"rank 3 large, strided rows", make(cc, in, {{4, 0, 0}, {16, 44, 0}, {20, 0, 0}}, {1, 0, 0})},
    {"out of place rank 3 large", make(cc, out, {{4, 0, 0}, {16, 0, 0}, {20, 0, 0}}, {2, 0, 0})},
    {"out of place rank 3 large, strided rows",
     make(cc, out, {{4, 0, 0}, {16, 44, 42}, {20, 0, 0}}, {1, 0, 0})},
    {"real rank 3 large", make(rc, in, {{4, 0, 0}, {16, 0, 0}, {40, 0, 0}}, {1, 0, 0})},
    {"real rank 3 large, strided rows",
     make(rc, in, {{4, 0, 0}, {16, 44, 0}, {40, 0, 0}}, {1, 0, 0})},
    {"out of place real rank 3 large",
     make(rc, out, {{4, 0, 0}, {16, 0, 0}, {40, 0, 0}}, {1, 0, 0})},
};

// Scalar budgets depend on the element size. For float, 1 KiB is 1024 / 4 = 256 scalars, while the
// level-2 budget of 512 is half of the 1024 floats that 4 KiB holds. A request can therefore
// select one class for float and another for double.
template <class T>
DispatchLimits limitsOf() {
    return {Element<T>::l1Threshold(l1KiB), Element<T>::l2Threshold(l2KiB), teamThreads};
}

Operation operationOf(const Request& r) {
    if (r.kind == Kind::cc)
        return r.storage == Storage::inplace ? Operation::inplaceCC : Operation::ooplaceCC;
    // Any kind other than `cc` ends up here, so a new `Kind` would silently be treated as real.
    return r.storage == Storage::inplace ? Operation::inplaceRC : Operation::ooplaceRC;
}

/// Whether the library builds this class itself: its row in the class table
/// of its operation has a builder.
bool builtHere(PlanClass planClass) {
    return classIsBuilt(planClass);
}

bool isBatchClass(PlanClass planClass) {
    // Relies on the order of the enumerators. A class inserted between these two counts as a batch
    // class, and its plan must then describe itself with the prefix `OmpBatch(`.
    return planClass >= PlanClass::OmpBatchInplaceCC &&
           planClass <= PlanClass::OmpBatchPairedOoplaceRC;
}

// Compares a logged call with the rank, dimensions and batch the caller passed, so a request that
// was rewritten on its way to the serial factory fails here.
template <class T>
void expectCallerRequest(const test::Call<T>& call, const Request& r) {
    test::expectRequest(call,
                        r.storage == Storage::inplace ? Op::createInplace : Op::createOutOfPlace,
                        r.rank, r.dims, r.batch);
}

/// Creates the request's plan and checks the route against the decision and
/// the plan in both directions.
template <class T, class Plan, class Factory>
void checkRoute(Factory& parallel, test::Recorder<T>& recorder, const DispatchCase& c,
                std::vector<PlanClass>& seen) {
    const Request& r = c.request;
    // The expectation comes from the decision function itself. This checks that the create
    // operation follows the decision, not that the decision is the best one.
    const Selection s =
        selectPlan<T>(operationOf(r), limitsOf<T>(), r.rank, r.dimsData(), r.batch, false);
    // Recorded before the plan is created, so a case that fails an assertion further down still
    // counts towards the coverage check at the end of the test.
    seen.push_back(s.planClass);
    // One recorder serves every case of its factory. Without clearing it, calls from earlier cases
    // would break the exact counts below.
    recorder.clear();
    std::unique_ptr<Plan> plan;
    // The two create operations return different plan types, so the branch has to be chosen at
    // compile time; the one not taken would not convert to `Plan`.
    if constexpr (std::is_same_v<Plan, InplacePlan<T>>)
        plan = parallel.createInplace(r.rank, r.dimsData(), r.batch, 0, nullptr, nullptr);
    else
        plan = parallel.createOutOfPlace(r.rank, r.dimsData(), r.batch, 0, nullptr, nullptr);

    const auto requests = recorder.requests();
    for (const auto& request : requests)
        EXPECT_EQ(request.flags, 0u);
    EXPECT_EQ(recorder.count(Op::lockPlanner), 0u);
    switch (s.route) {
    // Returns early because there is no plan to describe or run, and the serial factory must not
    // have been asked for one either.
    case Route::null:
        EXPECT_EQ(plan, nullptr);
        EXPECT_TRUE(requests.empty());
        return;
    case Route::handOver:
        // An assert rather than an expect, since the next line reads element 0. A failure leaves
        // only this helper, and the caller goes on with the next case.
        ASSERT_EQ(requests.size(), 1u);
        expectCallerRequest(requests[0], r);
        break;
    case Route::build:
        // A class without a builder is selected but still handed over, so it must look like the
        // hand-over route. For a class with a builder the number of serial requests is left open,
        // and only their flags are checked above.
        if (!builtHere(s.planClass)) {
            ASSERT_EQ(requests.size(), 1u);
            expectCallerRequest(requests[0], r);
        }
        break;
    }
    ASSERT_NE(plan, nullptr);
    const std::string text = plan->describe();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    const bool parallelText = text.rfind("Omp", 0) == 0;
    // An equality, so it works both ways: a plan built here must start with `Omp`, and a
    // handed-over plan must not.
    EXPECT_EQ(parallelText, s.route == Route::build && builtHere(s.planClass)) << text;
    if (s.route == Route::build && isBatchClass(s.planClass))
        EXPECT_EQ(text.rfind("OmpBatch(", 0), 0u) << text;

    for (const Direction direction : {Direction::forward, Direction::backward})
        EXPECT_TRUE(test::checkPlan(*plan, r, direction))
            << planClassName(s.planClass) << " " << text
            << (direction == Direction::forward ? " forward" : " backward");
}

template <class S>
class FactoryDispatch : public ::testing::Test {};
TYPED_TEST_SUITE(FactoryDispatch, test::ScalarTypes, test::ScalarNames);

TYPED_TEST(FactoryDispatch, EveryRequestGetsItsRouteAndACorrectPlan) {
    using T = typename TypeParam::type;
    auto complexRecording = test::makeRecordingComplexFactory<T>();
    auto realRecording = test::makeRecordingRealFactory<T>();
    // Take the recorders before the factories are moved into the configured ones below; afterwards
    // these pointers are empty.
    const auto complexLog = complexRecording->sharedRecorder();
    const auto realLog = realRecording->sharedRecorder();
    auto complexParallel =
        test::configuredFactory<ComplexFactory<T>>(std::move(complexRecording), smallCaches());
    auto realParallel =
        test::configuredFactory<RealFactory<T>>(std::move(realRecording), smallCaches());

    // Collects the selected class of every case, duplicates included. If a table row is the only
    // one to reach a class with a builder, removing it makes the float run fail.
    std::vector<PlanClass> seen;
    for (const DispatchCase& c : dispatchCases) {
        SCOPED_TRACE(c.label);
        const bool inplace = c.request.storage == Storage::inplace;
        if (c.request.kind == Kind::cc) {
            if (inplace)
                checkRoute<T, InplacePlan<T>>(*complexParallel, *complexLog, c, seen);
            else
                checkRoute<T, OutOfPlacePlan<T>>(*complexParallel, *complexLog, c, seen);
        } else {
            if (inplace)
                checkRoute<T, InplacePlan<T>>(*realParallel, *realLog, c, seen);
            else
                checkRoute<T, OutOfPlacePlan<T>>(*realParallel, *realLog, c, seen);
        }
    }
    // Every class the library builds is reached at float's thresholds.
    if constexpr (sizeof(T) == 4)
        for (int k = 1; k <= planClassCount; ++k)
            if (builtHere(static_cast<PlanClass>(k)))
                EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<PlanClass>(k)),
                          seen.end())
                    << planClassName(static_cast<PlanClass>(k));
}

TYPED_TEST(FactoryDispatch, FewerThreadsThanAsked) {
    using T = typename TypeParam::type;
    auto parallel =
        test::configuredFactory<ComplexFactory<T>>(makeSerialComplexFactory<T>(), smallCaches());
    auto real = test::configuredFactory<RealFactory<T>>(makeSerialRealFactory<T>(), smallCaches());
    // 37 lines do not divide evenly among four threads: 4 * 9 = 36 leaves one over.
    const Request lines = make(cc, in, {{13, 0, 0}}, {37, 0, 0});
    const Request square = make(cc, out, {{16, 0, 0}, {16, 0, 0}}, {1, 0, 0});
    const Request odd = make(rc, out, {{15, 0, 0}}, {40, 20, 18});
    auto linePlan = parallel->createInplace(1, lines.dimsData(), lines.batch, 0, nullptr, nullptr);
    auto squarePlan =
        parallel->createOutOfPlace(2, square.dimsData(), square.batch, 0, nullptr, nullptr);
    auto oddPlan = real->createOutOfPlace(1, odd.dimsData(), odd.batch, 0, nullptr, nullptr);
    // Checked before the parallel region, where the plans are dereferenced and where a returning
    // assertion could not be used.
    ASSERT_TRUE(linePlan && squarePlan && oddPlan);
    // Run from inside a region of two threads: with one active level each
    // plan is granted a single thread, with two the plans' own nested teams
    // are cut short.
    for (const int levels : {1, 2}) {
        SCOPED_TRACE(levels);
        // The level limit is a runtime setting that outlives this block, so it is saved here and
        // put back after the region to keep later tests unaffected.
        const int saved = omp_get_max_active_levels();
        omp_set_max_active_levels(levels);
        // Each caller writes only its own slot, and the expectations run after the region has
        // ended.
        bool ok[2] = {false, false};
        int callers = 0;
#pragma omp parallel num_threads(2)
        {
            const int caller = omp_get_thread_num();
            // The runtime may grant fewer than the two threads asked for. Only thread 0 writes the
            // count, and it is read after the region; with one thread granted, `ok[1]` stays false
            // and is not looked at.
            if (caller == 0)
                callers = omp_get_num_threads();
            test::CheckOptions<T> options;
            // Seeds 7 and 8 give the callers different input, so data mixed up between them would
            // show as a wrong result.
            options.seed = 7 + static_cast<std::uint64_t>(caller);
            // The chain stops at the first failing check, so a false slot does not say which of
            // the three plans was wrong.
            ok[caller] = test::checkPlan(*linePlan, lines, Direction::forward, options) &&
                         test::checkPlan(*squarePlan, square, Direction::backward, options) &&
                         test::checkPlan(*oddPlan, odd, Direction::backward, options);
        }
        omp_set_max_active_levels(saved);
        // Every caller the runtime granted got right results.
        for (int caller = 0; caller < callers; ++caller)
            EXPECT_TRUE(ok[caller]) << "caller " << caller;
    }
}

// Here the callers are plain threads with no enclosing parallel region, and all of them share the
// same two plan objects while each check uses its own options.
TYPED_TEST(FactoryDispatch, SeveralCallersRunOnePlan) {
    using T = typename TypeParam::type;
    auto parallel =
        test::configuredFactory<ComplexFactory<T>>(makeSerialComplexFactory<T>(), smallCaches());
    const Request r = make(cc, in, {{13, 0, 0}}, {37, 0, 0});
    const Request square = make(cc, in, {{16, 0, 0}, {16, 0, 0}}, {2, 0, 0});
    auto plan = parallel->createInplace(1, r.dimsData(), r.batch, 0, nullptr, nullptr);
    auto squarePlan =
        parallel->createInplace(2, square.dimsData(), square.batch, 0, nullptr, nullptr);
    ASSERT_TRUE(plan && squarePlan);
    constexpr int callers = 3;
    bool ok[callers] = {};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads are running.
    // Everything else is captured by reference, which holds because the threads are joined before
    // those locals go away.
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            test::CheckOptions<T> options;
            options.seed = 100 + static_cast<std::uint64_t>(i);
            ok[i] = test::checkPlan(*plan, r, Direction::forward, options) &&
                    test::checkPlan(*squarePlan, square, Direction::backward, options);
        });
    // Joining must come before `ok` is read, as it makes the threads' writes visible here.
    // Destroying a thread that is still joinable would also end the program.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < callers; ++i)
        EXPECT_TRUE(ok[i]) << "caller " << i;
}

} // namespace
} // namespace vek::fft::omp
