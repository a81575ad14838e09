#include "support/recording_factory.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>

namespace vek::test {

namespace {

// Set while this thread releases a lock that a probe took, so that the
// interposed unlock does not count it.
thread_local bool releasingProbe = false;

struct Watch {
    pthread_rwlock_t* lock;
    UnlockObserver* observer;
};

std::mutex& watchMutex() {
    static std::mutex m;
    return m;
}
std::vector<Watch>& watches() {
    static std::vector<Watch> w;
    return w;
}
std::atomic<int> watchCount{0};

using UnlockFunction = int (*)(pthread_rwlock_t*);

UnlockFunction realUnlock() {
    static const UnlockFunction real =
        reinterpret_cast<UnlockFunction>(dlsym(RTLD_NEXT, "pthread_rwlock_unlock"));
    return real;
}

void notifyUnlock(pthread_rwlock_t* lock) {
    if (releasingProbe || watchCount.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard guard(watchMutex());
    for (const Watch& w : watches())
        if (w.lock == lock)
            w.observer->onUnlock();
}

} // namespace

const char* toString(Op op) {
    switch (op) {
    case Op::factoryOp2:
        return "factoryOp2";
    case Op::createInplace:
        return "createInplace";
    case Op::factoryOp4:
        return "factoryOp4";
    case Op::createOutOfPlace:
        return "createOutOfPlace";
    case Op::factoryOp6:
        return "factoryOp6";
    case Op::factoryOp7:
        return "factoryOp7";
    case Op::threadCount:
        return "threadCount";
    case Op::name:
        return "name";
    case Op::paramCountInplace:
        return "paramCountInplace";
    case Op::paramCountOutOfPlace:
        return "paramCountOutOfPlace";
    case Op::lockPlanner:
        return "lockPlanner";
    case Op::createSplitKernel:
        return "createSplitKernel";
    case Op::complexFactory:
        return "complexFactory";
    case Op::unlock:
        return "unlock";
    }
    return "?";
}

void watchUnlocks(pthread_rwlock_t* lock, UnlockObserver* observer) {
    std::lock_guard guard(watchMutex());
    watches().push_back({lock, observer});
    watchCount.store(static_cast<int>(watches().size()), std::memory_order_release);
}

void unwatchUnlocks(UnlockObserver* observer) {
    std::lock_guard guard(watchMutex());
    auto& w = watches();
    w.erase(
        std::remove_if(w.begin(), w.end(), [&](const Watch& x) { return x.observer == observer; }),
        w.end());
    watchCount.store(static_cast<int>(w.size()), std::memory_order_release);
}

void releaseUncounted(pthread_rwlock_t* lock) {
    releasingProbe = true;
    pthread_rwlock_unlock(lock);
    releasingProbe = false;
}

bool lockHeld(pthread_rwlock_t* lock) {
    if (pthread_rwlock_trywrlock(lock) != 0)
        return true; // EBUSY: held by a reader or writer (also this thread)
    releaseUncounted(lock);
    return false;
}

} // namespace vek::test

// Every unlock of a read-write lock in the process passes here first, so that
// tests can count the releases of the planner lock, whoever makes them.
extern "C" int pthread_rwlock_unlock(pthread_rwlock_t* lock) {
    vek::test::notifyUnlock(lock);
    return vek::test::realUnlock()(lock);
}
