// Large rank-3 complex plans: each team's planes row by row and column by
// column, a barrier of all teams, then the lines along the first dimension,
// in both directions in that order. Rows packed: a flat range of adjacent
// pencils per team; any other row stride: all pencils of a row index per
// call. Out of place, the rows go from the source into the destination and
// everything after them works in place on the destination.

#include <algorithm>
#include <memory>
#include <string>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/partitions.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "plan/builders.hpp"
#include "plan3d/large3d_engine.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
class OmpInplaceCC3dLarge final : public Large3dInplacePlan<OmpInplaceCC3dLarge<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const ComplexContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceCC3dLarge> plan(new OmpInplaceCC3dLarge);
        OmpInplaceCC3dLarge& p = *plan;
        const TeamShape shape = p.setFrame(context, request, false);
        const Large3dFrame& f = p.frame;

        auto& inner = context.inner;
        const auto r = large3dRequests<Storage::inplace>(inner, request, f);
        if (!f.fillRows(p.rows, shape.teamThreads, r.rowsRequest()) ||
            !fillLineStage<T>(p.columns, f.columns, shape.teamThreads,
                              r.columnsRequest(inner, f.in.row)) ||
            !fillLineStage<T>(p.pencils, f.pencilCount(), shape.threads(),
                              r.pencilsRequest(inner, f.in.plane)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencils));
        return plan;
    }

    std::string describe() const override {
        return this->describeFrame("OmpInplaceCC<float", std::to_string(this->frame.columns));
    }

private:
    friend Large3dInplacePlan<OmpInplaceCC3dLarge, T>;
    OmpInplaceCC3dLarge() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, &pencils, nullptr, true};
        this->template runFrame<direction>(pass, aux, data, data, work);
    }

    // Released in reverse order: pencils, columns, rows.
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then one at a time
    StagePlans<InplacePlan<T>> columns;
    StagePlans<InplacePlan<T>> pencils;
};

template <class T>
class OmpOoplaceCC3dLarge final : public Large3dOutOfPlacePlan<OmpOoplaceCC3dLarge<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceCC3dLarge> plan(new OmpOoplaceCC3dLarge);
        OmpOoplaceCC3dLarge& p = *plan;
        const TeamShape shape = p.setFrame(context, request, false);
        const Large3dFrame& f = p.frame;

        auto& inner = context.inner;
        const auto r = large3dRequests<Storage::outOfPlace>(inner, request, f);
        // Packed rows: the columns lie alike in both layouts.
        if (!f.fillRows(p.rows, shape.teamThreads, r.rowsRequest()) ||
            !fillLineStage<T>(p.columns, f.columns, shape.teamThreads,
                              r.columnsRequest(inner, f.in.row)) ||
            !fillLineStagePair<T>(p.inPencils, p.outPencils, f.pencilCount(), shape.threads(),
                                  r.pencilsRequest(inner, f.in.plane),
                                  r.pencilsRequest(inner, f.out.plane)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.inPencils, p.outPencils));
        return plan;
    }

    std::string describe() const override {
        return this->describeFrame("OmpOoplaceCC<float", std::to_string(this->frame.columns));
    }

private:
    friend Large3dOutOfPlacePlan<OmpOoplaceCC3dLarge, T>;
    OmpOoplaceCC3dLarge() = default;

    /// The rows go from the first array into the second; the columns and
    /// pencils work on the second, with the pencil set of its layout.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const Large3dPass<T, OutOfPlacePlan<T>> pass{
            rows, columns, forward ? &outPencils : &inPencils, nullptr, true};
        this->template runFrame<direction>(pass, aux, first, second, work);
    }

    StagePlans<OutOfPlacePlan<T>> rows;
    StagePlans<InplacePlan<T>> columns;    // the same in both layouts
    StagePlans<InplacePlan<T>> inPencils;  // points in.plane apart: backward
    StagePlans<InplacePlan<T>> outPencils; // points out.plane apart: forward
};

template <class T>
class OmpInplaceCC3dLargeStrided final
    : public Large3dInplacePlan<OmpInplaceCC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const ComplexContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceCC3dLargeStrided> plan(new OmpInplaceCC3dLargeStrided);
        OmpInplaceCC3dLargeStrided& p = *plan;
        const TeamShape shape = p.setFrame(context, request, false);
        const Large3dFrame& f = p.frame;

        auto& inner = context.inner;
        const auto r = large3dRequests<Storage::inplace>(inner, request, f);
        if (!f.fillRows(p.rows, shape.teamThreads, r.rowsRequest()) ||
            !fillLineStage<T>(p.columns, f.columns, shape.teamThreads,
                              r.columnsRequest(inner, f.in.row)) ||
            !keep(p.pencilSlab, r.pencils(inner, f.in.plane, f.columns)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencilSlab));
        return plan;
    }

    std::string describe() const override {
        return this->describeFrame("OmpInplaceCC<float", std::to_string(this->frame.columns));
    }

private:
    friend Large3dInplacePlan<OmpInplaceCC3dLargeStrided, T>;
    OmpInplaceCC3dLargeStrided() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, nullptr, pencilSlab.get(), true};
        this->template runFrame<direction>(pass, aux, data, data, work);
    }

    // Released in reverse order: the pencil slab, columns, rows.
    StagePlans<InplacePlan<T>> rows;
    StagePlans<InplacePlan<T>> columns;
    std::unique_ptr<InplacePlan<T>> pencilSlab; // the n2 pencils of one row index
};

template <class T>
class OmpOoplaceCC3dLargeStrided final
    : public Large3dOutOfPlacePlan<OmpOoplaceCC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceCC3dLargeStrided> plan(new OmpOoplaceCC3dLargeStrided);
        OmpOoplaceCC3dLargeStrided& p = *plan;
        const TeamShape shape = p.setFrame(context, request, false);
        const Large3dFrame& f = p.frame;

        auto& inner = context.inner;
        const auto r = large3dRequests<Storage::outOfPlace>(inner, request, f);
        if (!f.fillRows(p.rows, shape.teamThreads, r.rowsRequest()))
            return nullptr;
        // Column blocks out layout first, then tails and groups in layout
        // first; the pencil slabs in layout first.
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t block = runningLineBlock<T>(f.columns, shape.teamThreads);
        const std::int64_t tail = f.columns % width;
        auto inColumns = r.columnsRequest(inner, f.in.row);
        auto outColumns = r.columnsRequest(inner, f.out.row);
        p.inColumns.chunk = block;
        p.outColumns.chunk = block;
        if ((block != 0 && (!keep(p.outColumns.chunkPlan, outColumns(block)) ||
                            !keep(p.inColumns.chunkPlan, inColumns(block)))) ||
            (tail != 0 && (!keep(p.inColumns.tailPlan, inColumns(tail)) ||
                           !keep(p.outColumns.tailPlan, outColumns(tail)))) ||
            !keep(p.inColumns.stepPlan, inColumns(width)) ||
            !keep(p.outColumns.stepPlan, outColumns(width)) ||
            !keep(p.inPencilSlab, r.pencils(inner, f.in.plane, f.columns)) ||
            !keep(p.outPencilSlab, r.pencils(inner, f.out.plane, f.columns)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(
            sliceCovering<T>(p.rows, p.inColumns, p.outColumns, p.inPencilSlab, p.outPencilSlab));
        return plan;
    }

    std::string describe() const override {
        return this->describeFrame("OmpOoplaceCC<float", std::to_string(this->frame.columns));
    }

private:
    friend Large3dOutOfPlacePlan<OmpOoplaceCC3dLargeStrided, T>;
    OmpOoplaceCC3dLargeStrided() = default;

    /// The rows go from the first array into the second; the columns and
    /// pencil slabs work on the second, with the sets of its layout.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const Large3dPass<T, OutOfPlacePlan<T>> pass{
            rows, forward ? outColumns : inColumns, nullptr,
            forward ? outPencilSlab.get() : inPencilSlab.get(), true};
        this->template runFrame<direction>(pass, aux, first, second, work);
    }

    StagePlans<OutOfPlacePlan<T>> rows;
    StagePlans<InplacePlan<T>> outColumns; // points out.row apart: forward
    StagePlans<InplacePlan<T>> inColumns;  // points in.row apart: backward
    std::unique_ptr<InplacePlan<T>> inPencilSlab;
    std::unique_ptr<InplacePlan<T>> outPencilSlab;
};

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceCC3dLarge)

VEK_EXPOSE_BUILD(OmpOoplaceCC3dLarge)

VEK_EXPOSE_BUILD(OmpInplaceCC3dLargeStrided)

VEK_EXPOSE_BUILD(OmpOoplaceCC3dLargeStrided)

} // namespace vek::fft::omp
