#pragma once

// Pieces of the plans' descriptions, most copied from the descriptions of
// their sub-plans.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/element.hpp"

namespace vek::fft::omp {

/// The start of a multi-dimensional plan's description: its family text
/// ("OmpInplaceCC<float", ...), the element width and "_t>(".
template <class T>
std::string familyText(const char* family) {
    return std::string(family) + Element<T>::widthText + "_t>(";
}

/// The family of a class template that serves the complex transforms in and
/// out of place and the real ones in place: the text familyText takes.
inline const char* complexOrInplaceRealFamily(bool real, bool inplace) {
    return real ? "OmpInplaceRC<float" : inplace ? "OmpInplaceCC<float" : "OmpOoplaceCC<float";
}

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

/// A sub-plan's description up to and including its last "b" or "v" before
/// its first ")" (where serial texts end their sizes and begin their counts;
/// what follows the ")", such as the way a line plan's lines run, is left
/// out); empty when it has neither.
inline std::string describeStem(const std::string& text) {
    const auto last = text.find_last_of("bv", text.find(')'));
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

/// The sizes a plan takes from a sub-plan's description: the text after its
/// last "(" (from its start when it has none) up to its last `marker` (to its
/// end when it has none); empty when that end does not lie after the start.
inline std::string describeSizesBefore(const std::string& text, std::string_view marker) {
    const auto open = text.rfind('(');
    const std::size_t start = open == std::string::npos ? 0 : open + 1;
    const auto at = text.rfind(marker);
    const std::size_t stop = at == std::string::npos ? text.size() : at;
    return stop > start ? text.substr(start, stop - start) : std::string();
}

} // namespace vek::fft::omp
