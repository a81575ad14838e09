#pragma once

// The four create operations and the deepest rank planned: what every plan
// family and the dispatcher agree on.

#include <cstdint>

#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// The highest rank the library plans, the core's. Every rank above three
/// nests one more parallel plan (and one more level of the middle-dimension
/// walk), so the depth of building and running follows the rank; 64
/// dimensions cover every transform whose lengths are 2 or more.
inline constexpr std::int64_t maxRank = fft::maxRank;

/// The four create operations: kind of transform and storage.
enum class Operation : std::uint8_t { inplaceCC, ooplaceCC, inplaceRC, ooplaceRC };

} // namespace vek::fft::omp
