// The planner lock of the core's serial factory, as the parallel factory's
// create operations use it: taken once, held across the hand-over or the
// whole build (the core's lock cannot be taken meanwhile), released exactly
// once and last on every way out, and never taken without flags bit 0.

#include <bit>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "support/configured_factory.hpp"
#include "support/recording_factory.hpp"
#include "support/settings.hpp"
#include "vek/configuration.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

using test::Op;
using test::Recorder;

// Bit 0 permits the planner lock but does not take it by itself: the cases below also need a
// negative first parameter and a request that is neither rank 0, refused nor of negative batch.
constexpr std::uint32_t mayLock = 1;

/// A parallel factory of 4 threads over a recording factory over the core,
/// with caches small enough that small requests reach every route: float
/// level-1 and level-2 budgets of 256 and 512 scalars. The core hands out one planner
/// lock for all its factories, so each recorder sees every release of it.
template <class T, class Recording, class Interface>
struct Wrapped {
    // recorder is read from `recording` before parallel takes it over.
    explicit Wrapped(std::unique_ptr<Recording> recording)
        : recorder(recording->sharedRecorder()),
          parallel(test::configuredFactory<Interface>(std::move(recording),
                                                      test::teamSettings(4, 1, 4, 64))) {}
    // Must stay declared ahead of parallel. Members are initialised in declaration order, so the
    // other way round sharedRecorder() would be called through a pointer already moved from.
    std::shared_ptr<Recorder<T>> recorder;
    std::unique_ptr<Interface> parallel;
};

// Eight parameters of which the first carries the sign under test; the other seven are zero. The
// array form of shared_ptr releases them with delete[].
template <class T>
std::shared_ptr<T[]> paramsOf(T first) {
    return std::shared_ptr<T[]>(new T[8]{first, T(0), T(0), T(0), T(0), T(0), T(0), T(0)});
}

/// What the log shows of one create call.
template <class T>
void expectLockedOnce(const Recorder<T>& recorder, bool locked) {
    const auto calls = recorder.calls();
    // The lock is counted from the logged calls and the release from the recorder's own counter,
    // so a second release fails here even when the first came in the right place.
    EXPECT_EQ(recorder.count(Op::lockPlanner), locked ? 1u : 0u);
    EXPECT_EQ(recorder.unlockCount(), locked ? 1 : 0);
    if (locked) {
        // Keeps front() and back() off an empty vector. A failed ASSERT leaves this helper alone;
        // the calling test carries on with its next statement.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().op, Op::lockPlanner);
        EXPECT_EQ(calls.back().op, Op::unlock);
    }
    for (const auto& request : recorder.requests()) {
        // The caller's flags must not travel on: a request made with mayLock, or with flags 6,
        // reaches the serial factory with flags 0.
        EXPECT_EQ(request.flags, 0u);
        ASSERT_TRUE(request.lockHeld.has_value());
        // Checked on each recorded request, so a lock released between two sub-requests shows up
        // even if the counts above are right.
        EXPECT_EQ(*request.lockHeld, locked);
    }
    // Asked last, after the create call has returned. The planner lock is shared, so one left held
    // here would also disturb later cases.
    EXPECT_TRUE(recorder.plannerLockFree());
}

// GoogleTest builds a new fixture for each TEST_F, so recorders and factories are not shared
// between tests; within a test the loops clear the log themselves.
class PlannerLockTest : public ::testing::Test {
public:
    Wrapped<float, test::RecordingComplexFactory<float>, ComplexFactory<float>> cc{
        test::makeRecordingComplexFactory<float>()};
    Wrapped<float, test::RecordingRealFactory<float>, RealFactory<float>> rc{
        test::makeRecordingRealFactory<float>()};
    std::shared_ptr<float[]> negative = paramsOf(-1.0f);
};

struct LockCase {
    const char* label;
    bool real;
    bool inplace;
    std::vector<Dim> dims;
    Batch batch;
    std::uint32_t flags;
    // False stands for a first parameter of 1, not for absent parameters; null is covered by a
    // test of its own.
    bool negativeParams;
    bool locked;
    bool handedOver; ///< exactly the caller's request reaches the serial factory
    // False means that the result is left unchecked, not that a null plan is demanded.
    bool planExpected = true;
};

/// The request's create operation on the cc or rc parallel factory; whether
/// it gave a plan.
bool create(PlannerLockTest& test, bool real, bool inplace, const std::vector<Dim>& dims,
            const Batch& batch, std::uint32_t flags, const std::shared_ptr<float[]>& params);

TEST_F(PlannerLockTest, TakenOnceHeldThroughoutReleasedOnceAndLast) {
    // Batch sizes pick the route. A line of 16 complex values is 32 scalars, so 4 of them take
    // 128, within the level-1 budget of 256, and are handed over; 40 take 1280, beyond the level-2
    // budget of 512, and are split into sub-requests. The negative batch carries distances 5 and 7
    // to show that they arrive unchanged.
    const std::vector<LockCase> cases = {
        {"rank 0", false, true, {}, {1, 0, 0}, mayLock, true, false, true, false},
        {"negative batch",
         false,
         false,
         {{16, 0, 0}},
         {-1, 5, 7},
         mayLock,
         true,
         false,
         true,
         false},
        {"small batch", false, true, {{16, 0, 0}}, {4, 40, 0}, mayLock, true, true, true},
        {"small batch, flags 0", false, true, {{16, 0, 0}}, {4, 0, 0}, 0, true, false, true},
        {"small batch, other flags", false, true, {{16, 0, 0}}, {4, 0, 0}, 6, true, false, true},
        {"small batch, params positive",
         true,
         true,
         {{8, 0, 0}, {8, 0, 0}},
         {2, 0, 0},
         mayLock,
         false,
         false,
         true},
        {"batch plan", false, true, {{16, 0, 0}}, {40, 0, 0}, mayLock, true, true, false},
        {"batch plan, flags 0", false, true, {{16, 0, 0}}, {40, 0, 0}, 0, true, false, false},
        {"grouped lines", false, false, {{16, 4, 6}}, {37, 0, 0}, mayLock, true, true, false},
        {"paired real lines", true, false, {{15, 0, 0}}, {40, 0, 0}, mayLock, true, true, false},
        {"rank 2", false, true, {{16, 0, 0}, {16, 0, 0}}, {1, 0, 0}, mayLock, true, true, false},
        {"rank 2 real",
         true,
         false,
         {{16, 0, 0}, {40, 0, 0}},
         {1, 0, 0},
         mayLock,
         true,
         true,
         false},
        {"rank 3 slab",
         false,
         true,
         {{4, 0, 0}, {8, 0, 0}, {8, 0, 0}},
         {1, 0, 0},
         mayLock,
         true,
         true,
         false},
        {"rank 4 real, its slab plan built under the same lock",
         true,
         false,
         {{2, 0, 0}, {4, 0, 0}, {4, 0, 0}, {9, 0, 0}},
         {1, 0, 0},
         mayLock,
         true,
         true,
         false},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto& recorder = c.real ? *rc.recorder : *cc.recorder;
        // Without this the counts would add up over the cases, and one lock per create could not
        // be told from several.
        recorder.clear();
        const auto rank = static_cast<std::int64_t>(c.dims.size());
        const bool made = create(*this, c.real, c.inplace, c.dims, c.batch, c.flags,
                                 c.negativeParams ? negative : paramsOf(1.0f));
        if (c.planExpected)
            EXPECT_TRUE(made);
        expectLockedOnce(recorder, c.locked);

        const auto requests = recorder.requests();
        if (!c.handedOver) {
            // A route of the parallel factory's own makes at least two serial requests. Their
            // exact number and shapes are left open, so this test does not pin down how work is
            // divided.
            EXPECT_GE(requests.size(), 2u);
            continue;
        }
        // ASSERT rather than EXPECT because requests[0] is read next; a failure here ends the
        // whole test, later cases included.
        ASSERT_EQ(requests.size(), 1u);
        test::expectRequest(requests[0], c.inplace ? Op::createInplace : Op::createOutOfPlace, rank,
                            c.dims, c.batch);
    }
}

TEST_F(PlannerLockTest, TellsTheLockWhetherTheLineIsContiguous) {
    struct Probe {
        const char* label;
        bool real;
        Dim line;
        Batch batch;
        bool unitStride;
    };
    // Strides count scalars and a complex value is two of them, so stride 2 is contiguous while 4
    // skips every second value. The real line leaves its stride at 0, which takes the contiguous
    // default.
    const std::vector<Probe> probes = {
        {"strided complex line", false, {16, 4, 0}, {40, 0, 0}, false},
        {"contiguous complex line", false, {16, 2, 0}, {40, 0, 0}, true},
        {"real line", true, {15, 0, 0}, {40, 0, 0}, true},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.label);
        auto& recorder = probe.real ? *rc.recorder : *cc.recorder;
        recorder.clear();
        EXPECT_TRUE(create(*this, probe.real, true, {probe.line}, probe.batch, mayLock, negative));
        const auto calls = recorder.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().op, Op::lockPlanner);
        EXPECT_EQ(calls.front().unitStride, probe.unitStride);
    }
}

// The rule is "less than zero", not "sign bit set": -0 has the sign bit but equals zero, and NaN
// compares false with everything. Null parameters must be recognised before the first one is read.
TEST_F(PlannerLockTest, ParamsThatAreNotNegativeTakeNoLock) {
    const Dim line{16, 0, 0};
    const std::vector<std::shared_ptr<float[]>> notNegative = {
        nullptr, paramsOf(0.0f), paramsOf(-0.0f),
        paramsOf(std::numeric_limits<float>::quiet_NaN())};
    // Cleared once, ahead of the loop, so the two checks at the end cover all four creates on each
    // factory together.
    cc.recorder->clear();
    rc.recorder->clear();
    for (const auto& params : notNegative) {
        EXPECT_NE(cc.parallel->createOutOfPlace(1, &line, {4, 0, 0}, mayLock, nullptr, params),
                  nullptr);
        EXPECT_NE(rc.parallel->createInplace(1, &line, {40, 0, 0}, mayLock, nullptr, params),
                  nullptr);
    }
    expectLockedOnce(*cc.recorder, false);
    expectLockedOnce(*rc.recorder, false);
}

// The bit pattern 0x8001 is the sign bit plus the lowest fraction bit, -2^-24. A comparison that
// flushed subnormals to zero would see -0 here and skip the lock. The fixture's factories are
// float, hence the separate half-precision one.
TEST_F(PlannerLockTest, SmallestNegativeHalfTakesTheLock) {
    Wrapped<_Float16, test::RecordingComplexFactory<_Float16>, ComplexFactory<_Float16>> half{
        test::makeRecordingComplexFactory<_Float16>()};
    half.recorder->clear();
    const Dim line{16, 0, 0};
    // The smallest negative half-precision value, a subnormal.
    const auto params = paramsOf(std::bit_cast<_Float16>(std::uint16_t{0x8001}));
    EXPECT_NE(half.parallel->createInplace(1, &line, {4, 0, 0}, mayLock, nullptr, params), nullptr);
    expectLockedOnce(*half.recorder, true);
}

TEST_F(PlannerLockTest, RefusedRequestsTakeNoLockAndMakeNoCall) {
    cc.recorder->clear();
    rc.recorder->clear();
    const std::vector<Dim> strided = {{8, 0, 0}, {64, 4, 0}};
    EXPECT_EQ(cc.parallel->createInplace(2, strided.data(), {1, 0, 0}, mayLock, nullptr, negative),
              nullptr);
    const Dim negativeStride{64, -1, 0};
    EXPECT_EQ(
        rc.parallel->createInplace(1, &negativeStride, {1000, 0, 0}, mayLock, nullptr, negative),
        nullptr);
    // Two negative lengths multiply to a positive count, -64 · -64 · 64 = 262144, so a check of
    // the product alone would let them through.
    const std::vector<Dim> negativeLengths = {{-64, 0, 0}, {-64, 0, 0}, {64, 0, 0}};
    EXPECT_EQ(cc.parallel->createOutOfPlace(3, negativeLengths.data(), {1, 0, 0}, mayLock, nullptr,
                                            negative),
              nullptr);
    // 2^32 · 2^31 = 2^63 points, one more than a signed 64-bit integer can hold.
    const std::vector<Dim> huge = {{std::int64_t{1} << 32, 0, 0}, {std::int64_t{1} << 31, 0, 0}};
    EXPECT_EQ(cc.parallel->createInplace(2, huge.data(), {1, 0, 0}, mayLock, nullptr, negative),
              nullptr);
    const Dim any{64, 0, 0};
    EXPECT_EQ(cc.parallel->createInplace(-1, &any, {1, 0, 0}, mayLock, nullptr, negative), nullptr);
    EXPECT_EQ(rc.parallel->createOutOfPlace(std::numeric_limits<std::int64_t>::min(), &any,
                                            {1, 0, 0}, mayLock, nullptr, negative),
              nullptr);
    // The logs are wholly empty, with no lock entry either: refusal comes before the lock is taken
    // and before the serial factory is asked for a plan.
    EXPECT_TRUE(cc.recorder->calls().empty());
    EXPECT_TRUE(rc.recorder->calls().empty());
}

// Requests whose serial sub-request is made to fail, by a null plan in one test and by an
// exception in the next. Both tests run them out of place, with the lock wanted.
struct FailingPath {
    const char* label;
    bool real;
    std::vector<Dim> dims;
    Batch batch;
    /// Index of the request that fails; -1: the last one the path makes.
    std::int64_t failing;
};

// Index 1 matters as well as 0: by then an earlier sub-request has already succeeded, and the
// build must still be abandoned and the lock released.
const std::vector<FailingPath> failingPaths = {
    {"hand-over", false, {{16, 0, 0}}, {4, 0, 0}, 0},
    {"first batch sub-request", false, {{16, 0, 0}}, {40, 0, 0}, 0},
    {"second batch sub-request", false, {{16, 0, 0}}, {40, 0, 0}, 1},
    {"last rank-2 sub-request", false, {{16, 0, 0}, {16, 0, 0}}, {1, 0, 0}, -1},
    {"real rank-2 sub-request", true, {{16, 0, 0}, {40, 0, 0}}, {1, 0, 0}, 1},
    {"served whole", true, {{4, 0, 0}, {8, 0, 0}, {8, 0, 0}}, {1, 0, 0}, 0},
};

TEST_F(PlannerLockTest, NoPlanFromASubRequestGivesNullAndReleases) {
    for (const FailingPath& path : failingPaths) {
        SCOPED_TRACE(path.label);
        auto& recorder = path.real ? *rc.recorder : *cc.recorder;
        auto createPath = [&] {
            return create(*this, path.real, false, path.dims, path.batch, mayLock, negative);
        };
        recorder.clear();
        recorder.clearFailures();
        // A clean run first proves that the path plans at all, and its request count turns -1 into
        // an index: with 3 requests the last one is 2.
        ASSERT_TRUE(createPath());
        const std::int64_t failing = path.failing >= 0 ? path.failing : recorder.requestCount() - 1;

        recorder.clear();
        recorder.failRequest(failing);
        EXPECT_FALSE(createPath());
        recorder.clearFailures();
        // A failed build owes the same order as a successful one, lock first and release last.
        expectLockedOnce(recorder, true);
    }
}

TEST_F(PlannerLockTest, ExceptionFromTheSerialFactoryGivesNullAndReleases) {
    for (const FailingPath& path : failingPaths) {
        SCOPED_TRACE(path.label);
        auto& recorder = path.real ? *rc.recorder : *cc.recorder;
        recorder.clear();
        // No clean run counts requests here, so -1 becomes index 2. That path must therefore make
        // at least three requests; with fewer nothing would throw and the expectation of no plan
        // would fail.
        const std::int64_t failing = path.failing >= 0 ? path.failing : 2;
        // Returning false lets the other requests through; the chosen one throws from inside the
        // serial factory, while the lock is held.
        recorder.failWhen([failing](const test::Call<float>& call) -> bool {
            if (call.request == failing)
                throw std::bad_alloc();
            return false;
        });
        // Starts true so that an exception escaping create(), which skips the assignment, also
        // fails the check for no plan.
        bool planned = true;
        EXPECT_NO_THROW(
            planned = create(*this, path.real, false, path.dims, path.batch, mayLock, negative));
        EXPECT_FALSE(planned);
        recorder.clearFailures();
        EXPECT_EQ(recorder.count(Op::lockPlanner), 1u);
        EXPECT_EQ(recorder.unlockCount(), 1);
        EXPECT_TRUE(recorder.plannerLockFree());
    }
}

bool create(PlannerLockTest& test, bool real, bool inplace, const std::vector<Dim>& dims,
            const Batch& batch, std::uint32_t flags, const std::shared_ptr<float[]>& params) {
    const auto rank = static_cast<std::int64_t>(dims.size());
    // An empty vector's data() need not be null, so rank 0 passes null explicitly.
    const Dim* records = dims.empty() ? nullptr : dims.data();
    // In each branch the plan is a temporary that dies once compared with null, so callers inspect
    // the log after the plan is gone.
    if (real && inplace)
        return test.rc.parallel->createInplace(rank, records, batch, flags, nullptr, params) !=
               nullptr;
    if (real)
        return test.rc.parallel->createOutOfPlace(rank, records, batch, flags, nullptr, params) !=
               nullptr;
    if (inplace)
        return test.cc.parallel->createInplace(rank, records, batch, flags, nullptr, params) !=
               nullptr;
    return test.cc.parallel->createOutOfPlace(rank, records, batch, flags, nullptr, params) !=
           nullptr;
}

} // namespace
} // namespace vek::fft::omp
