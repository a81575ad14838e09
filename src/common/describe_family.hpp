#pragma once

#include <string>

#include "common/element.hpp"

namespace vek::fft::omp {

/// The start of a multi-dimensional plan's description: its family text
/// ("OmpInplaceCC<float", ...), the element width and "_t>(".
template <class T>
std::string familyText(const char* family) {
    return std::string(family) + Element<T>::widthText + "_t>(";
}

} // namespace vek::fft::omp
