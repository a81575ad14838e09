#pragma once

#include <cstdint>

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

} // namespace vek::fft::omp
