#include "geometry.hpp"

#include <algorithm>
#include <limits>

#include "vek/fft/value_cells.hpp"

namespace vek::fft::core {
namespace {

// Signed 64 bits hold -2^63 but not +2^63: a product is refused when its
// magnitude leaves them, whatever its sign, so that a layout and its mirror
// image are refused alike and the plans may negate or scale what is kept.
bool multiply(std::int64_t a, std::int64_t b, std::int64_t& product) {
    return !__builtin_mul_overflow(a, b, &product) &&
           product != std::numeric_limits<std::int64_t>::min();
}

// Fills the zero strides of one side with the packed defaults: the last
// dimension `lastDefault`, the row dimension `rowSpan` (scalars of one row),
// every outer dimension the next one's length times its stride. Answers the
// default distance, one transform's span; nothing when a default leaves
// signed 64 bits.
std::optional<std::int64_t> fillDefaults(std::vector<std::int64_t>& strides,
                                         const std::vector<std::int64_t>& counts,
                                         std::int64_t lastDefault, bool paddedRows,
                                         std::int64_t realLength) {
    const std::size_t rank = strides.size();
    if (rank == 0)
        return lastDefault;
    if (strides[rank - 1] == 0)
        strides[rank - 1] = lastDefault;
    // Half-spectrum rows, and the real rows that hold one in place, have room
    // for n/2 + 1 complex values whatever the last stride is.
    std::int64_t rowSpan = 0;
    if (paddedRows ? __builtin_add_overflow(realLength | 1, 1, &rowSpan)
                   : !multiply(counts[rank - 1], strides[rank - 1], rowSpan))
        return std::nullopt;
    if (rank >= 2 && strides[rank - 2] == 0)
        strides[rank - 2] = rowSpan;
    for (std::size_t k = rank >= 2 ? rank - 2 : 0; k-- > 0;)
        if (strides[k] == 0 && !multiply(counts[k + 1], strides[k + 1], strides[k]))
            return std::nullopt;
    std::int64_t span = rowSpan;
    if (rank >= 2 && !multiply(counts[0], strides[0], span))
        return std::nullopt;
    return span;
}

// Whether every offset of both sides fits in signed 64 bits.
std::optional<Geometry> checkedLayout(Geometry g) {
    if (!checkedExtent(g, true) || !checkedExtent(g, false))
        return std::nullopt;
    return g;
}

std::optional<Geometry> resolveLines(Kind kind, bool inplace, const Dim& dim, const Batch& batch) {
    // Lines are complex columns of a row-major array; the real factories
    // hand them to their companion complex factory.
    if (kind != Kind::complex || dim.n < 1 || batch.howmany < 0)
        return std::nullopt;
    Geometry g;
    g.kind = kind;
    g.inplace = inplace;
    g.line = true;
    const std::int64_t count = batch.howmany == 0 ? 1 : batch.howmany;
    std::int64_t packedStride = 0;
    if (!multiply(2, count, packedStride))
        return std::nullopt;
    const std::int64_t inStride = dim.inStride != 0 ? dim.inStride : packedStride;
    const std::int64_t outStride =
        inplace ? inStride : (dim.outStride != 0 ? dim.outStride : packedStride);
    g.dims.push_back({dim.n, inStride, outStride});
    const std::int64_t inDistance = batch.inDistance != 0 ? batch.inDistance : 2;
    const std::int64_t outDistance =
        inplace ? inDistance : (batch.outDistance != 0 ? batch.outDistance : 2);
    g.loop = {count, inDistance, outDistance};
    return checkedLayout(std::move(g));
}

} // namespace

std::optional<Geometry> resolveRequest(Kind kind, bool inplace, std::int64_t rank, const Dim* dims,
                                       const Batch& batch) {
    if (rank == lineRank)
        return dims == nullptr ? std::nullopt : resolveLines(kind, inplace, dims[0], batch);
    // A rank beyond the limit is refused before a record is read or anything
    // is sized by it.
    if (rank < 0 || rank > maxRank || batch.howmany < 0 || (rank > 0 && dims == nullptr))
        return std::nullopt;
    const auto r = static_cast<std::size_t>(rank);
    std::vector<std::int64_t> lengths(r), outCounts(r), inStrides(r), outStrides(r);
    for (std::size_t k = 0; k < r; ++k) {
        if (dims[k].n < 1)
            return std::nullopt;
        lengths[k] = dims[k].n;
        outCounts[k] = dims[k].n;
        inStrides[k] = dims[k].inStride;
        outStrides[k] = inplace ? 0 : dims[k].outStride;
    }
    const std::int64_t last = r > 0 ? lengths[r - 1] : 0;
    const bool real = kind == Kind::real;
    if (real && r > 0)
        outCounts[r - 1] = last / 2 + 1;
    const std::optional<std::int64_t> inSpan =
        fillDefaults(inStrides, lengths, real ? 1 : 2, real && inplace, last);
    std::optional<std::int64_t> outSpan = 0;
    if (inplace) {
        // The half spectrum of an in-place real transform overlays its real
        // rows: outer strides are shared, complex values take two real slots.
        outStrides = inStrides;
        if (real && r > 0 && !multiply(2, inStrides[r - 1], outStrides[r - 1]))
            return std::nullopt;
    } else {
        outSpan = fillDefaults(outStrides, outCounts, 2, real, last);
    }
    if (!inSpan || !outSpan)
        return std::nullopt;

    Geometry g;
    g.kind = kind;
    g.inplace = inplace;
    for (std::size_t k = 0; k < r; ++k)
        g.dims.push_back({lengths[k], inStrides[k], outStrides[k]});
    const std::int64_t count = batch.howmany == 0 ? 1 : batch.howmany;
    if (inplace) {
        const std::int64_t distance =
            batch.inDistance != 0 ? batch.inDistance : (r == 0 && real ? 2 : *inSpan);
        g.loop = {count, distance, distance};
    } else {
        g.loop = {count, batch.inDistance != 0 ? batch.inDistance : *inSpan,
                  batch.outDistance != 0 ? batch.outDistance : *outSpan};
    }
    return checkedLayout(std::move(g));
}

bool valuesFitInMemory(const Geometry& g, std::size_t scalarBytes) {
    for (const bool inSide : {true, false}) {
        std::uint64_t bytes = scalarBytes * static_cast<std::uint64_t>(inSide ? g.inScalars() : 2);
        bool fits = !__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(g.loop.n), &bytes);
        for (std::size_t k = 0; k < g.dims.size() && fits; ++k)
            fits = !__builtin_mul_overflow(
                bytes, static_cast<std::uint64_t>(inSide ? g.dims[k].n : g.outCount(k)), &bytes);
        if (!fits || bytes > addressableBytes)
            return false;
    }
    return true;
}

Geometry packedInplace(Kind kind, const std::vector<std::int64_t>& lengths) {
    std::vector<Dim> dims;
    for (const std::int64_t n : lengths)
        dims.push_back({n, 0, 0});
    return *resolveRequest(kind, true, static_cast<std::int64_t>(dims.size()), dims.data(),
                           Batch{1, 0, 0});
}

std::string describeRequest(const std::string& name, const Geometry& geometry) {
    std::string text = name + "(";
    for (std::size_t k = 0; k < geometry.dims.size(); ++k) {
        if (k > 0)
            text += "x";
        text += std::to_string(geometry.dims[k].n);
    }
    text += geometry.line ? "_v" : "_b";
    text += std::to_string(geometry.loop.n);
    text += ")";
    return text;
}

std::optional<Extent> checkedExtent(const Geometry& g, bool inSide) {
    Extent e{0, 0};
    // A stride of -2^63, and two ends further apart than signed 64 bits
    // reach, are refused as their mirror images are.
    auto add = [&](std::int64_t count, std::int64_t stride) {
        std::int64_t reach = 0;
        if (stride == std::numeric_limits<std::int64_t>::min() ||
            !multiply(count - 1, stride, reach))
            return false;
        std::int64_t& bound = reach < 0 ? e.low : e.high;
        return !__builtin_add_overflow(bound, reach, &bound);
    };
    for (std::size_t k = 0; k < g.dims.size(); ++k)
        if (!add(inSide ? g.dims[k].n : g.outCount(k),
                 inSide ? g.dims[k].inStride : g.dims[k].outStride))
            return std::nullopt;
    // The last scalar of the farthest point.
    std::int64_t width = 0;
    if (!add(g.loop.n, inSide ? g.loop.inStride : g.loop.outStride) ||
        __builtin_add_overflow(e.high, inSide ? g.inScalars() - 1 : 1, &e.high) ||
        __builtin_sub_overflow(e.high, e.low, &width))
        return std::nullopt;
    return e;
}

bool spectrumValuesApart(const Geometry& g) {
    if (g.kind != Kind::real || !g.inplace)
        return true;
    std::vector<cells::CellAxis> axes{{g.loop.n, g.loop.outStride}};
    for (std::size_t k = 0; k < g.dims.size(); ++k)
        axes.push_back({g.outCount(k), g.dims[k].outStride});
    return cells::complexValuesApart(std::move(axes));
}

bool writtenPointsShared(const Geometry& g) {
    // The parallel plans ask for groups and blocks of lines wider than a
    // narrow array's columns, and run them on the lines it has.
    if (g.line)
        return false;
    cells::WrittenLayout layout;
    layout.real = g.kind == Kind::real;
    layout.inplace = g.inplace;
    for (const Axis& axis : g.dims)
        layout.dims.push_back({axis.n, axis.inStride, axis.outStride});
    layout.count = g.loop.n;
    layout.inDistance = g.loop.inStride;
    layout.outDistance = g.loop.outStride;
    return cells::writtenCells(layout) == cells::Cells::shared;
}

Extent inExtent(const Geometry& geometry) {
    return *checkedExtent(geometry, true);
}
Extent outExtent(const Geometry& geometry) {
    return *checkedExtent(geometry, false);
}

} // namespace vek::fft::core

namespace vek::fft::core {

bool realRowsOverlayApart(const Geometry& g) {
    if (g.kind != Kind::real || !g.inplace || g.dims.empty())
        return true;
    const Axis& row = g.dims.back();
    const std::int64_t spectrum = g.outCount(g.dims.size() - 1);
    if (row.outStride == 0)
        return row.n == 1;
    // Each real point on a scalar of the row's own spectrum.
    for (std::int64_t j = 0; j < row.n; ++j) {
        const std::int64_t offset = j * row.inStride;
        bool own = false;
        for (std::int64_t k = offset / row.outStride - 1; k <= offset / row.outStride + 1; ++k)
            if (k >= 0 && k < spectrum &&
                (offset == k * row.outStride || offset == k * row.outStride + 1))
                own = true;
        if (!own)
            return false;
    }
    // The rows' spectra apart: strides sorted by magnitude, each beyond the
    // extent of everything below it.
    std::vector<Axis> others;
    for (std::size_t k = 0; k + 1 < g.dims.size(); ++k)
        if (g.dims[k].n > 1)
            others.push_back(g.dims[k]);
    if (g.loop.n > 1)
        others.push_back(g.loop);
    for (const Axis& axis : others)
        if (axis.inStride != axis.outStride)
            return false;
    std::sort(others.begin(), others.end(), [&](const Axis& a, const Axis& b) {
        return magnitude(a.outStride) < magnitude(b.outStride);
    });
    std::int64_t extent = (spectrum - 1) * magnitude(row.outStride) + 2;
    for (const Axis& axis : others) {
        if (magnitude(axis.outStride) < extent)
            return false;
        std::int64_t span = 0;
        if (__builtin_mul_overflow(axis.n - 1, magnitude(axis.outStride), &span) ||
            __builtin_add_overflow(extent, span, &extent))
            return false;
    }
    return true;
}

} // namespace vek::fft::core
