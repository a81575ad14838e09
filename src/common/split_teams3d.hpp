#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/element.hpp"
#include "common/two_level_teams.hpp"

namespace vek::fft::omp {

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

} // namespace vek::fft::omp
