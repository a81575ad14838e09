#pragma once

// The barrier of a team's region: a thread that arrives spins for a short
// time and then sleeps until the team's last thread arrives.
//
// A runtime's barrier spins for as long as the runtime's block time
// (hundreds of milliseconds by default). On a busy machine a spinning thread
// holds a processor that a preempted thread of its own team needs to reach
// the barrier, so each barrier can cost a scheduler time slice. Sleeping
// after a short spin gives the processor back; the spin keeps the cost of an
// idle barrier, where threads arrive within microseconds of each other, that
// of a spin.
//
// The state lives on the forking thread's stack for the region's lifetime:
// no allocation, no lock. Every thread of the region passes the number of
// threads the runtime granted, which may be fewer than the region asked for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vek::fft::omp {

/// How long a thread spins at a team barrier before it sleeps. Longer than a
/// sleep and wake-up round trip (a few to a few tens of microseconds from the
/// wake call until the sleeper runs again), so that an idle team whose
/// threads arrive close together never pays it, and longer than the spread
/// of arrival of an idle team at the plans' barriers; far shorter than the
/// scheduler time slice (milliseconds) that a preempted thread of the team
/// waits for, so that a waiting thread soon gives its processor back.
inline constexpr std::chrono::microseconds teamBarrierSpin{50};

namespace detail {

/// One step of a spin: a pause where the processor has one.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

} // namespace detail

/// A reusable barrier of the threads of one region.
class TeamBarrier {
public:
    TeamBarrier() = default;
    TeamBarrier(const TeamBarrier&) = delete;
    TeamBarrier& operator=(const TeamBarrier&) = delete;

    /// Returns once all `threads` threads of the region arrived. Every write
    /// of any thread before its arrival happens before every read of any
    /// thread after its return, as at an OpenMP barrier.
    void arriveAndWait(std::int32_t threads) {
        if (threads <= 1)
            return;
        // Exact: the generation cannot move before this thread arrives, and
        // this thread saw the last move when it left the barrier before.
        const std::uint32_t generation = generation_.load(std::memory_order_relaxed);
        // acq_rel: the last arrival acquires every earlier arrival's writes
        // (the arrivals form one release sequence) and releases them with
        // its own through the generation below.
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) == threads - 1) {
            // Ordered before the release below, so a thread that enters the
            // next barrier counts from 0.
            arrived_.store(0, std::memory_order_relaxed);
            // seq_cst, paired with the sleepers' increment and reload: either
            // this load sees a sleeper, or that sleeper sees the new
            // generation and never sleeps.
            generation_.store(generation + 1, std::memory_order_seq_cst);
            if (sleepers_.load(std::memory_order_seq_cst) != 0)
                wakeAll();
            return;
        }
        waitPast(generation);
    }

private:
    using Clock = std::chrono::steady_clock;

    bool passed(std::uint32_t generation, std::memory_order order) const {
        return generation_.load(order) != generation;
    }

    void waitPast(std::uint32_t generation) {
        // The clock is read every few pauses only: a pause lasts from a few to
        // a hundred and more cycles depending on the processor, so the spin
        // is bounded in time, not in pauses.
        constexpr std::uint32_t pausesPerClockRead = 16;
        const Clock::time_point start = Clock::now();
        for (std::uint32_t spins = 1;; ++spins) {
            if (passed(generation, std::memory_order_acquire))
                return;
            detail::spinPause();
            if (spins % pausesPerClockRead == 0 && Clock::now() - start >= teamBarrierSpin)
                break;
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (!passed(generation, std::memory_order_seq_cst))
            sleep(generation);
        // Only ever read to skip a needless wake call: a stale count costs
        // one wake call.
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

#if defined(__linux__)
    // The kernel compares the word with `generation` under its own lock
    // before it sleeps, so a release between the check above and the call
    // returns at once instead of being missed. Spurious returns loop.
    void sleep(std::uint32_t generation) {
        syscall(SYS_futex, futexWord(), FUTEX_WAIT_PRIVATE, generation, nullptr, nullptr, 0);
    }
    void wakeAll() {
        syscall(SYS_futex, futexWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    std::uint32_t* futexWord() { return reinterpret_cast<std::uint32_t*>(&generation_); }
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
#else
    // Without a futex the thread keeps polling, yielding its processor to
    // any thread that is ready, the preempted one of its team among them.
    void sleep(std::uint32_t) { std::this_thread::yield(); }
    void wakeAll() {}
#endif

    // The arrivals and the generation on lines of their own: the threads
    // that spin read the generation, the arriving ones write the count.
    alignas(64) std::atomic<std::int32_t> arrived_{0};
    std::atomic<std::int32_t> sleepers_{0};
    alignas(64) std::atomic<std::uint32_t> generation_{0};
};

} // namespace vek::fft::omp
