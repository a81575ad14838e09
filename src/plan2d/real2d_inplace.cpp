// Rank-2 in-place real-to-complex plan: real rows in pairs by serial row
// plans, a team barrier, then the complex columns of the half spectrum in
// blocks; the backward pass runs the two stages in the other order.

#include <algorithm>
#include <memory>
#include <string>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/plane_stage.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "plan/builders.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
class OmpInplaceRC2d final : public InplaceTeamPlan<OmpInplaceRC2d<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const RealContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceRC2d> plan(new OmpInplaceRC2d);
        OmpInplaceRC2d& p = *plan;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        const auto& params = request.params;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n1 = dims[1].n;
        p.n0 = dims[0].n;
        p.n1c = n1 / 2 + 1;
        p.howmany = layout.howmany;
        p.rowStride = layout.rowStride(Side::in);
        p.batchDistance = layout.inDistance;
        const TeamShape shape = teams2d(context, request);

        auto& inner = context.inner;
        const auto columnParams = sliceParams<Storage::inplace>(inner, 2, dims, descr, params);
        const std::uint32_t* rowSegment = nextSegment(descr);
        auto rows = [&](std::int64_t count) {
            return requestInplace(inner, 1, inplaceRows(n1, realUnit, count, p.rowStride),
                                  rowSegment, params);
        };
        if (!fillStage(p.rows, pairRowChunk(p.n0, shape.teamThreads), p.n0 % 2, 2, rows))
            return nullptr;

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(p.n0, p.rowStride, count),
                                  descr, columnParams);
        };
        if (!p.columns.fillLines(p.n1c, shape.teamThreads, columns))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns));
        return plan;
    }

    std::string describe() const override {
        return familyText<T>("OmpInplaceRC<float") + std::to_string(n0) + "x" +
               describeSizes(rows.chunkPlan->describe()) + this->describeBatchAndTeams();
    }

private:
    friend InplaceTeamPlan<OmpInplaceRC2d, T>;
    OmpInplaceRC2d() = default;

    /// Forward: the thread's rows, a team barrier, its columns. Backward: its
    /// columns, a team barrier, its rows. `aux` reaches the sub-plans of the
    /// stage that runs first.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const PlaneStage<T, InplacePlan<T>> stage{
            rows, columns, n0, RowKind::real,
            direction == Direction::forward ? PlaneOrder::rowsFirst : PlaneOrder::columnsFirst};
        runPlaneTeams<direction>(this->workspace_, this->howmany, stage,
                                 PlaneArrays<T>{data, rowStride, data, rowStride}, batchDistance,
                                 batchDistance, aux, work);
    }

    std::int64_t n0 = 0;
    std::int64_t n1c = 0; // complex values per spectrum row
    std::int64_t rowStride = 0;
    std::int64_t batchDistance = 0;
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then pairs, then the odd last row
    PackedPencils<T> columns;
};

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceRC2d)

} // namespace vek::fft::omp
