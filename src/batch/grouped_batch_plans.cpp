// Builders of the grouped and paired batch plans: rank-1 batches dealt in
// whole groups of lineWidth strided complex lines, or pairs of short or
// odd-length real lines.

#include "batch/batch_build.hpp"
#include "batch/batch_distances.hpp"
#include "batch/batch_engine.hpp"
#include "batch/batch_plans.hpp"

namespace vek::fft::omp {

// Forwards rank-1 batch requests to buildInplaceBatch or buildOoplaceBatch, fixing the plan class,
// the rank and the span functions for default distances. The four templates keep no state and hand
// back whatever the shared builder returns. Grouped complex and paired real plans differ here in
// factory type, plan class and spans. Explicit instantiations at the end emit the templates for
// three scalar types.
template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchGroupedInplaceCC(FftOmpComplexFactory<T>& factory, const Dim* dims,
                              std::int64_t howmany, std::int64_t inDistance, std::int64_t grain,
                              const std::uint32_t* descr, const std::shared_ptr<T[]>& params) {
    // With rank 1, complexSpan reads only dims[0]: for n = 8 a packed stride (0) spans 2 · 8 = 16
    // scalars, an explicit stride of 6 spans 8 · 6 = 48.
    return buildInplaceBatch<OmpBatchGroupedInplaceCC<T>>(factory, 1, dims, howmany, inDistance,
                                                          grain, descr, params, complexSpan);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchGroupedOoplaceCC(FftOmpComplexFactory<T>& factory, const Dim* dims, const Batch& batch,
                              std::int64_t grain, const std::uint32_t* descr,
                              const std::shared_ptr<T[]>& params) {
    // Both sides hold complex lines, so complexSpan serves twice; in and out strides can still
    // give different spans.
    return buildOoplaceBatch<OmpBatchGroupedOoplaceCC<T>>(factory, 1, dims, batch, grain, descr,
                                                          params, complexSpan, complexSpan);
}

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchPairedInplaceRC(FftOmpRealFactory<T>& factory, const Dim* dims, std::int64_t howmany,
                             std::int64_t inDistance, std::int64_t grain,
                             const std::uint32_t* descr, const std::shared_ptr<T[]>& params) {
    // The real rows are padded to hold their own half spectrum, so one span covers both: (n | 1) +
    // 1 scalars, 8 for n = 7 and 10 for n = 8. At rank 1 the sole dimension is the last, so its
    // stride never affects this span.
    return buildInplaceBatch<OmpBatchPairedInplaceRC<T>>(factory, 1, dims, howmany, inDistance,
                                                         grain, descr, params, halfSpectrumSpan);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchPairedOoplaceRC(FftOmpRealFactory<T>& factory, const Dim* dims, const Batch& batch,
                             std::int64_t grain, const std::uint32_t* descr,
                             const std::shared_ptr<T[]>& params) {
    // The sides need different spans: for n = 7 with packed strides, realSpan gives 7 scalars and
    // halfSpectrumSpan 8. Swapping them would make the half-spectrum rows overlap.
    return buildOoplaceBatch<OmpBatchPairedOoplaceRC<T>>(factory, 1, dims, batch, grain, descr,
                                                         params, realSpan, halfSpectrumSpan);
}

#define VEK_INSTANTIATE_GROUPED_BATCH(T)                                                           \
    template std::unique_ptr<InplacePlan<T>> buildOmpBatchGroupedInplaceCC<T>(                     \
        FftOmpComplexFactory<T>&, const Dim*, std::int64_t, std::int64_t, std::int64_t,            \
        const std::uint32_t*, const std::shared_ptr<T[]>&);                                        \
    template std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchGroupedOoplaceCC<T>(                  \
        FftOmpComplexFactory<T>&, const Dim*, const Batch&, std::int64_t, const std::uint32_t*,    \
        const std::shared_ptr<T[]>&);                                                              \
    template std::unique_ptr<InplacePlan<T>> buildOmpBatchPairedInplaceRC<T>(                      \
        FftOmpRealFactory<T>&, const Dim*, std::int64_t, std::int64_t, std::int64_t,               \
        const std::uint32_t*, const std::shared_ptr<T[]>&);                                        \
    template std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchPairedOoplaceRC<T>(                   \
        FftOmpRealFactory<T>&, const Dim*, const Batch&, std::int64_t, const std::uint32_t*,       \
        const std::shared_ptr<T[]>&);

// The template bodies live in this source file, so other translation units can link only against
// the scalar types instantiated here.
VEK_INSTANTIATE_GROUPED_BATCH(float)
VEK_INSTANTIATE_GROUPED_BATCH(double)
VEK_INSTANTIATE_GROUPED_BATCH(_Float16)

#undef VEK_INSTANTIATE_GROUPED_BATCH

} // namespace vek::fft::omp
