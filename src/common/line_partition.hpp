#pragma once

#include <algorithm>
#include <cstdint>

#include "common/element.hpp"
#include "common/partition.hpp"

namespace vek::fft::omp {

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

/// Lines per call of a block sub-plan over `lines` adjacent lines: a team
/// thread's share in whole groups of lineWidth, at least two groups.
template <class T>
std::int64_t lineBlock(std::int64_t lines, std::int32_t teamThreads) {
    constexpr std::int64_t width = Element<T>::lineWidth;
    return std::max<std::int64_t>(2 * width, lines / teamThreads / width * width);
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

/// Thread `thread` of a team of `threads`: its share of the rows that go in
/// pairs, n rounded down to even; every share is even. When n is odd, row
/// n - 1 is left to the team's last thread.
inline Range pairPartition(std::int64_t n, std::int64_t threads, std::int64_t thread) {
    const Range pairs = blockPartition(n / 2, threads, thread);
    return {pairs.begin * 2, pairs.count * 2};
}

} // namespace vek::fft::omp
