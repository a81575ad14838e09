#pragma once

// Thread teams: how the plans fork them, how they size them and how a team's
// work is partitioned among its threads. One team is forked bound close; two
// levels are an outer region bound spread (one thread per team, teams spread
// over the packages) whose threads fork inner regions bound close, one per
// stage when stages must wait for the whole outer team in between.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/element.hpp"

namespace vek::fft::omp {

// ---------------------------------------------------------------------------
// Partitions

/// A half-open range of items: [begin, begin + count).
struct Range {
    std::int64_t begin;
    std::int64_t count;
    std::int64_t end() const { return begin + count; }
};

/// c items over t threads: the first c mod t threads take c / t + 1 items, the
/// rest c / t, in order.
inline Range blockPartition(std::int64_t c, std::int64_t t, std::int64_t thread) {
    const std::int64_t q = c / t;
    const std::int64_t r = c % t;
    if (thread < r)
        return {thread * (q + 1), q + 1};
    return {r * (q + 1) + (thread - r) * q, q};
}

/// The run of thread `thread` when `howmany` transforms are dealt to `team`
/// threads in whole groups of `groupSize`: blockPartition over the groups,
/// scaled to transforms. The runs cover the whole groups in thread order; the
/// howmany mod groupSize transforms after them belong to nobody's run.
inline Range groupPartition(std::int64_t howmany, std::int64_t groupSize, std::int64_t team,
                            std::int64_t thread) {
    const Range groups = blockPartition(howmany / groupSize, team, thread);
    return {groups.begin * groupSize, groups.count * groupSize};
}

/// The lines of a run of c adjacent lines that go in whole groups of
/// lineWidth: c rounded down to a multiple of lineWidth. The lines from there
/// on are the tail, which the last thread of a team runs.
template <class T>
std::int64_t fullLines(std::int64_t c) {
    return c - c % Element<T>::lineWidth;
}

/// Thread `thread` of a team of `threads`: its share of the fullLines(c)
/// lines, in whole units of lineWidth lines so that every share starts on a
/// 64-byte boundary of complex values. Shares follow each other in thread
/// order and the last one ends at fullLines(c).
template <class T>
Range linePartition(std::int64_t c, std::int64_t threads, std::int64_t thread) {
    constexpr std::int64_t width = Element<T>::lineWidth;
    const Range units = blockPartition(fullLines<T>(c) / width, threads, thread);
    return {units.begin * width, units.count * width};
}

/// Thread `thread` of a team of `threads`: its share of the rows that go in
/// pairs, n rounded down to even; every share is even. When n is odd, row
/// n - 1 is left to the team's last thread.
inline Range pairPartition(std::int64_t n, std::int64_t threads, std::int64_t thread) {
    const Range pairs = blockPartition(n / 2, threads, thread);
    return {pairs.begin * 2, pairs.count * 2};
}

/// Lines per call of a block sub-plan over `lines` adjacent lines: a team
/// thread's share in whole groups of lineWidth, at least two groups.
template <class T>
std::int64_t lineBlock(std::int64_t lines, std::int32_t teamThreads) {
    constexpr std::int64_t width = Element<T>::lineWidth;
    return std::max<std::int64_t>(2 * width, lines / teamThreads / width * width);
}

/// The same, or 0 when no thread of the team has a whole block in its share
/// of the lines (linePartition), so that a block sub-plan would never run.
/// The first thread's share is the largest; a team granted fewer threads
/// than asked runs such a stage in groups of lineWidth.
template <class T>
std::int64_t runningLineBlock(std::int64_t lines, std::int32_t teamThreads) {
    const std::int64_t block = lineBlock<T>(lines, teamThreads);
    return linePartition<T>(lines, teamThreads, 0).count >= block ? block : 0;
}

/// Rows per call of a chunk sub-plan: a team thread's share of n rows, at
/// least 2.
inline std::int64_t rowChunk(std::int64_t n, std::int32_t teamThreads) {
    return std::max<std::int64_t>(2, n / teamThreads);
}

/// The same for rows that go in pairs: the share rounded down to even, at
/// least 4.
inline std::int64_t pairRowChunk(std::int64_t n, std::int32_t teamThreads) {
    return std::max<std::int64_t>(4, n / teamThreads & ~std::int64_t{1});
}

// ---------------------------------------------------------------------------
// Team sizes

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

// ---------------------------------------------------------------------------
// Forking

/// What one thread knows inside a team's region.
struct TeamThread {
    std::int32_t thread;  ///< thread number in the team
    std::int32_t threads; ///< threads granted to the team
    bool last() const { return thread == threads - 1; }
};

/// How a team's threads are placed: close to the forking thread, or as the
/// runtime places them (OMP_PROC_BIND).
enum class Binding : std::uint8_t { close, runtime };

/// Forks one team of `threads` threads, bound close unless asked otherwise;
/// every granted thread runs `body(TeamThread)`.
template <class Body>
void forkTeam(std::int32_t threads, const Body& body, Binding binding = Binding::close) {
    if (binding == Binding::close) {
#pragma omp parallel num_threads(threads) proc_bind(close)
        body(TeamThread{omp_get_thread_num(), omp_get_num_threads()});
    } else {
#pragma omp parallel num_threads(threads)
        body(TeamThread{omp_get_thread_num(), omp_get_num_threads()});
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
