#pragma once

// Building the batch plans: the team, the chunk, the sub-plan requests in
// their order and the workspace slice, shared by the eight builders.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "batch/batch_distances.hpp"
#include "batch/batch_engine.hpp"
#include "common/element.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// Requests sub-plans over `count` transforms of the caller's own rank, dims,
/// descr and layout; the in-place form spaces them `batchDistance` apart.
template <class T, class Serial>
auto inplaceRequester(Serial& inner, std::int64_t rank, const Dim* dims, std::int64_t batchDistance,
                      const std::uint32_t* descr) {
    return [&inner, rank, dims, batchDistance, descr](std::int64_t count,
                                                      const std::shared_ptr<T[]>& params) {
        return inner.createInplace(rank, dims, Batch{count, batchDistance, 0}, 0, descr, params);
    };
}

template <class T, class Serial>
auto ooplaceRequester(Serial& inner, std::int64_t rank, const Dim* dims, std::int64_t inDistance,
                      std::int64_t outDistance, const std::uint32_t* descr) {
    return [&inner, rank, dims, inDistance, outDistance,
            descr](std::int64_t count, const std::shared_ptr<T[]>& params) {
        return inner.createOutOfPlace(rank, dims, Batch{count, inDistance, outDistance}, 0, descr,
                                      params);
    };
}

/// chunkPlan over `chunk` = max(2, howmany / threads) transforms, then
/// singlePlan over one; false when either request yields nothing.
template <class Plan, class Request, class T>
bool requestStages(PlainStages<Plan>& stages, const BatchSplit& split, const Request& request,
                   const std::shared_ptr<T[]>& params) {
    stages.chunk = std::max<std::int64_t>(2, split.howmany / split.threads);
    // The chunk request holds its own reference to the caller's params.
    stages.chunkPlan = request(stages.chunk, std::shared_ptr<T[]>(params));
    if (!stages.chunkPlan)
        return false;
    stages.singlePlan = request(1, params);
    return stages.singlePlan != nullptr;
}

/// chunkPlan over a whole number of groups (at least two), restPlan over the
/// transforms that fill no group (only when there are some), then groupPlan
/// over one group; false when a request yields nothing.
template <class Plan, std::int64_t groupSize, class Request, class T>
bool requestStages(GroupedStages<Plan, groupSize>& stages, const BatchSplit& split,
                   const Request& request, const std::shared_ptr<T[]>& params) {
    const std::int64_t wholeGroups = split.howmany / split.threads / groupSize * groupSize;
    stages.chunk = std::max(wholeGroups, 2 * groupSize);
    stages.chunkPlan = request(stages.chunk, std::shared_ptr<T[]>(params));
    if (!stages.chunkPlan)
        return false;
    if (const std::int64_t rest = split.howmany % groupSize; rest != 0) {
        stages.restPlan = request(rest, std::shared_ptr<T[]>(params));
        if (!stages.restPlan)
            return false;
    }
    stages.groupPlan = request(groupSize, params);
    return stages.groupPlan != nullptr;
}

/// Builds a batch plan of class PlanClass over `split`, with sub-plans from
/// `request`; null when a request yields nothing. Partly built stages are
/// freed on the way out.
template <class PlanClass, class T, class Request>
std::unique_ptr<PlanClass>
buildBatchPlan(const BatchSplit& split, const typename PlanClass::Distances& distances,
               const Request& request, const std::shared_ptr<T[]>& params) {
    typename PlanClass::Stages stages;
    if (!requestStages(stages, split, request, params))
        return nullptr;
    const std::uint64_t workPerThread = Element<T>::roundUp64B(stages.largestWorkspace());
    return std::make_unique<PlanClass>(split, distances, workPerThread, std::move(stages));
}

/// One of the spans of batch_distances.hpp: the default distance of a layout.
using SpanOf = std::optional<std::int64_t> (*)(std::int64_t rank, const Dim* dims,
                                               StrideField stride);

/// An in-place batch plan of class PlanClass over `howmany` transforms spaced
/// `inDistance` apart (`span` of the in layout when 0); null when the span
/// leaves 64 bits or a sub-plan request yields nothing.
template <class PlanClass, class Factory, class T>
std::unique_ptr<PlanClass> buildInplaceBatch(Factory& factory, std::int64_t rank, const Dim* dims,
                                             std::int64_t howmany, std::int64_t inDistance,
                                             std::int64_t grain, const std::uint32_t* descr,
                                             const std::shared_ptr<T[]>& params, SpanOf span) {
    const auto distance =
        distanceOrSpan(inDistance, [&] { return span(rank, dims, &Dim::inStride); });
    if (!distance)
        return nullptr;
    return buildBatchPlan<PlanClass>(
        splitBatch(howmany, grain, factory.threads), {*distance},
        inplaceRequester<T>(*factory.inner, rank, dims, *distance, descr), params);
}

/// An out-of-place batch plan of class PlanClass; a distance of 0 in `batch`
/// takes `inSpan` of the in layout or `outSpan` of the out layout.
template <class PlanClass, class Factory, class T>
std::unique_ptr<PlanClass>
buildOoplaceBatch(Factory& factory, std::int64_t rank, const Dim* dims, const Batch& batch,
                  std::int64_t grain, const std::uint32_t* descr,
                  const std::shared_ptr<T[]>& params, SpanOf inSpan, SpanOf outSpan) {
    const auto in =
        distanceOrSpan(batch.inDistance, [&] { return inSpan(rank, dims, &Dim::inStride); });
    const auto out =
        distanceOrSpan(batch.outDistance, [&] { return outSpan(rank, dims, &Dim::outStride); });
    if (!in || !out)
        return nullptr;
    return buildBatchPlan<PlanClass>(
        splitBatch(batch.howmany, grain, factory.threads), {*in, *out},
        ooplaceRequester<T>(*factory.inner, rank, dims, *in, *out, descr), params);
}

} // namespace vek::fft::omp
