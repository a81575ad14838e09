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

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC3dLarge(const ComplexContext<T>& context,
                                                         const PlanRequest<T>& request) {
    return OmpInplaceCC3dLarge<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::inplaceCC, buildOmpInplaceCC3dLarge)

} // namespace vek::fft::omp
