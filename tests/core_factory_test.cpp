// The serial factories' own operations (queries, plan counts, planning
// effort, parameter counts, the planner lock, the companion factory, the
// ranks they refuse) and the detection calls with their stand-ins.

#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "support/refused_ranks.hpp"
#include "vek/fft/core.hpp"
#include "vek/test_hooks.hpp"

namespace {

using vek::fft::Batch;
using vek::fft::Dim;

template <class S>
class CoreFactory : public ::testing::Test {};
using Scalars = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CoreFactory, Scalars);

TYPED_TEST(CoreFactory, QueriesCountsAndEffort) {
    using T = TypeParam;
    auto rc = vek::fft::makeSerialRealFactory<T>();
    auto* cc = rc->complexFactory();
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc, rc->complexFactory());
    // Eight scalars in bytes: 32 for float, 64 for double.
    EXPECT_EQ(rc->factoryOp2(0, 0, 0, 0, 0), 8 * static_cast<std::int64_t>(sizeof(T)));
    EXPECT_EQ(rc->factoryOp2(1, 0, 0, 0, 0), 1);
    EXPECT_EQ(cc->factoryOp2(1, 0, 0, 0, 0), 0);
    const std::int64_t alignment = rc->factoryOp2(2, 0, 0, 0, 0);
    EXPECT_GE(alignment, 8);
    // Clearing the lowest set bit leaves zero for a power of two, while 24 & 23 gives 16. Zero
    // would pass as well, which the lower bound of 8 rules out.
    EXPECT_EQ(alignment & (alignment - 1), 0) << alignment;
    EXPECT_EQ(rc->factoryOp2(99, 0, 0, 0, 0), 0);
    EXPECT_EQ(rc->threadCount(), 1);

    const Dim row{12, 0, 0};
    // Two in-place plans against one out of place keep the two counts apart, so swapped counters
    // would show.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(rc->createInplace(1, &row, Batch{1, 0, 0}, 0, nullptr, nullptr));
    EXPECT_TRUE(rc->createOutOfPlace(1, &row, Batch{1, 0, 0}, 0, nullptr, nullptr));
    EXPECT_FALSE(rc->createOutOfPlace(1, &row, Batch{-1, 0, 0}, 0, nullptr, nullptr));
    // Plans are counted as they are made: these were destroyed at once and still count. The
    // refused batch of -1 adds nothing, so the total is 2 + 1 = 3, and the companion factory's own
    // total stays 0.
    EXPECT_EQ(rc->factoryOp4(0, 0, 0, 0, 0), 2);
    EXPECT_EQ(rc->factoryOp4(1, 0, 0, 0, 0), 1);
    EXPECT_EQ(rc->factoryOp4(2, 0, 0, 0, 0), 3);
    EXPECT_EQ(cc->factoryOp4(2, 0, 0, 0, 0), 0);

    // Measured planning for requests without params, then back.
    EXPECT_EQ(rc->factoryOp6(1, 0), 0);
    auto measured = rc->createOutOfPlace(1, &row, Batch{2, 0, 0}, 0, nullptr, nullptr);
    ASSERT_TRUE(measured);
    // Two rows of 12 reals make 24 inputs. Each row gives 12 / 2 + 1 = 7 complex values, so the
    // output needs 2 * 7 * 2 = 28 scalars. The extra work element keeps the buffer from being
    // empty when the plan asks for no workspace.
    std::vector<T> in(24), out(28), work(measured->workspaceSize() + 1);
    in[1] = 1;
    measured->executeForward(in.data(), out.data(), work.data());
    // A lone 1 at index 1 transforms to a pure phase, and out[2] is the real part of bin 1: cos(30
    // degrees), about 0.866. The sign of the exponent does not affect it.
    EXPECT_NEAR(static_cast<double>(out[2]), std::cos(2 * std::numbers::pi / 12), 1e-5);
    // The call answers with the setting it replaces: 0 when measuring was switched on above, 1 now
    // that it is switched off.
    EXPECT_EQ(rc->factoryOp6(0, 0), 1);
    EXPECT_EQ(rc->factoryOp7(1, 0), 1);
    EXPECT_EQ(rc->factoryOp7(0, 0), 0);
}

TYPED_TEST(CoreFactory, ParamCountsFollowTheRank) {
    using T = TypeParam;
    auto rc = vek::fft::makeSerialRealFactory<T>();
    const Dim dims[3] = {{4, 0, 0}, {5, 0, 0}, {6, 0, 0}};
    EXPECT_EQ(rc->paramCountOutOfPlace(3, dims, nullptr), 3);
    EXPECT_EQ(rc->paramCountInplace(1, dims + 2, nullptr), 1);
    // The line rank is a negative marker, yet it counts as one dimension. Rank 0 has none and may
    // come with null dims.
    EXPECT_EQ(rc->complexFactory()->paramCountInplace(vek::fft::lineRank, dims, nullptr), 1);
    EXPECT_EQ(rc->complexFactory()->paramCountOutOfPlace(0, nullptr, nullptr), 0);
}

// Ranks above 64, and negative ones other than the line rank, get no plan
// and no split kernel, and the call reads none of their records: `dims` null,
// on a page that cannot be read, or holding fewer records than the rank
// counts (all of them for ranks 65 and 100).
TYPED_TEST(CoreFactory, RanksOutsideTheLimitGetNothingAndNoRecordIsRead) {
    using T = TypeParam;
    using vek::test::outcomeOf;
    auto rc = vek::fft::makeSerialRealFactory<T>();
    auto* cc = rc->complexFactory();
    const vek::test::UnreadablePage page;
    ASSERT_TRUE(page.mapped());
    // With every length 1, ranks 65 and 100 describe a readable request for a single point, so
    // nothing but the rank itself gives a reason to refuse it.
    const std::vector<Dim> records(100, Dim{1, 0, 0});
    const std::pair<const char*, const Dim*> placements[] = {
        {"null", nullptr}, {"unreadable", page.dims()}, {"100 records", records.data()}};
    const Batch one{1, 0, 0};
    for (const std::int64_t rank : vek::test::refusedRanks)
        for (const auto& [where, dims] : placements) {
            SCOPED_TRACE("rank " + std::to_string(rank) + ", dims " + where);
            EXPECT_EQ(
                outcomeOf([&] { return cc->createInplace(rank, dims, one, 0, nullptr, nullptr); }),
                "null");
            EXPECT_EQ(outcomeOf([&] {
                          return cc->createOutOfPlace(rank, dims, one, 0, nullptr, nullptr);
                      }),
                      "null");
            EXPECT_EQ(
                outcomeOf([&] { return rc->createInplace(rank, dims, one, 0, nullptr, nullptr); }),
                "null");
            EXPECT_EQ(outcomeOf([&] {
                          return rc->createOutOfPlace(rank, dims, one, 0, nullptr, nullptr);
                      }),
                      "null");
            EXPECT_EQ(
                outcomeOf([&] { return rc->createSplitKernel(rank, dims, one, nullptr, nullptr); }),
                "null");
        }

    // The highest rank, rank 0 and line requests keep their plans.
    std::vector<Dim> highest(64, Dim{1, 0, 0});
    // 63 lengths of 1 and a final 8 keep the transform at 8 points, and put the length that
    // matters in the very last record.
    highest.back().n = 8;
    EXPECT_TRUE(cc->createInplace(64, highest.data(), one, 0, nullptr, nullptr));
    EXPECT_TRUE(cc->createOutOfPlace(64, highest.data(), one, 0, nullptr, nullptr));
    EXPECT_TRUE(rc->createInplace(64, highest.data(), one, 0, nullptr, nullptr));
    EXPECT_TRUE(rc->createOutOfPlace(64, highest.data(), one, 0, nullptr, nullptr));
    EXPECT_TRUE(rc->createSplitKernel(64, highest.data(), one, nullptr, nullptr));
    EXPECT_TRUE(cc->createInplace(0, nullptr, one, 0, nullptr, nullptr));
    EXPECT_TRUE(rc->createOutOfPlace(0, nullptr, one, 0, nullptr, nullptr));
    const Dim line{8, 0, 0};
    const auto lineRank = vek::fft::lineRank;
    EXPECT_TRUE(cc->createInplace(lineRank, &line, Batch{4, 0, 0}, 0, nullptr, nullptr));
    EXPECT_TRUE(cc->createOutOfPlace(lineRank, &line, Batch{4, 0, 0}, 0, nullptr, nullptr));
    // A line request needs its one record, so null dims are refused here though rank 0 accepts
    // them. The real factory refuses the line rank even with a valid record.
    EXPECT_FALSE(cc->createInplace(lineRank, nullptr, Batch{4, 0, 0}, 0, nullptr, nullptr));
    EXPECT_FALSE(rc->createInplace(lineRank, &line, Batch{4, 0, 0}, 0, nullptr, nullptr));
}

// Only the first element varies between calls; the second is always 1. The array form of
// shared_ptr releases the storage with delete[].
template <class T>
std::shared_ptr<T[]> firstValue(T value) {
    return std::shared_ptr<T[]>(new T[2]{value, T(1)});
}

// Expects either no lock and a null mutex, or an exclusive hold that the caller must release by
// hand. It returns void because the ASSERT macros need that, and a failing ASSERT leaves this
// helper without ending the calling test.
template <class T>
void expectLockFor(vek::fft::SerialRealFactory<T>& factory, const std::shared_ptr<T[]>& params,
                   bool owns) {
    const Dim row{8, 0, 0};
    vek::fft::PlannerLock lock = factory.lockPlanner(1, &row, true, params);
    EXPECT_EQ(lock.owns, owns);
    if (!owns) {
        EXPECT_EQ(lock.mutex, nullptr);
        return;
    }
    ASSERT_NE(lock.mutex, nullptr);
    // Held exclusively: no other thread gets even a shared hold.
    int attempt = 0;
    // The try variant returns at once; a blocking request would never finish, as the holder waits
    // in join. That join also makes the plain int readable afterwards.
    std::thread([&] {
        attempt = pthread_rwlock_tryrdlock(lock.mutex);
        // A hold gained against expectation is given back, so that it cannot block the companion's
        // request below.
        if (attempt == 0)
            pthread_rwlock_unlock(lock.mutex);
    }).join();
    EXPECT_EQ(attempt, EBUSY);
    // Released before the companion is asked: both hand out one exclusive lock, and this thread
    // would otherwise wait for itself.
    pthread_rwlock_unlock(lock.mutex);
    // The companion factory hands out the same lock.
    auto again = factory.complexFactory()->lockPlanner(1, &row, true, params);
    EXPECT_EQ(again.mutex, lock.mutex);
    pthread_rwlock_unlock(again.mutex);
}

TYPED_TEST(CoreFactory, PlannerLockOnlyForMeasuredPlanning) {
    using T = TypeParam;
    auto rc = vek::fft::makeSerialRealFactory<T>();
    expectLockFor<T>(*rc, nullptr, false);
    expectLockFor<T>(*rc, firstValue<T>(T(1)), false);
    // Negative zero carries a sign bit but is not below zero, and NaN compares false with
    // everything, so neither asks for measured planning as -1 does.
    expectLockFor<T>(*rc, firstValue<T>(T(-0.0)), false);
    expectLockFor<T>(*rc, firstValue<T>(std::numeric_limits<T>::quiet_NaN()), false);
    expectLockFor<T>(*rc, firstValue<T>(T(-1)), true);
}

TEST(CoreFactoryHalf, SmallestNegativeHalfCountsAsNegative) {
    auto rc = vek::fft::makeSerialRealFactory<_Float16>();
    std::uint16_t bits = 0x8001; // the smallest negative subnormal
    _Float16 tiny;
    // Copying the bits gives exactly -2^-24, sign bit plus lowest fraction bit. Arithmetic that
    // flushes subnormals would take it for zero and miss the lock.
    std::memcpy(&tiny, &bits, sizeof tiny);
    expectLockFor<_Float16>(*rc, firstValue<_Float16>(tiny), true);
    expectLockFor<_Float16>(*rc, firstValue<_Float16>(_Float16(-0.0f)), false);
    EXPECT_EQ(rc->factoryOp2(0, 0, 0, 0, 0), 16);
}

TEST(CoreDetection, ReadsTheSystemAndTakesStandIns) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The expected count is the processors this thread may run on, not all those in the machine,
    // so the test also holds under a restricted affinity mask.
    EXPECT_EQ(vek::detectCores(), CPU_COUNT(&set));
    EXPECT_GE(vek::detectPackages(), 1);
    EXPECT_LE(vek::detectPackages(), vek::detectCores());
    const vek::CacheInfo l1 = vek::detectDataCache(1);
    const vek::CacheInfo l2 = vek::detectDataCache(2);
    // Size 0 means the level is unknown, so the sizes are compared just when both are known.
    if (l1.size != 0 && l2.size != 0) {
        EXPECT_GE(l2.size, l1.size);
        EXPECT_GT(l1.lineSize, 0u);
    }
    EXPECT_EQ(vek::detectDataCache(9).size, 0u);

    int cacheCalls = 0;
    vek::DetectionStandIn standIn;
    standIn.cores = [] { return 3; };
    standIn.dataCache = [&](int level) {
        ++cacheCalls;
        return vek::CacheInfo{static_cast<std::uint32_t>(100 * level), 64, 1};
    };
    vek::setDetectionStandIn(standIn);
    EXPECT_EQ(vek::detectCores(), 3);
    EXPECT_EQ(vek::detectDataCache(2).size, 200u);
    EXPECT_EQ(cacheCalls, 1);
    EXPECT_GE(vek::detectPackages(), 1); // not stood in: the system's
    vek::setDetectionStandIn({});
    EXPECT_EQ(vek::detectCores(), CPU_COUNT(&set));
}

// The cache sizes fall back from the kernel's listing to the processor's
// answer and then to assumed sizes, never to 0 for the first three levels.
TEST(CoreDetection, CacheSizesFallBackWhereASourceIsSilent) {
    using Source = std::function<vek::CacheInfo(int)>;
    const Source silent = [](int) { return vek::CacheInfo{}; };
    const Source listed = [](int level) {
        return vek::CacheInfo{static_cast<std::uint32_t>(level == 1 ? 48 : 1000 * level), 64, 2};
    };
    // A processor without a third level.
    const Source processor = [](int level) {
        return vek::CacheInfo{level == 1 ? 48u : level == 2 ? 1024u : 0u, 64, 0};
    };
    struct Case {
        const char* label;
        Source listed;
        Source processor;
        std::uint32_t sizes[4]; // levels 1, 2, 3, 4
    };
    // Level 3 tells the last two rows apart. The processor source gives 0 for it in both, but
    // beside known levels 1 and 2 that 0 stands, whereas a source silent throughout yields the
    // assumed 8192. Level 4 has no assumed size.
    const Case cases[] = {
        {"listed", listed, processor, {48, 2000, 3000, 4000}},
        {"processor", silent, processor, {48, 1024, 0, 0}},
        {"neither", silent, silent, {32, 256, 8192, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh for each case, with dataCache left unset: the two sources are replaced separately
        // so that the choice between them still runs.
        vek::DetectionStandIn standIn;
        standIn.listedDataCache = c.listed;
        standIn.processorDataCache = c.processor;
        vek::setDetectionStandIn(standIn);
        for (int level = 1; level <= 4; ++level)
            EXPECT_EQ(vek::detectDataCache(level).size, c.sizes[level - 1]) << "level " << level;
    }
    vek::setDetectionStandIn({});
    EXPECT_GT(vek::detectDataCache(1).size, 0u);
}

TEST(CoreConfiguration, AnswersZeroWhenUnsetAndReportsReads) {
    vek::Configuration configuration;
    std::vector<vek::Parameter> reads;
    vek::test::setReadObserver(configuration, [&](vek::Parameter p) { reads.push_back(p); });
    EXPECT_EQ(configuration.get(vek::Parameter::threads), 0);
    configuration.set(vek::Parameter::l2Cache, 512);
    EXPECT_EQ(configuration.get(vek::Parameter::l2Cache), 512);
    configuration.unset(vek::Parameter::l2Cache);
    EXPECT_EQ(configuration.get(vek::Parameter::l2Cache), 0);
    // Each get is reported, even for an unset parameter, while set and unset are not: three reads
    // in call order, with l2Cache twice.
    EXPECT_EQ(reads, (std::vector<vek::Parameter>{vek::Parameter::threads, vek::Parameter::l2Cache,
                                                  vek::Parameter::l2Cache}));
}

} // namespace
