// Benchmark of the parallel plans against the core library's serial plans and
// FFTW's threaded plans of the same problems, in one run. See README.md.

#include <fftw3.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fft_bench_context.hpp"
#include "fft_bench_fftw.hpp"
#include "fft_bench_load.hpp"
#include "fft_bench_measure.hpp"
#include "fft_bench_output.hpp"
#include "fft_bench_problem.hpp"
#include "fft_bench_run.hpp"
#include "vek/detect.hpp"

namespace {

using namespace vek::bench;

// Zero in a numeric field means the option was not given: main first fills RunSettings from the
// chosen mode and then overlays only the fields that are above zero. The flags passes and wisdom
// start true because their options switch them off.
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
    std::vector<Problem> problems; ///< of the user's own, in place of the list
    std::string csvFile;
    std::string outputDirectory; ///< wisdom and plot; default: the program's directory
    std::int32_t l1Cache = 0;
    std::int32_t l2Cache = 0;
    std::int32_t l3Cache = 0;
};

// Several defaults quoted here live elsewhere, such as the 3 and 1 samples that main sets for
// quick and smoke runs, so a change there has to be repeated in this text.
const char* const usage =
    "usage: fft_bench [options]\n"
    "  --threads N      threads of the parallel and the FFTW plans (default: all cores;\n"
    "                   the header shows the count the parallel factory takes)\n"
    "  --quick          the short problem list (about one minute with saved FFTW\n"
    "                   wisdom, three the first time)\n"
    "  --smoke          tiny problems, checks only that the results agree\n"
    "  --problem NAME   run the problem NAME, named as the table names problems, in\n"
    "                   place of the list (repeatable): \"cc2d f32 in 3000x3000\",\n"
    "                   \"rc3d f64 out 100x200x300 bwd\", \"rc1d f64 out 1000 b4000 bwd\"\n"
    "  --reps N         timed samples of each contender (default 5; quick 3; smoke 1)\n"
    "  --filter TEXT    only problems whose name contains TEXT (or one of the\n"
    "                   comma-separated parts of TEXT)\n"
    "  --csv FILE       also write the results as comma-separated values, each row\n"
    "                   as it is measured, after the run's context in # lines\n"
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

// Returns false once the reason has been written to standard error, and main turns that into exit
// status 2. --help ends the process from inside the loop instead. A repeated option overwrites its
// earlier value, except --problem, which appends.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            // Taking a value advances the loop's own i, so the next round starts after it. The
            // next argument is taken whatever it looks like: in "--csv --quick" the file is named
            // --quick and the quick mode stays off.
            if (i + 1 >= argc) {
                std::cerr << "fft_bench: " << arg << " needs a value\n";
                return nullptr;
            }
            return argv[++i];
        };
        // A decimal count of at least `minimum`; `what` says what it counts.
        const auto number = [&](auto& field, long minimum, const char* what) {
            const char* text = value();
            if (!text)
                return false;
            char* end = nullptr;
            // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise
            // make a good number look out of range.
            errno = 0;
            const long parsed = std::strtol(text, &end, 10);
            // The end pointer catches text that is not wholly a number: for "8x" it stops at the
            // x, and for "abc" it stays at the start. The upper bound is that of a 32-bit integer
            // because the fields filled here are int or int32_t, so the cast below cannot lose
            // digits.
            if (end == text || *end != '\0' || errno == ERANGE || parsed < minimum ||
                parsed > std::numeric_limits<std::int32_t>::max()) {
                std::cerr << "fft_bench: " << arg << " takes " << what << ", not \"" << text
                          << "\"\n";
                return false;
            }
            // The lambda is generic over int and int32_t fields, and decltype of its parameter is
            // a reference type, which has to be stripped before it can be the target of the cast.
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
            // An empty path is refused because main reads an empty csvFile as no CSV file and an
            // empty outputDirectory as the program's own directory.
            if (!text(field))
                return false;
            if (field.empty())
                std::cerr << "fft_bench: " << arg << " needs a path, not an empty one\n";
            return !field.empty();
        };
        const auto problem = [&]() {
            const char* name = value();
            if (!name)
                return false;
            // The name is parsed at once, so a misspelt problem stops the program here and not
            // after the earlier problems have been timed.
            const ParsedProblem parsed = parseProblem(name);
            if (!parsed.problem) {
                std::cerr << "fft_bench: --problem \"" << name << "\": " << parsed.error
                          << "\nA problem is named " << problemNameForm << ".\n";
                return false;
            }
            options.problems.push_back(*parsed.problem);
            return true;
        };
        constexpr const char* cacheSize = "a size in KiB, 0 or more (0: detected)";
        bool ok = true;
        if (arg == "--threads")
            ok = number(options.threads, 1,
                        "a positive count of threads (leave it out for all the processors)");
        else if (arg == "--reps")
            ok = number(options.repetitions, 1, "a positive count of timed samples");
        else if (arg == "--load")
            ok = number(options.load, 0, "a count of busy threads, 0 or more");
        else if (arg == "--sample-ms")
            ok = number(options.sampleMilliseconds, 1, "a positive count of milliseconds");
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
        else if (arg == "--problem")
            ok = problem();
        else if (arg == "--csv")
            ok = path(options.csvFile);
        else if (arg == "--out")
            ok = path(options.outputDirectory);
        else if (arg == "--l1")
            ok = number(options.l1Cache, 0, cacheSize);
        else if (arg == "--l2")
            ok = number(options.l2Cache, 0, cacheSize);
        else if (arg == "--l3")
            ok = number(options.l3Cache, 0, cacheSize);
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
    // Tested after the loop, so the conflict is found in whichever order the two options were
    // given.
    if (!options.problems.empty() && !options.filter.empty()) {
        std::cerr << "fft_bench: --filter chooses from the list, which --problem replaces; give "
                     "one of them\n";
        return false;
    }
    return true;
}

/// Whether `name` contains one of the comma-separated parts of `filter`.
bool matchesFilter(const std::string& name, const std::string& filter) {
    // For "cc2d,rc1d" the first round tries characters 0 to 3 and moves begin to 5; the second
    // finds no comma, tries the rest and ends the search. An empty part is found in any name,
    // which is how a run without --filter keeps the whole list of its mode.
    std::size_t begin = 0;
    for (;;) {
        // With no comma left, find returns npos, the largest size_t; the minimum turns it into the
        // end of the filter, which also serves as the stop condition below.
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
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // A failure gives -1 and falls back to the current directory.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return ".";
    std::string text(path.data(), static_cast<std::size_t>(length));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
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
    // Reached only by a value outside the enumerators above; a limit of zero then lets nothing but
    // an exact match pass.
    return 0;
}

// The format must consume exactly one double. Text beyond 63 characters is cut by snprintf, never
// written past the buffer.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string milliseconds(double seconds) {
    return formatted("%.4g", seconds * 1e3);
}

// Recognizes a plan of the parallel kind by its description starting with "Omp". Searching
// backwards from position 0 can match only at the start, so this is a prefix test that does not
// scan the rest.
bool handedToSerial(const RunResult& result) {
    return result.parallelDescription.rfind("Omp", 0) != 0;
}

// Times one problem and derives the table's figures from the parallel median. When the run failed,
// the figures stay 0 and agrees stays false, so the caller counts the row as a disagreement.
Row measure(const Problem& problem, const RunSettings& settings, double copyBandwidth,
            std::int64_t l2KiB, const StepNote& note) {
    Row row{problem, settings.threads, runProblem(problem, settings, note), 0, 0, false, {}};
    const RunResult& r = row.result;
    if (r.failure.empty()) {
        // Half the L2 cache, counted in scalars: KiB times 1024 bytes, halved, is KiB times 512.
        // With 1024 KiB and scalars of 4 bytes this gives 131072 scalars, or 512 KiB.
        const std::int64_t l2Scalars = l2KiB * 512 / scalarBytes(problem.precision);
        // The estimated memory traffic of one transform. For example, 2 passes of 64 MB in a
        // median of 10 ms are 12.8 GB/s, which against a copy bandwidth of 25.6 GB/s gives a
        // fraction of 0.5.
        const double bytes = memoryPasses(problem, l2Scalars) * bytesPerPass(problem);
        row.bandwidthFraction = bytes / r.parallel.median / copyBandwidth;
        row.gflops = flopCount(problem) / r.parallel.median * 1e-9;
        const double limit = tolerance(problem.precision);
        // Both plans have to be within the limit. A comparison with NaN is false, so a NaN error
        // also counts as a disagreement.
        row.agrees = r.parallelError <= limit && r.serialError <= limit;
    }
    return row;
}

const char* const tableHeader =
    "| problem | parallel plan | lines | parallel ms | serial ms | FFTW ms | samples | speedup | "
    "FFTW/parallel | GFLOP/s | bandwidth | rel. error |\n"
    "|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
// Must equal the number of columns in tableHeader: failure rows and the sweep's heading rows are
// padded with empty cells up to this count.
constexpr int tableColumns = 12;

/// The median, and the fastest and the slowest sample when there are several.
std::string timingCell(const Timing& timing) {
    std::string cell = milliseconds(timing.median);
    if (timing.samples > 1)
        cell += " [" + milliseconds(timing.minimum) + ", " + milliseconds(timing.maximum) + "]";
    return cell;
}

// Formats one row without a line break. The last cell shows the larger of the parallel and serial
// errors, so a MISMATCH may come from either plan.
std::string tableLine(const Row& row) {
    const RunResult& r = row.result;
    std::ostringstream line;
    line << "| " << rowName(row) << " | " << r.parallelDescription;
    if (!r.failure.empty()) {
        line << " | " << lineWaysText(r) << " | " << r.failure << " |";
        // Four cells are filled by now, with the failure text standing in the parallel ms column,
        // so the loop adds the remaining eight empty ones.
        for (int column = 4; column < tableColumns; ++column)
            line << " |";
        return line.str();
    }
    if (handedToSerial(r))
        line << " (serial factory)";
    if (row.repeated)
        line << " (measured above)";
    line << " | " << lineWaysText(r) << " | " << timingCell(r.parallel) << " | "
         << timingCell(r.serial) << " | " << timingCell(r.fftw) << " | " << r.parallel.samples
         << " | " << formatted("%.2f", r.serial.median / r.parallel.median) << " | "
         << formatted("%.2f", r.fftw.median / r.parallel.median) << " | "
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
    // Only wisdom and the sweep write into this directory, so a run with neither may have an
    // unwritable one. The CSV file has its own path, which main checks by opening it.
    if (!options.wisdom && !options.sweep)
        return {};
    // The directory is tested before the files in it, so a bad directory is reported as such,
    // together with the option that chooses it, and not as a problem of the first file.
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

// Exit status 2 means the run never started its table: bad options, no matching problem or an
// output that cannot be written. Status 1 comes after the table, for a disagreement, a missing
// plan or an output that was not completely saved.
int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    // Smoke wins when both modes are given; the settings and the mode's name in the header below
    // follow the same order.
    const unsigned mode = options.smoke ? modeSmoke : options.quick ? modeQuick : modeFull;
    const bool given = !options.problems.empty();
    std::vector<Problem> chosen = options.problems;
    if (!given)
        for (const Problem& problem : problemTable())
            if ((problem.modes & mode) && matchesFilter(problemName(problem), options.filter))
                chosen.push_back(problem);
    // A single 2-D transform is followed by its two passes, each timed as a
    // problem of its own, to show which of them loses.
    const bool withPasses = options.passes && !options.sweep && !options.smoke;
    // The plan holds the chosen problems with their passes in table order. A row whose sameAs is 0
    // or more repeats the row at that index of the plan and is not timed again.
    const std::vector<PlannedRow> plan = planRows(chosen, withPasses);
    std::vector<Problem> problems; // each once, without the passes
    for (const PlannedRow& row : plan)
        if (row.pass.empty())
            problems.push_back(row.problem);
    // Listing comes before the test for an empty list, so a filter that matches nothing prints
    // nothing and still succeeds. It also comes before the thread setup and the file checks, which
    // it does not need.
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
    // FFTW's double and single precision libraries keep separate state, so each needs its own
    // thread initialization, and it has to come before their threaded plans are made.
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
        // Cleared in the options themselves, and before the output checks, so a smoke run neither
        // tests nor touches the wisdom files.
        options.wisdom = false;
    } else if (options.quick) {
        settings.repetitions = 3;
        settings.warmups = 1;
    }
    // The user's values are laid over the mode's, so this has to follow the branches above; before
    // them, the mode would overwrite what was asked for.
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
    // The estimate of memory passes in measure uses the same L2 size that the factory is given,
    // falling back to the detected size when none is set.
    const std::int64_t l2KiB =
        settings.l2Cache > 0 ? settings.l2Cache : vek::detectDataCache(2).size;
    // The parallel factory caps large counts; FFTW's plans get the same
    // threads, and the header says how many.
    const int askedThreads = settings.threads;
    // The factory is asked with the final cache sizes and the requested count, so this must follow
    // the overlays above. If 64 threads are asked for and it answers 32, every plan gets 32; an
    // answer below 1 is raised to 1.
    settings.threads = std::min(askedThreads, std::max(1, factoryThreadCount(settings)));
    std::string capped;
    if (settings.threads < askedThreads) {
        // A limit equal to the largest int is treated as no limit and left out of the message.
        const int limit = omp_get_thread_limit();
        capped = "; --threads " + std::to_string(askedThreads) +
                 " capped to what the parallel "
                 "factory takes (at most 8 per core" +
                 (limit < std::numeric_limits<int>::max()
                      ? ", and the OpenMP thread limit " + std::to_string(limit)
                      : std::string()) +
                 ")";
    }

    // A sweep doubles up to, but not including, the full count and then adds that count: 12
    // threads give 1, 2, 4, 8, 12, while 8 give 1, 2, 4, 8 without a second 8.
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
    // Returns the exit status along with printing the message, so that the failures of opening the
    // file and of writing its context can be returned from main directly.
    const auto csvFailed = [&](const std::string& problem) {
        std::cerr << "fft_bench: cannot write the CSV file " << options.csvFile << ": " << problem
                  << "\n";
        return 2;
    };
    if (!options.csvFile.empty())
        if (const std::string problem = csv.open(options.csvFile); !problem.empty())
            return csvFailed(problem);
    std::string wisdomState = "not used";
    if (options.wisdom) {
        // The two imports are separate statements because joining them with || would skip the
        // single precision file whenever the double precision one loads. They precede the
        // measurements so that planning can use the wisdom.
        const bool loadedDouble = FftwApi<double>::importWisdom(wisdomDouble);
        const bool loadedSingle = FftwApi<float>::importWisdom(wisdomSingle);
        const bool loaded = loadedDouble || loadedSingle;
        wisdomState = (loaded ? "loaded from and saved to " : "saved to ") + directory;
    }

    // The run's context, which the table's header prints and the CSV file
    // begins with.
    std::vector<std::string> context;
    {
        const char* const modeName = options.smoke ? "smoke" : options.quick ? "quick" : "full";
        std::ostringstream line;
        line << "fft_bench: " << modeName << " run" << (given ? " of the given problems" : "")
             << ", " << counted(settings.threads, "thread") << " (parallel plan and FFTW), "
             << counted(settings.repetitions, "timed sample") << " per contender, each at least "
             << formatted("%g", 1e3 * settings.minSampleSeconds) << " ms" << capped;
        context.push_back(line.str());
        line.str("");
        line << "machine: " << processorModel() << ", " << counted(cores, "core") << ", "
             << counted(vek::detectPackages(), "package") << ", L1d "
             << vek::detectDataCache(1).size << " KiB, L2 " << vek::detectDataCache(2).size
             << " KiB, L3 " << vek::detectDataCache(3).size << " KiB; load average "
             << loadAverage();
        context.push_back(line.str());
        if (settings.l1Cache || settings.l2Cache || settings.l3Cache) {
            line.str("");
            line << "caches given to the parallel factory: L1 " << settings.l1Cache << ", L2 "
                 << settings.l2Cache << ", L3 " << settings.l3Cache << " KiB (0: detected)";
            context.push_back(line.str());
        }
        const int limit = omp_get_thread_limit();
        line.str("");
        // kmp_get_blocktime is an extension of the OpenMP runtime, not part of the OpenMP
        // standard, so building with another runtime needs a look at this line.
        line << "OpenMP: OMP_PROC_BIND=" << environment("OMP_PROC_BIND")
             << ", OMP_PLACES=" << environment("OMP_PLACES") << ", max active levels "
             << omp_get_max_active_levels() << (levelsGiven ? " (OMP_MAX_ACTIVE_LEVELS)" : "")
             << ", block time " << kmp_get_blocktime() << " ms, thread limit "
             << (limit < std::numeric_limits<int>::max() ? std::to_string(limit) : "none")
             << "; other OMP_ and KMP_ variables: " << otherOpenMpVariables() << "; runtime "
             << openMpRuntimeFile();
        context.push_back(line.str());
        // What the machine does before the run: other guests of the host
        // (steal) and other processes slow the timings.
        const CpuTimes before = readCpuTimes();
        // The half second passes before the copy measurement and before the busy threads start, so
        // the shares reflect the rest of the machine and not the benchmark's own work.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        context.push_back("processors over 0.5 s before the run: " +
                          cpuShares(before, readCpuTimes()));
        if (options.load > 0)
            context.push_back("load: " + counted(options.load, "busy thread") +
                              " of the benchmark's own beside the table");
        context.push_back(std::string("FFTW ") + fftw_version +
                          ": threaded plans, FFTW_MEASURE, no time limit; wisdom " + wisdomState);
        context.push_back("build: " + buildDescription());
        context.push_back("date: " + currentDate());
    }
    const std::size_t copyBytes = options.smoke ? (std::size_t{8} << 20) : (std::size_t{512} << 20);
    // Measured once, with the full thread count, and used for every row. In a sweep the rows at
    // fewer threads therefore show their share of the whole team's bandwidth, not of what that
    // many threads could copy.
    const double bandwidth = measureCopyBandwidth(settings.threads, copyBytes);
    context.push_back("copy bandwidth: " + formatted("%.1f", bandwidth * 1e-9) +
                      " GB/s (bytes read + written, " + counted(settings.threads, "thread") + ")");
    if (csv.isOpen())
        if (const std::string problem = csv.begin(context); !problem.empty())
            return csvFailed(problem);
    for (const std::string& line : context)
        std::cout << line << '\n';
    std::cout << '\n';

    std::vector<Row> rows;
    bool allAgree = true;
    bool csvComplete = true; // the CSV file took every row
    bool wisdomSaved = true;
    std::size_t measuredRows = 0;
    // The comparison adds 1 for a row to be timed and 0 for a repeated one, so the progress total
    // matches the calls of startRow and endRow in the loop below.
    for (const PlannedRow& planned : plan)
        measuredRows += planned.sameAs < 0;
    Progress progress(threadCounts.size() * measuredRows);
    const StepNote note = [&](Step step) { progress.step(step); };
    // Started after the copy bandwidth was measured, which is thus free of this load, and just
    // before the first processor reading, so that the footer's shares include it.
    auto load = options.load > 0 ? std::make_unique<BusyThreads>(options.load) : nullptr;
    const CpuTimes tableStart = readCpuTimes();
    std::cout << tableHeader << std::flush;
    for (const int threads : threadCounts) {
        if (options.sweep) {
            std::cout << "| **" << counted(threads, "thread") << "** |";
            for (int column = 1; column < tableColumns; ++column)
                std::cout << " |";
            std::cout << '\n';
        }
        // A fresh copy for each thread count, so a sweep varies the threads and nothing else.
        RunSettings run = settings;
        run.threads = threads;
        // rows grows over all thread counts while sameAs counts within one plan. With 6 planned
        // rows, the third thread count starts at 12, and a sameAs of 2 means rows[14]. This relies
        // on each planned row pushing exactly one entry.
        const std::size_t first = rows.size();
        for (std::size_t k = 0; k < plan.size(); ++k) {
            const PlannedRow& planned = plan[k];
            if (planned.sameAs >= 0) {
                // Measured once: the earlier row's figures again, in the
                // table only.
                Row row = rows[first + static_cast<std::size_t>(planned.sameAs)];
                row.pass = planned.pass;
                row.repeated = true;
                // The row is a copy, so it stays valid if push_back moves the vector's storage.
                rows.push_back(row);
                std::cout << tableLine(row) << '\n' << std::flush;
                // The CSV file, the progress and the agreement flag already took this result when
                // it was measured, so they are skipped here.
                continue;
            }
            progress.startRow(planned.problem, threads, options.sweep);
            rows.push_back(measure(planned.problem, run, bandwidth, l2KiB, note));
            rows.back().pass = planned.pass;
            progress.endRow();
            const Row& row = rows.back();
            // A mismatch or a missing plan does not stop the run; it is remembered and decides the
            // exit status after the remaining rows.
            allAgree = allAgree && row.result.failure.empty() && row.agrees;
            // The CSV file has each row before the table shows it.
            if (csv.isOpen())
                csvComplete = csv.write(row) && csvComplete;
            std::cout << tableLine(row) << '\n' << std::flush;
            // Wisdom is saved after each problem and its passes.
            const bool groupEnds = k + 1 == plan.size() || plan[k + 1].pass.empty();
            if (groupEnds && options.wisdom &&
                !(FftwApi<double>::exportWisdom(wisdomDouble) &&
                  FftwApi<float>::exportWisdom(wisdomSingle)) &&
                wisdomSaved) {
                // Printed for the first failure only, since wisdomSaved stands last in the
                // condition and is never set back. Later saves are still attempted, but the exit
                // status stays 1.
                std::cerr << "fft_bench: saving FFTW wisdom to " << directory << " failed\n";
                wisdomSaved = false;
            }
        }
    }
    progress.finish();
    const CpuTimes tableEnd = readCpuTimes();
    // The busy threads stop only after the closing processor reading, so both readings enclose the
    // same load.
    load.reset();
    const std::vector<std::string> ending = {"load average at the end: " + loadAverage(),
                                             std::string("processors over the table") +
                                                 (options.load > 0 ? " (with the load)" : "") +
                                                 ": " + cpuShares(tableStart, tableEnd)};
    // The call stands before the flag in the expression: the other way round, one failed row would
    // keep the ending from being written at all.
    if (csv.isOpen())
        csvComplete = csv.end(ending) && csvComplete;
    std::cout << '\n';
    for (const std::string& line : ending)
        std::cout << line << '\n';
    std::cout << "\nspeedup: serial time / parallel time; FFTW/parallel: FFTW's threaded time / "
                 "parallel time (above 1: the parallel plan is faster); bandwidth: bytes moved "
                 "per pass over memory times passes, per second, over the copy bandwidth; "
                 "times: the median, and in brackets the fastest and the slowest sample\n";
    // Without --sweep this is true without calling plotSweep, so it cannot affect the exit status.
    // The passes are off in a sweep, so the rows passed here belong to the problems listed beside
    // them.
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
