#pragma once

#include <cstdint>

#include "vek/export.hpp"

namespace vek {

/// One level of data cache.
struct CacheInfo {
    std::uint32_t size;          ///< KiB; 0 when unknown
    std::uint32_t lineSize;      ///< bytes; 0 when unknown
    std::uint32_t sharedThreads; ///< logical processors that share it; 0 when unknown
};

/// Processors this process may run on (its affinity mask), at least 1.
VEK_CORE_API std::int32_t detectCores();

/// Distinct processor packages among the processors this process may run on,
/// at least 1.
VEK_CORE_API std::int32_t detectPackages();

/// The data (or unified) cache of the given level (1, 2, 3) as the first
/// processor of the affinity mask sees it; size 0 when there is none.
VEK_CORE_API CacheInfo detectDataCache(int level);

} // namespace vek
