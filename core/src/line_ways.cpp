// The ways of strided complex lines and the rule among them.

#include "line_ways.hpp"

#include <algorithm>
#include <functional>
#include <type_traits>

#include "vek/test_hooks.hpp"

namespace vek {
namespace {

std::function<bool(const std::string&)>& wholeLineWayRefusal() {
    static std::function<bool(const std::string&)> refuse;
    return refuse;
}

} // namespace

void setWholeLineWayRefusal(std::function<bool(const std::string&)> refuse) {
    wholeLineWayRefusal() = std::move(refuse);
}

} // namespace vek

namespace vek::fft::core {

std::string LineWay::name() const {
    switch (form) {
    case Form::blocked:
        return "blocked " + std::to_string(width);
    case Form::direct:
        return "direct";
    case Form::copying:
        return "copying";
    case Form::reading:
        return "reading " + std::to_string(width);
    }
    return {};
}

namespace {

// Complex values of T in one cache line of the caller's arrays.
template <class T>
constexpr std::int64_t rowLineValues() {
    return 64 / static_cast<std::int64_t>(2 * sizeof(T));
}

} // namespace

template <class T>
std::vector<LineWay> lineWays(const Geometry& g, const LineCaches& caches) {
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
    std::vector<LineWay> ways;
    for (const std::int64_t w : widths)
        if (ways.empty() || BlockedLinesEngine<T>::blockBytes(length, w) <= 4 * caches.levelTwo)
            ways.push_back({LineWay::Form::blocked, w});
    // Lines FFTW reads with one codelet run faster read than gathered, at
    // every width; up to twice that length either may win.
    if (BlockedLinesEngine<T>::reads(g)) {
        const bool readingOnly = length <= BlockedLinesEngine<T>::codeletLength;
        const std::size_t blockedWays = ways.size();
        for (std::size_t k = 0; k < blockedWays; ++k)
            ways.push_back({LineWay::Form::reading, ways[k].width});
        if (readingOnly)
            ways.erase(ways.begin(), ways.begin() + static_cast<std::ptrdiff_t>(blockedWays));
    }
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        // FFTW's planner does not handle negative strides reliably, and
        // measuring its plans of strided lines takes it far longer than the
        // blocks' plans: worth it only over many lines.
        if (!hasNegativeStride(g) && count >= 8 * values) {
            ways.push_back({LineWay::Form::direct, 0});
            if (CopyInplaceEngine<T>::suits(g))
                ways.push_back({LineWay::Form::copying, 0});
        }
    }
    // The rule's way first: estimated planning takes it, or the next should
    // it have no plan, and so does measured planning when the timing cannot
    // be made.
    const auto rule = std::find(ways.begin(), ways.end(), estimatedLineWay<T>(g, caches));
    if (rule != ways.end())
        std::rotate(ways.begin(), rule, rule + 1);
    return ways;
}

// Timed beside busy copies, the block that fills half the level 2 cache is
// within a few tenths of the fastest way for long lines, but short lines
// (a few dozen points, the first dimension of rank-4 transforms) run a
// third faster in blocks of eight cache lines than in the hundreds of
// lines that fill the cache; FFTW's estimated plans of strided lines are
// many times slower than either.
template <class T>
LineWay estimatedLineWay(const Geometry& g, const LineCaches& caches) {
    const std::int64_t filling = BlockedLinesEngine<T>::fillingWidth(g.dims[0].n, g.loop.n, caches);
    const std::int64_t width =
        std::clamp<std::int64_t>(std::min(filling, 8 * rowLineValues<T>()), 1, g.loop.n);
    const bool read =
        BlockedLinesEngine<T>::reads(g) && g.dims[0].n <= BlockedLinesEngine<T>::codeletLength;
    return {read ? LineWay::Form::reading : LineWay::Form::blocked, width};
}

template <class T>
std::unique_ptr<Engine<T>> makeLineEngine(const Geometry& g, const LineWay& way,
                                          const LineCaches& caches, bool measured) {
    if (const auto& refuse = vek::wholeLineWayRefusal(); refuse && refuse(way.name()))
        return nullptr;
    if (way.blocks())
        return BlockedLinesEngine<T>::create(g, caches, measured, way.width,
                                             way.form == LineWay::Form::reading);
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        if (way.form == LineWay::Form::direct)
            return FftwEngine<T>::create(g, {measured, false, false, false});
        return CopyInplaceEngine<T>::create(g, measured);
    }
    return nullptr;
}

template <class T>
std::optional<TimingProbe<T>> makeForwardProbe(const Geometry& g, const LineWay& way,
                                               bool measured) {
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        std::unique_ptr<Engine<T>> forwardOnly;
        if (way.form == LineWay::Form::direct)
            forwardOnly = FftwEngine<T>::create(g, {measured, false, false, true});
        else if (way.form == LineWay::Form::copying)
            forwardOnly = CopyInplaceEngine<T>::create(g, measured, true);
        if (forwardOnly)
            return TimingProbe<T>::forwardOnly(std::move(forwardOnly));
    }
    return std::nullopt;
}

#define VEK_LINE_WAYS(T)                                                                           \
    template std::vector<LineWay> lineWays<T>(const Geometry&, const LineCaches&);                 \
    template LineWay estimatedLineWay<T>(const Geometry&, const LineCaches&);                      \
    template std::unique_ptr<Engine<T>> makeLineEngine<T>(const Geometry&, const LineWay&,         \
                                                          const LineCaches&, bool);                \
    template std::optional<TimingProbe<T>> makeForwardProbe<T>(const Geometry&, const LineWay&,    \
                                                               bool);
VEK_LINE_WAYS(float)
VEK_LINE_WAYS(double)
VEK_LINE_WAYS(_Float16)
#undef VEK_LINE_WAYS

} // namespace vek::fft::core
