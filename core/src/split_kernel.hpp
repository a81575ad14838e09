#pragma once

#include <cstdint>
#include <memory>

#include "vek/fft/plan.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::core {

/// A kernel that finishes the backward real transform over its records'
/// dimensions: rank 1 finishes lines, rank 2 and more planes or slabs. The
/// half spectrum of each line lies in the line itself (its first n/2 complex
/// values) and in `lastColumn` (value n/2, at the distances of the records'
/// third fields; the rank-1 record's third field is the complex stride and
/// the last record's of higher ranks a count, neither read). Null when the
/// request has no transform.
template <class T>
std::unique_ptr<SplitKernel<T>> makeSplitKernel(std::int64_t rank, const Dim* dims,
                                                const Batch& batch, bool measured);

} // namespace vek::fft::core
