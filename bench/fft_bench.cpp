// Benchmark of the parallel plans against the core library's serial plans and
// FFTW's threaded plans of the same problems, in one run. See README.md.

#include <fftw3.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fft_bench_fftw.hpp"
#include "fft_bench_load.hpp"
#include "fft_bench_measure.hpp"
#include "fft_bench_output.hpp"
#include "fft_bench_problem.hpp"
#include "fft_bench_run.hpp"
#include "vek/detect.hpp"

namespace {

using namespace vek::bench;

struct Options {
    int threads = 0;            ///< 0: all cores
    int repetitions = 0;        ///< 0: the mode's default
    int load = 0;               ///< busy threads of the benchmark's own beside the timed runs
    int sampleMilliseconds = 0; ///< 0: the default length of a timed sample
    bool quick = false;
    bool smoke = false;
    bool sweep = false;
    bool wisdom = true;
    bool list = false;
    bool passes = true;
    std::string filter;
    std::string csvFile;
    std::string outputDirectory; ///< wisdom and plot; default: the program's directory
    std::int32_t l1Cache = 0;
    std::int32_t l2Cache = 0;
    std::int32_t l3Cache = 0;
};

const char* const usage =
    "usage: fft_bench [options]\n"
    "  --threads N      threads of the parallel and the FFTW plans (default: all cores)\n"
    "  --quick          the short problem list (under two minutes)\n"
    "  --smoke          tiny problems, checks only that the results agree\n"
    "  --reps N         timed samples of each contender (default 5; quick 3; smoke 1)\n"
    "  --filter TEXT    only problems whose name contains TEXT (or one of the\n"
    "                   comma-separated parts of TEXT)\n"
    "  --csv FILE       also write the results as comma-separated values, each row\n"
    "                   as it is measured\n"
    "  --sweep          run each problem at 1, 2, 4, ... all threads and plot the speedup\n"
    "  --out DIR        where FFTW wisdom and the sweep's plot and data go (default:\n"
    "                   the program's directory)\n"
    "  --no-wisdom      neither load nor save FFTW wisdom\n"
    "  --no-passes      leave out the rows and columns passes timed after each 2-D row\n"
    "  --l1 KiB, --l2 KiB, --l3 KiB\n"
    "                   cache sizes handed to the parallel factory (default: detected)\n"
    "  --load N         run N busy threads of the benchmark's own (not OpenMP threads)\n"
    "                   beside the timed runs, started before the table and stopped\n"
    "                   after it; the footer shows the processors' user, system, idle\n"
    "                   and steal time over the table either way\n"
    "  --sample-ms N    time short transforms in loops of at least N ms per sample\n"
    "                   (default 2); beside other work, longer samples average the\n"
    "                   scheduler's stalls into the mean instead of drawing lots\n"
    "  --list           print the problems of the chosen mode and stop\n"
    "Progress and elapsed time go to standard error, the table to standard output.\n";

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "fft_bench: " << arg << " needs a value\n";
                return nullptr;
            }
            return argv[++i];
        };
        const auto number = [&](auto& field) {
            const char* text = value();
            if (!text)
                return false;
            char* end = nullptr;
            const long parsed = std::strtol(text, &end, 10);
            if (*end != '\0' || parsed < 0 || parsed > std::numeric_limits<std::int32_t>::max()) {
                std::cerr << "fft_bench: " << arg << " takes a number, not \"" << text << "\"\n";
                return false;
            }
            field = static_cast<std::remove_reference_t<decltype(field)>>(parsed);
            return true;
        };
        const auto text = [&](std::string& field) {
            const char* given = value();
            if (given)
                field = given;
            return given != nullptr;
        };
        const auto path = [&](std::string& field) {
            if (!text(field))
                return false;
            if (field.empty())
                std::cerr << "fft_bench: " << arg << " needs a path, not an empty one\n";
            return !field.empty();
        };
        bool ok = true;
        if (arg == "--threads")
            ok = number(options.threads);
        else if (arg == "--reps")
            ok = number(options.repetitions);
        else if (arg == "--load")
            ok = number(options.load);
        else if (arg == "--sample-ms")
            ok = number(options.sampleMilliseconds) && options.sampleMilliseconds > 0;
        else if (arg == "--quick")
            options.quick = true;
        else if (arg == "--smoke")
            options.smoke = true;
        else if (arg == "--sweep")
            options.sweep = true;
        else if (arg == "--no-wisdom")
            options.wisdom = false;
        else if (arg == "--no-passes")
            options.passes = false;
        else if (arg == "--list")
            options.list = true;
        else if (arg == "--filter")
            ok = text(options.filter);
        else if (arg == "--csv")
            ok = path(options.csvFile);
        else if (arg == "--out")
            ok = path(options.outputDirectory);
        else if (arg == "--l1")
            ok = number(options.l1Cache);
        else if (arg == "--l2")
            ok = number(options.l2Cache);
        else if (arg == "--l3")
            ok = number(options.l3Cache);
        else if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            std::exit(0);
        } else {
            std::cerr << "fft_bench: unknown option " << arg << "\n" << usage;
            return false;
        }
        if (!ok)
            return false;
    }
    return true;
}

/// Whether `name` contains one of the comma-separated parts of `filter`.
bool matchesFilter(const std::string& name, const std::string& filter) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(filter.find(',', begin), filter.size());
        if (name.find(filter.substr(begin, end - begin)) != std::string::npos)
            return true;
        if (end == filter.size())
            return false;
        begin = end + 1;
    }
}

std::string programDirectory() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return ".";
    std::string text(path.data(), static_cast<std::size_t>(length));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string processorModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown processor";
}

/// The system's load averages over 1, 5 and 15 minutes: other work on the
/// machine shows in the timings.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    if (!(file >> one >> five >> fifteen))
        return "unknown";
    std::ostringstream text;
    text << one << ' ' << five << ' ' << fifteen;
    return text.str();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "unset";
}

/// Results must agree with FFTW's to within what the type's rounding allows
/// for these sizes; a wrong element or a missed transform is far above.
double tolerance(Precision precision) {
    switch (precision) {
    case Precision::f16:
        return 1e-2;
    case Precision::f32:
        return 1e-4;
    case Precision::f64:
        return 1e-10;
    }
    return 0;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string milliseconds(double seconds) {
    return formatted("%.4g", seconds * 1e3);
}

bool handedToSerial(const RunResult& result) {
    return result.parallelDescription.rfind("Omp", 0) != 0;
}

Row measure(const Problem& problem, const RunSettings& settings, double copyBandwidth,
            std::int64_t l2KiB, const StepNote& note) {
    Row row{problem, settings.threads, runProblem(problem, settings, note), 0, 0, false, {}};
    const RunResult& r = row.result;
    if (r.failure.empty()) {
        const std::int64_t l2Scalars = l2KiB * 512 / scalarBytes(problem.precision);
        const double bytes = memoryPasses(problem, l2Scalars) * bytesPerPass(problem);
        row.bandwidthFraction = bytes / r.parallelSeconds / copyBandwidth;
        row.gflops = flopCount(problem) / r.parallelSeconds * 1e-9;
        const double limit = tolerance(problem.precision);
        row.agrees = r.parallelError <= limit && r.serialError <= limit;
    }
    return row;
}

const char* const tableHeader =
    "| problem | parallel plan | parallel ms | serial ms | FFTW ms | speedup | FFTW/parallel | "
    "GFLOP/s | bandwidth | rel. error |\n"
    "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";

std::string tableLine(const Row& row) {
    const RunResult& r = row.result;
    std::ostringstream line;
    line << "| " << rowName(row) << " | ";
    if (!r.failure.empty()) {
        line << r.parallelDescription << " | " << r.failure << " | | | | | | | |";
        return line.str();
    }
    line << r.parallelDescription;
    if (handedToSerial(r))
        line << " (serial factory)";
    line << " | " << milliseconds(r.parallelSeconds) << " | " << milliseconds(r.serialSeconds)
         << " | " << milliseconds(r.fftwSeconds) << " | "
         << formatted("%.2f", r.serialSeconds / r.parallelSeconds) << " | "
         << formatted("%.2f", r.fftwSeconds / r.parallelSeconds) << " | "
         << formatted("%.3g", row.gflops) << " | " << formatted("%.2f", row.bandwidthFraction)
         << " | " << formatted("%.1e", std::max(r.parallelError, r.serialError))
         << (row.agrees ? "" : " MISMATCH") << " |";
    return line.str();
}

/// Why a file that the run would write into the output directory cannot be
/// written, naming the path; empty when all can be.
std::string unwritableOutput(const Options& options, const std::string& directory,
                             const std::vector<std::string>& wisdomFiles,
                             const SweepFiles& sweepFiles) {
    if (!options.wisdom && !options.sweep)
        return {};
    if (const std::string problem = directoryProblem(directory); !problem.empty())
        return "cannot write to the output directory " + directory + " (" +
               (options.sweep ? "the sweep's plot; see --out"
                              : "FFTW wisdom; see --out, --no-wisdom") +
               "): " + problem;
    if (options.wisdom)
        for (const std::string& file : wisdomFiles)
            if (const std::string problem = fileProblem(file); !problem.empty())
                return "cannot write FFTW wisdom to " + file + ": " + problem;
    if (options.sweep)
        if (const std::string problem = sweepProblem(sweepFiles); !problem.empty())
            return "--sweep " + problem;
    return {};
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    const unsigned mode = options.smoke ? modeSmoke : options.quick ? modeQuick : modeFull;
    std::vector<Problem> problems;
    for (const Problem& problem : problemTable())
        if ((problem.modes & mode) && matchesFilter(problemName(problem), options.filter))
            problems.push_back(problem);
    if (options.list) {
        for (const Problem& problem : problems)
            std::cout << problemName(problem) << '\n';
        return 0;
    }
    if (problems.empty()) {
        std::cerr << "fft_bench: no problem matches \"" << options.filter << "\"\n";
        return 2;
    }

    // Two-level thread teams need nested regions; leave the user's choice be.
    const bool levelsGiven = std::getenv("OMP_MAX_ACTIVE_LEVELS") != nullptr;
    if (!levelsGiven)
        omp_set_max_active_levels(2);
    FftwApi<double>::initThreads();
    FftwApi<float>::initThreads();

    const int cores = vek::detectCores();
    RunSettings settings;
    settings.threads = options.threads > 0 ? options.threads : cores;
    settings.fftwFlags = FFTW_MEASURE;
    if (options.smoke) {
        // Small caches so that tiny problems reach the parallel classes.
        settings.threads = options.threads > 0 ? options.threads : std::min(cores, 4);
        settings.l1Cache = 1;
        settings.l2Cache = 8;
        settings.l3Cache = 64;
        settings.repetitions = 1;
        settings.warmups = 1;
        settings.settleOpenMp = false;
        settings.minSampleSeconds = 0.0002;
        options.wisdom = false;
    } else if (options.quick) {
        settings.repetitions = 3;
        settings.warmups = 1;
    }
    if (options.repetitions > 0)
        settings.repetitions = options.repetitions;
    if (options.sampleMilliseconds > 0)
        settings.minSampleSeconds = 1e-3 * options.sampleMilliseconds;
    if (options.l1Cache)
        settings.l1Cache = options.l1Cache;
    if (options.l2Cache)
        settings.l2Cache = options.l2Cache;
    if (options.l3Cache)
        settings.l3Cache = options.l3Cache;
    const std::int64_t l2KiB =
        settings.l2Cache > 0 ? settings.l2Cache : vek::detectDataCache(2).size;

    std::vector<int> threadCounts = {settings.threads};
    if (options.sweep) {
        threadCounts.clear();
        for (int t = 1; t < settings.threads; t *= 2)
            threadCounts.push_back(t);
        threadCounts.push_back(settings.threads);
    }

    // Every file the run writes is checked before it starts, the CSV file
    // opened: a path that cannot be written is found now, not after the run.
    const std::string directory =
        options.outputDirectory.empty() ? programDirectory() : options.outputDirectory;
    const std::string wisdomDouble = directory + "/fftw_wisdom_f64.txt";
    const std::string wisdomSingle = directory + "/fftw_wisdom_f32.txt";
    const SweepFiles sweepFiles(directory, problems.size());
    const std::string unwritable =
        unwritableOutput(options, directory, {wisdomDouble, wisdomSingle}, sweepFiles);
    if (!unwritable.empty()) {
        std::cerr << "fft_bench: " << unwritable << "\n";
        return 2;
    }
    CsvFile csv;
    if (!options.csvFile.empty()) {
        const std::string problem = csv.open(options.csvFile);
        if (!problem.empty()) {
            std::cerr << "fft_bench: cannot write the CSV file " << options.csvFile << ": "
                      << problem << "\n";
            return 2;
        }
    }
    std::string wisdomState = "not used";
    if (options.wisdom) {
        const bool loadedDouble = FftwApi<double>::importWisdom(wisdomDouble);
        const bool loadedSingle = FftwApi<float>::importWisdom(wisdomSingle);
        const bool loaded = loadedDouble || loadedSingle;
        wisdomState = (loaded ? "loaded from and saved to " : "saved to ") + directory;
    }

    std::cout << "fft_bench: "
              << (options.smoke   ? "smoke"
                  : options.quick ? "quick"
                                  : "full")
              << " run, " << settings.threads << " threads (parallel plan and FFTW), "
              << settings.repetitions << " timed samples per contender, each at least "
              << formatted("%g", 1e3 * settings.minSampleSeconds) << " ms\n";
    std::cout << "machine: " << processorModel() << ", " << cores << " cores, "
              << vek::detectPackages() << " package(s), L1d " << vek::detectDataCache(1).size
              << " KiB, L2 " << vek::detectDataCache(2).size << " KiB, L3 "
              << vek::detectDataCache(3).size << " KiB; load average " << loadAverage() << "\n";
    if (settings.l1Cache || settings.l2Cache || settings.l3Cache)
        std::cout << "caches given to the parallel factory: L1 " << settings.l1Cache << ", L2 "
                  << settings.l2Cache << ", L3 " << settings.l3Cache << " KiB (0: detected)\n";
    std::cout << "OpenMP: OMP_PROC_BIND=" << environment("OMP_PROC_BIND")
              << ", OMP_PLACES=" << environment("OMP_PLACES") << ", max active levels "
              << omp_get_max_active_levels() << (levelsGiven ? " (OMP_MAX_ACTIVE_LEVELS)" : "")
              << ", block time " << kmp_get_blocktime() << " ms\n";
    {
        // What the machine does before the run: other guests of the host
        // (steal) and other processes slow the timings.
        const CpuTimes before = readCpuTimes();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::cout << "processors over 0.5 s before the run: " << cpuShares(before, readCpuTimes())
                  << "\n";
    }
    if (options.load > 0)
        std::cout << "load: " << options.load
                  << " busy threads of the benchmark's own beside the table\n";
    std::cout << "FFTW " << fftw_version << ": threaded plans, FFTW_MEASURE, no time limit; wisdom "
              << wisdomState << "\n";

    const std::size_t copyBytes = options.smoke ? (std::size_t{8} << 20) : (std::size_t{512} << 20);
    const double bandwidth = measureCopyBandwidth(settings.threads, copyBytes);
    std::cout << "copy bandwidth: " << formatted("%.1f", bandwidth * 1e-9)
              << " GB/s (bytes read + written, " << settings.threads << " threads)\n\n";

    std::vector<Row> rows;
    bool allAgree = true;
    bool csvComplete = true; // the CSV file took every row
    bool wisdomSaved = true;
    // A single 2-D transform is followed by its two passes, each timed as a
    // problem of its own, to show which of them loses.
    const bool withPasses = options.passes && !options.sweep && !options.smoke;
    std::size_t rowCount = problems.size();
    if (withPasses)
        for (const Problem& problem : problems)
            rowCount += passesOf(problem).size();
    Progress progress(threadCounts.size() * rowCount);
    const StepNote note = [&](Step step) { progress.step(step); };
    auto load = options.load > 0 ? std::make_unique<BusyThreads>(options.load) : nullptr;
    const CpuTimes tableStart = readCpuTimes();
    std::cout << tableHeader << std::flush;
    for (const int threads : threadCounts) {
        if (options.sweep)
            std::cout << "| **" << threads << " threads** | | | | | | | | | |\n";
        RunSettings run = settings;
        run.threads = threads;
        for (const Problem& problem : problems) {
            auto measureRow = [&](const Problem& p, const char* pass) {
                progress.startRow(p, threads, options.sweep);
                rows.push_back(measure(p, run, bandwidth, l2KiB, note));
                rows.back().pass = pass;
                progress.endRow();
                const Row& row = rows.back();
                allAgree = allAgree && row.result.failure.empty() && row.agrees;
                // The CSV file has each row before the table shows it.
                if (csv.isOpen())
                    csvComplete = csv.write(row) && csvComplete;
                std::cout << tableLine(row) << '\n' << std::flush;
            };
            measureRow(problem, "");
            if (withPasses) {
                const std::vector<Problem> passes = passesOf(problem);
                for (std::size_t k = 0; k < passes.size(); ++k)
                    measureRow(passes[k], k == 0 ? "rows" : "columns");
            }
            if (options.wisdom &&
                !(FftwApi<double>::exportWisdom(wisdomDouble) &&
                  FftwApi<float>::exportWisdom(wisdomSingle)) &&
                wisdomSaved) {
                std::cerr << "fft_bench: saving FFTW wisdom to " << directory << " failed\n";
                wisdomSaved = false;
            }
        }
    }
    progress.finish();
    const CpuTimes tableEnd = readCpuTimes();
    load.reset();
    std::cout << "\nload average at the end: " << loadAverage() << "\n";
    std::cout << "processors over the table" << (options.load > 0 ? " (with the load)" : "") << ": "
              << cpuShares(tableStart, tableEnd) << "\n";
    std::cout << "\nspeedup: serial time / parallel time; FFTW/parallel: FFTW's threaded time / "
                 "parallel time (above 1: the parallel plan is faster); bandwidth: bytes moved "
                 "per pass over memory times passes, per second, over the copy bandwidth\n";
    const bool plotted = !options.sweep || plotSweep(sweepFiles, problems, threadCounts, rows);
    if (options.sweep && plotted) {
        std::cout << "\nsweep plot: ";
        for (std::size_t i = 0; i < sweepFiles.pages.size(); ++i)
            std::cout << (i ? ", " : "") << sweepFiles.pages[i];
        std::cout << " (data " << sweepFiles.data << ", gnuplot script " << sweepFiles.script
                  << ")\n";
    }
    if (!allAgree) {
        std::cout << "\nsome results disagree with FFTW's, or a plan is missing\n";
        return 1;
    }
    return csvComplete && wisdomSaved && plotted ? 0 : 1;
}
