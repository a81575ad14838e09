// The ways the core library can run strided complex lines, timed as a team
// of the parallel plans runs them: for each shape (the n1 columns of n0
// rows, in place) the share of one of T threads, n1 / T lines, timed alone
// and beside T - 1 busy copies on the neighbouring shares. Beside the blocked
// ways it times their transform alone (the buffered lines, without the
// gather and the scatter), so that the copies' share of the time shows.
//
//   line_strategies [--threads T] [--double] [--estimate] [N0xN1 ...]
//
// Default shapes: 2700x2700 4096x4096 2048x2048 3456x1728; T defaults to 8
// and to the processors the process may run on, each in turn.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine.hpp"
#include "geometry.hpp"
#include "line_planner.hpp"
#include "vek/detect.hpp"

namespace {

using namespace vek::fft::core;

// Runs only the transforms of a blocked way: the blocks of buffered lines
// in the workspace, one after another, as the blocked engine does between
// its gathers and scatters.
template <class R>
class BufferedTransforms final : public Engine<R> {
public:
    BufferedTransforms(std::int64_t length, std::int64_t count, std::int64_t width, bool measured)
        : length_(length), count_(count), width_(width),
          pitch_(BlockedLinesEngine<R>::pitchFor(length)) {
        auto planFor = [&](std::int64_t lines) {
            Geometry rows = packedInplace(Kind::complex, {length});
            rows.loop = {lines, 2 * pitch_, 2 * pitch_};
            return FftwEngine<R>::create(rows, {measured, false, true});
        };
        block_ = planFor(std::min(width, count));
        if (count % width != 0 && count > width)
            tail_ = planFor(count % width);
    }
    void forward(const R*, R*, R* work) const override {
        R* const buffer = stagingBuffer(work);
        for (std::int64_t first = 0; first < count_; first += width_) {
            const bool full = std::min(width_, count_ - first) == std::min(width_, count_);
            (full ? *block_ : *tail_).forward(buffer, buffer, nullptr);
        }
    }
    void backward(const R*, R*, R*) const override {}
    std::uint64_t workspaceSize() const override {
        return BlockedLinesEngine<R>::workspaceFor(length_, width_);
    }

private:
    std::int64_t length_, count_, width_, pitch_;
    std::unique_ptr<FftwEngine<R>> block_, tail_;
};

template <class T>
void timeShape(std::int64_t n0, std::int64_t n1, std::int64_t threads, bool measured) {
    const std::int64_t share = (n1 + threads - 1) / threads;
    const vek::fft::Dim line{n0, 2 * n1, 0};
    const auto geometry = resolveRequest(Kind::complex, true, vek::fft::lineRank, &line,
                                         vek::fft::Batch{share, 2, 0});
    if (!geometry)
        return;
    const LineCaches caches = LineCaches::detect();
    const std::vector<LineStrategy> strategies = lineStrategies<T>(*geometry, caches);
    std::vector<std::unique_ptr<Engine<T>>> engines;
    std::vector<std::string> names;
    for (const LineStrategy& s : strategies) {
        if (auto engine = makeLineEngine<T>(*geometry, s, caches, measured)) {
            engines.push_back(std::move(engine));
            names.push_back(s.name());
        }
        if constexpr (std::is_same_v<T, ComputeType<T>>)
            if (s.way == LineStrategy::Way::blocked) {
                engines.push_back(
                    std::make_unique<BufferedTransforms<T>>(n0, share, s.width, measured));
                names.push_back("  its transform");
            }
    }
    const std::int64_t copies = std::min(threads, timingCopies<T>(*geometry));
    const std::vector<double> alone = timeBesideCopies(engines, *geometry, 1);
    const std::vector<double> team = timeBesideCopies(engines, *geometry, copies);
    const LineStrategy rule = estimatedLineStrategy<T>(*geometry, caches);
    std::printf("%lld x %lld lines of %s, stride %lld (share of %lld threads), rule: %s\n",
                static_cast<long long>(n0), static_cast<long long>(share),
                sizeof(T) == 8 ? "double" : "float", static_cast<long long>(n1),
                static_cast<long long>(threads), rule.name().c_str());
    std::printf("  %-16s %12s %12s\n", "way", "alone ms",
                ("beside " + std::to_string(copies - 1)).c_str());
    for (std::size_t i = 0; i < engines.size() && i < alone.size() && i < team.size(); ++i)
        std::printf("  %-16s %12.3f %12.3f\n", names[i].c_str(), alone[i] * 1e3, team[i] * 1e3);
}

const char* const usage =
    "usage: line_strategies [--threads T] [--double] [--estimate] [N0xN1 ...]\n"
    "  --threads T    time the share of one of T threads (repeatable; default: 8 and\n"
    "                 the processors the process may run on)\n"
    "  --double       double precision (default: float)\n"
    "  --estimate     plan the ways without measurement\n"
    "  N0xN1          the n1 columns of n0 rows, in place (default: 2700x2700\n"
    "                 4096x4096 2048x2048 3456x1728)\n"
    "Times the ways the core library can run strided complex lines, each alone and\n"
    "beside busy copies of itself on the neighbouring shares.\n";

/// A count of one or more in decimal digits alone, or 0.
long long positive(const char* text) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value > 0 ? value : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> threadCounts;
    bool useDouble = false, measured = true;
    std::vector<std::pair<std::int64_t, std::int64_t>> shapes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads") {
            if (i + 1 >= argc) {
                std::fputs("line_strategies: --threads needs a value\n", stderr);
                return 2;
            }
            const char* text = argv[++i];
            const long long threads = positive(text);
            if (threads == 0) {
                std::fprintf(stderr,
                             "line_strategies: --threads takes a positive count of threads, not "
                             "\"%s\"\n",
                             text);
                return 2;
            }
            threadCounts.push_back(threads);
        } else if (arg == "--double") {
            useDouble = true;
        } else if (arg == "--estimate") {
            measured = false;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg.rfind("-", 0) == 0) {
            std::fprintf(stderr, "line_strategies: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        } else {
            const std::size_t x = arg.find('x');
            const long long n0 = x == std::string::npos ? 0 : positive(arg.substr(0, x).c_str());
            const long long n1 = x == std::string::npos ? 0 : positive(arg.substr(x + 1).c_str());
            if (n0 == 0 || n1 == 0) {
                std::fprintf(stderr,
                             "line_strategies: \"%s\" is not a shape: N0xN1, the rows and the "
                             "columns, as in 2048x2048\n",
                             arg.c_str());
                return 2;
            }
            shapes.emplace_back(n0, n1);
        }
    }
    if (threadCounts.empty())
        threadCounts = {8, vek::detectCores()};
    if (shapes.empty())
        shapes = {{2700, 2700}, {4096, 4096}, {2048, 2048}, {3456, 1728}};
    for (const auto [n0, n1] : shapes)
        for (const std::int64_t threads : threadCounts) {
            if (useDouble)
                timeShape<double>(n0, n1, threads, measured);
            else
                timeShape<float>(n0, n1, threads, measured);
        }
    return 0;
}
