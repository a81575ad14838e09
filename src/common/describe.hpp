#pragma once

#include <cstdint>
#include <string>

namespace vek::fft::omp {

/// The sizes a multi-dimensional plan copies from a sub-plan's description:
/// the text between the first "(" and the character before the first "b",
/// or everything after the "(" when there is no "b" after it.
inline std::string describeSizes(const std::string& s) {
    const auto open = s.find('(');
    const std::int64_t a = open == std::string::npos ? -1 : static_cast<std::int64_t>(open);
    const auto firstB = s.find('b');
    const std::int64_t b = firstB == std::string::npos ? -1 : static_cast<std::int64_t>(firstB);
    const std::int64_t count = b - a - 2;
    if (count < 0)
        return s.substr(static_cast<std::size_t>(a + 1));
    return s.substr(static_cast<std::size_t>(a + 1), static_cast<std::size_t>(count));
}

} // namespace vek::fft::omp
