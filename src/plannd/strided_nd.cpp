// Plans of rank four and more whose middle dimensions have other strides
// than the packed ones: after (backward real: before) the slab plan, the
// lines along dimension 0 go to a serial pencil-slab plan, one call per index
// tuple of the middle dimensions, on a team of the plan's own.

#include <memory>
#include <string>

#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "plan/builders.hpp"
#include "plannd/nd_plan.hpp"
#include "plannd/nd_rules.hpp"
#include "plannd/nd_walk.hpp"

namespace vek::fft::omp {
namespace {

// Complex in-place plan that runs a slab plan on the whole transform and then covers dimension 0
// with many small serial calls. The packed variant can give all lines to one rank-1 plan because
// they lie side by side; here gaps between rows are possible, so the walk computes each row's
// offset from the middle strides.
template <class T>
class OmpInplaceCCNdStrided final
    : public InplaceTeamPlan<OmpInplaceCCNdStrided<T>, T, NdRegionPlan<InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const ComplexContext<T>& context,
                                                 const PlanRequest<T>& request) {
        // The constructor copies the middle records out of the layout, so the walk does not depend
        // on the request after build returns.
        std::unique_ptr<OmpInplaceCCNdStrided> plan(new OmpInplaceCCNdStrided(request.layout));
        OmpInplaceCCNdStrided& p = *plan;
        std::shared_ptr<T[]> pencilParams;
        // The order of the two operands matters: pencilParams is still empty when startSlabs
        // receives it, and the pencil request then passes it on. A failure in either returns null,
        // and the half-built plan is freed by its unique_ptr.
        if (!p.template startSlabs<Storage::inplace>(context, request, pencilParams) ||
            !keep(p.pencilSlabPlan,
                  requestPencilSlab(context.inner, request, p.middle.inSlabStride,
                                    request.dims[request.rank - 1].n, pencilParams)))
            return nullptr;
        // One slice per thread is enough, since a thread makes its pencil-slab calls one after
        // another and can reuse the same slice for each.
        p.settle(p.stageTeam(), sliceCovering<T>(p.pencilSlabPlan));
        return plan;
    }

    std::string describe() const override {
        return describeNdPlans<T>("OmpInplaceCC<float", *this->slabPlan, *pencilSlabPlan,
                                  this->howmany, this->teamThreads());
    }

private:
    friend InplaceTeamPlan<OmpInplaceCCNdStrided, T, NdRegionPlan<InplacePlan<T>>>;
    explicit OmpInplaceCCNdStrided(const ResolvedLayout& layout) : middle(layout) {}

    /// Per transform the slabs, then the lines along dimension 0; `aux`
    /// reaches the slab plan only.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        for (std::int64_t k = 0; k < this->howmany; ++k, data += this->inDistance) {
            runPlan<direction>(*this->slabPlan, aux, data, work);
            // With middle lengths 3 and 2 and strides 100 and 10, the offsets visited are 0, 10,
            // 100, 110, 200 and 210, so six calls per transform. They are dealt by the index of
            // length 3, so at most three threads get work.
            runSlabStage(this->workspace_, middle, work,
                         [&](std::int64_t in, std::int64_t, T* slice) {
                             runPlan<direction>(*pencilSlabPlan, nullptr, data + in, slice);
                         });
        }
    }

    MiddleDims middle;
    // Shared by the whole team: several threads run this one plan at the same time, each on its
    // own rows and with its own slice.
    std::unique_ptr<InplacePlan<T>> pencilSlabPlan;
};

// Complex plan between two arrays. Only the slab stage moves data across; the dimension-0 stage
// works in place on the destination, whose layout depends on the direction, hence one pencil-slab
// plan per side.
template <class T>
class OmpOoplaceCCNdStrided final
    : public OutOfPlaceTeamPlan<OmpOoplaceCCNdStrided<T>, T, NdRegionPlan<OutOfPlacePlan<T>>> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceCCNdStrided> plan(new OmpOoplaceCCNdStrided(request.layout));
        OmpOoplaceCCNdStrided& p = *plan;
        std::shared_ptr<T[]> pencilParams;
        // Captures pencilParams by reference, so it must not be called before startSlabs has run;
        // the condition below keeps that order.
        auto pencilSlabs = [&](Side side) {
            return requestPencilSlab(context.inner, request, p.middle.slabStride(side),
                                     request.dims[request.rank - 1].n, pencilParams);
        };
        if (!p.template startSlabs<Storage::outOfPlace>(context, request, pencilParams) ||
            !keep(p.inPencilSlabPlan, pencilSlabs(Side::in)) ||
            !keep(p.outPencilSlabPlan, pencilSlabs(Side::out)))
            return nullptr;
        // The slice has to cover both plans, because the same workspace layout serves forward and
        // backward runs.
        p.settle(p.stageTeam(), sliceCovering<T>(p.inPencilSlabPlan, p.outPencilSlabPlan));
        return plan;
    }

    std::string describe() const override {
        return describeNdPlans<T>("OmpOoplaceCC<float", *this->slabPlan, *outPencilSlabPlan,
                                  this->howmany, this->teamThreads());
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceCCNdStrided, T, NdRegionPlan<OutOfPlacePlan<T>>>;
    explicit OmpOoplaceCCNdStrided(const ResolvedLayout& layout) : middle(layout) {}

    /// Per transform the slabs from the first array into the second, then
    /// the lines along dimension 0 in place on the second: forward over the
    /// out strides, backward over the in strides. The first array is only
    /// read; `aux` reaches the slab plan only.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        // Distances, pencil plan and walk offset all switch on this one flag and must agree: a
        // plan built for the out slab stride, started at in offsets, would touch the wrong
        // elements.
        constexpr bool forward = direction == Direction::forward;
        const std::int64_t firstDistance = forward ? this->inDistance : this->outDistance;
        const std::int64_t secondDistance = forward ? this->outDistance : this->inDistance;
        const InplacePlan<T>& pencilSlabs = forward ? *outPencilSlabPlan : *inPencilSlabPlan;
        for (std::int64_t k = 0; k < this->howmany;
             ++k, first += firstDistance, second += secondDistance) {
            runPlan<direction>(*this->slabPlan, aux, first, second, work);
            runSlabStage(
                this->workspace_, middle, work, [&](std::int64_t in, std::int64_t out, T* slice) {
                    // The walk tracks the offsets of both sides at once; only the one belonging to
                    // the destination's layout is used.
                    runPlan<direction>(pencilSlabs, nullptr, second + (forward ? out : in), slice);
                });
        }
    }

    MiddleDims middle;
    std::unique_ptr<InplacePlan<T>> inPencilSlabPlan;  // backward, in the in layout
    std::unique_ptr<InplacePlan<T>> outPencilSlabPlan; // forward, in the out layout
};

// Real in-place plan. The stage order flips with the direction because the dimension-0 lines are
// complex: forward they exist only after the slabs have produced the half spectrum, and backward
// they must be done before the slabs turn it into real values.
template <class T>
class OmpInplaceRCNdStrided final
    : public InplaceTeamPlan<OmpInplaceRCNdStrided<T>, T, NdRegionPlan<InplacePlan<T>>> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const RealContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceRCNdStrided> plan(new OmpInplaceRCNdStrided(request.layout));
        OmpInplaceRCNdStrided& p = *plan;
        std::shared_ptr<T[]> pencilParams;
        if (!p.template startSlabs<Storage::inplace>(context, request, pencilParams))
            return nullptr;
        // The lines along dimension 0 hold complex values even in a real transform, so their plan
        // comes from the complex factory.
        auto* complexFactory = context.inner.complexFactory();
        // The null test must stay first, as the request dereferences the factory. A row has n/2 +
        // 1 complex columns by integer division: a last length of 8 gives 5, and 7 gives 4.
        if (complexFactory == nullptr ||
            !keep(p.pencilSlabPlan,
                  requestPencilSlab(*complexFactory, request, p.middle.inSlabStride,
                                    request.dims[request.rank - 1].n / 2 + 1, pencilParams)))
            return nullptr;
        p.settle(p.stageTeam(), sliceCovering<T>(p.pencilSlabPlan));
        return plan;
    }

    std::string describe() const override {
        return describeNdPlans<T>("OmpInplaceRC<float", *this->slabPlan, *pencilSlabPlan,
                                  this->howmany, this->teamThreads());
    }

private:
    friend InplaceTeamPlan<OmpInplaceRCNdStrided, T, NdRegionPlan<InplacePlan<T>>>;
    explicit OmpInplaceRCNdStrided(const ResolvedLayout& layout) : middle(layout) {}

    /// Forward the slabs, then the lines along dimension 0; backward the
    /// lines first. `aux` reaches the stage that runs first.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        // Captures data by reference, which matters because the loop below advances that pointer:
        // each call works on the current transform. A copy taken here would send every pass back
        // to the first one.
        auto lines = [&](const void* const* linesAux) {
            runSlabStage(this->workspace_, middle, work,
                         [&](std::int64_t in, std::int64_t, T* slice) {
                             runPlan<direction>(*pencilSlabPlan, linesAux, data + in, slice);
                         });
        };
        for (std::int64_t k = 0; k < this->howmany; ++k, data += this->inDistance) {
            if constexpr (direction == Direction::forward) {
                runPlan<direction>(*this->slabPlan, aux, data, work);
                lines(nullptr);
            } else {
                lines(aux);
                runPlan<direction>(*this->slabPlan, nullptr, data, work);
            }
        }
    }

    MiddleDims middle;
    std::unique_ptr<InplacePlan<T>> pencilSlabPlan;
};

} // namespace

// These stand outside the unnamed namespace, whose classes have internal linkage and cannot be
// named from another source file.
VEK_EXPOSE_BUILD(OmpInplaceCCNdStrided)
VEK_EXPOSE_BUILD(OmpOoplaceCCNdStrided)
VEK_EXPOSE_BUILD(OmpInplaceRCNdStrided)

} // namespace vek::fft::omp
