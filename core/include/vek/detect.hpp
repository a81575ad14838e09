#pragma once

#include <cstdint>
#include <functional>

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

/// Stand-ins for the detections, for tests and for callers that know better
/// than the operating system. Each function that is set replaces its
/// detection; an unset one leaves the detection to the system.
struct DetectionStandIn {
    std::function<std::int32_t()> cores;
    std::function<std::int32_t()> packages;
    std::function<CacheInfo(int level)> dataCache;
};

/// Installs stand-ins (a copy is kept); an empty record restores the system's
/// detections. Not safe against concurrent detection calls.
VEK_CORE_API void setDetectionStandIn(const DetectionStandIn& standIn);

} // namespace vek
