// Plans of rank four and more whose middle dimensions have other strides
// than the packed ones: after (backward real: before) the slab plan, the
// lines along dimension 0 go to a serial pencil-slab plan, one call per index
// tuple of the middle dimensions, on a team of the plan's own.

#include <algorithm>
#include <memory>
#include <string>

#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "plannd/nd_plan.hpp"
#include "plannd/nd_rules.hpp"
#include "plannd/nd_walk.hpp"
#include "plannd/plansnd.hpp"

namespace vek::fft::omp {
namespace {

/// n0 times the slab distance of a side, or the request's distance; nothing
/// when it leaves 64 bits.
inline std::optional<std::int64_t> stridedDistance(std::int64_t given, std::int64_t n0,
                                                   std::int64_t slabStride) {
    return given != 0 ? std::optional<std::int64_t>(given) : checkedMultiply(n0, slabStride);
}

template <class T>
class OmpInplaceCCNdStrided final
    : public NdInplaceForms<OmpInplaceCCNdStrided<T>, T, NdRegionPlan<InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(FftOmpComplexFactory<T>& factory,
                                                 std::int64_t rank, const Dim* dims,
                                                 const Batch& batch, const std::uint32_t* descr,
                                                 const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpInplaceCCNdStrided> plan(new OmpInplaceCCNdStrided);
        OmpInplaceCCNdStrided& p = *plan;
        if (!fillMiddleSide(p.middle, rank, dims, Side::in, Rows::complex))
            return nullptr;
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        const auto distance = stridedDistance(batch.inDistance, dims[0].n, p.middle.inSlabStride);
        if (!distance)
            return nullptr;
        p.batchDistance = *distance;
        auto& inner = *factory.inner;
        const auto pencilParams = sliceParams<Storage::inplace>(inner, rank, dims, descr, params);
        if (!keep(p.slabPlan, requestSlab<Storage::inplace>(factory, rank, dims, descr, params)) ||
            !keep(p.pencilSlabPlan,
                  requestInplace(inner, lineRank,
                                 inplaceLines(dims[0].n, p.middle.inSlabStride, dims[rank - 1].n),
                                 descr, pencilParams)))
            return nullptr;
        p.teamThreads = std::max(p.slabPlan->threadCount(), 1);
        p.settle(sliceCovering<T>(p.pencilSlabPlan));
        return plan;
    }

    std::string describe() const override {
        const std::string slab = this->slabPlan->describe();
        return describeNd<T>("OmpInplaceCC<float", slab, pencilSlabPlan->describe(), this->howmany,
                             this->teamThreads);
    }

private:
    friend NdInplaceForms<OmpInplaceCCNdStrided, T, NdRegionPlan<InplacePlan<T>>>;
    OmpInplaceCCNdStrided() = default;

    /// Per transform the slabs, then the lines along dimension 0; `aux`
    /// reaches the slab plan only.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        for (std::int64_t k = 0; k < this->howmany; ++k, data += batchDistance) {
            runPlan<direction>(*this->slabPlan, aux, data, work);
            runSlabStage(this->teamThreads, middle, work, this->workPerThread_,
                         [&](std::int64_t in, std::int64_t, T* slice) {
                             runPlan<direction>(*pencilSlabPlan, nullptr, data + in, slice);
                         });
        }
    }

    MiddleDims middle; // in strides filled
    std::int64_t batchDistance = 0;
    std::unique_ptr<InplacePlan<T>> pencilSlabPlan;
};

template <class T>
class OmpOoplaceCCNdStrided final
    : public NdOutOfPlaceForms<OmpOoplaceCCNdStrided<T>, T, NdRegionPlan<OutOfPlacePlan<T>>> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(FftOmpComplexFactory<T>& factory,
                                                    std::int64_t rank, const Dim* dims,
                                                    const Batch& batch, const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpOoplaceCCNdStrided> plan(new OmpOoplaceCCNdStrided);
        OmpOoplaceCCNdStrided& p = *plan;
        if (!fillMiddleSide(p.middle, rank, dims, Side::in, Rows::complex) ||
            !fillMiddleSide(p.middle, rank, dims, Side::out, Rows::complex))
            return nullptr;
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        const std::int64_t n0 = dims[0].n;
        const auto inDistance = stridedDistance(batch.inDistance, n0, p.middle.inSlabStride);
        const auto outDistance = stridedDistance(batch.outDistance, n0, p.middle.outSlabStride);
        if (!inDistance || !outDistance)
            return nullptr;
        p.inDistance = *inDistance;
        p.outDistance = *outDistance;
        auto& inner = *factory.inner;
        const auto pencilParams =
            sliceParams<Storage::outOfPlace>(inner, rank, dims, descr, params);
        auto pencilSlabs = [&](std::int64_t slabStride) {
            return requestInplace(inner, lineRank, inplaceLines(n0, slabStride, dims[rank - 1].n),
                                  descr, pencilParams);
        };
        if (!keep(p.slabPlan,
                  requestSlab<Storage::outOfPlace>(factory, rank, dims, descr, params)) ||
            !keep(p.inPencilSlabPlan, pencilSlabs(p.middle.inSlabStride)) ||
            !keep(p.outPencilSlabPlan, pencilSlabs(p.middle.outSlabStride)))
            return nullptr;
        p.teamThreads = std::max(p.slabPlan->threadCount(), 1);
        p.settle(sliceCovering<T>(p.inPencilSlabPlan, p.outPencilSlabPlan));
        return plan;
    }

    std::string describe() const override {
        const std::string slab = this->slabPlan->describe();
        return describeNd<T>("OmpOoplaceCC<float", slab, outPencilSlabPlan->describe(),
                             this->howmany, this->teamThreads);
    }

private:
    friend NdOutOfPlaceForms<OmpOoplaceCCNdStrided, T, NdRegionPlan<OutOfPlacePlan<T>>>;
    OmpOoplaceCCNdStrided() = default;

    /// Per transform the slabs from the first array into the second, then
    /// the lines along dimension 0 in place on the second: forward over the
    /// out strides, backward over the in strides. The first array is only
    /// read; `aux` reaches the slab plan only.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const std::int64_t firstDistance = forward ? inDistance : outDistance;
        const std::int64_t secondDistance = forward ? outDistance : inDistance;
        const InplacePlan<T>& pencilSlabs = forward ? *outPencilSlabPlan : *inPencilSlabPlan;
        for (std::int64_t k = 0; k < this->howmany;
             ++k, first += firstDistance, second += secondDistance) {
            runPlan<direction>(*this->slabPlan, aux, first, second, work);
            runSlabStage(this->teamThreads, middle, work, this->workPerThread_,
                         [&](std::int64_t in, std::int64_t out, T* slice) {
                             runPlan<direction>(pencilSlabs, nullptr, second + (forward ? out : in),
                                                slice);
                         });
        }
    }

    MiddleDims middle; // both strides filled
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
    std::unique_ptr<InplacePlan<T>> inPencilSlabPlan;  // backward, in the in layout
    std::unique_ptr<InplacePlan<T>> outPencilSlabPlan; // forward, in the out layout
};

template <class T>
class OmpInplaceRCNdStrided final
    : public NdInplaceForms<OmpInplaceRCNdStrided<T>, T, NdRegionPlan<InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(FftOmpRealFactory<T>& factory, std::int64_t rank,
                                                 const Dim* dims, const Batch& batch,
                                                 const std::uint32_t* descr,
                                                 const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpInplaceRCNdStrided> plan(new OmpInplaceRCNdStrided);
        OmpInplaceRCNdStrided& p = *plan;
        if (!fillMiddleSide(p.middle, rank, dims, Side::in, Rows::halfSpectrum))
            return nullptr;
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        const auto distance = stridedDistance(batch.inDistance, dims[0].n, p.middle.inSlabStride);
        if (!distance)
            return nullptr;
        p.batchDistance = *distance;
        auto& inner = *factory.inner;
        const auto pencilParams = sliceParams<Storage::inplace>(inner, rank, dims, descr, params);
        if (!keep(p.slabPlan, requestSlab<Storage::inplace>(factory, rank, dims, descr, params)))
            return nullptr;
        p.teamThreads = std::max(p.slabPlan->threadCount(), 1);
        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr ||
            !keep(p.pencilSlabPlan, requestInplace(*complexFactory, lineRank,
                                                   inplaceLines(dims[0].n, p.middle.inSlabStride,
                                                                dims[rank - 1].n / 2 + 1),
                                                   descr, pencilParams)))
            return nullptr;
        p.settle(sliceCovering<T>(p.pencilSlabPlan));
        return plan;
    }

    std::string describe() const override {
        const std::string slab = this->slabPlan->describe();
        return describeNd<T>("OmpInplaceRC<float", slab, pencilSlabPlan->describe(), this->howmany,
                             this->teamThreads);
    }

private:
    friend NdInplaceForms<OmpInplaceRCNdStrided, T, NdRegionPlan<InplacePlan<T>>>;
    OmpInplaceRCNdStrided() = default;

    /// Forward the slabs, then the lines along dimension 0; backward the
    /// lines first. `aux` reaches the stage that runs first.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        auto lines = [&](const void* const* linesAux) {
            runSlabStage(this->teamThreads, middle, work, this->workPerThread_,
                         [&](std::int64_t in, std::int64_t, T* slice) {
                             runPlan<direction>(*pencilSlabPlan, linesAux, data + in, slice);
                         });
        };
        for (std::int64_t k = 0; k < this->howmany; ++k, data += batchDistance) {
            if constexpr (forward) {
                runPlan<direction>(*this->slabPlan, aux, data, work);
                lines(nullptr);
            } else {
                lines(aux);
                runPlan<direction>(*this->slabPlan, nullptr, data, work);
            }
        }
    }

    MiddleDims middle; // in strides filled
    std::int64_t batchDistance = 0;
    std::unique_ptr<InplacePlan<T>> pencilSlabPlan;
};

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpInplaceCCNdStrided(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                           const Batch& batch, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params) {
    return OmpInplaceCCNdStrided<T>::build(factory, rank, dims, batch, descr, params);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceCCNdStrided(FftOmpComplexFactory<T>& factory, std::int64_t rank, const Dim* dims,
                           const Batch& batch, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params) {
    return OmpOoplaceCCNdStrided<T>::build(factory, rank, dims, batch, descr, params);
}

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpInplaceRCNdStrided(FftOmpRealFactory<T>& factory, std::int64_t rank, const Dim* dims,
                           const Batch& batch, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params) {
    return OmpInplaceRCNdStrided<T>::build(factory, rank, dims, batch, descr, params);
}

#define VEK_INSTANTIATE(T)                                                                         \
    template std::unique_ptr<InplacePlan<T>> buildOmpInplaceCCNdStrided<T>(                        \
        FftOmpComplexFactory<T>&, std::int64_t, const Dim*, const Batch&, const std::uint32_t*,    \
        const std::shared_ptr<T[]>&);                                                              \
    template std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCCNdStrided<T>(                     \
        FftOmpComplexFactory<T>&, std::int64_t, const Dim*, const Batch&, const std::uint32_t*,    \
        const std::shared_ptr<T[]>&);                                                              \
    template std::unique_ptr<InplacePlan<T>> buildOmpInplaceRCNdStrided<T>(                        \
        FftOmpRealFactory<T>&, std::int64_t, const Dim*, const Batch&, const std::uint32_t*,       \
        const std::shared_ptr<T[]>&);
VEK_INSTANTIATE(float)
VEK_INSTANTIATE(double)
VEK_INSTANTIATE(_Float16)
#undef VEK_INSTANTIATE

} // namespace vek::fft::omp
