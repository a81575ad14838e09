#pragma once

#include <cstdint>
#include <memory>

namespace vek::fft::omp {

/// The segment of `descr` that follows segment `s`: the low byte of its first
/// word counts the words after that word. A null `descr` stays null.
inline const std::uint32_t* nextSegment(const std::uint32_t* s) {
    return s == nullptr ? nullptr : s + 1 + (s[0] & 0xffu);
}

/// Whether the first params value asks for measured planning: present and
/// below zero (-0 and NaN are not), _Float16 compared in single precision.
template <class T>
bool firstParamNegative(const std::shared_ptr<T[]>& params) {
    if (!params)
        return false;
    if constexpr (sizeof(T) == 2)
        return static_cast<float>(params[0]) < 0.0f;
    else
        return params[0] < T(0);
}

} // namespace vek::fft::omp
