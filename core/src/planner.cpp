#include "planner.hpp"

#include <fftw3.h>
#include <sys/mman.h>

namespace vek::fft::core {

std::mutex& fftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

pthread_rwlock_t* plannerLock() {
    static pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
    return &lock;
}

PlannerLockGuard::PlannerLockGuard(bool take) : held_(take) {
    if (held_)
        pthread_rwlock_wrlock(plannerLock());
}

PlannerLockGuard::~PlannerLockGuard() {
    if (held_)
        pthread_rwlock_unlock(plannerLock());
}

namespace {
alignas(64) double estimateArea[4][16];
} // namespace

std::int64_t simdAlignment() {
    static const std::int64_t alignment = [] {
        // fftw_alignment_of answers the offset from FFTW's SIMD alignment.
        auto* base = reinterpret_cast<unsigned char*>(estimateArea);
        for (std::int64_t bytes = 8; bytes < 64; bytes += 8)
            if (fftw_alignment_of(reinterpret_cast<double*>(base + bytes)) == 0)
                return bytes;
        return std::int64_t{64};
    }();
    return alignment;
}

template <class R>
R* estimateAddress(int slot) {
    return reinterpret_cast<R*>(estimateArea[slot]);
}
template double* estimateAddress<double>(int);
template float* estimateAddress<float>(int);

void UnmapPlanningBuffer::operator()(void* p) const {
    munmap(p, bytes);
}

PlanningBuffer allocatePlanningBuffer(std::uint64_t bytes) {
    if (bytes == 0 || bytes > planningRangeLimit)
        return PlanningBuffer();
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return PlanningBuffer();
    return PlanningBuffer(p, UnmapPlanningBuffer{bytes});
}

} // namespace vek::fft::core
