#pragma once

// Builders of the plans of rank four and more: a slab plan of one rank less
// from the parallel factory itself, then the lines along dimension 0
// (real-to-complex backward passes in the other order). Each returns null
// when a sub-plan or kernel request yields nothing.

#include <cstdint>
#include <memory>

#include "factory/fft_omp_factory.hpp"

namespace vek::fft::omp {

// Middle dimensions with the packed strides.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCCNd(FftOmpComplexFactory<T>& factory,
                                                    std::int64_t rank, const Dim* dims,
                                                    const Batch& batch, const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceCCNd(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                    const Batch& batch, const std::uint32_t* descr,
                    const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRCNd(FftOmpRealFactory<T>& factory,
                                                    std::int64_t rank, const Dim* dims,
                                                    const Batch& batch, const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params);

// Any strides of the middle dimensions; out-of-place real every layout.
template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpInplaceCCNdStrided(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                           const Batch& batch, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceCCNdStrided(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                           const Batch& batch, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpInplaceRCNdStrided(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                           const Batch& batch, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceRCNdStrided(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                           const Batch& batch, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params);

} // namespace vek::fft::omp
