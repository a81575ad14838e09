#pragma once

// One benchmark problem run by the three contenders: the parallel plan, the
// core library's serial plan of the whole request, and FFTW's threaded plan.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fft_bench_problem.hpp"

namespace vek::bench {

struct RunSettings {
    int threads = 1;                 ///< of the parallel plan and of FFTW's plan
    int repetitions = 5;             ///< timed samples of each contender
    int warmups = 2;                 ///< untimed runs of each contender first
    double minSampleSeconds = 0.002; ///< short transforms are timed in loops this long
    std::int32_t l1Cache = 0;        ///< KiB handed to the parallel factory; 0 detects
    std::int32_t l2Cache = 0;
    std::int32_t l3Cache = 0;
    unsigned fftwFlags = 0;   ///< planner rigour of FFTW's plan
    bool timeSerial = true;   ///< time the serial plan (its result is always checked)
    bool settleOpenMp = true; ///< let OpenMP workers stop spinning before FFTW runs
};

/// The timed samples of one contender, each the mean time of one transform
/// over `callsPerSample` calls in a row.
struct Timing {
    double median = 0; ///< seconds
    double minimum = 0;
    double maximum = 0;
    int samples = 0;
    int callsPerSample = 0;
};

struct RunResult {
    std::string parallelDescription; ///< describe() of the parallel plan
    std::string failure;             ///< why no result was measured; empty when all went well
    /// The distinct ways the serial plans under it run strided lines
    /// ("blocked 64", "reading 64", "direct", "copying"), in the order they were made.
    std::vector<std::string> lineWays;
    Timing parallel;
    Timing serial;
    Timing fftw;
    double parallelError = 0; ///< relative l2 distance from FFTW's result
    double serialError = 0;
    double parallelPlanSeconds = 0; ///< creating the parallel plan
    double fftwPlanSeconds = 0;
};

/// The steps of a run that may take long, in order; the serial and the
/// parallel plans plan with measurement.
enum class Step { fftwPlanning, parallelPlanning, serialPlanning, timing };

/// Called as each step starts, between measurements.
using StepNote = std::function<void(Step)>;

/// The threads a parallel factory configured with `settings` really uses
/// (it caps large counts); 1 when it hands every request to the serial
/// factory.
int factoryThreadCount(const RunSettings& settings);

RunResult runProblem(const Problem& problem, const RunSettings& settings,
                     const StepNote& note = {});

} // namespace vek::bench
