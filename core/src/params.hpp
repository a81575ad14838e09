#pragma once

#include <memory>

namespace vek::fft::core {

/// Whether `params` asks for measured planning: a first value below zero
/// (half precision widened first; -0 and NaN are not below zero).
template <class T>
bool asksMeasured(const std::shared_ptr<T[]>& params) {
    if (!params)
        return false;
    if constexpr (sizeof(T) < sizeof(float))
        return static_cast<float>(params[0]) < 0.0f;
    else
        return params[0] < T(0);
}

/// Text of the element type in names: "float32_t", "float64_t", "float16_t".
template <class T>
constexpr const char* elementName() {
    if constexpr (sizeof(T) == 2)
        return "float16_t";
    else if constexpr (sizeof(T) == 4)
        return "float32_t";
    else
        return "float64_t";
}

} // namespace vek::fft::core
