// Builders of the plain batch plans: whole transforms of any rank, a block of
// them per thread.

#include "batch/batch_build.hpp"
#include "batch/batch_distances.hpp"
#include "batch/batch_engine.hpp"
#include "batch/batch_plans.hpp"

namespace vek::fft::omp {

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchInplaceCC(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    const auto distance =
        distanceOrSpan(batch.inDistance, [&] { return complexSpan(rank, dims, &Dim::inStride); });
    if (!distance)
        return nullptr;
    return buildBatchPlan<OmpBatchInplaceCC<T>>(
        splitBatch(batch.howmany, grain, factory.threads), {*distance},
        inplaceRequester<T>(*factory.inner, rank, dims, *distance, descr), params);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchOoplaceCC(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    const auto in =
        distanceOrSpan(batch.inDistance, [&] { return complexSpan(rank, dims, &Dim::inStride); });
    const auto out =
        distanceOrSpan(batch.outDistance, [&] { return complexSpan(rank, dims, &Dim::outStride); });
    if (!in || !out)
        return nullptr;
    return buildBatchPlan<OmpBatchOoplaceCC<T>>(
        splitBatch(batch.howmany, grain, factory.threads), {*in, *out},
        ooplaceRequester<T>(*factory.inner, rank, dims, *in, *out, descr), params);
}

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpBatchInplaceRC(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    const auto distance = distanceOrSpan(
        batch.inDistance, [&] { return halfSpectrumSpan(rank, dims, &Dim::inStride); });
    if (!distance)
        return nullptr;
    return buildBatchPlan<OmpBatchInplaceRC<T>>(
        splitBatch(batch.howmany, grain, factory.threads), {*distance},
        inplaceRequester<T>(*factory.inner, rank, dims, *distance, descr), params);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpBatchOoplaceRC(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                       const Batch& batch, std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
    const auto in =
        distanceOrSpan(batch.inDistance, [&] { return realSpan(rank, dims, &Dim::inStride); });
    const auto out = distanceOrSpan(batch.outDistance,
                                    [&] { return halfSpectrumSpan(rank, dims, &Dim::outStride); });
    if (!in || !out)
        return nullptr;
    return buildBatchPlan<OmpBatchOoplaceRC<T>>(
        splitBatch(batch.howmany, grain, factory.threads), {*in, *out},
        ooplaceRequester<T>(*factory.inner, rank, dims, *in, *out, descr), params);
}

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

VEK_INSTANTIATE_PLAIN_BATCH(float)
VEK_INSTANTIATE_PLAIN_BATCH(double)
VEK_INSTANTIATE_PLAIN_BATCH(_Float16)

#undef VEK_INSTANTIATE_PLAIN_BATCH

} // namespace vek::fft::omp
