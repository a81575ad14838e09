// Builders of the plain batch plans: whole transforms of any rank, a block of
// them per thread.

#include "batch/batch_build.hpp"
#include "batch/batch_distances.hpp"
#include "batch/batch_engine.hpp"
#include "batch/batch_plans.hpp"

namespace vek::fft::omp {

// Turns a request for a batch of transforms into a plan the caller owns, for complex or real data,
// in place or out of place. Each builder only picks a plan class and the span functions that
// measure one transform's extent, then hands everything to one of two shared helpers, one for
// in-place and one for out-of-place batches. The builders keep no state and do not depend on each
// other, so they can be called in any order.
template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchInplaceCC(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    // In place there is a single buffer, so only the count and the in distance go on; the batch's
    // out distance is not consulted.
    return buildInplaceBatch<OmpBatchInplaceCC<T>>(
        factory, rank, dims, batch.howmany, batch.inDistance, grain, descr, params, complexSpan);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchOoplaceCC(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    // The whole batch goes on here because input and output each have their own distance. Both
    // sides hold complex values, hence the same span function twice.
    return buildOoplaceBatch<OmpBatchOoplaceCC<T>>(factory, rank, dims, batch, grain, descr, params,
                                                   complexSpan, complexSpan);
}

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchInplaceRC(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    // The one buffer must hold the spectrum as well as the real values, so the half-spectrum span
    // measures it: a row of n = 8 reals becomes 5 complex values, 10 scalars, and n = 7 becomes 4,
    // 8 scalars.
    return buildInplaceBatch<OmpBatchInplaceRC<T>>(factory, rank, dims, batch.howmany,
                                                   batch.inDistance, grain, descr, params,
                                                   halfSpectrumSpan);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchOoplaceRC(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    // The two sides differ in size, so the order of the span functions matters: real side first,
    // spectrum second. For n = 8 a real row has 8 values while its spectrum row takes 10 scalars.
    return buildOoplaceBatch<OmpBatchOoplaceRC<T>>(factory, rank, dims, batch, grain, descr, params,
                                                   realSpan, halfSpectrumSpan);
}

// The template bodies live in this source file, so callers that see only declarations need these
// explicit instantiations to link. A changed builder signature must be changed here too.
#define VEK_INSTANTIATE_PLAIN_BATCH(T)                                                             \
    template std::unique_ptr<InplacePlan<T>> buildOmpBatchInplaceCC<T>(                            \
        FftOmpComplexFactory<T>&, std::int64_t, const Dim*, const Batch&, std::int64_t,            \
        const std::uint32_t*, const std::shared_ptr<T[]>&);                                        \
    template std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchOoplaceCC<T>(                         \
        FftOmpComplexFactory<T>&, std::int64_t, const Dim*, const Batch&, std::int64_t,            \
        const std::uint32_t*, const std::shared_ptr<T[]>&);                                        \
    template std::unique_ptr<InplacePlan<T>> buildOmpBatchInplaceRC<T>(                            \
        FftOmpRealFactory<T>&, std::int64_t, const Dim*, const Batch&, std::int64_t,               \
        const std::uint32_t*, const std::shared_ptr<T[]>&);                                        \
    template std::unique_ptr<OutOfPlacePlan<T>> buildOmpBatchOoplaceRC<T>(                         \
        FftOmpRealFactory<T>&, std::int64_t, const Dim*, const Batch&, std::int64_t,               \
        const std::uint32_t*, const std::shared_ptr<T[]>&);

// Each element type needs its own line; the macro's text already ends in a semicolon, so none
// follows.
VEK_INSTANTIATE_PLAIN_BATCH(float)
VEK_INSTANTIATE_PLAIN_BATCH(double)
VEK_INSTANTIATE_PLAIN_BATCH(_Float16)

#undef VEK_INSTANTIATE_PLAIN_BATCH

} // namespace vek::fft::omp
