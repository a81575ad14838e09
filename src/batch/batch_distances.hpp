#pragma once

// Default distances between the transforms of a batch: the span of one
// transform in its layout, used when a request leaves a distance 0.

#include <cstdint>
#include <optional>

#include "common/checked_math.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// Which stride of each Dim describes the layout: inStride or outStride.
using StrideField = std::int64_t Dim::*;

namespace detail {

/// n0 · … · n(count−1) · factor, or nothing on overflow.
inline std::optional<std::int64_t> lengthsTimes(const Dim* dims, std::int64_t count,
                                                std::int64_t factor) {
    std::optional<std::int64_t> product = factor;
    for (std::int64_t k = 0; k < count && product; ++k)
        product = checkedMultiply(*product, dims[k].n);
    return product;
}

/// The first of dimensions 0 … scanned−1 with an explicit stride, or scanned.
inline std::int64_t firstExplicitStride(const Dim* dims, std::int64_t scanned, StrideField stride) {
    std::int64_t k = 0;
    while (k < scanned && dims[k].*stride == 0)
        ++k;
    return k;
}

/// The outermost explicit stride times the lengths up to its dimension, or
/// n0 · … · n(r−1) · scalarsPerValue when every stride is packed.
inline std::optional<std::int64_t> packedSpan(std::int64_t rank, const Dim* dims,
                                              StrideField stride, std::int64_t scalarsPerValue) {
    const std::int64_t k = firstExplicitStride(dims, rank, stride);
    if (k < rank)
        return lengthsTimes(dims, k + 1, dims[k].*stride);
    return lengthsTimes(dims, rank, scalarsPerValue);
}

} // namespace detail

/// Span of a complex transform: the outermost explicit stride times the
/// lengths up to its dimension, or 2 · n0 · … · n(r−1) when every stride is
/// packed. Nothing when the span leaves signed 64 bits.
inline std::optional<std::int64_t> complexSpan(std::int64_t rank, const Dim* dims,
                                               StrideField stride) {
    return detail::packedSpan(rank, dims, stride, 2);
}

/// Span of a real transform whose packed rows hold n scalars.
inline std::optional<std::int64_t> realSpan(std::int64_t rank, const Dim* dims,
                                            StrideField stride) {
    return detail::packedSpan(rank, dims, stride, 1);
}

/// Span of a half-spectrum transform (or of the padded real rows of an
/// in-place one): the last dimension's stride is never read, since rows are
/// (n | 1) + 1 scalars whatever it holds.
inline std::optional<std::int64_t> halfSpectrumSpan(std::int64_t rank, const Dim* dims,
                                                    StrideField stride) {
    const std::int64_t last = rank - 1;
    const std::int64_t k = detail::firstExplicitStride(dims, last, stride);
    if (k < last)
        return detail::lengthsTimes(dims, k + 1, dims[k].*stride);
    const auto row = halfSpectrumRow(dims[last].n);
    if (!row)
        return std::nullopt;
    return detail::lengthsTimes(dims, last, *row);
}

/// The request's distance, or the default span when it is 0.
template <class DefaultSpan>
std::optional<std::int64_t> distanceOrSpan(std::int64_t requested, DefaultSpan defaultSpan) {
    if (requested != 0)
        return requested;
    return defaultSpan();
}

} // namespace vek::fft::omp
