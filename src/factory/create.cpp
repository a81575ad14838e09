// The create operations of the parallel factory: decide the request
// (selectPlan), take the planner lock when asked, then hand the request over
// or build the chosen class.

#include <type_traits>

#include "batch/batch_plans.hpp"
#include "common/element.hpp"
#include "common/planner_lock.hpp"
#include "common/request.hpp"
#include "factory/dispatch.hpp"
#include "factory/fft_omp_factory.hpp"
#include "plan2d/plans2d.hpp"
#include "plannd/plansnd.hpp"

namespace vek::fft::omp {

namespace {

template <class T, class In, class Out>
DispatchLimits limitsOf(const FftOmpFactory<T, In, Out>& factory) {
    return {Element<T>::l1Threshold(factory.l1Size), Element<T>::l2Threshold(factory.l2Size),
            std::int64_t{factory.threads}};
}

// The builders of each operation, by class. A class whose builder is not
// part of the library yet leaves the switch and is handed over, so that the
// serial factory serves the request whole and every request still gets a
// correct plan.

template <class T, class HandOver>
std::unique_ptr<InplacePlan<T>>
buildInplace(FftOmpComplexFactory<T>& factory, const Selection& s, std::int64_t rank,
             const Dim* dims, const Batch& batch, const std::uint32_t* descr,
             const std::shared_ptr<T[]>& params, const HandOver& handOver) {
    switch (s.planClass) {
    case PlanClass::OmpBatchInplaceCC:
        return buildOmpBatchInplaceCC(factory, rank, dims, batch, s.grain, descr, params);
    case PlanClass::OmpBatchGroupedInplaceCC:
        return buildOmpBatchGroupedInplaceCC(factory, dims, batch.howmany, batch.inDistance,
                                             s.grain, descr, params);
    case PlanClass::OmpInplaceCC2d:
        return buildOmpInplaceCC2d(factory, dims, batch.howmany, batch.inDistance, s.transformSize,
                                   descr, params);
    case PlanClass::OmpInplaceCCNd:
        return buildOmpInplaceCCNd(factory, rank, dims, batch, descr, params);
    case PlanClass::OmpInplaceCCNdStrided:
        return buildOmpInplaceCCNdStrided(factory, rank, dims, batch, descr, params);
    default:
        break;
    }
    return handOver();
}

template <class T, class HandOver>
std::unique_ptr<OutOfPlacePlan<T>>
buildOutOfPlace(FftOmpComplexFactory<T>& factory, const Selection& s, std::int64_t rank,
                const Dim* dims, const Batch& batch, const std::uint32_t* descr,
                const std::shared_ptr<T[]>& params, const HandOver& handOver) {
    switch (s.planClass) {
    case PlanClass::OmpBatchOoplaceCC:
        return buildOmpBatchOoplaceCC(factory, rank, dims, batch, s.grain, descr, params);
    case PlanClass::OmpBatchGroupedOoplaceCC:
        return buildOmpBatchGroupedOoplaceCC(factory, dims, batch, s.grain, descr, params);
    case PlanClass::OmpOoplaceCC2d:
        return buildOmpOoplaceCC2d(factory, dims, batch, s.transformSize, descr, params);
    case PlanClass::OmpOoplaceCCNd:
        return buildOmpOoplaceCCNd(factory, rank, dims, batch, descr, params);
    case PlanClass::OmpOoplaceCCNdStrided:
        return buildOmpOoplaceCCNdStrided(factory, rank, dims, batch, descr, params);
    default:
        break;
    }
    return handOver();
}

template <class T, class HandOver>
std::unique_ptr<InplacePlan<T>>
buildInplace(FftOmpRealFactory<T>& factory, const Selection& s, std::int64_t rank, const Dim* dims,
             const Batch& batch, const std::uint32_t* descr, const std::shared_ptr<T[]>& params,
             const HandOver& handOver) {
    switch (s.planClass) {
    case PlanClass::OmpBatchInplaceRC:
        return buildOmpBatchInplaceRC(factory, rank, dims, batch, s.grain, descr, params);
    case PlanClass::OmpBatchPairedInplaceRC:
        return buildOmpBatchPairedInplaceRC(factory, dims, batch.howmany, batch.inDistance, s.grain,
                                            descr, params);
    case PlanClass::OmpInplaceRC2d:
        return buildOmpInplaceRC2d(factory, dims, batch, s.transformSize, descr, params);
    case PlanClass::OmpInplaceRCNd:
        return buildOmpInplaceRCNd(factory, rank, dims, batch, descr, params);
    case PlanClass::OmpInplaceRCNdStrided:
        return buildOmpInplaceRCNdStrided(factory, rank, dims, batch, descr, params);
    default:
        break;
    }
    return handOver();
}

template <class T, class HandOver>
std::unique_ptr<OutOfPlacePlan<T>>
buildOutOfPlace(FftOmpRealFactory<T>& factory, const Selection& s, std::int64_t rank,
                const Dim* dims, const Batch& batch, const std::uint32_t* descr,
                const std::shared_ptr<T[]>& params, const HandOver& handOver) {
    switch (s.planClass) {
    case PlanClass::OmpBatchOoplaceRC:
        return buildOmpBatchOoplaceRC(factory, rank, dims, batch, s.grain, descr, params);
    case PlanClass::OmpBatchPairedOoplaceRC:
        return buildOmpBatchPairedOoplaceRC(factory, dims, batch, s.grain, descr, params);
    case PlanClass::OmpOoplaceRC2d:
        return buildOmpOoplaceRC2d(factory, dims, batch, s.transformSize, descr, params);
    case PlanClass::OmpOoplaceRCNdStrided:
        return buildOmpOoplaceRCNdStrided(factory, rank, dims, batch, descr, params);
    default:
        break;
    }
    return handOver();
}

template <class T, class In>
constexpr bool isComplexKind = std::is_same_v<In, std::complex<T>>;

/// What both create operations do: decide the request, take the planner lock
/// when the decision says so, then hand the request over or build the chosen
/// class. The lock is held from there until the result is made, across the
/// hand-over or the whole build, and released on every way out.
template <class T, class In, class Out, class HandOver, class Build>
auto decideAndCreate(FftOmpFactory<T, In, Out>& factory, Operation operation, std::int64_t rank,
                     const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::shared_ptr<T[]>& params, const HandOver& handOver,
                     const Build& build) -> decltype(handOver()) {
    const bool lockRequested = (flags & flagMayLockPlanner) != 0 && firstParamNegative(params);
    const Selection s =
        selectPlan<T>(operation, limitsOf(factory), rank, dims, batch, lockRequested);
    if (s.route == Route::null)
        return nullptr;
    const PlannerLockGuard lock(
        s.takesLock ? factory.inner->lockPlanner(rank, dims, s.unitStride, params) : PlannerLock{});
    if (s.route == Route::handOver)
        return handOver();
    return build(s);
}

} // namespace

template <class T, class In, class Out>
std::unique_ptr<InplacePlan<T>>
FftOmpFactory<T, In, Out>::createInplace(std::int64_t rank, const Dim* dims, const Batch& batch,
                                         std::uint32_t flags, const std::uint32_t* descr,
                                         const std::shared_ptr<T[]>& params) {
    constexpr Operation operation =
        isComplexKind<T, In> ? Operation::inplaceCC : Operation::inplaceRC;
    const auto handOver = [&] { return inner->createInplace(rank, dims, batch, 0, descr, params); };
    return decideAndCreate(
        *this, operation, rank, dims, batch, flags, params, handOver, [&](const Selection& s) {
            return buildInplace(*this, s, rank, dims, batch, descr, params, handOver);
        });
}

template <class T, class In, class Out>
std::unique_ptr<OutOfPlacePlan<T>>
FftOmpFactory<T, In, Out>::createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch,
                                            std::uint32_t flags, const std::uint32_t* descr,
                                            const std::shared_ptr<T[]>& params) {
    constexpr Operation operation =
        isComplexKind<T, In> ? Operation::ooplaceCC : Operation::ooplaceRC;
    const auto handOver = [&] {
        return inner->createOutOfPlace(rank, dims, batch, 0, descr, params);
    };
    return decideAndCreate(
        *this, operation, rank, dims, batch, flags, params, handOver, [&](const Selection& s) {
            return buildOutOfPlace(*this, s, rank, dims, batch, descr, params, handOver);
        });
}

template class FftOmpFactory<float, std::complex<float>, std::complex<float>>;
template class FftOmpFactory<float, float, std::complex<float>>;
template class FftOmpFactory<double, std::complex<double>, std::complex<double>>;
template class FftOmpFactory<double, double, std::complex<double>>;
template class FftOmpFactory<_Float16, std::complex<_Float16>, std::complex<_Float16>>;
template class FftOmpFactory<_Float16, _Float16, std::complex<_Float16>>;

} // namespace vek::fft::omp
