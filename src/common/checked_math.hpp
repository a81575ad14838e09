#pragma once

#include <cstdint>
#include <optional>

namespace vek::fft::omp {

/// a · b, or nothing when the product leaves signed 64 bits.
inline std::optional<std::int64_t> checkedMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

/// a + b, or nothing when the sum leaves signed 64 bits.
inline std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

/// Scalars of a row of n/2 + 1 complex values, (n | 1) + 1: the rows of a
/// half spectrum and the padded real rows of an in-place transform. Nothing
/// when that leaves signed 64 bits.
inline std::optional<std::int64_t> halfSpectrumRow(std::int64_t n) {
    return checkedAdd(n | 1, 1);
}

} // namespace vek::fft::omp
