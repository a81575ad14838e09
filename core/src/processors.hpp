#pragma once

// The processors the process may run on, as the core library read them when
// it was loaded: OpenMP's binding (OMP_PROC_BIND) narrows the affinity of
// each thread of a team, the caller's included, to its own place once a
// parallel region has run, so a mask read later from any thread may hold a
// single processor.

#include <cstdint>
#include <vector>

namespace vek {

/// The processors of the affinity mask of the thread that loaded the
/// library, read at load (before any OpenMP region could bind it), in
/// ascending order; empty when the mask could not be read.
const std::vector<int>& processProcessors();

/// Lets the calling thread run on every processor of `processProcessors()`
/// (threads inherit their creator's binding); false when that cannot be set.
/// Allocates nothing that could throw.
bool allowProcessProcessors() noexcept;

/// Processors the calling thread may run on now; 0 when unknown.
std::int32_t callingThreadProcessors() noexcept;

} // namespace vek
