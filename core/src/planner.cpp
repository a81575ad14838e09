#include "planner.hpp"

#include <fftw3.h>
#include <sys/mman.h>

namespace vek::fft::core {

namespace {

// From here on FFTW holds a lock of its own around every plan creation and
// destruction, whoever makes the call: the application and other libraries
// in the process may call FFTW's planner from their threads beside ours.
bool makeFftwPlannerThreadSafe() {
    fftw_make_planner_thread_safe();
    fftwf_make_planner_thread_safe();
    return true;
}

bool fftwPlannerThreadSafe() {
    static const bool done = makeFftwPlannerThreadSafe();
    return done;
}

// At load, before the application's threads are likely to plan: a planner
// call already running on another thread when the hooks change would be
// left with an unbalanced lock.
[[maybe_unused]] const bool threadSafeAtLoad = fftwPlannerThreadSafe();

} // namespace

std::mutex& fftwPlannerMutex() {
    // Also here, for create calls made before this file's initialisation
    // (from another static initialiser).
    static const bool threadSafe [[maybe_unused]] = fftwPlannerThreadSafe();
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
