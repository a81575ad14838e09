#pragma once

#include <cstdint>
#include <pthread.h>

namespace vek::fft {

/// One dimension of a request. Strides count scalars; 0 selects the packed
/// default. Requests pass their dimensions outermost first.
struct Dim {
    std::int64_t n;
    std::int64_t inStride;
    std::int64_t outStride;
};

/// The transforms of a request. Distances count scalars; 0 selects the span of
/// one transform. A count of 0 means one transform.
struct Batch {
    std::int64_t howmany;
    std::int64_t inDistance;
    std::int64_t outDistance;
};

/// The planner lock a serial factory hands out; release it by unlocking
/// `mutex` when `owns` is set.
struct PlannerLock {
    pthread_rwlock_t* mutex = nullptr;
    bool owns = false;
};

/// The highest rank a create request may have. Requests of more dimensions
/// get no plan, from the core's factories and the parallel ones alike, and
/// none of their records is read.
inline constexpr std::int64_t maxRank = 64;

/// The rank value of a request for `count` adjacent complex lines one complex
/// value apart: `Dim` {length, stride, 0} with `Batch` {count, 2, 0} (out of
/// place {length, inStride, outStride} with {count, 2, 2}).
inline constexpr std::int64_t lineRank = -1;

/// Bit 0 of a create request's flags: the create call may take the planner
/// lock when the first params value asks for measured planning.
inline constexpr std::uint32_t flagMayLockPlanner = 1u;

} // namespace vek::fft
