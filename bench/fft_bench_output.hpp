#pragma once

// What the benchmark writes beside its table: the CSV file, row by row as the
// rows are measured; progress and elapsed time on standard error; the sweep's
// data and plot pages. Every file is checked to be writable before the run.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "fft_bench_measure.hpp"
#include "fft_bench_problem.hpp"
#include "fft_bench_run.hpp"

namespace vek::bench {

/// One measured row of the table.
struct Row {
    Problem problem;
    int threads = 0;
    RunResult result;
    double bandwidthFraction = 0;
    double gflops = 0;
    bool agrees = false;
    /// For a pass of a 2-D transform timed on its own, "rows" or "columns".
    std::string pass;
    /// The measurement of an earlier row of the same problem, shown again.
    bool repeated = false;
};

/// The problem's name, preceded by the pass it is of a 2-D transform:
/// "- columns pass: cc1d-strided f32 in 2048 b2048".
std::string rowName(const Row& row);

/// The ways the row's parallel plan runs strided lines, "blocked 16, direct";
/// empty when none of its plans runs such lines.
std::string lineWaysText(const RunResult& result);

/// Why nothing can be written into `directory` (it is missing, not a
/// directory, not writable), or empty when files can be written there.
std::string directoryProblem(const std::string& directory);

/// Why the file `path` could not be created or replaced, or empty.
std::string fileProblem(const std::string& path);

/// The CSV file, opened (and emptied) before the run; each row is written and
/// flushed as it is measured, so that an interrupted run keeps its rows.
/// It begins with the run's context, a comment line ("# ...") each, before
/// the line of column names, and ends with the context of the table's end.
class CsvFile {
public:
    CsvFile() = default;
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;
    ~CsvFile();

    /// Opens `path`; returns why it failed, or empty.
    std::string open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    /// Writes the context lines and the column names; returns why they could
    /// not be written, or empty.
    std::string begin(const std::vector<std::string>& context);
    /// Writes the row; false (once reported on standard error) when the file
    /// could not take it.
    bool write(const Row& row);
    /// Writes the closing context lines, as write does.
    bool end(const std::vector<std::string>& context);

private:
    /// Writes and flushes; false, with errno kept in error_, once it failed.
    bool put(const std::string& text);
    bool report(bool written);
    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
    bool reported_ = false;
    int error_ = 0;
};

/// "row i of N: <problem> ..." on standard error as each row starts, then each
/// planning and timing step of the row as it starts and what it took, the
/// row's time and the total so far. It prints between measurements only.
class Progress {
public:
    explicit Progress(std::size_t rows) : rows_(rows) {}
    void startRow(const Problem& problem, int threads, bool showThreads);
    void step(Step step);
    void endRow();
    /// The total time of the run.
    void finish();

private:
    void endStep();
    std::size_t rows_;
    std::size_t row_ = 0;
    bool inStep_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point rowStart_{};
    Clock::time_point stepStart_{};
};

/// The sweep's files in `directory`: gnuplot data and script, and the plot's
/// pages of at most `panelsPerPage` problems each.
struct SweepFiles {
    static constexpr std::size_t panelsPerPage = 24;
    SweepFiles(const std::string& directory, std::size_t problems);
    std::string data;
    std::string script;
    std::vector<std::string> pages;
    std::size_t perPage = 0; ///< problems on each page but the last
};

/// Why the sweep could not write its files or draw its plot (gnuplot is
/// missing), or empty.
std::string sweepProblem(const SweepFiles& files);

/// Writes the sweep's speedups and has gnuplot draw them: one panel per
/// problem with a result, on a log2 axis of the thread counts measured.
/// Returns false, with a message on standard error, when gnuplot failed.
bool plotSweep(const SweepFiles& files, const std::vector<Problem>& problems,
               const std::vector<int>& threadCounts, const std::vector<Row>& rows);

} // namespace vek::bench
