#pragma once

// The timing measured planning makes of the ways of strided complex lines:
// one way's forward calls while busy copies of the same call run beside it,
// on the neighbouring lines a team's other threads would take, since one
// thread's ranking is not a team's.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine.hpp"
#include "planner.hpp"

namespace vek::fft::core {

/// The forward call of one way, as far as timing it needs: either a whole
/// engine that the planner keeps and lends for the timing, or the forward
/// pass alone of FFTW's plans, which has no backward call. A probe is not
/// an engine, and gives none back: a plan can never keep one.
template <class T>
class TimingProbe {
public:
    /// Times `whole`, which must outlive the probe.
    static TimingProbe lending(const Engine<T>& whole) { return TimingProbe(nullptr, &whole); }
    /// Times, and owns, an engine of which only the forward call may run.
    static TimingProbe forwardOnly(std::unique_ptr<const Engine<T>> engine) {
        const Engine<T>* const timed = engine.get();
        return TimingProbe(std::move(engine), timed);
    }

    void forward(const T* in, T* out, T* work) const { timed_->forward(in, out, work); }
    std::uint64_t workspaceSize() const { return timed_->workspaceSize(); }

private:
    TimingProbe(std::unique_ptr<const Engine<T>> owned, const Engine<T>* timed)
        : owned_(std::move(owned)), timed_(timed) {}

    std::unique_ptr<const Engine<T>> owned_;
    const Engine<T>* timed_;
};

/// Threads that time a way at once: as many copies of the call as lie side
/// by side within one stride (the shares of a team's threads), up to the
/// processors the process may run on and a bound on the memory they touch.
/// The creating thread's own binding plays no part.
template <class T>
std::int64_t timingCopies(const Geometry& geometry);

/// The arrays a timing runs on: every copy's lines on both sides, written
/// once so that the calls meet memory of their own and not the kernel's
/// shared zero page, and a workspace for each copy. Had before any plan of
/// FFTW's is made, so that a lack of memory gives the rule's way instead of
/// a call into FFTW's planner that cannot get any.
template <class T>
struct TimingBuffers {
    /// Empty when the memory cannot be had.
    static std::optional<TimingBuffers> make(const Geometry& geometry, std::int64_t copies,
                                             std::uint64_t workspace);

    std::int64_t copies = 1;
    std::uint64_t workspace = 0; // scalars of each copy's workspace
    PlanningBuffer inHolder, outHolder;
    T* inBase = nullptr;
    T* outBase = nullptr;
    std::int64_t inShift = 0, outShift = 0; // from one copy's lines to the next's
    std::vector<std::vector<T>> works;
};

/// Seconds per forward call of each probe while the buffers' copies of its
/// lines run it at once, each on its own neighbouring lines: the slowest
/// thread's time, the best of a few samples. The copies beside the calling
/// thread may run on every processor of the process, whatever the calling
/// thread is bound to. Empty when a probe needs more workspace than the
/// buffers hold.
template <class T>
std::vector<double> timeBesideCopies(const std::vector<TimingProbe<T>>& probes,
                                     TimingBuffers<T>& buffers);

} // namespace vek::fft::core
