// The timing of the ways of strided complex lines beside busy copies.

#include "line_timing.hpp"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <thread>

#include "planner.hpp"
#include "processors.hpp"
#include "vek/detect.hpp"
#include "vek/test_hooks.hpp"

namespace vek {
namespace {

std::function<void(const LineTiming&)>& lineTimingObserver() {
    static std::function<void(const LineTiming&)> observe;
    return observe;
}

} // namespace

void setLineTimingObserver(std::function<void(const LineTiming&)> observe) {
    lineTimingObserver() = std::move(observe);
}

} // namespace vek

namespace vek::fft::core {
namespace {

// Bytes the busy copies of a timing may touch on both sides together.
constexpr std::uint64_t timingBytes = std::uint64_t{256} << 20;

// Seconds of calls per timed sample of one way, and the samples per way.
constexpr double sampleSeconds = 2e-3;
constexpr int timedRounds = 3;

// Where the busy copies of one side lie: copy k's lines start k * shift
// scalars further on, beside those of copy k - 1.
struct CopySide {
    std::int64_t shift;
    Extent extent; // of all copies together
};

CopySide copySide(const Geometry& g, bool inSide, std::int64_t copies) {
    const Extent one = inSide ? inExtent(g) : outExtent(g);
    const std::int64_t distance = inSide ? g.loop.inStride : g.loop.outStride;
    const std::int64_t shift = g.loop.n * distance;
    const std::int64_t last = (copies - 1) * shift;
    return {shift, {std::min(one.low, one.low + last), std::max(one.high, one.high + last)}};
}

// Writes zeros over every row run the copies read or write, so that the
// timed calls meet memory of their own and not the kernel's shared zero
// page; nothing between the runs is touched.
template <class T>
void touchRuns(T* base, const Axis& line, std::int64_t stride, std::int64_t distance,
               std::int64_t lines) {
    const std::int64_t low = std::min<std::int64_t>(0, (lines - 1) * distance);
    const std::int64_t high = std::max<std::int64_t>(0, (lines - 1) * distance) + 1;
    for (std::int64_t j = 0; j < line.n; ++j)
        std::memset(base + j * stride + low, 0,
                    static_cast<std::size_t>(high - low + 1) * sizeof(T));
}

} // namespace

template <class T>
std::int64_t timingCopies(const Geometry& g) {
    const Axis& line = g.dims[0];
    const std::int64_t count = g.loop.n;
    auto besideEachOther = [&](std::int64_t stride, std::int64_t distance) {
        const std::int64_t run = count * magnitude(distance);
        return run == 0 ? 1 : magnitude(stride) / run;
    };
    std::int64_t copies =
        std::min<std::int64_t>({detectCores(), besideEachOther(line.inStride, g.loop.inStride),
                                besideEachOther(line.outStride, g.loop.outStride)});
    // Bytes one copy touches: its rows' runs on both sides.
    const double perCopy = static_cast<double>(line.n) * static_cast<double>(count) *
                           static_cast<double>(magnitude(g.loop.inStride) +
                                               (g.inplace ? 0 : magnitude(g.loop.outStride))) *
                           sizeof(T);
    if (perCopy > 0)
        copies = std::min<std::int64_t>(
            copies, static_cast<std::int64_t>(
                        std::min(static_cast<double>(timingBytes) / perCopy, double(copies))));
    return std::max<std::int64_t>(copies, 1);
}

template <class T>
std::optional<TimingBuffers<T>> TimingBuffers<T>::make(const Geometry& g, std::int64_t copies,
                                                       std::uint64_t workspace) {
    // The copies write every row run they touch, from the first line to the
    // last: beyond the bound (one copy of lines far apart can pass it) no
    // timing is made, and the rule's way serves.
    const double runBytes =
        static_cast<double>(g.dims[0].n) * static_cast<double>(copies) *
        (static_cast<double>(g.loop.n) *
             static_cast<double>(magnitude(g.loop.inStride) +
                                 (g.inplace ? 0 : magnitude(g.loop.outStride))) +
         4) *
        sizeof(T);
    if (runBytes > static_cast<double>(timingBytes))
        return std::nullopt;
    try {
        std::optional<TimingBuffers> buffers(std::in_place);
        TimingBuffers& b = *buffers;
        b.copies = copies;
        b.workspace = workspace;
        const CopySide in = copySide(g, true, copies);
        const CopySide out = copySide(g, false, copies);
        b.inShift = in.shift;
        b.outShift = out.shift;
        if (g.inplace) {
            b.inBase = planningBase<T>({std::min(in.extent.low, out.extent.low),
                                        std::max(in.extent.high, out.extent.high)},
                                       b.inHolder);
            b.outBase = b.inBase;
        } else {
            b.inBase = planningBase<T>(in.extent, b.inHolder);
            b.outBase = planningBase<T>(out.extent, b.outHolder);
        }
        if (b.inBase == nullptr || b.outBase == nullptr)
            return std::nullopt;
        const std::int64_t lines = copies * g.loop.n;
        touchRuns(b.inBase, g.dims[0], g.dims[0].inStride, g.loop.inStride, lines);
        if (!g.inplace)
            touchRuns(b.outBase, g.dims[0], g.dims[0].outStride, g.loop.outStride, lines);
        // Every allocation before the threads start: they must not throw.
        b.works.assign(static_cast<std::size_t>(copies), std::vector<T>(workspace + 1));
        return buffers;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

template <class T>
std::vector<double> timeBesideCopies(const std::vector<TimingProbe<T>>& probes,
                                     TimingBuffers<T>& buffers) {
    const std::int64_t copies = buffers.copies;
    for (const TimingProbe<T>& probe : probes)
        if (probe.workspaceSize() > buffers.workspace)
            return {};
    T* const inBase = buffers.inBase;
    T* const outBase = buffers.outBase;
    // Phases, run by every thread between barriers: each way once to warm
    // up, once to size the samples, then the timed rounds.
    const std::size_t ways = probes.size();
    const std::size_t phases = ways * (2 + timedRounds);
    std::vector<double> seconds(phases * static_cast<std::size_t>(copies), 0.0);
    std::barrier<> sync(copies);
    auto callsOf = [&](std::size_t way) {
        double slowest = 0;
        for (std::int64_t k = 0; k < copies; ++k)
            slowest = std::max(slowest, seconds[(ways + way) * copies + k]);
        return static_cast<long>(std::clamp(sampleSeconds / std::max(slowest, 1e-9), 1.0, 1e4));
    };
    // Processors each copy's thread may run on, for the observer.
    std::vector<std::int32_t> allowed(static_cast<std::size_t>(copies), 0);
    auto run = [&](std::int64_t k) {
        // The copies beside the caller run where the team's threads would:
        // anywhere the process may, not only where the caller is bound.
        if (k > 0) {
            allowProcessProcessors();
            allowed[static_cast<std::size_t>(k)] = callingThreadProcessors();
        }
        std::vector<T>& work = buffers.works[static_cast<std::size_t>(k)];
        const T* const source = inBase + k * buffers.inShift;
        T* const destination = outBase + k * buffers.outShift;
        for (std::size_t phase = 0; phase < phases; ++phase) {
            const std::size_t way = phase % ways;
            const long calls = phase < 2 * ways ? 1 : callsOf(way);
            sync.arrive_and_wait();
            const auto start = std::chrono::steady_clock::now();
            for (long c = 0; c < calls; ++c)
                probes[way].forward(source, destination, work.data());
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds[phase * copies + k] = took.count() / static_cast<double>(calls);
            sync.arrive_and_wait();
        }
    };
    std::int64_t started = 1;
    {
        std::vector<std::jthread> team;
        team.reserve(static_cast<std::size_t>(copies));
        try {
            for (std::int64_t k = 1; k < copies; ++k) {
                team.emplace_back(run, k);
                ++started;
            }
        } catch (...) {
            // Fewer threads than asked (no thread or no memory for one): the
            // barrier waits for those running.
            for (std::int64_t k = started; k < copies; ++k)
                sync.arrive_and_drop();
        }
        run(0);
    }
    if (const auto& observe = vek::lineTimingObserver()) {
        std::int32_t processors = 0;
        for (std::int64_t k = 1; k < started; ++k)
            processors = k == 1 ? allowed[static_cast<std::size_t>(k)]
                                : std::min(processors, allowed[static_cast<std::size_t>(k)]);
        observe({started, processors});
    }
    std::vector<double> best(ways, std::numeric_limits<double>::infinity());
    for (std::size_t phase = 2 * ways; phase < phases; ++phase) {
        double slowest = 0;
        for (std::int64_t k = 0; k < copies; ++k)
            slowest = std::max(slowest, seconds[phase * copies + k]);
        best[phase % ways] = std::min(best[phase % ways], slowest);
    }
    return best;
}

#define VEK_LINE_TIMING(T)                                                                         \
    template std::int64_t timingCopies<T>(const Geometry&);                                        \
    template struct TimingBuffers<T>;                                                              \
    template std::vector<double> timeBesideCopies<T>(const std::vector<TimingProbe<T>>&,           \
                                                     TimingBuffers<T>&);
VEK_LINE_TIMING(float)
VEK_LINE_TIMING(double)
VEK_LINE_TIMING(_Float16)
#undef VEK_LINE_TIMING

} // namespace vek::fft::core
