// The library beside an application that calls FFTW itself, from a thread of
// its own, knowing nothing of the library's locks: both plan and destroy
// plans at the same time, in both precisions, and the plans still compute
// what the naive reference does.

#include <fftw3.h>

#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/plan_check.hpp"
#include "support/settings.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

/// The application's own FFTW use: estimated plans of a few lengths, made
/// and destroyed in a loop until told to stop.
class ApplicationPlanner {
public:
    ApplicationPlanner()
        : thread_([this] {
              std::vector<fftw_complex> a(4096), b(4096);
              std::vector<fftwf_complex> c(4096), d(4096);
              while (!stop_)
                  for (const int n : {64, 100, 256, 1000, 4096}) {
                      fftw_destroy_plan(
                          fftw_plan_dft_1d(n, a.data(), b.data(), FFTW_FORWARD, FFTW_ESTIMATE));
                      fftwf_destroy_plan(
                          fftwf_plan_dft_1d(n, c.data(), d.data(), FFTW_BACKWARD, FFTW_ESTIMATE));
                  }
          }) {}
    ~ApplicationPlanner() {
        stop_ = true;
        thread_.join();
    }
    ApplicationPlanner(const ApplicationPlanner&) = delete;
    ApplicationPlanner& operator=(const ApplicationPlanner&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr int rounds = 200;

TEST(FftwNeighbours, PlansMadeBesideTheApplicationsFftwPlannerComputeRight) {
    const ApplicationPlanner application;
    auto cc = makeFactory<ComplexFactory<double>>(makeSerialComplexFactory<double>(),
                                                  test::teamSettings(4, 1, 8, 64));
    auto rc = makeFactory<RealFactory<float>>(makeSerialRealFactory<float>(),
                                              test::teamSettings(4, 1, 8, 64));
    const Dim dims[] = {{16, 0, 0}, {32, 0, 0}, {48, 0, 0}};
    for (int i = 0; i < rounds; ++i) {
        ASSERT_NE(cc->createInplace(3, dims, Batch{1, 0, 0}, 0, nullptr, nullptr), nullptr);
        ASSERT_NE(rc->createOutOfPlace(3, dims, Batch{1, 0, 0}, 0, nullptr, nullptr), nullptr);
    }
    // Made while the application plans, checked against the reference.
    const test::Request request{
        test::Kind::cc, test::Storage::inplace, 3, {dims, dims + 3}, Batch{1, 0, 0}};
    auto plan = cc->createInplace(3, dims, Batch{1, 0, 0}, 0, nullptr, nullptr);
    ASSERT_NE(plan, nullptr);
    for (const auto direction : {test::Direction::forward, test::Direction::backward})
        EXPECT_TRUE(test::checkPlan(*plan, request, direction)) << plan->describe();
}

} // namespace
} // namespace vek::fft::omp
