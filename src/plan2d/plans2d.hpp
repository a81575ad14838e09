#pragma once

// Builders of the two-dimensional plans: rows, a barrier, then column blocks,
// on two levels of thread teams. Each returns null when a sub-plan or kernel
// request yields nothing. `transformSize` is the scalars of one transform.

#include <cstdint>
#include <memory>

#include "factory/fft_omp_factory.hpp"

namespace vek::fft::omp {

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpInplaceCC2d(FftOmpComplexFactory<T>& factory, const Dim* dims, std::int64_t howmany,
                    std::int64_t inDistance, std::int64_t transformSize, const std::uint32_t* descr,
                    const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceCC2d(FftOmpComplexFactory<T>& factory, const Dim* dims, const Batch& batch,
                    std::int64_t transformSize, const std::uint32_t* descr,
                    const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC2d(FftOmpRealFactory<T>& factory, const Dim* dims,
                                                    const Batch& batch, std::int64_t transformSize,
                                                    const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceRC2d(FftOmpRealFactory<T>& factory, const Dim* dims, const Batch& batch,
                    std::int64_t transformSize, const std::uint32_t* descr,
                    const std::shared_ptr<T[]>& params);

} // namespace vek::fft::omp
