#pragma once

#include <cstdint>

namespace vek::fft::omp {

/// Constants that scale with the size of the element type.
template <class T>
struct Element {
    /// Complex values in 64 bytes.
    static constexpr std::int64_t lineWidth = 64 / (2 * sizeof(T));
    /// Scalars in 64 bytes.
    static constexpr std::uint64_t scalarsPer64B = 64 / sizeof(T);

    /// x rounded up to whole 64 bytes of scalars.
    static constexpr std::uint64_t roundUp64B(std::uint64_t x) {
        return (x + scalarsPer64B - 1) & ~(scalarsPer64B - 1);
    }

    /// Cache thresholds in scalars, from cache sizes in KiB.
    static constexpr std::int64_t l1Threshold(std::uint32_t l1KiB) {
        return static_cast<std::int64_t>(std::uint64_t{l1KiB} * 1024 / sizeof(T));
    }
    static constexpr std::int64_t l2Threshold(std::uint32_t l2KiB) {
        return static_cast<std::int64_t>(std::uint64_t{l2KiB} * 512 / sizeof(T));
    }
    static constexpr std::int64_t l3Threshold(std::uint32_t l3KiB) {
        return static_cast<std::int64_t>(std::uint64_t{l3KiB} * 512 / sizeof(T));
    }
    static constexpr std::int64_t l3PlaneBudget(std::uint32_t l3KiB) {
        return static_cast<std::int64_t>(std::uint64_t{l3KiB} * 768 / sizeof(T));
    }

    /// The element width printed after "<float" in plan descriptions.
    static constexpr const char* widthText = sizeof(T) == 2 ? "16" : sizeof(T) == 4 ? "32" : "64";
};

} // namespace vek::fft::omp
