// The planner lock and the requests that reach the serial factory: the lock
// is taken once, held across the hand-over or the whole build, released
// exactly once on every way out, and never taken without flags bit 0.

#include <bit>
#include <complex>
#include <cstdint>
#include <dlfcn.h>
#include <limits>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "factory/fft_omp_factory.hpp"
#include "factory_fake_serial.hpp"

namespace {

// Counts every release of the watched lock, whoever makes it.
pthread_rwlock_t* watchedLock = nullptr;
int watchedUnlocks = 0;

} // namespace

extern "C" int pthread_rwlock_unlock(pthread_rwlock_t* lock) noexcept {
    using Unlock = int (*)(pthread_rwlock_t*);
    static const auto real = reinterpret_cast<Unlock>(dlsym(RTLD_NEXT, "pthread_rwlock_unlock"));
    if (watchedLock != nullptr && lock == watchedLock)
        ++watchedUnlocks;
    return real(lock);
}

namespace vek::fft::omp {
namespace {

using testing::FakeLog;
using testing::FakeSerialComplex;
using testing::FakeSerialReal;

constexpr std::uint32_t mayLock = 1;

template <class Parallel, class Fake>
std::unique_ptr<Parallel> parallelOver(const std::shared_ptr<FakeLog>& log) {
    auto factory = std::make_unique<Parallel>();
    factory->inner = std::make_unique<Fake>(log, "S");
    factory->threads = 8;
    factory->packages = 1;
    factory->l1Size = 64;   // E1 = 16384 float scalars
    factory->l2Size = 1024; // E2 = 131072
    factory->l3Size = 4096;
    return factory;
}

template <class T>
std::shared_ptr<T[]> paramsOf(T first) {
    std::shared_ptr<T[]> params(new T[4]{first, T(0), T(0), T(0)});
    return params;
}

class PlannerLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = std::make_shared<FakeLog>();
        watchedLock = &log->lock;
        watchedUnlocks = 0;
        cc = parallelOver<FftOmpComplexFactory<float>, FakeSerialComplex<float>>(log);
        rc = parallelOver<FftOmpRealFactory<float>, FakeSerialReal<float>>(log);
    }
    void TearDown() override { watchedLock = nullptr; }

    /// Releases made by the parallel factory (the fake's own probes left out).
    int releases() const { return watchedUnlocks - log->selfUnlocks; }

    void expectAllFlagsZero() const {
        for (const auto& request : log->requests)
            EXPECT_EQ(request.flags, 0u);
    }

    std::shared_ptr<FakeLog> log;
    std::unique_ptr<FftOmpComplexFactory<float>> cc;
    std::unique_ptr<FftOmpRealFactory<float>> rc;
    std::shared_ptr<float[]> negative = paramsOf(-1.0f);
};

struct HandOverCase {
    const char* label;
    std::vector<Dim> dims;
    Batch batch;
    std::uint32_t flags;
    bool negativeParams;
    bool locked;
};

TEST_F(PlannerLockTest, HandOversKeepTheRequestWithFlagsZero) {
    const std::vector<HandOverCase> cases = {
        {"rank 0", {}, {1, 0, 0}, mayLock, true, false},
        {"negative batch", {{64, 0, 0}}, {-1, 5, 7}, mayLock, true, false},
        {"small batch locked", {{64, 0, 0}}, {100, 130, 0}, mayLock, true, true},
        {"small batch, flags 0", {{64, 0, 0}}, {100, 0, 0}, 0, true, false},
        {"small batch, other flags", {{64, 0, 0}}, {100, 0, 0}, 6, true, false},
        {"small batch, params not negative",
         {{8, 2, 0}, {8, 0, 0}},
         {2, 0, 0},
         mayLock,
         false,
         false},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.label);
        log->requests.clear();
        log->lockCalls = 0;
        watchedUnlocks = log->selfUnlocks = 0;
        const auto rank = static_cast<std::int64_t>(c.dims.size());
        const auto params = c.negativeParams ? negative : paramsOf(1.0f);
        auto plan = cc->createInplace(rank, c.dims.data(), c.batch, c.flags, nullptr, params);
        EXPECT_NE(plan, nullptr);
        ASSERT_EQ(log->requests.size(), 1u);
        const auto& request = log->requests[0];
        EXPECT_TRUE(request.inplace);
        EXPECT_EQ(request.rank, rank);
        EXPECT_EQ(request.dims.size(), c.dims.size());
        for (std::size_t k = 0; k < c.dims.size(); ++k) {
            EXPECT_EQ(request.dims[k].n, c.dims[k].n);
            EXPECT_EQ(request.dims[k].inStride, c.dims[k].inStride);
        }
        EXPECT_EQ(request.batch.howmany, c.batch.howmany);
        EXPECT_EQ(request.batch.inDistance, c.batch.inDistance);
        EXPECT_EQ(request.batch.outDistance, c.batch.outDistance);
        EXPECT_EQ(request.flags, 0u);
        EXPECT_EQ(request.lockHeld, c.locked);
        EXPECT_EQ(log->lockCalls, c.locked ? 1 : 0);
        EXPECT_EQ(releases(), c.locked ? 1 : 0);
        EXPECT_TRUE(log->lockFree());
    }
}

TEST_F(PlannerLockTest, ParamsThatAreNotNegativeTakeNoLock) {
    const Dim line{64, 0, 0};
    const std::vector<std::shared_ptr<float[]>> notNegative = {
        nullptr, paramsOf(0.0f), paramsOf(-0.0f),
        paramsOf(std::numeric_limits<float>::quiet_NaN())};
    for (const auto& params : notNegative) {
        cc->createOutOfPlace(1, &line, {100, 0, 0}, mayLock, nullptr, params);
        rc->createInplace(1, &line, {1000, 0, 0}, mayLock, nullptr, params);
    }
    EXPECT_EQ(log->lockCalls, 0);
    EXPECT_EQ(releases(), 0);
}

TEST_F(PlannerLockTest, SmallestNegativeHalfTakesTheLock) {
    auto halfLog = std::make_shared<FakeLog>();
    auto half = parallelOver<FftOmpComplexFactory<_Float16>, FakeSerialComplex<_Float16>>(halfLog);
    const Dim line{64, 0, 0};
    // The smallest negative half-precision value, a subnormal.
    const auto params = paramsOf(std::bit_cast<_Float16>(std::uint16_t{0x8001}));
    EXPECT_NE(half->createInplace(1, &line, {10, 0, 0}, mayLock, nullptr, params), nullptr);
    EXPECT_EQ(halfLog->lockCalls, 1);
    EXPECT_TRUE(halfLog->lockFree());
}

TEST_F(PlannerLockTest, RefusedRequestsTakeNoLockAndMakeNoCall) {
    const std::vector<Dim> strided = {{8, 0, 0}, {64, 4, 0}};
    EXPECT_EQ(cc->createInplace(2, strided.data(), {1, 0, 0}, mayLock, nullptr, negative), nullptr);
    const Dim negativeStride{64, -1, 0};
    EXPECT_EQ(rc->createInplace(1, &negativeStride, {1000, 0, 0}, mayLock, nullptr, negative),
              nullptr);
    const std::vector<Dim> negativeLengths = {{-64, 0, 0}, {-64, 0, 0}, {64, 0, 0}};
    EXPECT_EQ(
        cc->createOutOfPlace(3, negativeLengths.data(), {1, 0, 0}, mayLock, nullptr, negative),
        nullptr);
    const Dim any{64, 0, 0};
    EXPECT_EQ(cc->createInplace(-1, &any, {1, 0, 0}, mayLock, nullptr, negative), nullptr);
    EXPECT_EQ(rc->createOutOfPlace(std::numeric_limits<std::int64_t>::min(), &any, {1, 0, 0},
                                   mayLock, nullptr, negative),
              nullptr);
    EXPECT_TRUE(log->requests.empty());
    EXPECT_EQ(log->lockCalls, 0);
    EXPECT_EQ(releases(), 0);
}

TEST_F(PlannerLockTest, HeldAcrossTheWholeBuild) {
    struct Build {
        const char* label;
        std::vector<Dim> dims;
        Batch batch;
    };
    const std::vector<Build> builds = {
        {"batch", {{64, 0, 0}}, {1000, 0, 0}},
        {"rank 2", {{256, 0, 0}, {256, 0, 0}}, {1, 0, 0}},
    };
    for (const Build& build : builds) {
        SCOPED_TRACE(build.label);
        log->requests.clear();
        log->lockCalls = 0;
        watchedUnlocks = log->selfUnlocks = 0;
        auto plan = cc->createInplace(static_cast<std::int64_t>(build.dims.size()),
                                      build.dims.data(), build.batch, mayLock, nullptr, negative);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(log->lockCalls, 1);
        EXPECT_TRUE(log->lockUnitStride);
        EXPECT_GE(log->requests.size(), 2u);
        for (const auto& request : log->requests)
            EXPECT_TRUE(request.lockHeld);
        expectAllFlagsZero();
        EXPECT_EQ(releases(), 1);
        EXPECT_TRUE(log->lockFree());
    }
}

TEST_F(PlannerLockTest, StridedLineTellsTheLockItIsNotContiguous) {
    const Dim line{64, 4, 0};
    EXPECT_NE(cc->createInplace(1, &line, {1440, 0, 0}, mayLock, nullptr, negative), nullptr);
    EXPECT_EQ(log->lockCalls, 1);
    EXPECT_FALSE(log->lockUnitStride);
    EXPECT_EQ(releases(), 1);
}

TEST_F(PlannerLockTest, RealRequestsTellTheLockTheyAreContiguous) {
    const Dim line{63, 0, 0};
    EXPECT_NE(rc->createOutOfPlace(1, &line, {1000, 0, 0}, mayLock, nullptr, negative), nullptr);
    EXPECT_EQ(log->lockCalls, 1);
    EXPECT_TRUE(log->lockUnitStride);
    for (const auto& request : log->requests)
        EXPECT_TRUE(request.lockHeld);
    EXPECT_EQ(releases(), 1);
}

TEST_F(PlannerLockTest, NoPlanFromASubRequestGivesNullAndReleases) {
    const Dim line{64, 0, 0};
    for (int failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE(failing);
        log->requests.clear();
        log->failRequest = failing;
        watchedUnlocks = log->selfUnlocks = 0;
        EXPECT_EQ(cc->createInplace(1, &line, {1000, 0, 0}, mayLock, nullptr, negative), nullptr);
        EXPECT_EQ(releases(), 1);
        EXPECT_TRUE(log->lockFree());
    }
}

TEST_F(PlannerLockTest, ExceptionFromTheSerialFactoryReleases) {
    const Dim line{64, 0, 0};
    struct Path {
        const char* label;
        Batch batch;
        int throwing;
    };
    const std::vector<Path> paths = {
        {"hand-over", {10, 0, 0}, 0},
        {"first sub-request", {1000, 0, 0}, 0},
        {"second sub-request", {1000, 0, 0}, 1},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.label);
        log->requests.clear();
        log->throwRequest = path.throwing;
        log->lockCalls = 0;
        watchedUnlocks = log->selfUnlocks = 0;
        EXPECT_THROW(cc->createOutOfPlace(1, &line, path.batch, mayLock, nullptr, negative),
                     std::runtime_error);
        EXPECT_EQ(log->lockCalls, 1);
        EXPECT_EQ(releases(), 1);
        EXPECT_TRUE(log->lockFree());
    }
}

TEST_F(PlannerLockTest, ClassesStillToComeAreServedWholeUnderTheLock) {
    const std::vector<Dim> slab = {{4, 0, 0}, {256, 0, 0}, {256, 0, 0}};
    auto plan = cc->createInplace(3, slab.data(), {1, 0, 0}, mayLock, nullptr, negative);
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(log->requests.size(), 1u);
    EXPECT_EQ(log->requests[0].rank, 3);
    EXPECT_EQ(log->requests[0].flags, 0u);
    EXPECT_TRUE(log->requests[0].lockHeld);
    EXPECT_EQ(releases(), 1);

    log->failRequest = 1;
    const std::vector<Dim> cube = {{8, 0, 0}, {300, 0, 0}, {400, 0, 0}};
    EXPECT_EQ(rc->createOutOfPlace(3, cube.data(), {1, 0, 0}, mayLock, nullptr, negative), nullptr);
    EXPECT_EQ(releases(), 2);
    EXPECT_TRUE(log->lockFree());
}

TEST_F(PlannerLockTest, FlagsZeroNeverLocks) {
    const Dim line{64, 0, 0};
    const std::vector<Dim> square = {{256, 0, 0}, {256, 0, 0}};
    cc->createInplace(1, &line, {10, 0, 0}, 0, nullptr, negative);
    cc->createInplace(1, &line, {1000, 0, 0}, 0, nullptr, negative);
    cc->createOutOfPlace(2, square.data(), {1, 0, 0}, 0, nullptr, negative);
    rc->createInplace(1, &line, {1000, 0, 0}, 0, nullptr, negative);
    EXPECT_EQ(log->lockCalls, 0);
    EXPECT_EQ(releases(), 0);
    for (const auto& request : log->requests)
        EXPECT_FALSE(request.lockHeld);
    expectAllFlagsZero();
}

} // namespace
} // namespace vek::fft::omp
