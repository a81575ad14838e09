#pragma once

// How the plans fork their teams. One team is forked bound close; two levels
// are an outer region bound spread (one thread per team, teams spread over
// the packages) whose threads fork inner regions bound close, one per stage
// when stages must wait for the whole outer team in between. Every region
// has a barrier of its own (team_barrier.hpp), which its threads reach
// through what they are handed.

#include <omp.h>

#include <cstdint>

#include "common/team_barrier.hpp"
#include "common/teams.hpp"

namespace vek::fft::omp {

/// What one thread knows inside a team's region.
struct TeamThread {
    std::int32_t thread;  ///< thread number in the team
    std::int32_t threads; ///< threads granted to the team
    TeamBarrier* barrier; ///< the region's barrier
    bool last() const { return thread == threads - 1; }
    /// Waits for every granted thread of the team.
    void sync() const { barrier->arriveAndWait(threads); }
};

/// How a team's threads are placed: close to the forking thread, or as the
/// runtime places them (OMP_PROC_BIND).
enum class Binding : std::uint8_t { close, runtime };

/// Forks one team of `threads` threads, bound close unless asked otherwise;
/// every granted thread runs `body(TeamThread)`.
template <class Body>
void forkTeam(std::int32_t threads, const Body& body, Binding binding = Binding::close) {
    TeamBarrier barrier;
    if (binding == Binding::close) {
#pragma omp parallel num_threads(threads) proc_bind(close) shared(barrier)
        body(TeamThread{omp_get_thread_num(), omp_get_num_threads(), &barrier});
    } else {
#pragma omp parallel num_threads(threads) shared(barrier)
        body(TeamThread{omp_get_thread_num(), omp_get_num_threads(), &barrier});
    }
}

/// One outer thread of forkTeams: a team, which forks its inner region for
/// each stage with `fork`.
struct Team {
    std::int32_t team;         ///< outer thread number
    std::int32_t teams;        ///< outer threads granted
    std::int32_t threadsAsked; ///< threads each inner region asks for
    TeamBarrier* barrier;      ///< the outer region's barrier

    /// A barrier of the outer team, called by the outer threads between
    /// their inner regions: no team starts a stage before all teams
    /// finished the one before.
    void sync() const { barrier->arriveAndWait(teams); }

    template <class Body>
    void fork(const Body& body) const {
        forkTeam(threadsAsked, body);
    }
};

/// Forks shape.teamCount teams bound spread; each outer thread runs
/// `body(Team)`, which forks its inner regions.
template <class Body>
void forkTeams(TeamShape shape, const Body& body) {
    TeamBarrier barrier;
#pragma omp parallel num_threads(shape.teamCount) proc_bind(spread) shared(barrier)
    body(Team{omp_get_thread_num(), omp_get_num_threads(), shape.teamThreads, &barrier});
}

} // namespace vek::fft::omp
