#pragma once

#include <cstdint>

namespace vek::fft::omp {

/// Thread `thread`'s slice of a one-team workspace: slices lie `workPerThread`
/// scalars apart, so no two threads of a team share scratch.
template <class T>
T* threadWork(T* work, std::int64_t thread, std::uint64_t workPerThread) {
    return work + static_cast<std::uint64_t>(thread) * workPerThread;
}

} // namespace vek::fft::omp
