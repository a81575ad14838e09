// makeFactory: which settings it reads and in which order, which detections
// it runs, what it hands back, and the parallel factory's own operations.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "factory/fft_omp_factory.hpp"
#include "factory_fake_serial.hpp"
#include "vek/configuration.hpp"
#include "vek/detect.hpp"
#include "vek/fft/omp/factory.hpp"
#include "vek/test_hooks.hpp"

namespace vek::fft::omp {
namespace {

/// A test of the parallel factory's own operations needs a runtime that
/// runs more than one thread: otherwise makeFactory hands back the serial
/// factory.
#define SKIP_WHEN_THE_RUNTIME_RUNS_ONE_THREAD()                                                    \
    if (omp_get_thread_limit() < 2)                                                                \
    GTEST_SKIP() << "the runtime's thread limit is 1"

using testing::FakeLog;
using testing::FakeSerialComplex;
using testing::FakeSerialReal;

/// Detections answered by the test, counted per call.
class MakeFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        DetectionStandIn standIn;
        standIn.cores = [this] {
            ++coreDetections;
            return detectedCores;
        };
        standIn.packages = [this] {
            ++packageDetections;
            return detectedPackages;
        };
        standIn.dataCache = [this](int level) {
            cacheLevelsDetected.push_back(level);
            // The size depends on the level, 200 for level 2 and 300 for level 3, so a stored size
            // shows which level it came from.
            return CacheInfo{static_cast<std::uint32_t>(100 * level), 64, 1};
        };
        setDetectionStandIn(standIn);
    }
    // The installed lambdas point at this fixture, so they have to be removed before it is
    // destroyed.
    void TearDown() override { setDetectionStandIn({}); }

    /// A configuration whose reads land in `reads`.
    Configuration observedConfiguration() {
        Configuration config;
        // The observer appends in the order of the reads, which lets tests compare sequences and
        // not just sets. It captures the fixture, so the configuration must not be used after the
        // test.
        vek::test::setReadObserver(config, [this](Parameter p) { reads.push_back(p); });
        return config;
    }

    std::int32_t detectedCores = 8;
    std::int32_t detectedPackages = 2;
    int coreDetections = 0;
    int packageDetections = 0;
    std::vector<int> cacheLevelsDetected;
    std::vector<Parameter> reads;
};

// One pair of settings against one detected machine. The expected threads, packages and package
// detections matter only in parallel rows; the number of core detections is checked in every row.
struct SettingsCase {
    const char* label;
    std::int32_t threadSetting;
    std::int32_t cores;
    std::int32_t packageSetting;
    std::int32_t packagesDetected;
    bool parallel;
    std::int32_t threads;  // when parallel
    std::int32_t packages; // when parallel
    int coreDetections;
    int packageDetections;
};

TEST_F(MakeFactoryTest, ThreadAndPackageSettings) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    // Zero means everything detected, and a negative setting is added to the detected count: -2 on
    // 8 cores gives 6 threads, -1 on 4 packages gives 3. Packages never fall below 1, so -9 on 4
    // gives 1. A thread count that comes out as 1 keeps the serial factory. Explicit counts above
    // 1 still detect cores, for the upper bound; no detected core counts as one, which gives 8.
    const std::vector<SettingsCase> cases = {
        {"threads 1", 1, 8, 0, 2, false, 0, 0, 0, 0},
        {"threads 0, 8 cores", 0, 8, 0, 2, true, 8, 2, 1, 1},
        {"threads -2, 8 cores", -2, 8, 0, 2, true, 6, 2, 1, 1},
        {"threads 0, 1 core", 0, 1, 0, 2, false, 0, 0, 1, 0},
        {"threads -7, 8 cores", -7, 8, 0, 2, false, 0, 0, 1, 0},
        {"threads 8 on 1 core", 8, 1, 3, 0, true, 8, 3, 1, 0},
        {"threads 2", 2, 1, 3, 0, true, 2, 3, 1, 0},
        {"packages 0, none detected", 4, 8, 0, 0, true, 4, 1, 1, 1},
        {"packages -1, 4 detected", 4, 8, -1, 4, true, 4, 3, 1, 1},
        {"packages -9, 4 detected", 4, 8, -9, 4, true, 4, 1, 1, 1},
        // Bounded by 8 threads per detected core.
        {"threads 9 on 1 core", 9, 1, 1, 0, true, 8, 1, 1, 0},
        {"threads 100000, 8 cores", 100000, 8, 1, 0, true, 64, 1, 1, 0},
        {"threads 2^31 - 1, 8 cores", most, 8, 1, 0, true, 64, 1, 1, 0},
        {"threads 2^31 - 1, none detected", most, 0, 1, 0, true, 8, 1, 1, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The runtime's thread limit bounds the count too; with one thread
        // the serial factory comes back.
        const std::int32_t threads = std::min(c.threads, omp_get_thread_limit());
        const bool parallel = c.parallel && threads > 1;
        detectedCores = c.cores;
        detectedPackages = c.packagesDetected;
        // The fixture lives across all rows, so the counters and the read log start afresh for
        // each.
        coreDetections = packageDetections = 0;
        reads.clear();
        auto log = std::make_shared<FakeLog>();
        Configuration config = observedConfiguration();
        config.set(Parameter::threads, c.threadSetting);
        config.set(Parameter::packages, c.packageSetting);
        // Positive cache sizes are used as given, which is why no cache level may have been
        // detected by the end of the row.
        config.set(Parameter::l1Cache, 32);
        config.set(Parameter::l2Cache, 512);
        config.set(Parameter::l3Cache, 8192);

        // The raw pointer is kept only to compare identity later; ownership goes to the unique_ptr
        // on the next line.
        auto* serial = new FakeSerialComplex<float>(log, "S");
        std::unique_ptr<ComplexFactory<float>> inner(serial);
        auto result = makeFactory(std::move(inner), config);
        EXPECT_EQ(coreDetections, c.coreDetections);
        // Packages are looked at only once the thread count has called for a parallel factory, so
        // a serial result must show zero here whatever the row says.
        EXPECT_EQ(packageDetections, parallel ? c.packageDetections : 0);
        if (!parallel) {
            EXPECT_EQ(result.get(), serial);
            // The thread setting alone decides for the serial factory; reading any other setting
            // on this path is a failure.
            EXPECT_EQ(reads, std::vector<Parameter>{Parameter::threads});
            continue;
        }
        // The argument is an rvalue reference, so it is the parallel factory taking ownership that
        // empties the caller's pointer, not the call itself.
        EXPECT_EQ(inner, nullptr);
        // The settings and the wrapped factory are not reached through the interface pointer but
        // through the concrete type, and the cast also proves that a wrapper was made.
        auto* made = dynamic_cast<FftOmpComplexFactory<float>*>(result.get());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(&made->serial(), serial);
        EXPECT_EQ(made->settings().threads, threads);
        EXPECT_EQ(made->threadCount(), threads);
        EXPECT_EQ(made->settings().packages, c.packages);
        EXPECT_EQ(made->settings().l1Size, 32u);
        EXPECT_EQ(made->settings().l2Size, 512u);
        EXPECT_EQ(made->settings().l3Size, 8192u);
        const std::vector<Parameter> allReads = {Parameter::threads, Parameter::packages,
                                                 Parameter::l1Cache, Parameter::l2Cache,
                                                 Parameter::l3Cache};
        // Both order and number count: a setting read twice, or the caches read before the
        // packages, would fail.
        EXPECT_EQ(reads, allReads);
        EXPECT_TRUE(cacheLevelsDetected.empty());
    }
}

/// Inside a region whose contention group may run at most `limit` threads.
template <class Body>
void withThreadLimit(int limit, const Body& body) {
#pragma omp teams num_teams(1) thread_limit(limit)
    // A single team runs the body once, on its initial thread, and the limit holds only inside the
    // region. That allows the limit to vary within one process, where the environment's limit is
    // fixed.
    body();
}

TEST_F(MakeFactoryTest, TheRuntimesThreadLimitBoundsTheCount) {
    for (const int limit : {3, 1}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        auto log = std::make_shared<FakeLog>();
        auto* serial = new FakeSerialComplex<float>(log, "S");
        // Declared outside the region so that the factory outlives it and the checks can run
        // outside.
        std::unique_ptr<ComplexFactory<float>> result;
        withThreadLimit(limit, [&] {
            Configuration config;
            // Far above every other bound: 8 detected cores allow 8 * 8 = 64 threads, so the limit
            // of 3 is what decides.
            config.set(Parameter::threads, 100000);
            result = makeFactory(std::unique_ptr<ComplexFactory<float>>(serial), config);
        });
        if (omp_get_thread_limit() < limit)
            continue; // the environment's limit is lower still
        if (limit == 1) {
            // With one thread allowed there is nothing to run in parallel, so the same serial
            // object comes back.
            EXPECT_EQ(result.get(), serial);
        } else {
            ASSERT_NE(dynamic_cast<FftOmpComplexFactory<float>*>(result.get()), nullptr);
            EXPECT_EQ(result->threadCount(), limit);
        }
    }
}

TEST_F(MakeFactoryTest, CacheSettingsAboveZeroAreTakenOthersDetected) {
    SKIP_WHEN_THE_RUNTIME_RUNS_ONE_THREAD();
    Configuration config = observedConfiguration();
    config.set(Parameter::threads, 4);
    config.set(Parameter::l1Cache, 48);
    config.set(Parameter::l2Cache, 0);
    config.set(Parameter::l3Cache, -1);
    auto result =
        makeFactory(std::unique_ptr<RealFactory<double>>(
                        std::make_unique<FakeSerialReal<double>>(std::make_shared<FakeLog>(), "S")),
                    config);
    auto* parallel = dynamic_cast<FftOmpRealFactory<double>*>(result.get());
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(parallel->settings().l1Size, 48u);
    EXPECT_EQ(parallel->settings().l2Size, 200u);
    EXPECT_EQ(parallel->settings().l3Size, 300u);
    // Level 1 must be absent: a detection whose answer is then thrown away would also fail.
    EXPECT_EQ(cacheLevelsDetected, (std::vector<int>{2, 3}));
}

TEST_F(MakeFactoryTest, DetectedCacheOfZeroIsStored) {
    SKIP_WHEN_THE_RUNTIME_RUNS_ONE_THREAD();
    DetectionStandIn standIn;
    standIn.dataCache = [](int) { return CacheInfo{0, 0, 0}; };
    setDetectionStandIn(standIn);
    Configuration config;
    config.set(Parameter::threads, 3);
    auto result = makeFactory(
        std::unique_ptr<ComplexFactory<float>>(
            std::make_unique<FakeSerialComplex<float>>(std::make_shared<FakeLog>(), "S")),
        config);
    auto* parallel = dynamic_cast<FftOmpComplexFactory<float>*>(result.get());
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(parallel->settings().l1Size, 0u);
    EXPECT_EQ(parallel->settings().l3Size, 0u);
}

TEST_F(MakeFactoryTest, NullSerialFactoryReadsOnlyTheThreadCount) {
    Configuration config = observedConfiguration();
    config.set(Parameter::threads, 8);
    std::unique_ptr<ComplexFactory<float>> none;
    // Eight threads would call for a wrapper, but there is nothing to wrap, so null comes back.
    // The thread setting is read first, and neither the package setting nor package detection may
    // follow.
    EXPECT_EQ(makeFactory(std::move(none), config), nullptr);
    EXPECT_EQ(reads, std::vector<Parameter>{Parameter::threads});
    EXPECT_EQ(packageDetections, 0);
}

TEST_F(MakeFactoryTest, FactoryThatIsNotSerialComesBackUnchanged) {
    SKIP_WHEN_THE_RUNTIME_RUNS_ONE_THREAD();
    auto log = std::make_shared<FakeLog>();
    Configuration config;
    config.set(Parameter::threads, 4);
    auto once = makeFactory(std::unique_ptr<ComplexFactory<float>>(
                                std::make_unique<FakeSerialComplex<float>>(log, "S")),
                            config);
    // The address is kept because the second call moves from the owning pointer.
    auto* parallel = once.get();
    ASSERT_NE(dynamic_cast<FftOmpComplexFactory<float>*>(parallel), nullptr);

    // A separate configuration with the observer, so the log holds only the reads of the second
    // call.
    Configuration observed = observedConfiguration();
    observed.set(Parameter::threads, 4);
    auto twice = makeFactory(std::move(once), observed);
    // An already parallel factory is not wrapped again, which would nest one team inside another.
    // The same object returns after only the thread setting has been read.
    EXPECT_EQ(twice.get(), parallel);
    EXPECT_EQ(reads, std::vector<Parameter>{Parameter::threads});
    twice.reset();
    EXPECT_EQ(log->destroyed, 1);
}

TEST_F(MakeFactoryTest, SerialFactoryDestroyedExactlyOnce) {
    SKIP_WHEN_THE_RUNTIME_RUNS_ONE_THREAD();
    auto log = std::make_shared<FakeLog>();
    Configuration config;
    config.set(Parameter::threads, 4);
    auto result = makeFactory(
        std::unique_ptr<RealFactory<float>>(std::make_unique<FakeSerialReal<float>>(log, "S")),
        config);
    ASSERT_NE(dynamic_cast<FftOmpRealFactory<float>*>(result.get()), nullptr);
    EXPECT_EQ(log->destroyed, 0);
    result.reset();
    EXPECT_EQ(log->destroyed, 1);

    // Handed back: the caller's pointer owns it as before.
    config.set(Parameter::threads, 1);
    // A new log keeps this half's count apart from the first, which already stands at 1.
    auto log1 = std::make_shared<FakeLog>();
    auto back = makeFactory(
        std::unique_ptr<RealFactory<float>>(std::make_unique<FakeSerialReal<float>>(log1, "S")),
        config);
    EXPECT_EQ(log1->destroyed, 0);
    back.reset();
    EXPECT_EQ(log1->destroyed, 1);
}

/// The six instantiations: name, thread count and the forwarded operations.
template <class FactoryType>
class MakeFactoryTyped : public ::testing::Test {};

// Pairs each interface with its fake so that the typed test below is written once for real and
// complex factories.
template <class T>
struct RealFake {
    using Factory = RealFactory<T>;
    using Fake = FakeSerialReal<T>;
};
template <class T>
struct ComplexFake {
    using Factory = ComplexFactory<T>;
    using Fake = FakeSerialComplex<T>;
};
using Kinds = ::testing::Types<ComplexFake<float>, RealFake<float>, ComplexFake<double>,
                               RealFake<double>, ComplexFake<_Float16>, RealFake<_Float16>>;
TYPED_TEST_SUITE(MakeFactoryTyped, Kinds);

TYPED_TEST(MakeFactoryTyped, NameThreadsAndForwarding) {
    SKIP_WHEN_THE_RUNTIME_RUNS_ONE_THREAD();
    using Factory = typename TypeParam::Factory;
    auto log = std::make_shared<FakeLog>();
    Configuration config;
    config.set(Parameter::threads, 5);
    std::unique_ptr<Factory> made = makeFactory(
        std::unique_ptr<Factory>(std::make_unique<typename TypeParam::Fake>(log, "X")), config);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), "FftOmpFactory(X)");
    // The prefix has 14 characters, and X and the closing bracket make 16. A terminating zero
    // stored in the string would make it 17.
    EXPECT_EQ(made->name().size(), 16u);
    EXPECT_EQ(made->threadCount(), std::min(5, omp_get_thread_limit()));
    // The fake's result names the operation by its thousands and weights each argument by its
    // position: 1*1 + 2*2 + 3*3 + 4*4 + 5*5 = 55. Arguments forwarded in reverse would give 35, so
    // both a wrong target and a wrong order show up.
    EXPECT_EQ(made->factoryOp2(1, 2, 3, 4, 5), 2000 + 1 + 4 + 9 + 16 + 25);
    EXPECT_EQ(made->factoryOp4(5, 4, 3, 2, 1), 4000 + 5 + 8 + 9 + 8 + 5);
    // The same weighting gives 7 + 2*1 = 9; with the arguments swapped it would be 15.
    EXPECT_EQ(made->factoryOp6(7, 1), 6000 + 7 + 2);
    EXPECT_EQ(made->factoryOp7(1, 3), 7000 + 1 + 6);
    made.reset();
    EXPECT_EQ(log->destroyed, 1);
}

// Checks the pointers as seen by code linked against them, where the library test finds them by
// name. They are variables, so one left null would fail here.
TEST(MakeFactoryEntryPoints, PointersHoldTheInstantiations) {
    EXPECT_EQ(vek_fft_omp_makeFactory_fp32_cc, &makeFactory<ComplexFactory<float>>);
    EXPECT_EQ(vek_fft_omp_makeFactory_fp32_rc, &makeFactory<RealFactory<float>>);
    EXPECT_EQ(vek_fft_omp_makeFactory_fp64_cc, &makeFactory<ComplexFactory<double>>);
    EXPECT_EQ(vek_fft_omp_makeFactory_fp64_rc, &makeFactory<RealFactory<double>>);
    EXPECT_EQ(vek_fft_omp_makeFactory_fp16_cc, &makeFactory<ComplexFactory<_Float16>>);
    EXPECT_EQ(vek_fft_omp_makeFactory_fp16_rc, &makeFactory<RealFactory<_Float16>>);
}

} // namespace
} // namespace vek::fft::omp
