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

/// Processors this process may run on, at least 1: its affinity mask as the
/// library read it when it was loaded, so that the count stays the same
/// after OpenMP's binding (`OMP_PROC_BIND`) narrowed the mask of the thread
/// that runs a plan.
VEK_CORE_API std::int32_t detectCores();

/// Distinct processor packages among the processors this process may run on,
/// at least 1.
VEK_CORE_API std::int32_t detectPackages();

/// The data (or unified) cache of the given level (1, 2, 3) as the first
/// of those processors sees it; size 0 when there is none. Read
/// from the kernel's cache listing (sysfs), else from what the C library
/// reads from the processor (`sysconf`, CPUID on x86); where neither knows
/// the first level, the assumed sizes 32 KiB, 256 KiB and 8 MiB (64-byte
/// lines, sharing unknown) stand for levels 1 to 3.
VEK_CORE_API CacheInfo detectDataCache(int level);

} // namespace vek
