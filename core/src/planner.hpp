#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <utility>

#include "geometry.hpp"

namespace vek::fft::core {

/// Every call of ours into FFTW's planner (plan creation, destruction,
/// forgetting wisdom) holds this mutex. The first call of it (made at load
/// at the latest) has FFTW lock its planner against calls from every thread
/// of the process, so other FFTW users need not know of this mutex; it
/// remains for forgetting wisdom, which FFTW's own lock does not cover, and
/// must not run while one of our plans is being made or destroyed. It is not
/// the planner lock handed out by `lockPlanner`, which a parallel create
/// holds while it requests sub-plans.
std::mutex& fftwPlannerMutex();

/// The lock that `lockPlanner` hands out; measured planning of one caller
/// takes it exclusively so that it never overlaps another's.
pthread_rwlock_t* plannerLock();

/// Holds the planner lock exclusively while a create call plans measured.
class PlannerLockGuard {
public:
    explicit PlannerLockGuard(bool take);
    ~PlannerLockGuard();
    PlannerLockGuard(const PlannerLockGuard&) = delete;
    PlannerLockGuard& operator=(const PlannerLockGuard&) = delete;

private:
    bool held_;
};

/// Bytes that SIMD plans need a pointer to be aligned on.
std::int64_t simdAlignment();

/// Addresses handed to FFTW's estimating planner, which never reads or writes
/// them; 64-byte aligned so that the SIMD variant is planned.
template <class R>
R* estimateAddress(int slot);

/// Bytes of address range that measured planning maps at most for one array;
/// a layout that spans more is planned by estimate.
inline constexpr std::uint64_t planningRangeLimit = std::uint64_t{1} << 40;

/// A zeroed, page-aligned buffer for measured planning: an anonymous mapping
/// whose pages take memory only where the planner touches them, so a sparse
/// layout costs what its points occupy, not what it spans. Null when `bytes`
/// exceeds `planningRangeLimit` or cannot be mapped.
struct UnmapPlanningBuffer {
    std::uint64_t bytes = 0;
    void operator()(void* p) const;
};
using PlanningBuffer = std::unique_ptr<void, UnmapPlanningBuffer>;
PlanningBuffer allocatePlanningBuffer(std::uint64_t bytes);

/// A planning buffer that covers an extent of scalars of R, with the point
/// of offset 0 on a 64-byte boundary; null when it cannot be had.
template <class R>
R* planningBase(const Extent& extent, PlanningBuffer& holder) {
    // Both ends fit in signed 64 bits, so their distance fits unsigned.
    const std::uint64_t scalars =
        static_cast<std::uint64_t>(extent.high) - static_cast<std::uint64_t>(extent.low) + 1;
    if (scalars > planningRangeLimit / sizeof(R))
        return nullptr;
    holder = allocatePlanningBuffer(scalars * sizeof(R) + 64);
    if (!holder)
        return nullptr;
    const auto raw = reinterpret_cast<std::uintptr_t>(holder.get());
    const std::uintptr_t origin = (raw - extent.low * sizeof(R) + 63) & ~std::uintptr_t{63};
    return reinterpret_cast<R*>(origin);
}

/// Planning buffers of both sides of a geometry, one spanning both for an
/// in-place one; null pointers when they cannot be had.
template <class R>
std::pair<R*, R*> planningSides(const Geometry& g, PlanningBuffer& inHolder,
                                PlanningBuffer& outHolder) {
    if (g.inplace) {
        const Extent a = inExtent(g), b = outExtent(g);
        R* const both =
            planningBase<R>({std::min(a.low, b.low), std::max(a.high, b.high)}, inHolder);
        return {both, both};
    }
    return {planningBase<R>(inExtent(g), inHolder), planningBase<R>(outExtent(g), outHolder)};
}

} // namespace vek::fft::core
