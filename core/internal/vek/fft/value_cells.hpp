#pragma once

// Whether the complex values of a strided lattice lie apart: the test that
// both libraries make of the half spectrum of an in-place real request,
// which overlays its real rows and so cannot be computed where two of its
// values share a scalar. Header only, for the internals of each library.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace vek::fft::cells {

/// `count` values `stride` scalars apart.
struct CellAxis {
    std::int64_t count;
    std::int64_t stride;
};

/// Values a lattice that is not nested may have for the exact test; beyond
/// it such a lattice counts as overlapping.
inline constexpr std::int64_t enumeratedValues = std::int64_t{1} << 20;

/// Whether no two values of the lattice (each two scalars from its offset)
/// share a scalar. Axes sorted by the magnitude of their strides that nest
/// (each stride at least the span of the smaller ones, with the last value's
/// two scalars) pass at once; others pass when an enumeration of their
/// offsets finds every two at least two scalars apart, up to
/// `enumeratedValues` values. The lattice's offsets must fit in signed
/// 64 bits, and no stride may be -2^63.
inline bool complexValuesApart(std::vector<CellAxis> axes) {
    std::erase_if(axes, [](const CellAxis& a) { return a.count <= 1; });
    auto magnitude = [](std::int64_t v) { return v < 0 ? -v : v; };
    std::sort(axes.begin(), axes.end(), [&](const CellAxis& a, const CellAxis& b) {
        return magnitude(a.stride) < magnitude(b.stride);
    });
    std::int64_t span = 2;
    bool nested = true;
    for (const CellAxis& a : axes) {
        std::int64_t reach = 0;
        if (magnitude(a.stride) < span ||
            __builtin_mul_overflow(a.count - 1, magnitude(a.stride), &reach) ||
            __builtin_add_overflow(span, reach, &span)) {
            nested = false;
            break;
        }
    }
    if (nested)
        return true;

    std::int64_t values = 1;
    for (const CellAxis& a : axes)
        if (__builtin_mul_overflow(values, a.count, &values) || values > enumeratedValues)
            return false;
    std::vector<std::int64_t> offsets{0};
    offsets.reserve(static_cast<std::size_t>(values));
    for (const CellAxis& a : axes) {
        const std::size_t inner = offsets.size();
        for (std::int64_t i = 1; i < a.count; ++i)
            for (std::size_t j = 0; j < inner; ++j)
                offsets.push_back(offsets[j] + i * a.stride);
    }
    std::sort(offsets.begin(), offsets.end());
    for (std::size_t j = 1; j < offsets.size(); ++j)
        if (offsets[j] - offsets[j - 1] < 2)
            return false;
    return true;
}

} // namespace vek::fft::cells
