// Plans a large batch of transforms and a large 3-D transform with the serial
// core factory and with the parallel factory wrapped around another one, runs
// both forward and back, checks the parallel results against the serial ones
// and prints the plans' descriptions and times.

#include <omp.h>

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

/// How an in-place request's data lies: `rows` rows of `rowScalars`, the
/// first `points` of each carrying data; `size` points per transform.
struct Rows {
    std::int64_t rows;
    std::int64_t rowScalars;
    std::int64_t points;
    std::int64_t size;
};

double secondsOf(auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Largest difference relative to the largest magnitude of the reference,
/// over the first `compared` scalars of every row.
double relativeError(const std::vector<float>& result, const std::vector<float>& reference,
                     const Rows& shape, std::int64_t compared) {
    double difference = 0;
    double magnitude = 0;
    for (std::int64_t t = 0; t < shape.rows; ++t)
        for (std::int64_t i = 0; i < compared; ++i) {
            const auto at = static_cast<std::size_t>(t * shape.rowScalars + i);
            difference = std::max(difference, std::abs(double(result[at]) - double(reference[at])));
            magnitude = std::max(magnitude, std::abs(double(reference[at])));
        }
    return magnitude == 0 ? difference : difference / magnitude;
}

/// Runs one in-place request through both plans; true when they agree.
bool roundTrip(const char* kind, vek::fft::InplacePlan<float>& serialPlan,
               vek::fft::InplacePlan<float>& parallelPlan, const Rows& shape) {
    std::vector<float> original(static_cast<std::size_t>(shape.rowScalars * shape.rows), 0.0f);
    std::mt19937 random(42);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::int64_t t = 0; t < shape.rows; ++t)
        for (std::int64_t i = 0; i < shape.points; ++i)
            original[static_cast<std::size_t>(t * shape.rowScalars + i)] = value(random);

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
    const double forwardError = relativeError(parallelData, serialData, shape, shape.rowScalars);

    const double serialBackward =
        secondsOf([&] { serialPlan.executeBackward(serialData.data(), serialWork.data()); });
    const double parallelBackward =
        secondsOf([&] { parallelPlan.executeBackward(parallelData.data(), parallelWork.data()); });
    const double backwardError = relativeError(parallelData, serialData, shape, shape.points);

    // Forward then backward scales by the points of a transform; undo it for
    // the round trip.
    const float scale = 1.0f / static_cast<float>(shape.size);
    std::vector<float> restored(parallelData.size(), 0.0f);
    for (std::int64_t t = 0; t < shape.rows; ++t)
        for (std::int64_t i = 0; i < shape.points; ++i) {
            const auto at = static_cast<std::size_t>(t * shape.rowScalars + i);
            restored[at] = parallelData[at] * scale;
        }
    const double roundTripError = relativeError(restored, original, shape, shape.points);

    std::printf("%s\n", kind);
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

    // Plans read the nesting limit when they are created: with one active
    // level (this runtime's default) every plan runs one team, and the large
    // 3-D plan below cannot split its threads into teams.
    omp_set_max_active_levels(std::max(omp_get_max_active_levels(), 2));

    // Thread count unset: every processor the process may run on (the
    // configuration decides, not OMP_NUM_THREADS); caches detected.
    const vek::Configuration config;
    const vek::fft::Dim line{length, 0, 0};
    const vek::fft::Batch batch{transforms, 0, 0};
    bool passed = true;

    {
        std::unique_ptr<ComplexFactory<float>> serial = vek::fft::makeSerialComplexFactory<float>();
        auto parallel = vek::fft::omp::makeFactory<ComplexFactory<float>>(
            vek::fft::makeSerialComplexFactory<float>(), config);
        std::printf("factory %s, %d threads, max active levels %d\n", parallel->name().c_str(),
                    parallel->threadCount(), omp_get_max_active_levels());
        auto serialPlan = serial->createInplace(1, &line, batch, 0, nullptr, nullptr);
        auto parallelPlan = parallel->createInplace(1, &line, batch, 0, nullptr, nullptr);
        if (!serialPlan || !parallelPlan) {
            std::printf("complex: no plan\n");
            return 1;
        }
        passed &= roundTrip("complex: 4096 transforms of 4096 points", *serialPlan, *parallelPlan,
                            {transforms, 2 * length, 2 * length, length});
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
        passed &= roundTrip("real: 4096 transforms of 4096 points", *serialPlan, *parallelPlan,
                            {transforms, (length | 1) + 1, length, length});
    }
    {
        // Planes larger than half the level 2 cache: the large 3-D plan, whose
        // description ends in its teams and their threads.
        std::unique_ptr<ComplexFactory<float>> serial = vek::fft::makeSerialComplexFactory<float>();
        auto parallel = vek::fft::omp::makeFactory<ComplexFactory<float>>(
            vek::fft::makeSerialComplexFactory<float>(), config);
        const vek::fft::Dim dims[] = {{64, 0, 0}, {512, 0, 0}, {512, 0, 0}};
        const vek::fft::Batch one{1, 0, 0};
        auto serialPlan = serial->createInplace(3, dims, one, 0, nullptr, nullptr);
        auto parallelPlan = parallel->createInplace(3, dims, one, 0, nullptr, nullptr);
        if (!serialPlan || !parallelPlan) {
            std::printf("3-D: no plan\n");
            return 1;
        }
        passed &= roundTrip("complex 3-D: 64 x 512 x 512 points", *serialPlan, *parallelPlan,
                            {64 * 512, 2 * 512, 2 * 512, 64 * 512 * 512});
    }
    return passed ? 0 : 1;
}
