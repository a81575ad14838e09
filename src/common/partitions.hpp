#pragma once

// How a team's work is partitioned among its threads: blocks of items,
// whole groups, lines in units of lineWidth, rows in pairs, and the sizes of
// the sub-plans that run a thread's share.

#include <algorithm>
#include <cstdint>

#include "common/element.hpp"

namespace vek::fft::omp {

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

} // namespace vek::fft::omp
