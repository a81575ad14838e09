#pragma once

// Whether the points of a strided lattice lie apart: the tests that both
// libraries make of a create request's layout. A parallel plan's threads
// write different points at once, and an in-place real transform writes its
// half spectrum over real rows it has still to read, so neither computes a
// layout whose written points share a scalar. Header only, for the internals
// of each library.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "vek/fft/types.hpp"

namespace vek::fft::cells {

/// `count` points `stride` scalars apart.
struct CellAxis {
    std::int64_t count;
    std::int64_t stride;
};

/// What a test of a lattice found. `undecided`: the axes do not nest and
/// there are too many points to enumerate, or a span leaves signed 64 bits.
enum class Cells : std::uint8_t { apart, shared, undecided };

/// Offsets the exact test enumerates at most: 8 MiB of them, sorted once.
inline constexpr std::int64_t enumeratedValues = std::int64_t{1} << 20;

/// `shared` if either is, else `undecided` if either is.
inline Cells worseOf(Cells a, Cells b) {
    return a == Cells::shared || b == Cells::shared ? Cells::shared
                                                    : (a == Cells::undecided ? a : b);
}

/// Whether blocks of `width` scalars placed at the points of the lattice
/// share a scalar. The test sorts the axes by the magnitude of their strides:
/// the smallest ones that tile a block exactly make one wider block, an axis
/// whose stride is below a block's width overlaps at once, and the largest
/// ones whose stride is at least the span of all the smaller ones (the hull
/// of each of their copies) keep their copies apart; a lattice whose axes
/// all nest so is decided without a count. The axes in between are
/// enumerated: their offsets, sorted, must lie a block apart, up to
/// `enumeratedValues` offsets. The lattice's offsets must fit in signed 64
/// bits.
inline Cells latticeCells(std::vector<CellAxis> axes, std::int64_t width) {
    std::erase_if(axes, [](const CellAxis& a) { return a.count <= 1; });
    for (const CellAxis& a : axes)
        if (a.stride == std::numeric_limits<std::int64_t>::min())
            return Cells::undecided;
    auto magnitude = [](std::int64_t v) { return v < 0 ? -v : v; };
    std::sort(axes.begin(), axes.end(), [&](const CellAxis& a, const CellAxis& b) {
        return magnitude(a.stride) < magnitude(b.stride);
    });

    std::size_t first = 0;
    for (; first < axes.size() && magnitude(axes[first].stride) == width; ++first)
        if (__builtin_mul_overflow(width, axes[first].count, &width))
            return Cells::undecided;
    if (first < axes.size() && magnitude(axes[first].stride) < width)
        return Cells::shared;
    // spans[i]: the hull of the blocks of axes first .. first + i - 1.
    std::vector<std::int64_t> spans{width};
    for (std::size_t i = first; i < axes.size(); ++i) {
        std::int64_t span = 0;
        if (__builtin_mul_overflow(axes[i].count - 1, magnitude(axes[i].stride), &span) ||
            __builtin_add_overflow(span, spans.back(), &span))
            return Cells::undecided;
        spans.push_back(span);
    }
    std::size_t last = axes.size();
    while (last > first && magnitude(axes[last - 1].stride) >= spans[last - 1 - first])
        --last;
    if (last == first)
        return Cells::apart;

    std::int64_t values = 1;
    for (std::size_t i = first; i < last; ++i)
        if (__builtin_mul_overflow(values, axes[i].count, &values) || values > enumeratedValues)
            return Cells::undecided;
    std::vector<std::int64_t> offsets{0};
    offsets.reserve(static_cast<std::size_t>(values));
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t inner = offsets.size();
        for (std::int64_t k = 1; k < axes[i].count; ++k)
            for (std::size_t j = 0; j < inner; ++j)
                offsets.push_back(offsets[j] + k * axes[i].stride);
    }
    std::sort(offsets.begin(), offsets.end());
    for (std::size_t j = 1; j < offsets.size(); ++j)
        if (offsets[j] - offsets[j - 1] < width)
            return Cells::shared;
    return Cells::apart;
}

/// Whether no two complex values of the lattice (each two scalars from its
/// offset) share a scalar: for the half spectrum of an in-place real request,
/// which no plan can compute where two of its values coincide. A lattice the
/// test leaves undecided counts as overlapping.
inline bool complexValuesApart(std::vector<CellAxis> axes) {
    return latticeCells(std::move(axes), 2) == Cells::apart;
}

/// A create request with every default resolved: its lengths, the strides
/// of both sides and the distances, in scalars. In place the in strides
/// serve both views (an in-place real request's spectrum takes twice the
/// last real stride) and the out strides are not read.
struct WrittenLayout {
    bool real = false;
    bool inplace = false;
    std::vector<Dim> dims; ///< outermost first; none for rank 0
    std::int64_t count = 1;
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
};

/// Whether two points that a transform of the request writes share a
/// scalar. Forward writes the out side and backward the in side, so both
/// must hold their points apart: complex points take two scalars, real ones
/// one, and the out side of a real request holds n/2 + 1 values along its
/// last dimension (in place they lie twice the last real stride apart).
/// Undecided where `latticeCells` leaves a side undecided and neither
/// overlaps.
inline Cells writtenCells(const WrittenLayout& layout) {
    const std::size_t rank = layout.dims.size();
    auto side = [&](bool inSide) {
        const bool spectrum = layout.real && !inSide;
        const bool inStrides = inSide || layout.inplace;
        std::vector<CellAxis> axes{
            {layout.count, inStrides ? layout.inDistance : layout.outDistance}};
        for (std::size_t k = 0; k < rank; ++k) {
            const Dim& d = layout.dims[k];
            std::int64_t stride = inStrides ? d.inStride : d.outStride;
            if (spectrum && k + 1 == rank) {
                if (layout.inplace && __builtin_mul_overflow(2, stride, &stride))
                    return Cells::undecided;
                axes.push_back({d.n / 2 + 1, stride});
            } else {
                axes.push_back({d.n, stride});
            }
        }
        return latticeCells(std::move(axes), layout.real && inSide ? 1 : 2);
    };
    const Cells in = side(true);
    return layout.inplace && !layout.real ? in : worseOf(in, side(false));
}

} // namespace vek::fft::cells
