// makeFactory with the thread count unset takes the processors the process
// may run on, also after OpenMP's binding narrowed the calling thread:
// under OMP_PROC_BIND=true (the CTest entry FactoryThreadsUnderBinding sets
// it) every thread of a team, the caller's included, is bound to one place
// once a plan has run its regions.

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vek/configuration.hpp"
#include "vek/detect.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

std::int32_t threadsOfNewFactory() {
    const Configuration threadsUnset;
    auto factory = makeFactory(
        std::unique_ptr<ComplexFactory<float>>(makeSerialComplexFactory<float>()), threadsUnset);
    return factory ? factory->threadCount() : 0;
}

int callingThreadProcessors() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    return sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
}

bool bindingAsked() {
    const char* bind = std::getenv("OMP_PROC_BIND");
    return bind != nullptr && std::strcmp(bind, "true") == 0;
}

TEST(FactoryThreads, SameCountBeforeAndAfterAPlanRan) {
    const std::int32_t processors = vek::detectCores();
    const std::int32_t before = threadsOfNewFactory();
    EXPECT_EQ(before, std::min(processors, omp_get_thread_limit()) > 1
                          ? std::min(processors, omp_get_thread_limit())
                          : 1);
    const Configuration threadsUnset;
    auto factory = makeFactory(
        std::unique_ptr<ComplexFactory<float>>(makeSerialComplexFactory<float>()), threadsUnset);
    ASSERT_TRUE(factory);
    const Dim square[2] = {{256, 0, 0}, {256, 0, 0}};
    auto plan = factory->createOutOfPlace(2, square, Batch{0, 0, 0}, 0, nullptr, nullptr);
    ASSERT_TRUE(plan);
    std::vector<float> in(2 * 256 * 256, 1.0f), out(in.size());
    std::vector<float> work(plan->workspaceSize() + 1);
    // Run from the caller's own region, then from the caller alone: each
    // thread that took part is bound afterwards when binding is asked.
    std::vector<std::int32_t> inRegion(2, 0);
#pragma omp parallel num_threads(2)
    {
        if (omp_get_thread_num() == 0)
            plan->executeForward(in.data(), out.data(), work.data());
#pragma omp barrier
        inRegion[static_cast<std::size_t>(omp_get_thread_num())] = threadsOfNewFactory();
    }
    plan->executeForward(in.data(), out.data(), work.data());
    if (bindingAsked() && processors > 1)
        EXPECT_LT(callingThreadProcessors(), processors) << "OMP_PROC_BIND=true bound nothing";
    EXPECT_EQ(threadsOfNewFactory(), before);
    for (const std::int32_t count : inRegion)
        EXPECT_EQ(count, before);
    EXPECT_EQ(vek::detectCores(), processors);
}

} // namespace
} // namespace vek::fft::omp
