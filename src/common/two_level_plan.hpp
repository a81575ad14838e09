#pragma once

#include <cstdint>
#include <string>

#include "common/stage_runs.hpp"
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

/// The execute operations of an in-place plan on two levels of teams: each
/// hands its direction, at compile time, and the address of its aux (null
/// without one) to `Derived::run<direction>(aux, data, work)`.
template <class Derived, class T>
class TwoLevelInplacePlan : public TwoLevelPlan<InplacePlan<T>> {
public:
    void executeForward(T* data, T* work) const final {
        self().template run<Direction::forward>(nullptr, data, work);
    }
    void executeBackward(T* data, T* work) const final {
        self().template run<Direction::backward>(nullptr, data, work);
    }
    void executeForwardAux(const void* aux, T* data, T* work) const final {
        self().template run<Direction::forward>(&aux, data, work);
    }
    void executeBackwardAux(const void* aux, T* data, T* work) const final {
        self().template run<Direction::backward>(&aux, data, work);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

/// The same out of place: `Derived::run<direction>(aux, in, out, work)`.
template <class Derived, class T>
class TwoLevelOutOfPlacePlan : public TwoLevelPlan<OutOfPlacePlan<T>> {
public:
    void executeForward(const T* in, T* out, T* work) const final {
        self().template run<Direction::forward>(nullptr, in, out, work);
    }
    void executeBackward(const T* in, T* out, T* work) const final {
        self().template run<Direction::backward>(nullptr, in, out, work);
    }
    void executeForwardAux(const void* aux, const T* in, T* out, T* work) const final {
        self().template run<Direction::forward>(&aux, in, out, work);
    }
    void executeBackwardAux(const void* aux, const T* in, T* out, T* work) const final {
        self().template run<Direction::backward>(&aux, in, out, work);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

} // namespace vek::fft::omp
