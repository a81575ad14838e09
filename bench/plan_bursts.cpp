// Times one parallel plan the way a program that calls it often sees it:
// bursts of back-to-back calls, each burst after a pause (in which the team
// threads may go to sleep), and prints the mean time per call of each burst
// and over all of them. With other work on the machine the mean over bursts
// is steadier than the benchmark's median of short samples, so two builds
// can be compared by alternating processes of this program.
//
//     plan_bursts [--threads N] [--bursts N] [--pause-ms N] [--burst-ms N]
//                 [--batch N] n0 [n1 ...]
//
// The plan is a complex single-precision out-of-place forward transform of
// the given lengths, outermost first, packed, `--batch` of them.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Options {
    int threads = 8;
    int bursts = 20;
    int pauseMilliseconds = 0;
    int burstMilliseconds = 50;
    std::int64_t batch = 1;
    std::vector<std::int64_t> lengths;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--threads" && hasValue)
            options.threads = std::atoi(argv[++i]);
        else if (arg == "--bursts" && hasValue)
            options.bursts = std::atoi(argv[++i]);
        else if (arg == "--pause-ms" && hasValue)
            options.pauseMilliseconds = std::atoi(argv[++i]);
        else if (arg == "--burst-ms" && hasValue)
            options.burstMilliseconds = std::atoi(argv[++i]);
        else if (arg == "--batch" && hasValue)
            options.batch = std::atoll(argv[++i]);
        else if (!arg.empty() && arg[0] != '-')
            options.lengths.push_back(std::atoll(arg.c_str()));
        else
            return false;
    }
    const bool lengthsValid = std::all_of(options.lengths.begin(), options.lengths.end(),
                                          [](std::int64_t n) { return n > 0; });
    return !options.lengths.empty() && lengthsValid && options.threads > 0 && options.bursts > 0 &&
           options.pauseMilliseconds >= 0 && options.burstMilliseconds > 0 && options.batch > 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: plan_bursts [--threads N] [--bursts N] [--pause-ms N] "
                             "[--burst-ms N] [--batch N] n0 [n1 ...]\n");
        return 2;
    }
    // Two levels, as the benchmark has them, so that plans may run their teams.
    omp_set_max_active_levels(std::max(omp_get_max_active_levels(), 2));
    vek::Configuration config;
    config.set(vek::Parameter::threads, options.threads);
    auto factory = vek::fft::omp::makeFactory<vek::fft::ComplexFactory<float>>(
        vek::fft::makeSerialComplexFactory<float>(), config);
    std::vector<vek::fft::Dim> dims;
    std::int64_t points = 1;
    for (const std::int64_t n : options.lengths) {
        dims.push_back({n, 0, 0});
        points *= n;
    }
    auto plan =
        factory->createOutOfPlace(static_cast<std::int64_t>(dims.size()), dims.data(),
                                  vek::fft::Batch{options.batch, 0, 0}, 0, nullptr, nullptr);
    if (!plan) {
        std::fprintf(stderr, "plan_bursts: no plan for this request\n");
        return 1;
    }
    const auto scalars = static_cast<std::size_t>(2 * points * options.batch);
    std::vector<float> in(scalars), out(scalars), work(plan->workspaceSize());
    for (std::size_t i = 0; i < scalars; ++i)
        in[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f - 0.5f;

    std::vector<double> means;
    for (int b = 0; b < options.bursts; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMilliseconds));
        plan->executeForward(in.data(), out.data(), work.data()); // wakes the team
        const auto start = Clock::now();
        int calls = 0;
        do {
            plan->executeForward(in.data(), out.data(), work.data());
            ++calls;
        } while (microsecondsSince(start) < 1000.0 * options.burstMilliseconds);
        means.push_back(microsecondsSince(start) / calls);
    }
    double sum = 0;
    for (const double m : means)
        sum += m;
    std::vector<double> sorted = means;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: mean %.1f us per call over %d bursts (median burst %.1f, slowest %.1f)\n",
                plan->describe().c_str(), sum / static_cast<double>(means.size()), options.bursts,
                sorted[sorted.size() / 2], sorted.back());
    return 0;
}
