#pragma once

// Team shapes: how many teams a plan forks and how many threads each has.
// One team is forked bound close; two levels are an outer region bound
// spread (one thread per team, teams spread over the packages) whose threads
// fork inner regions bound close (common/forking.hpp). Fixed at build time.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/element.hpp"

namespace vek::fft::omp {

/// Threads of the outer region (one per team) and of each team's inner region.
struct TeamShape {
    std::int32_t teamCount;
    std::int32_t teamThreads;
    std::int32_t threads() const { return teamCount * teamThreads; }
};

/// One team of `threads` threads.
inline TeamShape oneTeam(std::int32_t threads) {
    return {1, threads};
}

/// `shape` with no more threads per team than `work`, the most items that a
/// stage of the plan shares among the threads of one team: a thread past
/// them would only fork and hold a workspace slice.
inline TeamShape capTeamThreads(TeamShape shape, std::int64_t work) {
    shape.teamThreads = static_cast<std::int32_t>(
        std::min<std::int64_t>(shape.teamThreads, std::max<std::int64_t>(work, 1)));
    return shape;
}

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

/// The largest k in [lo, hi] that divides n (n >= 1, lo >= 1), or 0 when
/// none does: what a downward trial division from hi finds. Nothing above n
/// divides n, and of the three equivalent searches (k downward, the
/// co-divisor n / k upward, all divisor pairs up to the square root of n) the
/// shortest is taken, so that any range costs at most about sqrt(n) trials.
inline std::int64_t largestDivisorIn(std::int64_t n, std::int64_t lo, std::int64_t hi) {
    hi = std::min(hi, n);
    if (hi < lo)
        return 0;
    const std::int64_t downward = hi - lo + 1;
    const std::int64_t firstCo = n / hi + (n % hi != 0 ? 1 : 0);
    const std::int64_t lastCo = n / lo;
    const std::int64_t upward = lastCo - firstCo + 1;
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<long double>(n)));
    while (root > 1 && root > n / root)
        --root;
    while (root + 1 <= n / (root + 1))
        ++root;
    if (downward <= upward && downward <= root) {
        for (std::int64_t k = hi; k >= lo; --k)
            if (n % k == 0)
                return k;
        return 0;
    }
    if (upward <= root) {
        // The smallest co-divisor gives the largest divisor; j >= n / hi
        // keeps n / j <= hi and j <= n / lo keeps it >= lo.
        for (std::int64_t j = firstCo; j <= lastCo; ++j)
            if (n % j == 0)
                return n / j;
        return 0;
    }
    std::int64_t best = 0;
    for (std::int64_t i = 1; i <= root; ++i) {
        if (n % i != 0)
            continue;
        for (const std::int64_t k : {i, n / i})
            if (k >= lo && k <= hi)
                best = std::max(best, k);
    }
    return best;
}

/// Team sizes of the large rank-3 plans. One team per package to start with
/// (threads that do not divide among the packages stay idle); when nested
/// regions can be active, each package's team is broken into as many teams as
/// planes of `planeSize` scalars fit the level 3 plane budget, that count
/// first raised by up to a quarter to a divisor of n0 so the teams' plane
/// shares come out even. When nesting is off, one team takes the threads of
/// all package teams. Fixed at build time.
template <class T>
TeamShape splitTeams3d(std::int32_t threads, std::int32_t packages, std::uint32_t l3Size,
                       std::int64_t n0, std::int64_t planeSize) {
    // A factory always has a package and two threads; at least one team
    // keeps the divisions below sound for any settings.
    const std::int32_t packageTeams = std::max(std::min(packages, threads), 1);
    std::int32_t teamCount = packageTeams;
    std::int32_t teamThreads = threads / teamCount;
    if (omp_get_max_active_levels() <= 1)
        return {1, teamThreads * teamCount};

    std::int64_t planes = Element<T>::l3PlaneBudget(l3Size) / std::max<std::int64_t>(planeSize, 1);
    planes = std::max<std::int64_t>(planes, 1);
    if (n0 >= 2 && planes >= 4) {
        const std::int64_t k = largestDivisorIn(n0, planes + 1, planes + planes / 4);
        if (k != 0)
            planes = k;
    }
    const std::int64_t d = planes >= 2 ? largestDivisorIn(teamThreads, 2, planes) : 0;
    if (d >= 2) {
        teamThreads /= static_cast<std::int32_t>(d);
        teamCount *= static_cast<std::int32_t>(d);
    }
    return {teamCount, teamThreads};
}

/// The teams of a rank-2 plan for `request`: splitTeams2d over the factory's
/// threads and packages (`context` is a plan's build context).
template <class Context, class Request>
TeamShape teams2d(const Context& context, const Request& request) {
    using T = typename Context::Scalar;
    const auto& settings = context.settings;
    const TeamShape shape = splitTeams2d<T>(settings.threads, settings.packages, settings.l3Size,
                                            request.transformSize, request.layout.howmany);
    return capTeamThreads(shape, std::max(request.dims[0].n, request.dims[1].n));
}

/// The teams of a large rank-3 plan of n0 planes of `planeSize` scalars:
/// splitTeams3d over the factory's threads, packages and level 3 cache.
template <class T, class Context>
TeamShape teams3d(const Context& context, std::int64_t n0, std::int64_t planeSize) {
    const auto& settings = context.settings;
    return splitTeams3d<T>(settings.threads, settings.packages, settings.l3Size, n0, planeSize);
}

} // namespace vek::fft::omp
