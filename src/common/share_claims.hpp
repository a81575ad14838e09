#pragma once

// Calls of a stage claimed one at a time from the owner's share. Each thread
// runs its own share of a stage, call by call, as the static partition deals
// it; when it is done it takes over the calls of other threads' shares that
// their owners have not started (a thread the system preempted, or one that
// woke late for the region). The calls and their positions stay those of the
// static partition, so results do not depend on which thread runs a call.
//
// Each thread of a region has a cursor: the number of the stage (counted
// alike by every thread of the region, each claimed stage one more) and the
// next unclaimed call of its share there. Claims are compare-and-swap on the
// cursor, so every call runs exactly once. Whoever claims the last call of a
// share, or finds none left, opens the owner's next stage: a cursor behind the
// claimer's stage means the owner still has calls of an earlier stage, which
// a thief leaves alone, and a cursor ahead of it means the share of the
// claimer's stage is gone. So a thread takes only calls of the stage it is
// in, whose inputs the barriers ahead of that stage have made ready for it as
// for the owner.

#include <atomic>
#include <cstdint>
#include <limits>

namespace vek::fft::omp {

/// The cursors of one region's threads, on the forking thread's stack.
class ShareCursors {
public:
    /// Threads numbered past this many keep their shares to themselves (and
    /// still take over calls of the others): a fixed array, so that a region
    /// allocates nothing whatever the runtime grants.
    static constexpr std::int32_t capacity = 64;
    /// Calls a claimable share holds at most; a larger one stays its owner's.
    static constexpr std::int64_t maxCalls = std::numeric_limits<std::uint32_t>::max();

    ShareCursors() = default;
    ShareCursors(const ShareCursors&) = delete;
    ShareCursors& operator=(const ShareCursors&) = delete;

    static bool claimable(std::int32_t owner) { return owner < capacity; }

    /// The number of the next unclaimed call of `owner`'s share of `calls`
    /// calls in stage `stage`, now claimed by the caller; -1 when there is
    /// none, or when the owner has not finished claiming an earlier stage.
    std::int64_t claim(std::int32_t owner, std::uint32_t stage, std::uint32_t calls) {
        std::atomic<std::uint64_t>& word = cursors_[owner].word;
        std::uint64_t seen = word.load(std::memory_order_relaxed);
        // Relaxed: a claim orders no data. What a call reads was written
        // before the barrier ahead of its stage (or by no thread of the
        // region), and what it writes is read after the barrier behind it; a
        // thread that runs another's call meets both barriers like the owner.
        for (;;) {
            if (stageOf(seen) != stage)
                return -1;
            const std::uint32_t next = callOf(seen);
            if (next >= calls) {
                word.compare_exchange_strong(seen, pack(stage + 1, 0), std::memory_order_relaxed);
                return -1;
            }
            const std::uint64_t after =
                next + 1 == calls ? pack(stage + 1, 0) : pack(stage, next + 1);
            if (word.compare_exchange_weak(seen, after, std::memory_order_relaxed))
                return next;
        }
    }

    /// Opens `owner`'s stage after `stage` once the owner ran its share of
    /// `stage` itself: nobody claims from a share the owner keeps, so the
    /// cursor still stands at the start of `stage`.
    void pass(std::int32_t owner, std::uint32_t stage) {
        cursors_[owner].word.store(pack(stage + 1, 0), std::memory_order_relaxed);
    }

private:
    static std::uint64_t pack(std::uint32_t stage, std::uint32_t call) {
        return std::uint64_t{stage} << 32 | call;
    }
    static std::uint32_t stageOf(std::uint64_t word) {
        return static_cast<std::uint32_t>(word >> 32);
    }
    static std::uint32_t callOf(std::uint64_t word) { return static_cast<std::uint32_t>(word); }

    struct alignas(64) Cursor {
        std::atomic<std::uint64_t> word{0}; // stage 0 open, no call claimed
    };
    Cursor cursors_[capacity];
};

/// One thread's side of the claims of a region: which thread it is, the
/// threads granted, and the number of the next claimed stage. Every thread
/// of the region must run the same claimed stages in the same order, also
/// with empty shares.
class StageClaims {
public:
    StageClaims(ShareCursors* cursors, std::int32_t thread, std::int32_t threads)
        : cursors_(cursors), thread_(thread), threads_(threads) {}

    std::int32_t thread() const { return thread_; }
    std::int32_t threads() const { return threads_; }

    /// Runs a stage whose thread u has `callsOf(u)` calls: `run(u, i)` for
    /// call i of thread u's share, first the caller's own in order, then
    /// those of the others that nobody started yet.
    template <class CallsOf, class Run>
    void runStage(const CallsOf& callsOf, const Run& run) {
        const std::uint32_t stage = stage_++;
        if (claimable(thread_, callsOf)) {
            takeAll(thread_, stage, callsOf, run);
        } else {
            const std::int64_t own = callsOf(thread_);
            for (std::int64_t i = 0; i < own; ++i)
                run(thread_, i);
            if (ShareCursors::claimable(thread_))
                cursors_->pass(thread_, stage);
        }
        for (std::int32_t k = 1; k < threads_; ++k) {
            const std::int32_t owner = (thread_ + k) % threads_;
            if (claimable(owner, callsOf))
                takeAll(owner, stage, callsOf, run);
        }
    }

private:
    /// Alike on every thread: the owner's number and its share's calls.
    template <class CallsOf>
    static bool claimable(std::int32_t owner, const CallsOf& callsOf) {
        return ShareCursors::claimable(owner) && callsOf(owner) <= ShareCursors::maxCalls;
    }

    template <class CallsOf, class Run>
    void takeAll(std::int32_t owner, std::uint32_t stage, const CallsOf& callsOf, const Run& run) {
        const auto calls = static_cast<std::uint32_t>(callsOf(owner));
        for (std::int64_t i = cursors_->claim(owner, stage, calls); i >= 0;
             i = cursors_->claim(owner, stage, calls))
            run(owner, i);
    }

    ShareCursors* cursors_;
    std::int32_t thread_;
    std::int32_t threads_;
    std::uint32_t stage_ = 0;
};

} // namespace vek::fft::omp
