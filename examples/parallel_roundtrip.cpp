// Plans a large batch of transforms with the serial core factory and with the
// parallel factory wrapped around another one, runs both forward and back,
// checks the parallel results against the serial ones and prints the plans'
// descriptions and times.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace {

constexpr std::int64_t length = 4096;
constexpr std::int64_t transforms = 4096;

double secondsOf(auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Largest difference relative to the largest magnitude of the reference,
/// over the first `compared` scalars of every row of `rowScalars`.
double relativeError(const std::vector<float>& result, const std::vector<float>& reference,
                     std::int64_t rowScalars, std::int64_t compared) {
    double difference = 0;
    double magnitude = 0;
    for (std::int64_t t = 0; t < transforms; ++t)
        for (std::int64_t i = 0; i < compared; ++i) {
            const auto at = static_cast<std::size_t>(t * rowScalars + i);
            difference = std::max(difference, std::abs(double(result[at]) - double(reference[at])));
            magnitude = std::max(magnitude, std::abs(double(reference[at])));
        }
    return magnitude == 0 ? difference : difference / magnitude;
}

/// Runs one in-place batch through both plans; true when they agree. `rowScalars` is the span of
/// one transform; `points` the values of a row that carry data.
bool roundTrip(const char* kind, vek::fft::InplacePlan<float>& serialPlan,
               vek::fft::InplacePlan<float>& parallelPlan, std::int64_t rowScalars,
               std::int64_t points) {
    std::vector<float> original(static_cast<std::size_t>(rowScalars * transforms), 0.0f);
    std::mt19937 random(42);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::int64_t t = 0; t < transforms; ++t)
        for (std::int64_t i = 0; i < points; ++i)
            original[static_cast<std::size_t>(t * rowScalars + i)] = value(random);

    std::vector<float> serialData = original;
    std::vector<float> parallelData = original;
    std::vector<float> serialWork(serialPlan.workspaceSize());
    std::vector<float> parallelWork(parallelPlan.workspaceSize());

    // A first run of each warms the caches and the thread team.
    serialPlan.executeForward(serialData.data(), serialWork.data());
    parallelPlan.executeForward(parallelData.data(), parallelWork.data());
    serialData = original;
    parallelData = original;

    const double serialForward =
        secondsOf([&] { serialPlan.executeForward(serialData.data(), serialWork.data()); });
    const double parallelForward =
        secondsOf([&] { parallelPlan.executeForward(parallelData.data(), parallelWork.data()); });
    const double forwardError = relativeError(parallelData, serialData, rowScalars, rowScalars);

    const double serialBackward =
        secondsOf([&] { serialPlan.executeBackward(serialData.data(), serialWork.data()); });
    const double parallelBackward =
        secondsOf([&] { parallelPlan.executeBackward(parallelData.data(), parallelWork.data()); });
    const double backwardError = relativeError(parallelData, serialData, rowScalars, points);

    // Forward then backward scales by the length; undo it for the round trip.
    const float scale = 1.0f / static_cast<float>(length);
    std::vector<float> restored(parallelData.size(), 0.0f);
    for (std::int64_t t = 0; t < transforms; ++t)
        for (std::int64_t i = 0; i < points; ++i) {
            const auto at = static_cast<std::size_t>(t * rowScalars + i);
            restored[at] = parallelData[at] * scale;
        }
    const double roundTripError = relativeError(restored, original, rowScalars, points);

    std::printf("%s: %lld transforms of %lld points\n", kind, static_cast<long long>(transforms),
                static_cast<long long>(length));
    std::printf("  serial plan   %s\n", serialPlan.describe().c_str());
    std::printf("  parallel plan %s\n", parallelPlan.describe().c_str());
    std::printf("  forward   serial %8.4f s  parallel %8.4f s  (x%.1f)  difference %.2e\n",
                serialForward, parallelForward, serialForward / parallelForward, forwardError);
    std::printf("  backward  serial %8.4f s  parallel %8.4f s  (x%.1f)  difference %.2e\n",
                serialBackward, parallelBackward, serialBackward / parallelBackward, backwardError);
    std::printf("  round trip error %.2e\n", roundTripError);
    const double tolerance = 1e-4;
    const bool passed =
        forwardError < tolerance && backwardError < tolerance && roundTripError < tolerance;
    std::printf("  %s\n", passed ? "ok" : "MISMATCH");
    return passed;
}

} // namespace

int main() {
    using vek::fft::ComplexFactory;
    using vek::fft::RealFactory;

    // Thread count 0: every core the process may run on; caches detected.
    const vek::Configuration config;
    const vek::fft::Dim line{length, 0, 0};
    const vek::fft::Batch batch{transforms, 0, 0};
    bool passed = true;

    {
        std::unique_ptr<ComplexFactory<float>> serial = vek::fft::makeSerialComplexFactory<float>();
        auto parallel = vek::fft::omp::makeFactory<ComplexFactory<float>>(
            vek::fft::makeSerialComplexFactory<float>(), config);
        std::printf("factory %s, %d threads\n", parallel->name().c_str(), parallel->threadCount());
        auto serialPlan = serial->createInplace(1, &line, batch, 0, nullptr, nullptr);
        auto parallelPlan = parallel->createInplace(1, &line, batch, 0, nullptr, nullptr);
        if (!serialPlan || !parallelPlan) {
            std::printf("complex: no plan\n");
            return 1;
        }
        passed &= roundTrip("complex", *serialPlan, *parallelPlan, 2 * length, 2 * length);
    }
    {
        std::unique_ptr<RealFactory<float>> serial = vek::fft::makeSerialRealFactory<float>();
        auto parallel = vek::fft::omp::makeFactory<RealFactory<float>>(
            vek::fft::makeSerialRealFactory<float>(), config);
        auto serialPlan = serial->createInplace(1, &line, batch, 0, nullptr, nullptr);
        auto parallelPlan = parallel->createInplace(1, &line, batch, 0, nullptr, nullptr);
        if (!serialPlan || !parallelPlan) {
            std::printf("real: no plan\n");
            return 1;
        }
        // In place, each real row has room for its n/2 + 1 complex values.
        passed &= roundTrip("real", *serialPlan, *parallelPlan, (length | 1) + 1, length);
    }
    return passed ? 0 : 1;
}
