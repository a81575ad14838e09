#pragma once

// The caller's workspace of a plan, booked at build: a slice per thread of
// every team, a slice per team, and one scratch area in front of them or
// behind. Sizes are in scalars and placed from the stored team shape, so
// every slice lies inside size() scalars whatever the runtime grants.

#include <cstdint>

#include "common/teams.hpp"

namespace vek::fft::omp {

enum class ScratchPlace : std::uint8_t { front, behind };

class WorkspaceLayout {
public:
    WorkspaceLayout() = default;
    explicit WorkspaceLayout(TeamShape shape) : shape_(shape) {}

    /// Books `perThread` scalars for each thread, `perTeam` for each team and
    /// a scratch of `scratch` scalars at `place`.
    void book(std::uint64_t perThread, std::uint64_t perTeam = 0, std::uint64_t scratch = 0,
              ScratchPlace place = ScratchPlace::behind) {
        perThread_ = perThread;
        perTeam_ = perTeam;
        scratch_ = scratch;
        place_ = place;
    }

    /// A caller's reservation: the thread slices grow, never shrink.
    void reservePerThread(std::uint64_t m) {
        if (m > perThread_)
            perThread_ = m;
    }

    TeamShape shape() const { return shape_; }
    std::uint64_t perThread() const { return perThread_; }

    std::uint64_t size() const { return scratch_ + threadSlices() + teamSlices(); }

    /// Thread `thread` of team `team`.
    template <class T>
    T* slice(T* work, std::int64_t team, std::int64_t thread) const {
        const auto index = static_cast<std::uint64_t>(team * shape_.teamThreads + thread);
        return work + front() + index * perThread_;
    }
    template <class T>
    T* teamSlice(T* work, std::int64_t team) const {
        return work + front() + threadSlices() + static_cast<std::uint64_t>(team) * perTeam_;
    }
    template <class T>
    T* scratch(T* work) const {
        return place_ == ScratchPlace::front ? work : work + threadSlices() + teamSlices();
    }

private:
    std::uint64_t front() const { return place_ == ScratchPlace::front ? scratch_ : 0; }
    std::uint64_t threadSlices() const {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(shape_.teamCount) *
                                          static_cast<std::int64_t>(shape_.teamThreads)) *
               perThread_;
    }
    std::uint64_t teamSlices() const {
        return static_cast<std::uint64_t>(shape_.teamCount) * perTeam_;
    }

    TeamShape shape_{1, 1};
    std::uint64_t perThread_ = 0;
    std::uint64_t perTeam_ = 0;
    std::uint64_t scratch_ = 0;
    ScratchPlace place_ = ScratchPlace::behind;
};

} // namespace vek::fft::omp
