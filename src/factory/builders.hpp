#pragma once

// The one signature every plan class's builder has: the build context and
// the request record in, the plan out (null when a sub-plan request yields
// nothing). Builders are declared here and instantiated in their own files
// with VEK_INSTANTIATE_BUILDER.

#include <algorithm>
#include <complex>
#include <memory>

#include "common/teams.hpp"
#include "factory/dispatch.hpp"
#include "factory/plan_request.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// The types that follow from an operation: the plan interface of its
/// storage and the build context of its kind.
template <Operation operation, class T>
struct OperationTypes {
    static constexpr bool complex =
        operation == Operation::inplaceCC || operation == Operation::ooplaceCC;
    static constexpr bool inplace =
        operation == Operation::inplaceCC || operation == Operation::inplaceRC;
    using In = std::conditional_t<complex, std::complex<T>, T>;
    using Context = BuildContext<T, In, std::complex<T>>;
    using Plan = std::conditional_t<inplace, InplacePlan<T>, OutOfPlacePlan<T>>;
    using Builder = std::unique_ptr<Plan>(const Context&, const PlanRequest<T>&);
};

template <class T>
using ComplexContext = BuildContext<T, std::complex<T>, std::complex<T>>;
template <class T>
using RealContext = BuildContext<T, T, std::complex<T>>;

template <Operation operation, class T>
using BuilderOf = typename OperationTypes<operation, T>::Builder;

#define VEK_INSTANTIATE_BUILDER(operation, builder)                                                \
    template ::vek::fft::omp::BuilderOf<operation, float> builder<float>;                          \
    template ::vek::fft::omp::BuilderOf<operation, double> builder<double>;                        \
    template ::vek::fft::omp::BuilderOf<operation, _Float16> builder<_Float16>;

/// The teams of a rank-2 plan for `request`: splitTeams2d over the factory's
/// threads and packages, each team no larger than its rows or its columns.
template <class Context, class T>
TeamShape teams2d(const Context& context, const PlanRequest<T>& request) {
    const FactorySettings& settings = context.settings;
    const TeamShape shape =
        splitTeams2d<T>(settings.threads, settings.packages, settings.l3Size,
                        request.selection.transformSize, request.layout.howmany);
    return capTeamThreads(shape, std::max(request.dims[0].n, request.dims[1].n));
}

/// The teams of a large rank-3 plan of n0 planes of `planeSize` scalars:
/// splitTeams3d over the factory's threads, packages and level 3 cache.
template <class T, class Context>
TeamShape teams3d(const Context& context, std::int64_t n0, std::int64_t planeSize) {
    const FactorySettings& settings = context.settings;
    return splitTeams3d<T>(settings.threads, settings.packages, settings.l3Size, n0, planeSize);
}

// Whole transforms over one thread team.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchInplaceCC(const ComplexContext<T>& context,
                                                       const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchOoplaceCC(const ComplexContext<T>& context,
                                                          const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchInplaceRC(const RealContext<T>& context,
                                                       const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchOoplaceRC(const RealContext<T>& context,
                                                          const PlanRequest<T>& request);
// Rank-1 strided complex lines, dealt in groups of lineWidth lines.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchGroupedInplaceCC(const ComplexContext<T>& context,
                                                              const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchGroupedOoplaceCC(const ComplexContext<T>& context,
                                                                 const PlanRequest<T>& request);
// Rank-1 real lines of at most 64 bytes or of odd length, dealt in pairs.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchPairedInplaceRC(const RealContext<T>& context,
                                                             const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchPairedOoplaceRC(const RealContext<T>& context,
                                                                const PlanRequest<T>& request);

// Rank 2: rows, a barrier, then column blocks, on two levels of teams.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC2d(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC2d(const ComplexContext<T>& context,
                                                       const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC2d(const RealContext<T>& context,
                                                    const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceRC2d(const RealContext<T>& context,
                                                       const PlanRequest<T>& request);

// Rank 4 and more: a slab plan of one rank less from the parallel factory
// itself, then the lines along dimension 0 (real backward passes in the
// other order). The packed classes need the packed middle strides; the
// out-of-place real class takes every layout.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCCNd(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCCNd(const ComplexContext<T>& context,
                                                       const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRCNd(const RealContext<T>& context,
                                                    const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCCNdStrided(const ComplexContext<T>& context,
                                                           const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCCNdStrided(const ComplexContext<T>& context,
                                                              const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRCNdStrided(const RealContext<T>& context,
                                                           const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceRCNdStrided(const RealContext<T>& context,
                                                              const PlanRequest<T>& request);
// Rank 3 whose planes fit half the level 2 cache: planes, a barrier, then
// the lines along the first dimension, on one team.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC3dSlab(const ComplexContext<T>& context,
                                                        const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC3dSlabStrided(const ComplexContext<T>& context,
                                                               const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC3dSlab(const ComplexContext<T>& context,
                                                           const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC3dSlabStrided(const ComplexContext<T>& context,
                                                                  const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC3dSlab(const RealContext<T>& context,
                                                        const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC3dSlabStrided(const RealContext<T>& context,
                                                               const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceRC3dSlabStrided(const RealContext<T>& context,
                                                                  const PlanRequest<T>& request);
// Rank 3 with planes above half the level 2 cache: planes, a barrier of all
// teams, then the lines along the first dimension, on two levels of teams.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC3dLarge(const ComplexContext<T>& context,
                                                         const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC3dLarge(const RealContext<T>& context,
                                                         const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC3dLarge(const ComplexContext<T>& context,
                                                            const PlanRequest<T>& request);
// The same with rows that are not packed: the lines along the first
// dimension one call per row index.
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC3dLargeStrided(const ComplexContext<T>& context,
                                                                const PlanRequest<T>& request);
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC3dLargeStrided(const ComplexContext<T>& context,
                                                                   const PlanRequest<T>& request);
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC3dLargeStrided(const RealContext<T>& context,
                                                                const PlanRequest<T>& request);
// Out of place real, every layout; the backward pass leaves its source as it
// is.
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceRC3dLargeStrided(const RealContext<T>& context,
                                                                   const PlanRequest<T>& request);

} // namespace vek::fft::omp
