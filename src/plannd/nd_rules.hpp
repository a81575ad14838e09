#pragma once

// What the plans of rank four and more share. Each treats one transform as n0
// slabs along dimension 0: a slab plan of one rank less, made by the parallel
// factory itself, transforms dimensions 1 … r−1 of all slabs as a batch, and
// the class's own sub-plans transform the lines along dimension 0. Here: the
// packed strides and default distances of their layouts, the settlement of
// one workspace between the sub-plans, and the description text.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/checked_math.hpp"
#include "common/element.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// The highest rank the library plans. Every rank above three nests one more
/// parallel plan (and one more level of the middle-dimension walk), so the
/// depth of building and running follows the rank; 64 dimensions cover every
/// transform whose lengths are 2 or more.
inline constexpr std::int64_t maxRank = 64;

enum class Side { in, out };

inline std::int64_t strideOf(const Dim& dim, Side side) {
    return side == Side::in ? dim.inStride : dim.outStride;
}

inline void setStride(Dim& dim, Side side, std::int64_t stride) {
    (side == Side::in ? dim.inStride : dim.outStride) = stride;
}

/// How a layout lays out the rows of its last dimension.
enum class Rows {
    complex,      ///< n complex values, 2 scalars apart unless given
    real,         ///< n real values, 1 scalar apart unless given
    halfSpectrum, ///< n/2 + 1 complex values, (n | 1) + 1 scalars whatever the stride
};

/// Scalars of one row of the last dimension on one side; nothing when that
/// leaves 64 bits.
inline std::optional<std::int64_t> lastRowSpan(const Dim& last, Side side, Rows rows) {
    const std::int64_t stride = strideOf(last, side);
    switch (rows) {
    case Rows::complex:
        return checkedMultiply(last.n, stride != 0 ? stride : 2);
    case Rows::real:
        return checkedMultiply(last.n, stride != 0 ? stride : 1);
    case Rows::halfSpectrum:
        break;
    }
    return halfSpectrumRow(last.n);
}

/// The strides of dimensions 0 … rank−2 on one side, each 0 replaced by its
/// packed default: the row span for dimension rank−2, n(k+1) times dimension
/// k+1's stride further out (a given stride counts as it is). Element 0 is
/// the distance between slabs. Nothing when a stride leaves 64 bits.
inline std::optional<std::vector<std::int64_t>> outerStrides(std::int64_t rank, const Dim* dims,
                                                             Side side, Rows rows) {
    const auto r = static_cast<std::size_t>(rank);
    std::optional<std::int64_t> span = lastRowSpan(dims[r - 1], side, rows);
    std::vector<std::int64_t> strides(r - 1);
    for (std::size_t k = r - 1; k-- > 0;) {
        if (!span)
            return std::nullopt;
        const std::int64_t given = strideOf(dims[k], side);
        strides[k] = given != 0 ? given : *span;
        span = checkedMultiply(dims[k].n, strides[k]);
    }
    if (!span)
        return std::nullopt;
    return strides;
}

/// The distance between transforms when the request gives none: n0 times the
/// distance between slabs. Nothing when it leaves 64 bits.
inline std::optional<std::int64_t> defaultDistance(std::int64_t rank, const Dim* dims, Side side,
                                                   Rows rows) {
    const auto strides = outerStrides(rank, dims, side, rows);
    if (!strides)
        return std::nullopt;
    return checkedMultiply(dims[0].n, (*strides)[0]);
}

/// The request's distance, or the default when it is 0.
inline std::optional<std::int64_t> distanceOr(std::int64_t given, std::int64_t rank,
                                              const Dim* dims, Side side, Rows rows) {
    if (given != 0)
        return given;
    return defaultDistance(rank, dims, side, rows);
}

/// What one sub-plan needs of a shared workspace: a parallel plan one slice
/// per thread (its own offsets place them), a serial plan its whole
/// workspace.
template <class P>
std::uint64_t workspaceNeed(const P& plan) {
    return plan.threadCount() > 1 ? plan.workPerThread() : plan.workspaceSize();
}

/// Settles one per-thread slice between `own` (the class's own stage) and
/// sub-plans that run one after the other: the largest need, reserved in
/// every parallel sub-plan, so that one workspace serves them all. Returns it.
template <class... Plans>
std::uint64_t settleWorkspace(std::uint64_t own, Plans&... plans) {
    const std::uint64_t m = std::max({own, workspaceNeed(plans)...});
    (
        [&] {
            if (plans.threadCount() >= 2)
                plans.reserveWorkPerThread(m);
        }(),
        ...);
    return m;
}

/// The sizes a plan takes from a sub-plan's description: the text after its
/// last "(" (from its start when it has none) up to its last `marker` (to its
/// end when it has none); empty when that end does not lie after the start.
inline std::string describeSizesBefore(const std::string& text, std::string_view marker) {
    const auto open = text.rfind('(');
    const std::size_t start = open == std::string::npos ? 0 : open + 1;
    const auto at = text.rfind(marker);
    const std::size_t stop = at == std::string::npos ? text.size() : at;
    return stop > start ? text.substr(start, stop - start) : std::string();
}

/// "<family><width>_t>(", the pencils' sizes, "x", the slab plan's sizes,
/// "_b<howmany>/<threads>)". Serial line plans end their sizes with "_v";
/// a batch plan of lines (the packed complex classes' pencils) with "_b".
template <class T>
std::string describeNd(const char* family, const std::string& slabText,
                       const std::string& pencilText, std::int64_t howmany, std::int32_t threads) {
    const bool lineText = pencilText.find("_v") != std::string::npos;
    return std::string(family) + Element<T>::widthText + "_t>(" +
           describeSizesBefore(pencilText, lineText ? "_v" : "_b") + "x" +
           describeSizesBefore(slabText, "_b") + "_b" + std::to_string(howmany == 0 ? 1 : howmany) +
           "/" + std::to_string(threads) + ")";
}

} // namespace vek::fft::omp
