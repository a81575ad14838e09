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
#include "common/forking.hpp"
#include "common/line_sets.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "plan/builders.hpp"
#include "plannd/nd_plan.hpp"
#include "plannd/nd_rules.hpp"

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

template <class T>
class OmpInplaceCCNd final
    : public InplaceTeamPlan<OmpInplaceCCNd<T>, T, NdChainPlan<OmpInplaceCCNd<T>, InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const ComplexContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceCCNd> plan(new OmpInplaceCCNd);
        OmpInplaceCCNd& p = *plan;
        const std::int64_t rank = request.rank;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        p.howmany = layout.howmany;
        p.batchDistance = layout.inDistance;
        const auto pencilParams =
            sliceParams<Storage::inplace>(context.inner, rank, dims, request.descr, request.params);
        const std::int64_t values = slabValues(rank, dims, dims[rank - 1].n);
        if (!keep(p.slabPlan, requestSlab<Storage::inplace>(context.parallel, rank, dims,
                                                            request.descr, request.params)) ||
            !keep(p.pencilPlan,
                  requestInplace(context.parallel, 1,
                                 inplaceLines(dims[0].n, layout.stride(Side::in, 0), values),
                                 request.descr, pencilParams)))
            return nullptr;
        settleWorkspace(0, *p.slabPlan, *p.pencilPlan);
        return plan;
    }

    std::string describe() const override {
        return describeNdPlans<T>("OmpInplaceCC<float", *slabPlan, *pencilPlan, this->howmany,
                                  this->threadCount());
    }

    auto subPlans() const { return std::tie(*slabPlan, *pencilPlan); }

private:
    friend InplaceTeamPlan<OmpInplaceCCNd, T, NdChainPlan<OmpInplaceCCNd, InplacePlan<T>>>;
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
    : public OutOfPlaceTeamPlan<OmpOoplaceCCNd<T>, T,
                                NdChainPlan<OmpOoplaceCCNd<T>, OutOfPlacePlan<T>>> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceCCNd> plan(new OmpOoplaceCCNd);
        OmpOoplaceCCNd& p = *plan;
        const std::int64_t rank = request.rank;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        p.howmany = layout.howmany;
        p.inDistance = layout.inDistance;
        p.outDistance = layout.outDistance;
        const auto pencilParams = sliceParams<Storage::outOfPlace>(context.inner, rank, dims,
                                                                   request.descr, request.params);
        const std::int64_t values = slabValues(rank, dims, dims[rank - 1].n);
        auto pencils = [&](Side side) {
            return requestInplace(context.parallel, 1,
                                  inplaceLines(dims[0].n, layout.stride(side, 0), values),
                                  request.descr, pencilParams);
        };
        if (!keep(p.slabPlan, requestSlab<Storage::outOfPlace>(context.parallel, rank, dims,
                                                               request.descr, request.params)) ||
            !keep(p.inPencilPlan, pencils(Side::in)) || !keep(p.outPencilPlan, pencils(Side::out)))
            return nullptr;
        settleWorkspace(0, *p.slabPlan, *p.inPencilPlan, *p.outPencilPlan);
        return plan;
    }

    std::string describe() const override {
        return describeNdPlans<T>("OmpOoplaceCC<float", *slabPlan, *outPencilPlan, this->howmany,
                                  this->threadCount());
    }

    auto subPlans() const { return std::tie(*slabPlan, *inPencilPlan, *outPencilPlan); }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceCCNd, T, NdChainPlan<OmpOoplaceCCNd, OutOfPlacePlan<T>>>;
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
    : public InplaceTeamPlan<OmpInplaceRCNd<T>, T, NdRegionPlan<InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const RealContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceRCNd> plan(new OmpInplaceRCNd);
        OmpInplaceRCNd& p = *plan;
        const std::int64_t rank = request.rank;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t pencilCount = slabValues(rank, dims, dims[rank - 1].n / 2 + 1);
        auto& inner = context.inner;
        std::shared_ptr<T[]> pencilParams;
        if (!p.template startSlabs<Storage::inplace>(context, request, pencilParams))
            return nullptr;
        const TeamShape team = p.stageTeam();

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        const std::int64_t n0 = dims[0].n;
        const std::int64_t stride = layout.stride(Side::in, 0);
        auto pencils = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(n0, stride, count), descr,
                                  pencilParams);
        };
        if (!p.pencils.fill(pencilCount, 0, 1, team.teamThreads, pencils))
            return nullptr;
        p.settle(team, sliceCovering<T>(p.pencils.plans));
        return plan;
    }

    std::string describe() const override {
        return describeNdPlans<T>("OmpInplaceRC<float", *this->slabPlan, *pencils.plans.stepPlan,
                                  this->howmany, this->teamThreads());
    }

private:
    friend InplaceTeamPlan<OmpInplaceRCNd, T, NdRegionPlan<InplacePlan<T>>>;
    OmpInplaceRCNd() = default;

    /// Forward the slabs, then the pencils; backward the pencils first. `aux`
    /// reaches the stage that runs first.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        for (std::int64_t k = 0; k < this->howmany; ++k, data += this->inDistance) {
            if constexpr (forward) {
                runPlan<direction>(*this->slabPlan, aux, data, work);
                pencilStage<direction>(nullptr, data, work);
            } else {
                pencilStage<direction>(aux, data, work);
                runPlan<direction>(*this->slabPlan, nullptr, data, work);
            }
        }
    }

    /// The pencils of one transform over the team, in groups of lineWidth,
    /// the last thread's share also holding the tail; each call claimed, so
    /// that threads done with their own take over the calls nobody started.
    template <Direction direction>
    void pencilStage(const void* const* aux, T* data, T* work) const {
        forkTeam(this->teamThreads(), [&](const TeamThread& t) {
            StageClaims claims = t.claims();
            pencils.template runClaimed<direction>(claims, aux, data,
                                                   this->workspace_.slice(work, 0, t.thread));
        });
    }

    PackedPencils<T> pencils; // adjacent: blocks, groups of lineWidth, the tail
};

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceCCNd)
VEK_EXPOSE_BUILD(OmpOoplaceCCNd)
VEK_EXPOSE_BUILD(OmpInplaceRCNd)

} // namespace vek::fft::omp
