#pragma once

// Moves points between arrays of different precision: half precision data is
// computed in single precision, so every half precision transform widens its
// input and narrows its output. On processors with F16C whole runs convert
// with vector instructions; elsewhere a portable loop does. Both round to
// nearest, ties to even, and give identical bits.

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace vek::fft::core {

/// Signature shared by the conversion routines: `count` points of
/// `pointScalars` scalars, `fromStride` scalars apart in `from` and
/// `toStride` apart in `to`.
template <class From, class To>
using ConvertRoutine = void (*)(const From* from, std::int64_t fromStride, To* to,
                                std::int64_t toStride, std::int64_t count, int pointScalars);

/// Point by point: the portable routines and every strided copy between
/// arrays of one type.
template <class From, class To>
void convertEachPoint(const From* from, std::int64_t fromStride, To* to, std::int64_t toStride,
                      std::int64_t count, int pointScalars) {
    for (std::int64_t i = 0; i < count; ++i)
        for (int s = 0; s < pointScalars; ++s)
            to[i * toStride + s] = static_cast<To>(from[i * fromStride + s]);
}

void widenPortable(const _Float16* from, std::int64_t fromStride, float* to, std::int64_t toStride,
                   std::int64_t count, int pointScalars);
void narrowPortable(const float* from, std::int64_t fromStride, _Float16* to, std::int64_t toStride,
                    std::int64_t count, int pointScalars);

/// Whether this processor runs the F16C routines (F16C and AVX2).
bool hasF16c();
/// Only to be called where hasF16c() holds.
void widenF16c(const _Float16* from, std::int64_t fromStride, float* to, std::int64_t toStride,
               std::int64_t count, int pointScalars);
void narrowF16c(const float* from, std::int64_t fromStride, _Float16* to, std::int64_t toStride,
                std::int64_t count, int pointScalars);

/// The routines this processor runs best, chosen once when the library loads.
extern const ConvertRoutine<_Float16, float> widen;
extern const ConvertRoutine<float, _Float16> narrow;

/// Copies points, widening or narrowing half precision on the way.
template <class From, class To>
void convertPoints(const From* from, std::int64_t fromStride, To* to, std::int64_t toStride,
                   std::int64_t count, int pointScalars) {
    if constexpr (std::is_same_v<From, _Float16> && std::is_same_v<To, float>) {
        widen(from, fromStride, to, toStride, count, pointScalars);
    } else if constexpr (std::is_same_v<From, float> && std::is_same_v<To, _Float16>) {
        narrow(from, fromStride, to, toStride, count, pointScalars);
    } else {
        static_assert(std::is_same_v<From, To>);
        if (fromStride == pointScalars && toStride == pointScalars) {
            std::copy_n(from, count * pointScalars, to);
            return;
        }
        convertEachPoint(from, fromStride, to, toStride, count, pointScalars);
    }
}

} // namespace vek::fft::core
