// Plans of rank four and more whose middle dimensions have the packed
// strides. Then the lines along dimension 0 of one transform lie side by side,
// one complex value apart: the complex plans hand them all to one rank-1 plan
// of the parallel factory, the in-place real plan deals them over its own
// team in groups of lineWidth.

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>

#include "common/element.hpp"
#include "common/line_partition.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/thread_work.hpp"
#include "plannd/nd_plan.hpp"
#include "plannd/nd_rules.hpp"
#include "plannd/plansnd.hpp"

namespace vek::fft::omp {
namespace {

/// Complex values in one slab of a packed layout: n1 · … · n(r−1), the last
/// length counting `lastValues` values.
inline std::int64_t slabValues(std::int64_t rank, const Dim* dims, std::int64_t lastValues) {
    std::int64_t values = lastValues;
    for (std::int64_t k = 1; k + 1 < rank; ++k)
        values *= dims[k].n;
    return values;
}

/// All `values` lines along dimension 0 of one transform, side by side; their
/// points lie `stride` scalars apart, 2 · values when the request gives 0.
inline SubRequest packedPencils(std::int64_t n0, std::int64_t stride, std::int64_t values) {
    return inplaceLines(n0, stride != 0 ? stride : 2 * values, values);
}

template <class T>
class OmpInplaceCCNd final
    : public NdInplaceForms<OmpInplaceCCNd<T>, T, NdChainPlan<OmpInplaceCCNd<T>, InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(FftOmpComplexFactory<T>& factory,
                                                 std::int64_t rank, const Dim* dims,
                                                 const Batch& batch, const std::uint32_t* descr,
                                                 const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpInplaceCCNd> plan(new OmpInplaceCCNd);
        OmpInplaceCCNd& p = *plan;
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        const auto distance = distanceOr(batch.inDistance, rank, dims, Side::in, Rows::complex);
        if (!distance)
            return nullptr;
        p.batchDistance = *distance;
        const auto pencilParams =
            sliceParams<Storage::inplace>(*factory.inner, rank, dims, descr, params);
        const std::int64_t values = slabValues(rank, dims, dims[rank - 1].n);
        if (!keep(p.slabPlan, requestSlab<Storage::inplace>(factory, rank, dims, descr, params)) ||
            !keep(p.pencilPlan,
                  requestInplace(factory, 1, packedPencils(dims[0].n, dims[0].inStride, values),
                                 descr, pencilParams)))
            return nullptr;
        settleWorkspace(0, *p.slabPlan, *p.pencilPlan);
        return plan;
    }

    std::string describe() const override {
        const std::string slab = slabPlan->describe();
        return describeNd<T>("OmpInplaceCC<float", slab, pencilPlan->describe(), this->howmany,
                             this->threadCount());
    }

    auto subPlans() const { return std::tie(*slabPlan, *pencilPlan); }

private:
    friend NdInplaceForms<OmpInplaceCCNd, T, NdChainPlan<OmpInplaceCCNd, InplacePlan<T>>>;
    OmpInplaceCCNd() = default;

    /// Per transform the slabs, then the pencils; `aux` reaches the slab plan
    /// only.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        for (std::int64_t k = 0; k < this->howmany; ++k, data += batchDistance) {
            runPlan<direction>(*slabPlan, aux, data, work);
            runPlan<direction>(*pencilPlan, nullptr, data, work);
        }
    }

    std::int64_t batchDistance = 0;
    std::unique_ptr<InplacePlan<T>> slabPlan;
    std::unique_ptr<InplacePlan<T>> pencilPlan;
};

template <class T>
class OmpOoplaceCCNd final
    : public NdOutOfPlaceForms<OmpOoplaceCCNd<T>, T,
                               NdChainPlan<OmpOoplaceCCNd<T>, OutOfPlacePlan<T>>> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(FftOmpComplexFactory<T>& factory,
                                                    std::int64_t rank, const Dim* dims,
                                                    const Batch& batch, const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpOoplaceCCNd> plan(new OmpOoplaceCCNd);
        OmpOoplaceCCNd& p = *plan;
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        const auto inDistance = distanceOr(batch.inDistance, rank, dims, Side::in, Rows::complex);
        const auto outDistance =
            distanceOr(batch.outDistance, rank, dims, Side::out, Rows::complex);
        if (!inDistance || !outDistance)
            return nullptr;
        p.inDistance = *inDistance;
        p.outDistance = *outDistance;
        const auto pencilParams =
            sliceParams<Storage::outOfPlace>(*factory.inner, rank, dims, descr, params);
        const std::int64_t values = slabValues(rank, dims, dims[rank - 1].n);
        auto pencils = [&](std::int64_t stride) {
            return requestInplace(factory, 1, packedPencils(dims[0].n, stride, values), descr,
                                  pencilParams);
        };
        if (!keep(p.slabPlan,
                  requestSlab<Storage::outOfPlace>(factory, rank, dims, descr, params)) ||
            !keep(p.inPencilPlan, pencils(dims[0].inStride)) ||
            !keep(p.outPencilPlan, pencils(dims[0].outStride)))
            return nullptr;
        settleWorkspace(0, *p.slabPlan, *p.inPencilPlan, *p.outPencilPlan);
        return plan;
    }

    std::string describe() const override {
        const std::string slab = slabPlan->describe();
        return describeNd<T>("OmpOoplaceCC<float", slab, outPencilPlan->describe(), this->howmany,
                             this->threadCount());
    }

    auto subPlans() const { return std::tie(*slabPlan, *inPencilPlan, *outPencilPlan); }

private:
    friend NdOutOfPlaceForms<OmpOoplaceCCNd, T, NdChainPlan<OmpOoplaceCCNd, OutOfPlacePlan<T>>>;
    OmpOoplaceCCNd() = default;

    /// Per transform the slabs from the first array into the second, then
    /// the pencils in place on the second, which is in the out layout forward
    /// and in the in layout backward. The first array is only read.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const std::int64_t firstDistance = forward ? inDistance : outDistance;
        const std::int64_t secondDistance = forward ? outDistance : inDistance;
        const InplacePlan<T>& pencils = forward ? *outPencilPlan : *inPencilPlan;
        for (std::int64_t k = 0; k < this->howmany;
             ++k, first += firstDistance, second += secondDistance) {
            runPlan<direction>(*slabPlan, aux, first, second, work);
            runPlan<direction>(pencils, nullptr, second, work);
        }
    }

    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
    std::unique_ptr<OutOfPlacePlan<T>> slabPlan;
    std::unique_ptr<InplacePlan<T>> inPencilPlan;  // backward, in the in layout
    std::unique_ptr<InplacePlan<T>> outPencilPlan; // forward, in the out layout
};

template <class T>
class OmpInplaceRCNd final
    : public NdInplaceForms<OmpInplaceRCNd<T>, T, NdRegionPlan<InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(FftOmpRealFactory<T>& factory, std::int64_t rank,
                                                 const Dim* dims, const Batch& batch,
                                                 const std::uint32_t* descr,
                                                 const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpInplaceRCNd> plan(new OmpInplaceRCNd);
        OmpInplaceRCNd& p = *plan;
        p.pencilCount = slabValues(rank, dims, dims[rank - 1].n / 2 + 1);
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        const auto distance =
            distanceOr(batch.inDistance, rank, dims, Side::in, Rows::halfSpectrum);
        if (!distance)
            return nullptr;
        p.batchDistance = *distance;
        auto& inner = *factory.inner;
        const auto pencilParams = sliceParams<Storage::inplace>(inner, rank, dims, descr, params);
        if (!keep(p.slabPlan, requestSlab<Storage::inplace>(factory, rank, dims, descr, params)))
            return nullptr;
        p.teamThreads = std::max(p.slabPlan->threadCount(), 1);

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        const std::int64_t n0 = dims[0].n;
        const std::int64_t stride = dims[0].inStride != 0 ? dims[0].inStride : 2 * p.pencilCount;
        auto pencils = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(n0, stride, count), descr,
                                  pencilParams);
        };
        if (!fillLineStage<T>(p.pencils, p.pencilCount, p.teamThreads, pencils))
            return nullptr;
        p.settle(sliceCovering<T>(p.pencils));
        return plan;
    }

    std::string describe() const override {
        const std::string slab = this->slabPlan->describe();
        return describeNd<T>("OmpInplaceRC<float", slab, pencils.stepPlan->describe(),
                             this->howmany, this->teamThreads);
    }

private:
    friend NdInplaceForms<OmpInplaceRCNd, T, NdRegionPlan<InplacePlan<T>>>;
    OmpInplaceRCNd() = default;

    /// Forward the slabs, then the pencils; backward the pencils first. `aux`
    /// reaches the stage that runs first.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        for (std::int64_t k = 0; k < this->howmany; ++k, data += batchDistance) {
            if constexpr (forward) {
                runPlan<direction>(*this->slabPlan, aux, data, work);
                pencilStage<direction>(nullptr, data, work);
            } else {
                pencilStage<direction>(aux, data, work);
                runPlan<direction>(*this->slabPlan, nullptr, data, work);
            }
        }
    }

    /// The pencils of one transform over the team, in groups of lineWidth;
    /// the last thread also takes the tail.
    template <Direction direction>
    void pencilStage(const void* const* aux, T* data, T* work) const {
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t full = fullLines<T>(pencilCount);
        runStageTeam(this->teamThreads, true, [&](const StageMember& m) {
            T* const slice = threadWork(work, m.thread, this->workPerThread_);
            pencils.run(linePartition<T>(pencilCount, m.threads, m.thread), width, m.last(), full,
                        [&](const InplacePlan<T>& plan, std::int64_t first) {
                            runPlan<direction>(plan, aux, data + 2 * first, slice);
                        });
        });
    }

    std::int64_t pencilCount = 0;
    std::int64_t batchDistance = 0;
    StagePlans<InplacePlan<T>> pencils; // blocks, then groups of lineWidth, then the tail
};

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCCNd(FftOmpComplexFactory<T>& factory,
                                                    std::int64_t rank, const Dim* dims,
                                                    const Batch& batch, const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params) {
    return OmpInplaceCCNd<T>::build(factory, rank, dims, batch, descr, params);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceCCNd(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                    const Batch& batch, const std::uint32_t* descr,
                    const std::shared_ptr<T[]>& params) {
    return OmpOoplaceCCNd<T>::build(factory, rank, dims, batch, descr, params);
}

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRCNd(FftOmpRealFactory<T>& factory,
                                                    std::int64_t rank, const Dim* dims,
                                                    const Batch& batch, const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params) {
    return OmpInplaceRCNd<T>::build(factory, rank, dims, batch, descr, params);
}

#define VEK_INSTANTIATE(T)                                                                         \
    template std::unique_ptr<InplacePlan<T>> buildOmpInplaceCCNd<T>(                               \
        FftOmpComplexFactory<T>&, std::int64_t, const Dim*, const Batch&, const std::uint32_t*,    \
        const std::shared_ptr<T[]>&);                                                              \
    template std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCCNd<T>(                            \
        FftOmpComplexFactory<T>&, std::int64_t, const Dim*, const Batch&, const std::uint32_t*,    \
        const std::shared_ptr<T[]>&);                                                              \
    template std::unique_ptr<InplacePlan<T>> buildOmpInplaceRCNd<T>(                               \
        FftOmpRealFactory<T>&, std::int64_t, const Dim*, const Batch&, const std::uint32_t*,       \
        const std::shared_ptr<T[]>&);
VEK_INSTANTIATE(float)
VEK_INSTANTIATE(double)
VEK_INSTANTIATE(_Float16)
#undef VEK_INSTANTIATE

} // namespace vek::fft::omp
