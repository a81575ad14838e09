#include "geometry.hpp"

namespace vek::fft::core {
namespace {

// Fills the zero strides of one side with the packed defaults: the last
// dimension `lastDefault`, the row dimension `rowSpan` (scalars of one row),
// every outer dimension the next one's length times its stride. Answers the
// default distance: one transform's span.
std::int64_t fillDefaults(std::vector<std::int64_t>& strides,
                          const std::vector<std::int64_t>& counts, std::int64_t lastDefault,
                          bool paddedRows, std::int64_t realLength) {
    const std::size_t rank = strides.size();
    if (rank == 0)
        return lastDefault;
    if (strides[rank - 1] == 0)
        strides[rank - 1] = lastDefault;
    // Half-spectrum rows, and the real rows that hold one in place, have room
    // for n/2 + 1 complex values whatever the last stride is.
    const std::int64_t rowSpan =
        paddedRows ? (realLength | 1) + 1 : counts[rank - 1] * strides[rank - 1];
    if (rank >= 2 && strides[rank - 2] == 0)
        strides[rank - 2] = rowSpan;
    for (std::size_t k = rank >= 2 ? rank - 2 : 0; k-- > 0;)
        if (strides[k] == 0)
            strides[k] = counts[k + 1] * strides[k + 1];
    return rank >= 2 ? counts[0] * strides[0] : rowSpan;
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
    const std::int64_t inStride = dim.inStride != 0 ? dim.inStride : 2 * count;
    const std::int64_t outStride =
        inplace ? inStride : (dim.outStride != 0 ? dim.outStride : 2 * count);
    g.dims.push_back({dim.n, inStride, outStride});
    const std::int64_t inDistance = batch.inDistance != 0 ? batch.inDistance : 2;
    const std::int64_t outDistance =
        inplace ? inDistance : (batch.outDistance != 0 ? batch.outDistance : 2);
    g.loop = {count, inDistance, outDistance};
    return g;
}

} // namespace

std::optional<Geometry> resolveRequest(Kind kind, bool inplace, std::int64_t rank, const Dim* dims,
                                       const Batch& batch) {
    if (rank == lineRank)
        return dims == nullptr ? std::nullopt : resolveLines(kind, inplace, dims[0], batch);
    if (rank < 0 || batch.howmany < 0 || (rank > 0 && dims == nullptr))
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
    const std::int64_t inSpan =
        fillDefaults(inStrides, lengths, real ? 1 : 2, real && inplace, last);
    std::int64_t outSpan = 0;
    if (inplace) {
        // The half spectrum of an in-place real transform overlays its real
        // rows: outer strides are shared, complex values take two real slots.
        outStrides = inStrides;
        if (real && r > 0)
            outStrides[r - 1] = 2 * inStrides[r - 1];
    } else {
        outSpan = fillDefaults(outStrides, outCounts, 2, real, last);
    }

    Geometry g;
    g.kind = kind;
    g.inplace = inplace;
    for (std::size_t k = 0; k < r; ++k)
        g.dims.push_back({lengths[k], inStrides[k], outStrides[k]});
    const std::int64_t count = batch.howmany == 0 ? 1 : batch.howmany;
    if (inplace) {
        const std::int64_t distance =
            batch.inDistance != 0 ? batch.inDistance : (r == 0 && real ? 2 : inSpan);
        g.loop = {count, distance, distance};
    } else {
        g.loop = {count, batch.inDistance != 0 ? batch.inDistance : inSpan,
                  batch.outDistance != 0 ? batch.outDistance : outSpan};
    }
    return g;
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

namespace {

Extent extentOf(const Geometry& g, bool inSide) {
    Extent e{0, 0};
    auto add = [&](std::int64_t count, std::int64_t stride) {
        const std::int64_t reach = (count - 1) * stride;
        (reach < 0 ? e.low : e.high) += reach;
    };
    for (std::size_t k = 0; k < g.dims.size(); ++k)
        add(inSide ? g.dims[k].n : g.outCount(k),
            inSide ? g.dims[k].inStride : g.dims[k].outStride);
    add(g.loop.n, inSide ? g.loop.inStride : g.loop.outStride);
    e.high += inSide ? g.inScalars() - 1 : 1;
    return e;
}

} // namespace

Extent inExtent(const Geometry& geometry) {
    return extentOf(geometry, true);
}
Extent outExtent(const Geometry& geometry) {
    return extentOf(geometry, false);
}

} // namespace vek::fft::core
