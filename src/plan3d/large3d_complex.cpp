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
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "factory/builders.hpp"
#include "plan3d/large3d_engine.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
std::string describeComplex3d(const char* family, const Large3dShape& frame) {
    return familyText<T>(family) + std::to_string(frame.n0) + "x" + std::to_string(frame.n1) + "x" +
           std::to_string(frame.columns);
}

template <class T>
class OmpInplaceCC3dLarge final : public InplaceTeamPlan<OmpInplaceCC3dLarge<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const ComplexContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceCC3dLarge> plan(new OmpInplaceCC3dLarge);
        OmpInplaceCC3dLarge& p = *plan;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n0 = dims[0].n, n1 = dims[1].n, n2 = dims[2].n;
        p.frame = {n0, n1, n2, false};
        p.howmany = layout.howmany;
        p.planeStride = layout.planeStride(Side::in);
        p.batchDistance = layout.inDistance;
        const TeamShape shape = teams3d<T>(context, n0, 2 * n1 * n2);

        auto& inner = context.inner;
        const auto in = large3dInputs<Storage::inplace>(inner, dims, request.descr, request.params);
        const std::int64_t rowStride = 2 * n2;
        auto rows = [&](std::int64_t count) {
            return requestInplace(inner, 1, inplaceRows(n2, complexUnit, count, rowStride),
                                  in.segments[2], request.params);
        };
        auto columns = [&](std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(n1, rowStride, count),
                                  in.segments[1], in.columnParams);
        };
        auto pencils = [&](std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(n0, p.planeStride, count),
                                  in.segments[0], in.pencilParams);
        };
        if (!fillStage(p.rows, rowChunk(n1, shape.teamThreads), 0, 1, rows) ||
            !fillLineStage<T>(p.columns, n2, shape.teamThreads, columns) ||
            !fillLineStage<T>(p.pencils, n1 * n2, shape.threads(), pencils))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencils));
        return plan;
    }

    std::string describe() const override {
        return describeComplex3d<T>("OmpInplaceCC<float", frame) + this->describeBatchAndTeams();
    }

private:
    friend InplaceTeamPlan<OmpInplaceCC3dLarge, T>;
    OmpInplaceCC3dLarge() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const std::int64_t rowStride = 2 * frame.columns;
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, &pencils, nullptr, true};
        const Large3dArrays<T> arrays{data,          data,        planeStride, rowStride,
                                      batchDistance, planeStride, rowStride,   batchDistance};
        frame.template run<direction>(this->workspace_, this->howmany, pass, arrays, aux, work);
    }

    Large3dShape frame;
    std::int64_t planeStride = 0;
    std::int64_t batchDistance = 0;
    // Released in reverse order: pencils, columns, rows.
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then one at a time
    StagePlans<InplacePlan<T>> columns;
    StagePlans<InplacePlan<T>> pencils;
};

template <class T>
class OmpOoplaceCC3dLarge final : public OutOfPlaceTeamPlan<OmpOoplaceCC3dLarge<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceCC3dLarge> plan(new OmpOoplaceCC3dLarge);
        OmpOoplaceCC3dLarge& p = *plan;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n0 = dims[0].n, n1 = dims[1].n, n2 = dims[2].n;
        p.frame = {n0, n1, n2, false};
        p.howmany = layout.howmany;
        p.inPlaneStride = layout.planeStride(Side::in);
        p.outPlaneStride = layout.planeStride(Side::out);
        p.inDistance = layout.inDistance;
        p.outDistance = layout.outDistance;
        const TeamShape shape = teams3d<T>(context, n0, 2 * n1 * n2);

        auto& inner = context.inner;
        const auto in =
            large3dInputs<Storage::outOfPlace>(inner, dims, request.descr, request.params);
        const std::int64_t rowStride = 2 * n2;
        auto rows = [&](std::int64_t count) {
            return requestOutOfPlace(inner, 1,
                                     outOfPlaceRows(n2, complexUnit, count, rowStride, rowStride),
                                     in.segments[2], request.params);
        };
        auto columns = [&](std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(n1, rowStride, count),
                                  in.segments[1], in.columnParams);
        };
        auto pencils = [&](std::int64_t planeStride, std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(n0, planeStride, count),
                                  in.segments[0], in.pencilParams);
        };
        if (!fillStage(p.rows, rowChunk(n1, shape.teamThreads), 0, 1, rows) ||
            !fillLineStage<T>(p.columns, n2, shape.teamThreads, columns) ||
            !fillLineStagePair<T>(
                p.inPencils, p.outPencils, n1 * n2, shape.threads(),
                [&](std::int64_t count) { return pencils(p.inPlaneStride, count); },
                [&](std::int64_t count) { return pencils(p.outPlaneStride, count); }))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.inPencils, p.outPencils));
        return plan;
    }

    std::string describe() const override {
        return describeComplex3d<T>("OmpOoplaceCC<float", frame) + this->describeBatchAndTeams();
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceCC3dLarge, T>;
    OmpOoplaceCC3dLarge() = default;

    /// The rows go from the first array into the second; the columns and
    /// pencils work on the second, with the pencil set of its layout.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const std::int64_t rowStride = 2 * frame.columns;
        const Large3dPass<T, OutOfPlacePlan<T>> pass{
            rows, columns, forward ? &outPencils : &inPencils, nullptr, true};
        const Large3dArrays<T> arrays =
            forward ? Large3dArrays<T>{first,      second,         inPlaneStride, rowStride,
                                       inDistance, outPlaneStride, rowStride,     outDistance}
                    : Large3dArrays<T>{first,       second,        outPlaneStride, rowStride,
                                       outDistance, inPlaneStride, rowStride,      inDistance};
        frame.template run<direction>(this->workspace_, this->howmany, pass, arrays, aux, work);
    }

    Large3dShape frame;
    std::int64_t inPlaneStride = 0;
    std::int64_t outPlaneStride = 0;
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
    StagePlans<OutOfPlacePlan<T>> rows;
    StagePlans<InplacePlan<T>> columns;    // the same in both layouts
    StagePlans<InplacePlan<T>> inPencils;  // points inPlaneStride apart: backward
    StagePlans<InplacePlan<T>> outPencils; // points outPlaneStride apart: forward
};

template <class T>
class OmpInplaceCC3dLargeStrided final : public InplaceTeamPlan<OmpInplaceCC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const ComplexContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceCC3dLargeStrided> plan(new OmpInplaceCC3dLargeStrided);
        OmpInplaceCC3dLargeStrided& p = *plan;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n0 = dims[0].n, n1 = dims[1].n, n2 = dims[2].n;
        p.frame = {n0, n1, n2, false};
        p.howmany = layout.howmany;
        p.rowStride = layout.rowStride(Side::in);
        p.planeStride = layout.planeStride(Side::in);
        p.batchDistance = layout.inDistance;
        const TeamShape shape = teams3d<T>(context, n0, 2 * n1 * n2);

        auto& inner = context.inner;
        const auto in = large3dInputs<Storage::inplace>(inner, dims, request.descr, request.params);
        auto rows = [&](std::int64_t count) {
            return requestInplace(inner, 1, inplaceRows(n2, complexUnit, count, p.rowStride),
                                  in.segments[2], request.params);
        };
        auto columns = [&](std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(n1, p.rowStride, count),
                                  in.segments[1], in.columnParams);
        };
        if (!fillStage(p.rows, rowChunk(n1, shape.teamThreads), 0, 1, rows) ||
            !fillLineStage<T>(p.columns, n2, shape.teamThreads, columns) ||
            !keep(p.pencilSlab, requestInplace(inner, lineRank, inplaceLines(n0, p.planeStride, n2),
                                               in.segments[0], in.pencilParams)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencilSlab));
        return plan;
    }

    std::string describe() const override {
        return describeComplex3d<T>("OmpInplaceCC<float", frame) + this->describeBatchAndTeams();
    }

private:
    friend InplaceTeamPlan<OmpInplaceCC3dLargeStrided, T>;
    OmpInplaceCC3dLargeStrided() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, nullptr, pencilSlab.get(), true};
        const Large3dArrays<T> arrays{data,          data,        planeStride, rowStride,
                                      batchDistance, planeStride, rowStride,   batchDistance};
        frame.template run<direction>(this->workspace_, this->howmany, pass, arrays, aux, work);
    }

    Large3dShape frame;
    std::int64_t rowStride = 0;
    std::int64_t planeStride = 0;
    std::int64_t batchDistance = 0;
    // Released in reverse order: the pencil slab, columns, rows.
    StagePlans<InplacePlan<T>> rows;
    StagePlans<InplacePlan<T>> columns;
    std::unique_ptr<InplacePlan<T>> pencilSlab; // the n2 pencils of one row index
};

template <class T>
class OmpOoplaceCC3dLargeStrided final
    : public OutOfPlaceTeamPlan<OmpOoplaceCC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceCC3dLargeStrided> plan(new OmpOoplaceCC3dLargeStrided);
        OmpOoplaceCC3dLargeStrided& p = *plan;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n0 = dims[0].n, n1 = dims[1].n, n2 = dims[2].n;
        p.frame = {n0, n1, n2, false};
        p.howmany = layout.howmany;
        p.inRowStride = layout.rowStride(Side::in);
        p.outRowStride = layout.rowStride(Side::out);
        p.inPlaneStride = layout.planeStride(Side::in);
        p.outPlaneStride = layout.planeStride(Side::out);
        p.inDistance = layout.inDistance;
        p.outDistance = layout.outDistance;
        const TeamShape shape = teams3d<T>(context, n0, 2 * n1 * n2);

        auto& inner = context.inner;
        const auto in =
            large3dInputs<Storage::outOfPlace>(inner, dims, request.descr, request.params);
        auto rows = [&](std::int64_t count) {
            return requestOutOfPlace(
                inner, 1, outOfPlaceRows(n2, complexUnit, count, p.inRowStride, p.outRowStride),
                in.segments[2], request.params);
        };
        auto columns = [&](std::int64_t rowStride, std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(n1, rowStride, count),
                                  in.segments[1], in.columnParams);
        };
        auto slab = [&](std::int64_t planeStride) {
            return requestInplace(inner, lineRank, inplaceLines(n0, planeStride, n2),
                                  in.segments[0], in.pencilParams);
        };
        if (!fillStage(p.rows, rowChunk(n1, shape.teamThreads), 0, 1, rows))
            return nullptr;
        // Column blocks out layout first, then tails and groups in layout
        // first; the pencil slabs in layout first.
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t block = lineBlock<T>(n2, shape.teamThreads);
        const std::int64_t tail = n2 % width;
        p.inColumns.chunk = block;
        p.outColumns.chunk = block;
        if (!keep(p.outColumns.chunkPlan, columns(p.outRowStride, block)) ||
            !keep(p.inColumns.chunkPlan, columns(p.inRowStride, block)) ||
            (tail != 0 && (!keep(p.inColumns.tailPlan, columns(p.inRowStride, tail)) ||
                           !keep(p.outColumns.tailPlan, columns(p.outRowStride, tail)))) ||
            !keep(p.inColumns.stepPlan, columns(p.inRowStride, width)) ||
            !keep(p.outColumns.stepPlan, columns(p.outRowStride, width)) ||
            !keep(p.inPencilSlab, slab(p.inPlaneStride)) ||
            !keep(p.outPencilSlab, slab(p.outPlaneStride)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(
            sliceCovering<T>(p.rows, p.inColumns, p.outColumns, p.inPencilSlab, p.outPencilSlab));
        return plan;
    }

    std::string describe() const override {
        return describeComplex3d<T>("OmpOoplaceCC<float", frame) + this->describeBatchAndTeams();
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceCC3dLargeStrided, T>;
    OmpOoplaceCC3dLargeStrided() = default;

    /// The rows go from the first array into the second; the columns and
    /// pencil slabs work on the second, with the sets of its layout.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const Large3dPass<T, OutOfPlacePlan<T>> pass{
            rows, forward ? outColumns : inColumns, nullptr,
            forward ? outPencilSlab.get() : inPencilSlab.get(), true};
        const Large3dArrays<T> arrays =
            forward ? Large3dArrays<T>{first,      second,         inPlaneStride, inRowStride,
                                       inDistance, outPlaneStride, outRowStride,  outDistance}
                    : Large3dArrays<T>{first,       second,        outPlaneStride, outRowStride,
                                       outDistance, inPlaneStride, inRowStride,    inDistance};
        frame.template run<direction>(this->workspace_, this->howmany, pass, arrays, aux, work);
    }

    Large3dShape frame;
    std::int64_t inRowStride = 0;
    std::int64_t outRowStride = 0;
    std::int64_t inPlaneStride = 0;
    std::int64_t outPlaneStride = 0;
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
    StagePlans<OutOfPlacePlan<T>> rows;
    StagePlans<InplacePlan<T>> outColumns; // points outRowStride apart: forward
    StagePlans<InplacePlan<T>> inColumns;  // points inRowStride apart: backward
    std::unique_ptr<InplacePlan<T>> inPencilSlab;
    std::unique_ptr<InplacePlan<T>> outPencilSlab;
};

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC3dLarge(const ComplexContext<T>& context,
                                                         const PlanRequest<T>& request) {
    return OmpInplaceCC3dLarge<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::inplaceCC, buildOmpInplaceCC3dLarge)

template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC3dLarge(const ComplexContext<T>& context,
                                                            const PlanRequest<T>& request) {
    return OmpOoplaceCC3dLarge<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::ooplaceCC, buildOmpOoplaceCC3dLarge)

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC3dLargeStrided(const ComplexContext<T>& context,
                                                                const PlanRequest<T>& request) {
    return OmpInplaceCC3dLargeStrided<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::inplaceCC, buildOmpInplaceCC3dLargeStrided)

template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC3dLargeStrided(const ComplexContext<T>& context,
                                                                   const PlanRequest<T>& request) {
    return OmpOoplaceCC3dLargeStrided<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::ooplaceCC, buildOmpOoplaceCC3dLargeStrided)

} // namespace vek::fft::omp
