// Builders of the batch plans.

#include "batch/batch_plans.hpp"

#include <memory>

#include "plan/builders.hpp"

namespace vek::fft::omp {

namespace {

template <class PlanClass, class Context, class T>
auto buildBatch(const Context& context, const PlanRequest<T>& request) {
    return PlanClass::build(context, request, std::make_unique<PlanClass>());
}

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchInplaceCC(const ComplexContext<T>& context,
                                                       const PlanRequest<T>& request) {
    return buildBatch<OmpBatchInplaceCC<T>>(context, request);
}
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchOoplaceCC(const ComplexContext<T>& context,
                                                          const PlanRequest<T>& request) {
    return buildBatch<OmpBatchOoplaceCC<T>>(context, request);
}
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchInplaceRC(const RealContext<T>& context,
                                                       const PlanRequest<T>& request) {
    return buildBatch<OmpBatchInplaceRC<T>>(context, request);
}
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchOoplaceRC(const RealContext<T>& context,
                                                          const PlanRequest<T>& request) {
    return buildBatch<OmpBatchOoplaceRC<T>>(context, request);
}
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchGroupedInplaceCC(const ComplexContext<T>& context,
                                                              const PlanRequest<T>& request) {
    return buildBatch<OmpBatchGroupedInplaceCC<T>>(context, request);
}
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchGroupedOoplaceCC(const ComplexContext<T>& context,
                                                                 const PlanRequest<T>& request) {
    return buildBatch<OmpBatchGroupedOoplaceCC<T>>(context, request);
}
template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpBatchPairedInplaceRC(const RealContext<T>& context,
                                                             const PlanRequest<T>& request) {
    return buildBatch<OmpBatchPairedInplaceRC<T>>(context, request);
}
template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchPairedOoplaceRC(const RealContext<T>& context,
                                                                const PlanRequest<T>& request) {
    return buildBatch<OmpBatchPairedOoplaceRC<T>>(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::inplaceCC, buildOmpBatchInplaceCC)
VEK_INSTANTIATE_BUILDER(Operation::ooplaceCC, buildOmpBatchOoplaceCC)
VEK_INSTANTIATE_BUILDER(Operation::inplaceRC, buildOmpBatchInplaceRC)
VEK_INSTANTIATE_BUILDER(Operation::ooplaceRC, buildOmpBatchOoplaceRC)
VEK_INSTANTIATE_BUILDER(Operation::inplaceCC, buildOmpBatchGroupedInplaceCC)
VEK_INSTANTIATE_BUILDER(Operation::ooplaceCC, buildOmpBatchGroupedOoplaceCC)
VEK_INSTANTIATE_BUILDER(Operation::inplaceRC, buildOmpBatchPairedInplaceRC)
VEK_INSTANTIATE_BUILDER(Operation::ooplaceRC, buildOmpBatchPairedOoplaceRC)

} // namespace vek::fft::omp
