// Large rank-3 real-to-complex plans. Forward: each team's planes, real rows
// in pairs to half spectra and then the complex columns, a barrier of all
// teams, then the complex lines along the first dimension; backward the
// other way round, with the columns before the rows in each plane. Rows come
// from the serial real factory, columns and lines along the first dimension
// from its companion complex factory.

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

/// The family text, n0, n1 and the sizes of the row plan's description.
template <class T, class RowPlan>
std::string describeReal3d(const char* family, const Large3dShape& frame, const RowPlan& rowPlan) {
    const std::string rowText = rowPlan.describe();
    return familyText<T>(family) + std::to_string(frame.n0) + "x" + std::to_string(frame.n1) + "x" +
           describeSizes(rowText);
}

template <class T>
class OmpInplaceRC3dLarge final : public InplaceTeamPlan<OmpInplaceRC3dLarge<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const RealContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceRC3dLarge> plan(new OmpInplaceRC3dLarge);
        OmpInplaceRC3dLarge& p = *plan;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n0 = dims[0].n, n1 = dims[1].n, n2 = dims[2].n;
        const std::int64_t n2c = n2 / 2 + 1;
        p.frame = {n0, n1, n2c, true};
        p.howmany = layout.howmany;
        p.planeStride = layout.planeStride(Side::in);
        p.batchDistance = layout.inDistance;
        const TeamShape shape = teams3d<T>(context, n0, n1 * n2);

        auto& inner = context.inner;
        const auto in = large3dInputs<Storage::inplace>(inner, dims, request.descr, request.params);
        // A real row takes the room of its half spectrum.
        const std::int64_t rowStride = 2 * n2c;
        auto rows = [&](std::int64_t count) {
            return requestInplace(inner, 1, inplaceRows(n2, realUnit, count, rowStride),
                                  in.segments[2], request.params);
        };
        if (!fillStage(p.rows, pairRowChunk(n1, shape.teamThreads), n1 % 2, 2, rows))
            return nullptr;
        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(n1, rowStride, count),
                                  in.segments[1], in.columnParams);
        };
        auto pencils = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(n0, p.planeStride, count),
                                  in.segments[0], in.pencilParams);
        };
        if (!fillLineStage<T>(p.columns, n2c, shape.teamThreads, columns) ||
            !fillLineStage<T>(p.pencils, n1 * n2c, shape.threads(), pencils))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencils));
        return plan;
    }

    std::string describe() const override {
        return describeReal3d<T>("OmpInplaceRC<float", frame, *rows.chunkPlan) +
               this->describeBatchAndTeams();
    }

private:
    friend InplaceTeamPlan<OmpInplaceRC3dLarge, T>;
    OmpInplaceRC3dLarge() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const std::int64_t rowStride = 2 * frame.columns;
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, &pencils, nullptr,
                                                  direction == Direction::forward};
        const Large3dArrays<T> arrays{data,          data,        planeStride, rowStride,
                                      batchDistance, planeStride, rowStride,   batchDistance};
        frame.template run<direction>(this->workspace_, this->howmany, pass, arrays, aux, work);
    }

    Large3dShape frame;
    std::int64_t planeStride = 0;
    std::int64_t batchDistance = 0;
    // Released in reverse order: pencils, columns, rows.
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then pairs, then the odd last row
    StagePlans<InplacePlan<T>> columns;
    StagePlans<InplacePlan<T>> pencils;
};

template <class T>
class OmpInplaceRC3dLargeStrided final : public InplaceTeamPlan<OmpInplaceRC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const RealContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceRC3dLargeStrided> plan(new OmpInplaceRC3dLargeStrided);
        OmpInplaceRC3dLargeStrided& p = *plan;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n0 = dims[0].n, n1 = dims[1].n, n2 = dims[2].n;
        const std::int64_t n2c = n2 / 2 + 1;
        p.frame = {n0, n1, n2c, true};
        p.howmany = layout.howmany;
        p.rowStride = layout.rowStride(Side::in);
        p.planeStride = layout.planeStride(Side::in);
        p.batchDistance = layout.inDistance;
        const TeamShape shape = teams3d<T>(context, n0, n1 * n2);

        auto& inner = context.inner;
        const auto in = large3dInputs<Storage::inplace>(inner, dims, request.descr, request.params);
        auto rows = [&](std::int64_t count) {
            return requestInplace(inner, 1, inplaceRows(n2, realUnit, count, p.rowStride),
                                  in.segments[2], request.params);
        };
        if (!fillStage(p.rows, pairRowChunk(n1, shape.teamThreads), n1 % 2, 2, rows))
            return nullptr;
        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(n1, p.rowStride, count),
                                  in.segments[1], in.columnParams);
        };
        if (!fillLineStage<T>(p.columns, n2c, shape.teamThreads, columns) ||
            !keep(p.pencilSlab,
                  requestInplace(*complexFactory, lineRank, inplaceLines(n0, p.planeStride, n2c),
                                 in.segments[0], in.pencilParams)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencilSlab));
        return plan;
    }

    std::string describe() const override {
        return describeReal3d<T>("OmpInplaceRC<float", frame, *rows.chunkPlan) +
               this->describeBatchAndTeams();
    }

private:
    friend InplaceTeamPlan<OmpInplaceRC3dLargeStrided, T>;
    OmpInplaceRC3dLargeStrided() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, nullptr, pencilSlab.get(),
                                                  direction == Direction::forward};
        const Large3dArrays<T> arrays{data,          data,        planeStride, rowStride,
                                      batchDistance, planeStride, rowStride,   batchDistance};
        frame.template run<direction>(this->workspace_, this->howmany, pass, arrays, aux, work);
    }

    Large3dShape frame;
    std::int64_t rowStride = 0;
    std::int64_t planeStride = 0;
    std::int64_t batchDistance = 0;
    // Released in reverse order: the pencil slab, columns, rows.
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then pairs, then the odd last row
    StagePlans<InplacePlan<T>> columns;
    std::unique_ptr<InplacePlan<T>> pencilSlab; // the n2c pencils of one row index
};

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC3dLarge(const RealContext<T>& context,
                                                         const PlanRequest<T>& request) {
    return OmpInplaceRC3dLarge<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::inplaceRC, buildOmpInplaceRC3dLarge)

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC3dLargeStrided(const RealContext<T>& context,
                                                                const PlanRequest<T>& request) {
    return OmpInplaceRC3dLargeStrided<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::inplaceRC, buildOmpInplaceRC3dLargeStrided)

} // namespace vek::fft::omp
