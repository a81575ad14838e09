/*
 * Writes the benchmark's results and progress, and checks beforehand that the output paths can be
 * written. Checks and opening calls return the reason for a failure as text, where empty means
 * success. The CSV file goes through open, begin, a write per row and end, all but open passing
 * through one function that remembers the first failure. Progress builds one line on standard
 * error per row, from startRow over its steps to endRow. For a sweep, SweepFiles fixes the file
 * names, sweepProblem checks them, and plotSweep writes data and script and runs gnuplot on them.
 */
#include "fft_bench_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vek::bench {

std::string rowName(const Row& row) {
    return (row.pass.empty() ? "" : "- " + row.pass + " pass: ") + problemName(row.problem);
}

std::string lineWaysText(const RunResult& result) {
    std::string text;
    for (const std::string& way : result.lineWays)
        text += (text.empty() ? "" : ", ") + way;
    return text;
}

namespace {

// A bare name gives "." and "/x" gives "/", since cutting at the slash would leave an empty path
// there.
std::string parentDirectory(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// "4.2 s", "3 min 07 s", "1 h 02 min".
std::string elapsed(double seconds) {
    // From a minute on, fractions are cut off, not rounded: 187.9 gives "3 min 07 s", and 3725
    // gives "1 h 02 min" (62 whole minutes, modulo 60).
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    else
        std::snprintf(text, sizeof text, "%d h %02d min", static_cast<int>(seconds) / 3600,
                      static_cast<int>(seconds) / 60 % 60);
    return text;
}

const char* stepName(Step step) {
    switch (step) {
    case Step::fftwPlanning:
        return "FFTW planning";
    case Step::parallelPlanning:
        return "parallel planning";
    case Step::serialPlanning:
        return "serial planning";
    case Step::timing:
        return "checking and timing";
    }
    return "";
}

/// A gnuplot string in single quotes (which it doubles inside).
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

/// A word for the shell in single quotes.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside a shell's single quotes, so a quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::string directoryProblem(const std::string& directory) {
    struct stat status{};
    if (stat(directory.c_str(), &status) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(status.st_mode))
        return "not a directory";
    // Creating a file in a directory takes both write and search permission on it.
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return {};
}

std::string fileProblem(const std::string& path) {
    struct stat status{};
    // When stat fails the file is taken as not there yet, so what counts is whether its directory
    // would accept it. Nothing is created or changed by the check.
    if (stat(path.c_str(), &status) != 0) {
        const std::string parent = parentDirectory(path);
        const std::string problem = directoryProblem(parent);
        return problem.empty() ? std::string{} : "directory " + parent + ": " + problem;
    }
    if (S_ISDIR(status.st_mode))
        return "a directory";
    if (access(path.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return {};
}

CsvFile::~CsvFile() {
    if (file_)
        std::fclose(file_);
}

std::string CsvFile::open(const std::string& path) {
    const std::string problem = fileProblem(path);
    if (!problem.empty())
        return problem;
    // Mode "w" empties an existing file, so earlier results are gone from here on.
    file_ = std::fopen(path.c_str(), "w");
    if (!file_)
        return std::strerror(errno);
    path_ = path;
    return {};
}

std::string CsvFile::begin(const std::vector<std::string>& context) {
    std::string text;
    for (const std::string& line : context)
        text += "# " + line + "\n";
    // Beside each median, the fastest and the slowest sample.
    text += "problem,threads,parallel_plan,parallel_ms,parallel_min_ms,parallel_max_ms,serial_ms,"
            "serial_min_ms,serial_max_ms,fftw_ms,fftw_min_ms,fftw_max_ms,samples,"
            "parallel_calls_per_sample,serial_calls_per_sample,fftw_calls_per_sample,speedup,"
            "fftw_over_parallel,gflops,bandwidth_fraction,parallel_error,serial_error,"
            "parallel_plan_s,fftw_plan_s,status,lines\n";
    if (put(text))
        return {};
    // Since this also silences report, later calls of write and end return false without printing
    // anything.
    reported_ = true; // the caller says it, once
    return std::strerror(error_);
}

bool CsvFile::write(const Row& row) {
    const RunResult& r = row.result;
    // An empty failure text marks a row that was measured. A failed row is still written, with 0
    // for both ratios and the failure text as its status.
    const bool measured = r.failure.empty();
    std::ostringstream line;
    line << '"' << rowName(row) << "\"," << row.threads << ",\"" << r.parallelDescription << "\",";
    // Timings are held in seconds and written in milliseconds. This order must match the column
    // names in begin: parallel, serial, fftw, each as median, minimum, maximum.
    for (const Timing* t : {&r.parallel, &r.serial, &r.fftw})
        line << t->median * 1e3 << ',' << t->minimum * 1e3 << ',' << t->maximum * 1e3 << ',';
    line << r.parallel.samples << ',' << r.parallel.callsPerSample << ',' << r.serial.callsPerSample
         << ',' << r.fftw.callsPerSample << ','
         << (measured ? r.serial.median / r.parallel.median : 0) << ','
         << (measured ? r.fftw.median / r.parallel.median : 0) << ',' << row.gflops << ','
         << row.bandwidthFraction << ',' << r.parallelError << ',' << r.serialError << ','
         << r.parallelPlanSeconds << ',' << r.fftwPlanSeconds << ",\""
         << (!measured    ? r.failure
             : row.agrees ? "ok"
                          : "mismatch")
         << "\",\"" << lineWaysText(r) << "\"\n";
    return report(put(line.str()));
}

bool CsvFile::end(const std::vector<std::string>& context) {
    std::string text;
    for (const std::string& line : context)
        text += "# " + line + "\n";
    return report(put(text));
}

// Needs an open file. After the first failure nothing more is attempted, so error_ keeps the
// original cause and no later row follows a gap.
bool CsvFile::put(const std::string& text) {
    if (failed_)
        return false;
    if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        failed_ = true;
        // Taken at once, before another library call can change errno.
        error_ = errno;
    }
    return !failed_;
}

// Passes the outcome of put through and prints the message for the first failure only, so a full
// disk does not add a line for each remaining row.
bool CsvFile::report(bool written) {
    if (!written && !reported_) {
        reported_ = true;
        std::cerr << "fft_bench: writing the CSV file " << path_
                  << " failed: " << std::strerror(error_) << "\n";
    }
    return written;
}

void Progress::startRow(const Problem& problem, int threads, bool showThreads) {
    ++row_;
    rowStart_ = Clock::now();
    std::cerr << "row " << row_ << " of " << rows_ << ": " << problemName(problem);
    if (showThreads)
        std::cerr << ", " << threads << (threads == 1 ? " thread" : " threads");
    std::cerr << ":";
}

void Progress::step(Step step) {
    // Closes the previous step with its time before the new one is named. For a row's first step
    // inStep_ is still false, so nothing is closed and a blank replaces the comma.
    endStep();
    std::cerr << (inStep_ ? ", " : " ") << stepName(step) << "..." << std::flush;
    inStep_ = true;
    // Read after the printing, so the terminal's time is not counted in the step.
    stepStart_ = Clock::now();
}

void Progress::endStep() {
    if (inStep_)
        std::cerr << ' ' << elapsed(secondsSince(stepStart_));
}

void Progress::endRow() {
    endStep();
    // Without this the next row's first step would print a time for this row's last one.
    inStep_ = false;
    std::cerr << "; " << elapsed(secondsSince(rowStart_)) << " (" << elapsed(secondsSince(start_))
              << " in all)\n";
}

void Progress::finish() {
    std::cerr << "fft_bench: " << row_ << (row_ == 1 ? " row" : " rows") << " in "
              << elapsed(secondsSince(start_)) << "\n";
}

SweepFiles::SweepFiles(const std::string& directory, std::size_t problems)
    : data(directory + "/fft_bench_sweep.dat"), script(directory + "/fft_bench_sweep.gp") {
    // Both divisions round up, which spreads the problems evenly instead of leaving a short last
    // page. For 50 problems, 73 / 24 gives 3 pages and 52 / 3 gives 17 per page, so they hold 17,
    // 17 and 16. The minimum of one page keeps the second division from dividing by zero.
    const std::size_t count =
        std::max<std::size_t>(1, (problems + panelsPerPage - 1) / panelsPerPage);
    perPage = (problems + count - 1) / count;
    for (std::size_t page = 1; page <= count; ++page)
        pages.push_back(directory + "/fft_bench_sweep_" + std::to_string(page) + ".png");
}

std::string sweepProblem(const SweepFiles& files) {
    std::vector<std::string> paths = {files.data, files.script};
    paths.insert(paths.end(), files.pages.begin(), files.pages.end());
    for (const std::string& path : paths) {
        const std::string problem = fileProblem(path);
        if (!problem.empty())
            return "cannot write " + path + ": " + problem;
    }
    // The shell's own lookup is used, with its output discarded; only the exit status matters.
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0)
        return "gnuplot, which draws the plot, is not installed (Debian: gnuplot-nox)";
    return {};
}

bool plotSweep(const SweepFiles& files, const std::vector<Problem>& problems,
               const std::vector<int>& threadCounts, const std::vector<Row>& rows) {
    // One data block per problem with a result; a problem without one gets an
    // empty panel that says so.
    std::vector<int> block(problems.size(), -1);
    {
        // The enclosing braces end the stream's life here, so the data is flushed and closed
        // before gnuplot reads it.
        std::ofstream out(files.data);
        int blocks = 0;
        for (std::size_t i = 0; i < problems.size(); ++i) {
            const std::string name = problemName(problems[i]);
            std::ostringstream lines;
            for (const Row& row : rows)
                if (row.result.failure.empty() && problemName(row.problem) == name)
                    lines << row.threads << ' '
                          << row.result.serial.median / row.result.parallel.median << ' '
                          << row.result.serial.median / row.result.fftw.median << '\n';
            if (lines.str().empty())
                continue;
            // Two blank lines end a data block for gnuplot, which then addresses blocks by index.
            out << "# " << name << "\n# threads parallel fftw\n" << lines.str() << "\n\n";
            // Only written blocks are numbered. If the second of three problems has no result,
            // block holds 0, -1, 1, matching gnuplot's own count.
            block[i] = blocks++;
        }
        if (!out) {
            std::cerr << "fft_bench: writing " << files.data << " failed\n";
            return false;
        }
    }

    // At most four panels side by side: 17 per page give 4 columns and 20 / 4 = 5 lines, hence an
    // image of 1680 by 1540.
    const std::size_t columns = std::min<std::size_t>(4, files.perPage);
    const std::size_t lines = (files.perPage + columns - 1) / columns;
    std::ostringstream tics;
    for (std::size_t i = 0; i < threadCounts.size(); ++i)
        tics << (i ? ", " : "") << threadCounts[i];
    std::ofstream gp(files.script);
    gp << "set terminal pngcairo size " << 420 * columns << ',' << 300 * lines + 40
       << " font ',9' noenhanced\n"
       << "set logscale xy 2\nset xtics (" << tics.str() << ")\nunset mxtics\n"
       << "set xrange [" << 0.85 * threadCounts.front() << ':' << 1.18 * threadCounts.back()
       << "]\nset format y '%.3g'\nset grid\nset key top left samplen 2\n"
       << "set xlabel 'threads'\nset ylabel 'speedup'\n";
    const std::size_t pages = files.pages.size();
    for (std::size_t page = 0; page < pages; ++page) {
        const std::size_t first = page * files.perPage;
        const std::size_t last = std::min(problems.size(), first + files.perPage);
        gp << "set output " << quoted(files.pages[page]) << "\nset multiplot layout " << lines
           << ',' << columns << " rowsfirst title "
           << quoted("speedup over the serial plan against threads (problems " +
                     std::to_string(first + 1) + " to " + std::to_string(last) + " of " +
                     std::to_string(problems.size()) + ")")
           << " font ',12'\n";
        for (std::size_t i = first; i < last; ++i) {
            gp << "set title " << quoted(problemName(problems[i])) << "\n";
            if (block[i] < 0) {
                // The undefined value 1/0 draws no point, yet the plot command still uses up a
                // panel, so the following ones keep their places. With no data to scale by, the y
                // range is set by hand, then released along with the label for the next panel.
                gp << "set label 1 'no result' at graph 0.5,0.5 center\nset yrange [0.5:2]\n"
                   << "plot 1/0 notitle\nunset label 1\nset autoscale y\n";
                continue;
            }
            // The empty file name repeats the data file. Column 2 is the parallel plan's speedup,
            // column 3 FFTW's, and plotting column 1 against itself draws the ideal line.
            gp << "plot " << quoted(files.data) << " index " << block[i]
               << " using 1:2 with linespoints pt 7 ps 0.6 title 'parallel plan', '' index "
               << block[i]
               << " using 1:3 with linespoints pt 5 ps 0.6 title 'FFTW threaded', '' index "
               << block[i] << " using 1:1 with lines dt 2 lc 'gray40' title 'ideal'\n";
        }
        gp << "unset multiplot\n";
    }
    gp << "set output\n";
    // Closing flushes the script, so the test below also catches a failed last write, and gnuplot
    // finds the file complete.
    gp.close();
    if (!gp) {
        std::cerr << "fft_bench: writing " << files.script << " failed\n";
        return false;
    }
    const std::string command = "gnuplot " + shellQuoted(files.script);
    if (std::system(command.c_str()) != 0) {
        std::cerr << "fft_bench: gnuplot failed on " << files.script << " (data " << files.data
                  << ")\n";
        return false;
    }
    // Pages past this run's last, left by a run of more problems.
    for (std::size_t page = pages + 1;; ++page) {
        // Pages are numbered without gaps, so the first one that cannot be removed ends the loop.
        // After a run of 2 pages it tries 3, then 4, and so on.
        const std::string stale =
            parentDirectory(files.data) + "/fft_bench_sweep_" + std::to_string(page) + ".png";
        if (std::remove(stale.c_str()) != 0)
            break;
    }
    return true;
}

} // namespace vek::bench
