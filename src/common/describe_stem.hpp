#pragma once

#include <string>

namespace vek::fft::omp {

/// A sub-plan's description up to and including its last "b" or "v" (where
/// serial texts end their sizes and begin their counts); empty when it has
/// neither.
inline std::string describeStem(const std::string& text) {
    const auto last = text.find_last_of("bv");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

} // namespace vek::fft::omp
