#pragma once

// The plan bases: what every parallel plan shares, on one team or on two
// levels of teams, and the four execute operations of each storage, which
// hand their direction (at compile time) and the address of their aux (null
// without one) to the class's own run.

#include <cstdint>
#include <string>

#include "common/forking.hpp"
#include "common/partitions.hpp"
#include "common/stage_runs.hpp"
#include "common/teams.hpp"
#include "common/workspace.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// What one thread of a team knows inside the inner region of
/// runTwoLevelTeams.
template <class T>
struct TeamMember {
    std::int32_t team;    ///< outer thread number
    std::int32_t teams;   ///< outer threads granted
    std::int32_t thread;  ///< inner thread number
    std::int32_t threads; ///< inner threads granted
    Range transforms;     ///< the team's share of the batch
    T* threadWork;        ///< this thread's workspace slice
    TeamRegion* region;   ///< the inner region's cursors
    bool last() const { return thread == threads - 1; }
    /// This thread's side of the claimed stages of the inner region.
    StageClaims claims() const { return {&region->cursors, thread, threads}; }
};

/// Runs `body(member)` on every thread of every team of `workspace`'s shape,
/// one inner region per team. The batch is split over the outer threads the
/// runtime granted; every outer thread forks its inner region, also with an
/// empty share, so all threads of a team see the same range.
template <class T, class Body>
void runTwoLevelTeams(const WorkspaceLayout& workspace, std::int64_t howmany, T* work,
                      const Body& body) {
    forkTeams(workspace.shape(), [&](const Team& team) {
        const Range transforms = blockPartition(howmany, team.teams, team.team);
        team.fork([&](const TeamThread& t) {
            body(TeamMember<T>{team.team, team.teams, t.thread, t.threads, transforms,
                               workspace.slice(work, team.team, t.thread), t.region});
        });
    });
}

/// The team shape, the batch count and the workspace layout of a plan, and
/// the plan operations that follow from them. `Interface` is InplacePlan<T>
/// or OutOfPlacePlan<T>.
template <class Interface>
class TeamPlan : public Interface {
public:
    std::uint64_t workspaceSize() const override { return workspace_.size(); }
    std::int32_t threadCount() const override { return workspace_.shape().threads(); }
    std::uint64_t workPerThread() const override { return workspace_.perThread(); }
    void reserveWorkPerThread(std::uint64_t m) override { workspace_.reservePerThread(m); }

protected:
    TeamShape shape() const { return workspace_.shape(); }

    /// "_b", the batch count, "/", the team count, "/", the threads per team
    /// and ")": how the multi-dimensional descriptions end.
    std::string describeBatchAndTeams() const {
        return "_b" + std::to_string(howmany) + "/" + std::to_string(shape().teamCount) + "/" +
               std::to_string(shape().teamThreads) + ")";
    }

    std::int64_t howmany = 1;
    WorkspaceLayout workspace_;
};

/// The execute operations of an in-place plan: each calls
/// `Derived::run<direction>(aux, data, work)`. `Base` gives the other plan
/// operations.
template <class Derived, class T, class Base = TeamPlan<InplacePlan<T>>>
class InplaceTeamPlan : public Base {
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

/// The same out of place: `Derived::run<direction>(aux, first, second,
/// work)`, where forward reads `first` in the in layout and writes `second`
/// in the out layout, and backward the other way round.
template <class Derived, class T, class Base = TeamPlan<OutOfPlacePlan<T>>>
class OutOfPlaceTeamPlan : public Base {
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
