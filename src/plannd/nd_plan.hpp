#pragma once

// The plan operations that the classes of rank four and more share: those of
// the classes that only chain sub-plans, those of the classes with a stage
// of their own on one team, and the slab request.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>

#include "common/request.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "common/workspace.hpp"
#include "plan/plan_request.hpp"
#include "plannd/nd_rules.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// Requests the slab plan from the parallel factory itself: dimensions 1 …
/// rank−1 of the n0 slabs, dimension 0's record read as the batch, with
/// segment 1 and the whole params.
template <Storage storage, class Factory, class T>
auto requestSlab(Factory& parallel, std::int64_t rank, const Dim* dims, const std::uint32_t* descr,
                 const std::shared_ptr<T[]>& params) {
    const Batch slabs{dims[0].n, dims[0].inStride, dims[0].outStride};
    if constexpr (storage == Storage::inplace)
        return parallel.createInplace(rank - 1, dims + 1, slabs, 0, nextSegment(descr), params);
    else
        return parallel.createOutOfPlace(rank - 1, dims + 1, slabs, 0, nextSegment(descr), params);
}

/// A plan that only chains sub-plans, each forking its own teams: its
/// operations cover `Derived::subPlans()` (a tuple of references).
template <class Derived, class Interface>
class NdChainPlan : public Interface {
public:
    std::uint64_t workspaceSize() const override {
        return fold([](const auto&... p) { return std::max({p.workspaceSize()...}); });
    }
    std::int32_t threadCount() const override {
        return fold([](const auto&... p) { return std::max({p.threadCount()...}); });
    }
    std::uint64_t workPerThread() const override {
        return fold([](const auto&... p) { return std::max({workspaceNeed(p)...}); });
    }
    void reserveWorkPerThread(std::uint64_t m) override {
        fold([m](auto&... p) {
            (
                [&] {
                    if (p.threadCount() >= 2)
                        p.reserveWorkPerThread(m);
                }(),
                ...);
        });
    }

protected:
    std::int64_t howmany = 1;

private:
    template <class F>
    auto fold(const F& f) const {
        return std::apply(f, static_cast<const Derived&>(*this).subPlans());
    }
};

/// A plan with a stage of its own on one team of the slab plan's thread
/// count, a slice per thread and an optional scratch in front. The slab plan
/// runs outside that stage with the whole workspace, so the plan needs the
/// larger of the two.
template <class Interface>
class NdRegionPlan : public TeamPlan<Interface> {
public:
    std::uint64_t workspaceSize() const override {
        return std::max(slabPlan->workspaceSize(), this->workspace_.size());
    }
    std::uint64_t workPerThread() const override {
        return std::max(workspaceNeed(*slabPlan), this->workspace_.perThread());
    }
    void reserveWorkPerThread(std::uint64_t m) override {
        if (slabPlan->threadCount() >= 2)
            slabPlan->reserveWorkPerThread(m);
        this->workspace_.reservePerThread(m);
    }

protected:
    std::int32_t teamThreads() const { return this->shape().teamThreads; }

    /// The stage's team: as many threads as the slab plan runs.
    TeamShape stageTeam() const { return oneTeam(std::max(slabPlan->threadCount(), 1)); }

    /// Books the stage's slices, `ownSlice` settled with the slab plan's
    /// need, after a scratch of `scratch` scalars.
    void settle(TeamShape team, std::uint64_t ownSlice, std::uint64_t scratch = 0) {
        this->workspace_ = WorkspaceLayout(team);
        this->workspace_.book(settleWorkspace(ownSlice, *slabPlan), 0, scratch,
                              ScratchPlace::front);
    }

    /// Takes the request's batch count and distances, slices params for the
    /// lines along dimension 0 into `pencilParams` (first, since the slice's
    /// first value may be written) and requests the slab plan. False when
    /// the slab request yields nothing.
    template <Storage storage, class Context, class T>
    bool startSlabs(const Context& context, const PlanRequest<T>& request,
                    std::shared_ptr<T[]>& pencilParams) {
        this->howmany = request.layout.howmany;
        inDistance = request.layout.inDistance;
        outDistance = request.layout.outDistance;
        pencilParams = sliceParams<storage>(context.inner, request.rank, request.dims,
                                            request.descr, request.params);
        return keep(slabPlan, requestSlab<storage>(context.parallel, request.rank, request.dims,
                                                   request.descr, request.params));
    }

    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;        ///< in place the same as inDistance
    std::unique_ptr<Interface> slabPlan; // released after the derived class's sub-plans
};

/// A sub-plan over the `count` lines along dimension 0 through one index
/// tuple of the middle dimensions, slabs `slabStride` apart, in place on
/// `factory`, with segment 0 and the pencils' params slice.
template <class Factory, class T>
auto requestPencilSlab(Factory& factory, const PlanRequest<T>& request, std::int64_t slabStride,
                       std::int64_t count, const std::shared_ptr<T[]>& pencilParams) {
    return requestInplace(factory, lineRank, inplaceLines(request.dims[0].n, slabStride, count),
                          request.descr, pencilParams);
}

} // namespace vek::fft::omp
