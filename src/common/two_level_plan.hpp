#pragma once

#include <cstdint>
#include <string>

#include "common/two_level_teams.hpp"

namespace vek::fft::omp {

/// What every plan on two levels of teams shares: its team shape, its batch
/// and its per-thread slice, and the plan operations that follow from them.
/// `Interface` is InplacePlan<T> or OutOfPlacePlan<T>.
template <class Interface>
class TwoLevelPlan : public Interface {
public:
    std::uint64_t workspaceSize() const override { return threadSlices(); }
    std::int32_t threadCount() const override { return shape.teamCount * shape.teamThreads; }
    std::uint64_t workPerThread() const override { return workPerThread_; }
    void reserveWorkPerThread(std::uint64_t m) override {
        if (m > workPerThread_)
            workPerThread_ = m;
    }

protected:
    /// The slices of all threads of all teams.
    std::uint64_t threadSlices() const {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(shape.teamCount) *
                                          static_cast<std::int64_t>(shape.teamThreads)) *
               workPerThread_;
    }

    /// "_b", the batch count, "/", the team count, "/", the threads per team
    /// and ")": how the rank-2 descriptions end.
    std::string describeBatchAndTeams() const {
        return "_b" + std::to_string(howmany) + "/" + std::to_string(shape.teamCount) + "/" +
               std::to_string(shape.teamThreads) + ")";
    }

    std::int64_t howmany = 1;
    TeamShape shape{1, 1};
    std::uint64_t workPerThread_ = 0;
};

} // namespace vek::fft::omp
