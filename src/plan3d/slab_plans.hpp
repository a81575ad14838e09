#pragma once

// Builders of the three-dimensional slab plans, for rank-3 transforms whose
// planes fit half the level 2 cache: planes, a team barrier, then the lines
// along dimension 0, on one thread team. Packed classes take requests whose
// rows have the packed stride, strided classes any row stride; the
// out-of-place real class serves every layout. Each returns null when a
// sub-plan or kernel request yields nothing.

#include <cstdint>
#include <memory>

#include "factory/fft_omp_factory.hpp"

namespace vek::fft::omp {

#define VEK_SLAB_BUILDER(Result, name, Factory)                                                    \
    template <class T>                                                                             \
    std::unique_ptr<Result<T>> name(Factory<T>& factory, const Dim* dims, const Batch& batch,      \
                                    const std::uint32_t* descr,                                    \
                                    const std::shared_ptr<T[]>& params);
VEK_SLAB_BUILDER(InplacePlan, buildOmpInplaceCC3dSlab, FftOmpComplexFactory)
VEK_SLAB_BUILDER(InplacePlan, buildOmpInplaceCC3dSlabStrided, FftOmpComplexFactory)
VEK_SLAB_BUILDER(OutOfPlacePlan, buildOmpOoplaceCC3dSlab, FftOmpComplexFactory)
VEK_SLAB_BUILDER(OutOfPlacePlan, buildOmpOoplaceCC3dSlabStrided, FftOmpComplexFactory)
VEK_SLAB_BUILDER(InplacePlan, buildOmpInplaceRC3dSlab, FftOmpRealFactory)
VEK_SLAB_BUILDER(InplacePlan, buildOmpInplaceRC3dSlabStrided, FftOmpRealFactory)
VEK_SLAB_BUILDER(OutOfPlacePlan, buildOmpOoplaceRC3dSlabStrided, FftOmpRealFactory)
#undef VEK_SLAB_BUILDER

} // namespace vek::fft::omp
