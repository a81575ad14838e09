#include "plan/resolved_layout.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "common/checked_math.hpp"

namespace vek::fft::omp {

namespace {

/// How one side lays out its values: the stride field the request gives,
/// the default stride of the last dimension, and whether its rows are half
/// spectra ((n | 1) + 1 scalars whatever the last stride holds).
struct SideRule {
    std::int64_t Dim::* field;
    std::int64_t unit;
    bool halfSpectrum;
};

/// |a| · |b| + sum, or nothing when it leaves signed 64 bits.
std::optional<std::int64_t> addSpan(std::optional<std::int64_t> sum, std::int64_t count,
                                    std::int64_t step) {
    if (!sum || step == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    const auto span = checkedMultiply(count, std::abs(step));
    return span ? checkedAdd(*sum, *span) : std::nullopt;
}

/// Fills the strides of `rule`'s side into `resolved` (through `target`) and
/// its packed strides into `packed`; returns the distance, or nothing when a
/// value the side uses, or its span, leaves signed 64 bits.
std::optional<std::int64_t> resolveSide(const SideRule& rule, std::int64_t rank, const Dim* dims,
                                        std::int64_t requestedDistance, std::int64_t howmany,
                                        std::int64_t Dim::* target, ResolvedLayout& resolved) {
    const auto last = static_cast<std::size_t>(rank - 1);
    const std::int64_t n = dims[last].n;
    const std::int64_t lastStride =
        dims[last].*rule.field != 0 ? dims[last].*rule.field : rule.unit;
    resolved.dims[last].*target = lastStride;
    resolved.packed[last].*target = rule.unit;

    // The stride a dimension takes by default: the next inner one's times
    // its length; nothing once that leaves 64 bits, which matters only where
    // the value is used.
    const std::optional<std::int64_t> row =
        rule.halfSpectrum ? halfSpectrumRow(n) : checkedMultiply(lastStride, n);
    std::optional<std::int64_t> running = row;
    std::optional<std::int64_t> packedRunning =
        rule.halfSpectrum ? row : checkedMultiply(rule.unit, n);
    for (std::size_t k = last; k-- > 0;) {
        const std::int64_t explicitStride = dims[k].*rule.field;
        if (explicitStride == 0 && !running)
            return std::nullopt;
        const std::int64_t stride = explicitStride != 0 ? explicitStride : *running;
        resolved.dims[k].*target = stride;
        resolved.packed[k].*target = packedRunning.value_or(0);
        running = checkedMultiply(stride, dims[k].n);
        if (packedRunning)
            packedRunning = checkedMultiply(*packedRunning, dims[k].n);
    }
    if (requestedDistance == 0 && !running)
        return std::nullopt;
    const std::int64_t distance = requestedDistance != 0 ? requestedDistance : *running;

    // The span of the addressed scalars: a row, every outer dimension's
    // steps, and the steps between transforms.
    const std::int64_t scalarsPerValue = rule.unit == 1 ? 1 : 2;
    std::optional<std::int64_t> span =
        rule.halfSpectrum ? row
                          : addSpan(scalarsPerValue, std::max<std::int64_t>(n - 1, 0), lastStride);
    for (std::size_t k = 0; k < last; ++k)
        span = addSpan(span, std::max<std::int64_t>(dims[k].n - 1, 0), resolved.dims[k].*target);
    span = addSpan(span, howmany - 1, distance);
    if (!span)
        return std::nullopt;
    return distance;
}

} // namespace

std::optional<ResolvedLayout> resolveLayout(Operation operation, std::int64_t rank, const Dim* dims,
                                            const Batch& batch) {
    ResolvedLayout layout;
    if (rank <= 0 || batch.howmany < 0)
        return layout;
    if (dims == nullptr)
        return std::nullopt;
    layout.rank = rank;
    layout.howmany = batch.howmany == 0 ? 1 : batch.howmany;
    layout.dims.assign(dims, dims + rank);
    layout.packed.assign(dims, dims + rank);

    constexpr SideRule complexIn{&Dim::inStride, 2, false};
    constexpr SideRule complexOut{&Dim::outStride, 2, false};
    constexpr SideRule realIn{&Dim::inStride, 1, false};
    constexpr SideRule paddedIn{&Dim::inStride, 1, true};
    constexpr SideRule halfSpectrumOut{&Dim::outStride, 2, true};
    SideRule in = complexIn;
    std::optional<SideRule> out;
    switch (operation) {
    case Operation::inplaceCC:
        break;
    case Operation::ooplaceCC:
        out = complexOut;
        break;
    case Operation::inplaceRC:
        in = paddedIn;
        break;
    case Operation::ooplaceRC:
        in = realIn;
        out = halfSpectrumOut;
        break;
    }
    const auto inDistance =
        resolveSide(in, rank, dims, batch.inDistance, layout.howmany, &Dim::inStride, layout);
    if (!inDistance)
        return std::nullopt;
    layout.inDistance = *inDistance;
    if (!out) {
        // One array: the out side is the in side.
        for (std::size_t k = 0; k < layout.dims.size(); ++k) {
            layout.dims[k].outStride = layout.dims[k].inStride;
            layout.packed[k].outStride = layout.packed[k].inStride;
        }
        layout.outDistance = layout.inDistance;
        return layout;
    }
    const auto outDistance =
        resolveSide(*out, rank, dims, batch.outDistance, layout.howmany, &Dim::outStride, layout);
    if (!outDistance)
        return std::nullopt;
    layout.outDistance = *outDistance;
    return layout;
}

} // namespace vek::fft::omp
