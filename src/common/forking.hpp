#pragma once

// How the plans fork their teams. One team is forked bound close; two levels
// are an outer region bound spread (one thread per team, teams spread over
// the packages) whose threads fork inner regions bound close, one per stage
// when stages must wait for the whole outer team in between. Every team
// region holds the cursors of its threads' shares (share_claims.hpp), which
// its threads reach through what they are handed.

#include <omp.h>

#include <cstdint>

#include "common/share_claims.hpp"
#include "common/teams.hpp"

namespace vek::fft::omp {

/// What the threads of one team's region share, on the forking thread's
/// stack.
struct TeamRegion {
    ShareCursors cursors;
};

/// What one thread knows inside a team's region.
struct TeamThread {
    std::int32_t thread;  ///< thread number in the team
    std::int32_t threads; ///< threads granted to the team
    TeamRegion* region;   ///< the region's cursors
    bool last() const { return thread == threads - 1; }
    /// This thread's side of the claimed stages of the region.
    StageClaims claims() const { return {&region->cursors, thread, threads}; }
};

/// How a team's threads are placed: close to the forking thread, or as the
/// runtime places them (OMP_PROC_BIND).
enum class Binding : std::uint8_t { close, runtime };

/// Forks one team of `threads` threads, bound close unless asked otherwise;
/// every granted thread runs `body(TeamThread)`.
template <class Body>
void forkTeam(std::int32_t threads, const Body& body, Binding binding = Binding::close) {
    TeamRegion region;
    if (binding == Binding::close) {
#pragma omp parallel num_threads(threads) proc_bind(close) shared(region)
        body(TeamThread{omp_get_thread_num(), omp_get_num_threads(), &region});
    } else {
#pragma omp parallel num_threads(threads) shared(region)
        body(TeamThread{omp_get_thread_num(), omp_get_num_threads(), &region});
    }
}

/// One outer thread of forkTeams: a team, which forks its inner region for
/// each stage with `fork`.
struct Team {
    std::int32_t team;         ///< outer thread number
    std::int32_t teams;        ///< outer threads granted
    std::int32_t threadsAsked; ///< threads each inner region asks for

    template <class Body>
    void fork(const Body& body) const {
        forkTeam(threadsAsked, body);
    }
};

/// Forks shape.teamCount teams bound spread; each outer thread runs
/// `body(Team)`, which forks its inner regions.
template <class Body>
void forkTeams(TeamShape shape, const Body& body) {
#pragma omp parallel num_threads(shape.teamCount) proc_bind(spread)
    body(Team{omp_get_thread_num(), omp_get_num_threads(), shape.teamThreads});
}

/// A barrier of the outer team, called by the outer threads of forkTeams
/// between their inner regions: no team starts a stage before all teams
/// finished the one before.
inline void outerBarrier() {
#pragma omp barrier
}

} // namespace vek::fft::omp
