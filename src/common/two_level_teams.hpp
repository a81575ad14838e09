#pragma once

#include <algorithm>
#include <cstdint>

#include <omp.h>

#include "common/element.hpp"
#include "common/partition.hpp"

namespace vek::fft::omp {

/// Threads of the outer region (one per team) and of each team's inner region.
struct TeamShape {
    std::int32_t teamCount;
    std::int32_t teamThreads;
};

/// Team sizes of a plan that runs rank-2 transforms on two levels of teams.
/// Transforms below half the level 3 cache get threads / P threads per team
/// (P teams could run at once, one per package); larger ones share all threads
/// among at most min(P, batch) teams. There are never more teams than
/// transforms. When nested regions cannot be active, one team takes the
/// threads that all teams would have had. Fixed at build time.
template <class T>
TeamShape splitTeams2d(std::int32_t threads, std::int32_t packages, std::uint32_t l3Size,
                       std::int64_t transformSize, std::int64_t batchCount) {
    // A factory always has a package and two threads; at least one team
    // keeps the divisions below sound for any settings.
    const std::int32_t packageTeams = std::max(std::min(packages, threads), 1);
    const std::int64_t transforms = std::max<std::int64_t>(batchCount, 1);
    const std::int64_t teams = std::min<std::int64_t>(packageTeams, transforms);
    const std::int64_t divisor =
        transformSize < Element<T>::l3Threshold(l3Size) ? packageTeams : teams;
    const auto perTeam = static_cast<std::int32_t>(threads / divisor);
    if (omp_get_max_active_levels() <= 1)
        return {1, static_cast<std::int32_t>(teams) * perTeam};
    return {static_cast<std::int32_t>(teams), perTeam};
}

/// What one thread of a team knows inside the inner region.
template <class T>
struct TeamMember {
    std::int32_t team;    ///< outer thread number
    std::int32_t teams;   ///< outer threads granted
    std::int32_t thread;  ///< inner thread number
    std::int32_t threads; ///< inner threads granted
    Range transforms;     ///< the team's share of the batch
    T* threadWork;        ///< this thread's workspace slice
    bool last() const { return thread == threads - 1; }
};

/// Runs `body(member)` on every thread of every team: an outer region of
/// teamCount threads bound spread, each forking an inner region of
/// teamThreads threads bound close. The batch is split over the outer threads
/// the runtime granted; the workspace slices are placed with the stored sizes,
/// so they stay inside teamCount * teamThreads * workPerThread scalars
/// whatever the runtime grants. Every outer thread forks its inner region,
/// also with an empty share, so all threads of a team see the same range.
template <class T, class Body>
void runTwoLevelTeams(TeamShape shape, std::int64_t howmany, T* work, std::uint64_t workPerThread,
                      const Body& body) {
#pragma omp parallel num_threads(shape.teamCount) proc_bind(spread)
    {
        const std::int32_t team = omp_get_thread_num();
        const std::int32_t teams = omp_get_num_threads();
        const Range transforms = blockPartition(howmany, teams, team);
        T* const teamWork =
            work + static_cast<std::uint64_t>(team * shape.teamThreads) * workPerThread;
#pragma omp parallel num_threads(shape.teamThreads) proc_bind(close)
        {
            const std::int32_t thread = omp_get_thread_num();
            const TeamMember<T> member{
                team,       teams,
                thread,     omp_get_num_threads(),
                transforms, teamWork + static_cast<std::uint64_t>(thread) * workPerThread};
            body(member);
        }
    }
}

} // namespace vek::fft::omp
