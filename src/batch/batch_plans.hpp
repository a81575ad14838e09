#pragma once

// Builders of the batch plans: whole transforms spread over one thread team.
// Each returns null when a sub-plan request yields nothing.

#include <cstdint>
#include <memory>

#include "factory/fft_omp_factory.hpp"

namespace vek::fft::omp {

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchInplaceCC(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchOoplaceCC(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchInplaceRC(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchOoplaceRC(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params);

// Rank-1 strided complex lines, dealt in groups of lineWidth lines.
template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchGroupedInplaceCC(FftOmpComplexFactory<T>& factory, const Dim* dims,
                              std::int64_t howmany, std::int64_t inDistance, std::int64_t grain,
                              const std::uint32_t* descr, const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchGroupedOoplaceCC(FftOmpComplexFactory<T>& factory, const Dim* dims, const Batch& batch,
                              std::int64_t grain, const std::uint32_t* descr,
                              const std::shared_ptr<T[]>& params);

// Rank-1 real lines of at most 64 bytes or of odd length, dealt in pairs.
template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchPairedInplaceRC(FftOmpRealFactory<T>& factory, const Dim* dims, std::int64_t howmany,
                             std::int64_t inDistance, std::int64_t grain,
                             const std::uint32_t* descr, const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchPairedOoplaceRC(FftOmpRealFactory<T>& factory, const Dim* dims, const Batch& batch,
                             std::int64_t grain, const std::uint32_t* descr,
                             const std::shared_ptr<T[]>& params);

} // namespace vek::fft::omp
