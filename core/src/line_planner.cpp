// The choice among the ways to run neighbouring strided complex lines.

#include "line_planner.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>

#include "line_memory.hpp"
#include "line_timing.hpp"
#include "vek/test_hooks.hpp"

namespace vek {
namespace {

std::function<std::size_t(const std::vector<std::string>&)>& lineWayStandIn() {
    static std::function<std::size_t(const std::vector<std::string>&)> pick;
    return pick;
}

} // namespace

void setLineWayStandIn(std::function<std::size_t(const std::vector<std::string>&)> pick) {
    lineWayStandIn() = std::move(pick);
}

} // namespace vek

namespace vek::fft::core {
namespace {

// The way a plan runs behind a workspace that does not depend on the way.
template <class T>
class LinesEngine final : public Engine<T> {
public:
    LinesEngine(const LineWay& way, std::unique_ptr<Engine<T>> engine, std::uint64_t workspace)
        : way_(way), engine_(std::move(engine)), workspace_(workspace) {}
    void forward(const T* in, T* out, T* work) const override { engine_->forward(in, out, work); }
    void backward(const T* first, T* second, T* work) const override {
        engine_->backward(first, second, work);
    }
    std::uint64_t workspaceSize() const override { return workspace_; }
    const LineWay& way() const { return way_; }

private:
    LineWay way_;
    std::unique_ptr<Engine<T>> engine_;
    std::uint64_t workspace_;
};

template <class T>
std::uint64_t workspaceOf(const std::vector<LineWay>& ways, std::int64_t length) {
    std::uint64_t workspace = 0;
    for (const LineWay& way : ways)
        if (way.blocks())
            workspace = std::max(workspace, BlockedLinesEngine<T>::workspaceFor(length, way.width));
    return workspace;
}

// What the stand-in picks from.
std::vector<std::string> namesOf(const std::vector<LineWay>& ways) {
    std::vector<std::string> names;
    for (const LineWay& way : ways)
        names.push_back(way.name());
    return names;
}

// A way and its whole engine; a null engine when it has no plan.
template <class T>
struct MadeWay {
    LineWay way;
    std::unique_ptr<Engine<T>> engine;
};

// The whole engine of `way`, or of the rule's (the first) should it have no
// plan.
template <class T>
MadeWay<T> wholeOrRule(const Geometry& g, const LineWay& way, const std::vector<LineWay>& ways,
                       const LineCaches& caches, bool measured) {
    if (auto engine = makeLineEngine<T>(g, way, caches, measured))
        return {way, std::move(engine)};
    if (way == ways.front())
        return {way, nullptr};
    return {ways.front(), makeLineEngine<T>(g, ways.front(), caches, measured)};
}

// Measures the ways: the blocked ones made whole and lent to the timing,
// FFTW's as forward-only probes; `pick` (the test's stand-in) in place of
// the timing when set. The fastest way is made whole; should FFTW have no
// whole plan for it after all, the fastest blocked way serves: never a
// probe. Null when no way has a whole engine.
template <class T>
MadeWay<T> measureWays(const Geometry& g, const std::vector<LineWay>& ways,
                       const LineCaches& caches, std::int64_t copies,
                       const std::function<std::size_t(const std::vector<std::string>&)>& pick) {
    // The timing's memory first: without it the rule's way serves, and no
    // plan of FFTW's is made for a timing that cannot run.
    std::optional<TimingBuffers<T>> buffers;
    if (!pick && ways.size() > 1)
        buffers = TimingBuffers<T>::make(g, copies, workspaceOf<T>(ways, g.dims[0].n));
    const std::vector<LineWay> candidates =
        pick || buffers ? ways : std::vector<LineWay>{ways.front()};
    std::vector<LineWay> timed;
    std::vector<TimingProbe<T>> probes;
    std::vector<std::unique_ptr<Engine<T>>> wholes; // null for FFTW's probes
    for (const LineWay& way : candidates) {
        if (way.blocks()) {
            if (auto whole = makeLineEngine<T>(g, way, caches, true)) {
                probes.push_back(TimingProbe<T>::lending(*whole));
                wholes.push_back(std::move(whole));
                timed.push_back(way);
            }
        } else if (auto probe = makeForwardProbe<T>(g, way, true)) {
            probes.push_back(std::move(*probe));
            wholes.push_back(nullptr);
            timed.push_back(way);
        }
    }
    // The ranking: fastest first; the list's order (the rule's first) when
    // the timing cannot be made.
    std::vector<std::size_t> ranking(timed.size());
    std::iota(ranking.begin(), ranking.end(), std::size_t{0});
    LineWay fastest = ways.front();
    if (pick) {
        fastest = ways.at(pick(namesOf(ways)));
    } else if (timed.size() > 1) {
        const std::vector<double> seconds = timeBesideCopies(probes, *buffers);
        if (!seconds.empty())
            std::sort(ranking.begin(), ranking.end(), [&](std::size_t a, std::size_t b) {
                return seconds[a] != seconds[b] ? seconds[a] < seconds[b] : a < b;
            });
    }
    if (!pick && !ranking.empty())
        fastest = timed[ranking.front()];
    probes.clear();
    for (const std::size_t i : ranking)
        if (timed[i] == fastest && wholes[i])
            return {fastest, std::move(wholes[i])};
    if (!fastest.blocks())
        if (auto whole = makeLineEngine<T>(g, fastest, caches, true))
            return {fastest, std::move(whole)};
    for (const std::size_t i : ranking)
        if (wholes[i])
            return {timed[i], std::move(wholes[i])};
    // Every blocked way was tried above.
    return {fastest, nullptr};
}

} // namespace

template <class T>
std::unique_ptr<Engine<T>> planLines(const Geometry& g, bool measured, const LineCaches& caches) {
    const std::vector<LineWay> ways = lineWays<T>(g, caches);
    const std::uint64_t workspace = workspaceOf<T>(ways, g.dims[0].n);
    auto plan = [&](MadeWay<T> made) -> std::unique_ptr<Engine<T>> {
        if (!made.engine)
            return nullptr;
        return std::make_unique<LinesEngine<T>>(made.way, std::move(made.engine), workspace);
    };
    const auto& pick = vek::lineWayStandIn();
    if (!measured) {
        if (pick) {
            const LineWay way = ways.at(pick(namesOf(ways)));
            return plan({way, makeLineEngine<T>(g, way, caches, false)});
        }
        // The rule's way, or the next should it have no plan.
        for (const LineWay& way : ways)
            if (auto engine = makeLineEngine<T>(g, way, caches, false))
                return plan({way, std::move(engine)});
        return nullptr;
    }
    const std::int64_t copies = timingCopies<T>(g);
    if (pick)
        return plan(measureWays<T>(g, ways, caches, copies, pick));
    if (ways.size() == 1)
        return plan({ways.front(), makeLineEngine<T>(g, ways.front(), caches, true)});
    const LineWayKey key = lineWayKey<T>(g, caches, copies);
    std::optional<LineWay> known = keptLineWay(key);
    if (!known) {
        LineMeasurement measurement(key);
        known = measurement.kept();
        if (!known) {
            MadeWay<T> made = measureWays<T>(g, ways, caches, copies, {});
            if (made.engine)
                measurement.keep(made.way);
            return plan(std::move(made));
        }
    }
    return plan(wholeOrRule<T>(g, *known, ways, caches, true));
}

template <class T>
const LineWay* lineWayOf(const Engine<T>& engine) {
    const auto* lines = dynamic_cast<const LinesEngine<T>*>(&engine);
    return lines != nullptr ? &lines->way() : nullptr;
}

#define VEK_LINE_PLANNER(T)                                                                        \
    template std::unique_ptr<Engine<T>> planLines<T>(const Geometry&, bool, const LineCaches&);    \
    template const LineWay* lineWayOf<T>(const Engine<T>&);
VEK_LINE_PLANNER(float)
VEK_LINE_PLANNER(double)
VEK_LINE_PLANNER(_Float16)
#undef VEK_LINE_PLANNER

} // namespace vek::fft::core
