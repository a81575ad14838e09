// The choice among the ways to run neighbouring strided complex lines, and
// the timing that measured planning makes of them.

#include "line_planner.hpp"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include "planner.hpp"
#include "vek/detect.hpp"
#include "vek/test_hooks.hpp"

namespace vek {
namespace {

std::function<std::size_t(const std::vector<std::string>&)>& lineStrategyStandIn() {
    static std::function<std::size_t(const std::vector<std::string>&)> pick;
    return pick;
}

} // namespace

void setLineStrategyStandIn(std::function<std::size_t(const std::vector<std::string>&)> pick) {
    lineStrategyStandIn() = std::move(pick);
}

} // namespace vek

namespace vek::fft::core {

std::string LineStrategy::name() const {
    switch (way) {
    case Way::blocked:
        return "blocked " + std::to_string(width);
    case Way::direct:
        return "direct";
    case Way::copying:
        return "copying";
    }
    return {};
}

namespace {

std::int64_t magnitude(std::int64_t v) {
    return v < 0 ? -v : v;
}

// Complex values of T in one cache line of the caller's arrays.
template <class T>
constexpr std::int64_t rowLineValues() {
    return 64 / static_cast<std::int64_t>(2 * sizeof(T));
}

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
std::vector<double> timeBesideCopies(const std::vector<std::unique_ptr<Engine<T>>>& engines,
                                     const Geometry& g, std::int64_t copies) {
    const CopySide in = copySide(g, true, copies);
    const CopySide out = copySide(g, false, copies);
    PlanningBuffer inHolder, outHolder;
    T* inBase = nullptr;
    T* outBase = nullptr;
    if (g.inplace) {
        inBase = planningBase<T>(
            {std::min(in.extent.low, out.extent.low), std::max(in.extent.high, out.extent.high)},
            inHolder);
        outBase = inBase;
    } else {
        inBase = planningBase<T>(in.extent, inHolder);
        outBase = planningBase<T>(out.extent, outHolder);
    }
    if (inBase == nullptr || outBase == nullptr)
        return {};
    const std::int64_t lines = copies * g.loop.n;
    touchRuns(inBase, g.dims[0], g.dims[0].inStride, g.loop.inStride, lines);
    if (!g.inplace)
        touchRuns(outBase, g.dims[0], g.dims[0].outStride, g.loop.outStride, lines);

    std::uint64_t workspace = 0;
    for (const auto& engine : engines)
        workspace = std::max(workspace, engine->workspaceSize());

    // Phases, run by every thread between barriers: each engine once to
    // warm up, once to size the samples, then the timed rounds.
    const std::size_t ways = engines.size();
    const std::size_t phases = ways * (2 + timedRounds);
    std::vector<double> seconds(phases * static_cast<std::size_t>(copies), 0.0);
    std::barrier<> sync(copies);
    auto callsOf = [&](std::size_t way) {
        double slowest = 0;
        for (std::int64_t k = 0; k < copies; ++k)
            slowest = std::max(slowest, seconds[(ways + way) * copies + k]);
        return static_cast<long>(std::clamp(sampleSeconds / std::max(slowest, 1e-9), 1.0, 1e4));
    };
    // Every allocation before the threads start: they must not throw.
    std::vector<std::vector<T>> works(static_cast<std::size_t>(copies),
                                      std::vector<T>(workspace + 1));
    auto run = [&](std::int64_t k) {
        std::vector<T>& work = works[static_cast<std::size_t>(k)];
        const T* const source = inBase + k * in.shift;
        T* const destination = outBase + k * out.shift;
        for (std::size_t phase = 0; phase < phases; ++phase) {
            const std::size_t way = phase % ways;
            const long calls = phase < 2 * ways ? 1 : callsOf(way);
            sync.arrive_and_wait();
            const auto start = std::chrono::steady_clock::now();
            for (long c = 0; c < calls; ++c)
                engines[way]->forward(source, destination, work.data());
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds[phase * copies + k] = took.count() / static_cast<double>(calls);
            sync.arrive_and_wait();
        }
    };
    {
        std::vector<std::jthread> team;
        team.reserve(static_cast<std::size_t>(copies));
        try {
            for (std::int64_t k = 1; k < copies; ++k)
                team.emplace_back(run, k);
        } catch (...) {
            // Fewer threads than asked (no thread or no memory for one): the
            // barrier waits for those running.
            for (auto k = static_cast<std::int64_t>(team.size()) + 1; k < copies; ++k)
                sync.arrive_and_drop();
        }
        run(0);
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

namespace {

// What measured planning kept, by request: the ways of a layout are timed
// once per process (until forgotten), so that plans made again of the same
// request run the same way and cost no second timing.
struct ChoiceKey {
    std::size_t scalarBytes;
    bool inplace;
    bool line;
    Axis points;
    Axis lines;
    LineCaches caches;
    auto operator<=>(const ChoiceKey&) const = default;
};

struct LineChoices {
    std::mutex mutex;
    std::map<ChoiceKey, LineStrategy> kept;
};

LineChoices& lineChoices() {
    static LineChoices choices;
    return choices;
}

template <class T>
ChoiceKey choiceKey(const Geometry& g, const LineCaches& caches) {
    return {sizeof(T), g.inplace, g.line, g.dims[0], g.loop, caches};
}

template <class T>
std::uint64_t workspaceOf(const std::vector<LineStrategy>& strategies, std::int64_t length) {
    std::uint64_t workspace = 0;
    for (const LineStrategy& s : strategies)
        if (s.way == LineStrategy::Way::blocked)
            workspace = std::max(workspace, BlockedLinesEngine<T>::workspaceFor(length, s.width));
    return workspace;
}

// The chosen way behind a workspace that does not depend on the choice.
template <class T>
class ChosenLinesEngine final : public Engine<T> {
public:
    ChosenLinesEngine(std::unique_ptr<Engine<T>> chosen, std::uint64_t workspace)
        : chosen_(std::move(chosen)), workspace_(workspace) {}
    void forward(const T* in, T* out, T* work) const override { chosen_->forward(in, out, work); }
    void backward(const T* first, T* second, T* work) const override {
        chosen_->backward(first, second, work);
    }
    std::uint64_t workspaceSize() const override { return workspace_; }

private:
    std::unique_ptr<Engine<T>> chosen_;
    std::uint64_t workspace_;
};

} // namespace

template <class T>
std::vector<LineStrategy> lineStrategies(const Geometry& g, const LineCaches& caches) {
    const std::int64_t length = g.dims[0].n;
    const std::int64_t count = g.loop.n;
    constexpr std::int64_t values = rowLineValues<T>();
    // Half a cache line of each row, two, eight, and the block that fills
    // half the level 2 cache; blocks past four times that cache only when no
    // narrower one is left.
    std::vector<std::int64_t> widths{values / 2, 2 * values, 8 * values,
                                     BlockedLinesEngine<T>::fillingWidth(length, count, caches)};
    for (std::int64_t& w : widths)
        w = std::clamp<std::int64_t>(w, 1, count);
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    std::vector<LineStrategy> strategies;
    for (const std::int64_t w : widths)
        if (strategies.empty() ||
            BlockedLinesEngine<T>::blockBytes(length, w) <= 4 * caches.levelTwo)
            strategies.push_back({LineStrategy::Way::blocked, w});
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        // FFTW's planner does not handle negative strides reliably, and
        // measuring its plans of strided lines takes it far longer than the
        // blocks' plans: worth it only over many lines.
        if (!hasNegativeStride(g) && count >= 8 * values) {
            strategies.push_back({LineStrategy::Way::direct, 0});
            if (CopyInplaceEngine<T>::suits(g))
                strategies.push_back({LineStrategy::Way::copying, 0});
        }
    }
    return strategies;
}

// Timed beside busy copies, the block that fills half the level 2 cache is
// within a few tenths of the fastest way for long lines, but short lines
// (a few dozen points, the first dimension of rank-4 transforms) run a
// third faster in blocks of eight cache lines than in the hundreds of
// lines that fill the cache; FFTW's estimated plans of strided lines are
// many times slower than either.
template <class T>
LineStrategy estimatedLineStrategy(const Geometry& g, const LineCaches& caches) {
    const std::int64_t filling = BlockedLinesEngine<T>::fillingWidth(g.dims[0].n, g.loop.n, caches);
    return {LineStrategy::Way::blocked, std::min(filling, 8 * rowLineValues<T>())};
}

template <class T>
std::unique_ptr<Engine<T>> makeLineEngine(const Geometry& g, const LineStrategy& strategy,
                                          const LineCaches& caches, bool measured, bool forTiming) {
    switch (strategy.way) {
    case LineStrategy::Way::blocked:
        return BlockedLinesEngine<T>::create(g, caches, measured, strategy.width);
    case LineStrategy::Way::direct:
        if constexpr (std::is_same_v<T, ComputeType<T>>)
            return FftwEngine<T>::create(g, {measured, false, false, forTiming});
        break;
    case LineStrategy::Way::copying:
        if constexpr (std::is_same_v<T, ComputeType<T>>)
            return CopyInplaceEngine<T>::create(g, measured, forTiming);
        break;
    }
    return nullptr;
}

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
std::unique_ptr<Engine<T>> planLines(const Geometry& g, bool measured, const LineCaches& caches) {
    std::vector<LineStrategy> strategies = lineStrategies<T>(g, caches);
    const std::uint64_t workspace = workspaceOf<T>(strategies, g.dims[0].n);
    if (const auto& pick = lineStrategyStandIn()) {
        std::vector<std::string> names;
        for (const LineStrategy& s : strategies)
            names.push_back(s.name());
        strategies = {strategies.at(pick(names))};
    } else if (measured) {
        const std::lock_guard<std::mutex> guard(lineChoices().mutex);
        const auto known = lineChoices().kept.find(choiceKey<T>(g, caches));
        if (known != lineChoices().kept.end())
            strategies = {known->second};
    }
    if (strategies.size() > 1) {
        // The rule's way first: estimated planning takes it, or the next
        // should it have no plan, and so does measured planning when the
        // timing cannot be made.
        const auto rule =
            std::find(strategies.begin(), strategies.end(), estimatedLineStrategy<T>(g, caches));
        if (rule != strategies.end())
            std::rotate(strategies.begin(), rule, rule + 1);
    }
    // Several ways are timed, and FFTW's plans of the lines made whole only
    // for the one kept.
    const bool timing = measured && strategies.size() > 1;
    std::vector<std::unique_ptr<Engine<T>>> engines;
    std::vector<LineStrategy> made;
    for (const LineStrategy& s : strategies) {
        if (auto engine = makeLineEngine<T>(g, s, caches, measured, timing)) {
            engines.push_back(std::move(engine));
            made.push_back(s);
        }
        if (!measured && !engines.empty())
            break;
    }
    if (engines.empty())
        return nullptr;
    std::size_t fastest = 0;
    if (engines.size() > 1) {
        const std::vector<double> seconds = timeBesideCopies(engines, g, timingCopies<T>(g));
        if (!seconds.empty()) {
            fastest = static_cast<std::size_t>(std::min_element(seconds.begin(), seconds.end()) -
                                               seconds.begin());
            const std::lock_guard<std::mutex> guard(lineChoices().mutex);
            lineChoices().kept.insert_or_assign(choiceKey<T>(g, caches), made[fastest]);
        }
    }
    std::unique_ptr<Engine<T>> kept = std::move(engines[fastest]);
    if (timing && made[fastest].way != LineStrategy::Way::blocked) {
        kept = makeLineEngine<T>(g, made[fastest], caches, measured);
        // Should FFTW have no whole plan after all, the first way made (the
        // rule's block where it has one) serves.
        if (!kept && fastest != 0)
            kept = std::move(engines[0]);
        if (!kept)
            return nullptr;
    }
    return std::make_unique<ChosenLinesEngine<T>>(std::move(kept), workspace);
}

} // namespace vek::fft::core

namespace vek {

std::size_t lineChoicesKept() {
    auto& choices = fft::core::lineChoices();
    const std::lock_guard<std::mutex> guard(choices.mutex);
    return choices.kept.size();
}

} // namespace vek

namespace vek::fft::core {

void forgetLineChoices() {
    const std::lock_guard<std::mutex> guard(lineChoices().mutex);
    lineChoices().kept.clear();
}

#define VEK_LINE_PLANNER(T)                                                                        \
    template std::vector<LineStrategy> lineStrategies<T>(const Geometry&, const LineCaches&);      \
    template LineStrategy estimatedLineStrategy<T>(const Geometry&, const LineCaches&);            \
    template std::unique_ptr<Engine<T>> makeLineEngine<T>(const Geometry&, const LineStrategy&,    \
                                                          const LineCaches&, bool, bool);          \
    template std::int64_t timingCopies<T>(const Geometry&);                                        \
    template std::vector<double> timeBesideCopies<T>(                                              \
        const std::vector<std::unique_ptr<Engine<T>>>&, const Geometry&, std::int64_t);            \
    template std::unique_ptr<Engine<T>> planLines<T>(const Geometry&, bool, const LineCaches&);
VEK_LINE_PLANNER(float)
VEK_LINE_PLANNER(double)
VEK_LINE_PLANNER(_Float16)
#undef VEK_LINE_PLANNER

} // namespace vek::fft::core
