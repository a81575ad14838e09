#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace vek::fft::core {

/// FFTW's planner (plan creation, destruction, wisdom) is not thread-safe:
/// every such call holds this mutex. It is not the planner lock handed out
/// by `lockPlanner`, which a parallel create holds while it requests sub-plans.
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

/// A zeroed buffer of FFTW's alignment for measured planning.
struct FreeFftwBuffer {
    void operator()(void* p) const;
};
using PlanningBuffer = std::unique_ptr<void, FreeFftwBuffer>;
PlanningBuffer allocatePlanningBuffer(std::uint64_t bytes);

} // namespace vek::fft::core
