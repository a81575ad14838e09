#pragma once

#include <pthread.h>

#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// Holds a planner lock for the rest of a create call and releases it once on
/// every way out, an exception included.
class PlannerLockGuard {
public:
    PlannerLockGuard() = default;
    explicit PlannerLockGuard(PlannerLock lock) : lock_(lock) {}
    PlannerLockGuard(const PlannerLockGuard&) = delete;
    PlannerLockGuard& operator=(const PlannerLockGuard&) = delete;
    ~PlannerLockGuard() { release(lock_); }

    /// Unlocks the record's lock when it owns one.
    static void release(PlannerLock& lock) {
        if (lock.owns && lock.mutex != nullptr)
            pthread_rwlock_unlock(lock.mutex);
        lock = {};
    }

private:
    PlannerLock lock_;
};

} // namespace vek::fft::omp
