// Rank-2 complex plans: rows by serial row plans, a team barrier, then columns
// in blocks of adjacent lines, in both directions, on two levels of teams.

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
class OmpInplaceCC2d final : public InplaceTeamPlan<OmpInplaceCC2d<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const ComplexContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceCC2d> plan(new OmpInplaceCC2d);
        OmpInplaceCC2d& p = *plan;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        const auto& params = request.params;
        const ResolvedLayout& layout = request.layout;
        p.n0 = dims[0].n;
        p.n1 = dims[1].n;
        p.howmany = layout.howmany;
        p.rowStride = layout.rowStride(Side::in);
        p.batchDistance = layout.inDistance;
        const TeamShape shape = teams2d(context, request);

        auto& inner = context.inner;
        const auto columnParams = sliceParams<Storage::inplace>(inner, 2, dims, descr, params);
        const std::uint32_t* rowSegment = nextSegment(descr);
        auto rows = [&](std::int64_t count) {
            return requestInplace(inner, 1, inplaceRows(p.n1, complexUnit, count, p.rowStride),
                                  rowSegment, params);
        };
        auto columns = [&](std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(p.n0, p.rowStride, count), descr,
                                  columnParams);
        };
        if (!fillStage(p.rows, rowChunk(p.n0, shape.teamThreads), 0, 1, rows) ||
            !p.columns.fillLines(p.n1, shape.teamThreads, columns))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns));
        return plan;
    }

    std::string describe() const override {
        return familyText<T>("OmpInplaceCC<float") + std::to_string(n0) + "x" + std::to_string(n1) +
               this->describeBatchAndTeams();
    }

private:
    friend InplaceTeamPlan<OmpInplaceCC2d, T>;
    OmpInplaceCC2d() = default;

    /// Per transform of the team's share: the thread's rows, a team barrier,
    /// the thread's columns (the last thread also the tail). `aux` reaches
    /// the row sub-plans only.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const PlaneStage<T, InplacePlan<T>> stage{rows, columns, n0, RowKind::complex,
                                                  PlaneOrder::rowsFirst};
        runPlaneTeams<direction>(this->workspace_, this->howmany, stage,
                                 PlaneArrays<T>{data, rowStride, data, rowStride}, batchDistance,
                                 batchDistance, aux, work);
    }

    std::int64_t n0 = 0;
    std::int64_t n1 = 0;
    std::int64_t rowStride = 0;
    std::int64_t batchDistance = 0;
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then one row at a time
    PackedPencils<T> columns;
};

template <class T>
class OmpOoplaceCC2d final : public OutOfPlaceTeamPlan<OmpOoplaceCC2d<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceCC2d> plan(new OmpOoplaceCC2d);
        OmpOoplaceCC2d& p = *plan;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        const auto& params = request.params;
        const ResolvedLayout& layout = request.layout;
        p.n0 = dims[0].n;
        p.n1 = dims[1].n;
        p.howmany = layout.howmany;
        p.inRowStride = layout.rowStride(Side::in);
        p.outRowStride = layout.rowStride(Side::out);
        p.inDistance = layout.inDistance;
        p.outDistance = layout.outDistance;
        const TeamShape shape = teams2d(context, request);

        auto& inner = context.inner;
        const auto columnParams = sliceParams<Storage::outOfPlace>(inner, 2, dims, descr, params);
        const std::uint32_t* rowSegment = nextSegment(descr);
        auto rows = [&](std::int64_t count) {
            return requestOutOfPlace(
                inner, 1, outOfPlaceRows(p.n1, complexUnit, count, p.inRowStride, p.outRowStride),
                rowSegment, params);
        };
        auto columns = [&](std::int64_t rowStride, std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(p.n0, rowStride, count), descr,
                                  columnParams);
        };
        if (!fillStage(p.rows, rowChunk(p.n0, shape.teamThreads), 0, 1, rows))
            return nullptr;
        auto inColumns = [&](std::int64_t count) { return columns(p.inRowStride, count); };
        auto outColumns = [&](std::int64_t count) { return columns(p.outRowStride, count); };
        if (!PackedPencils<T>::fillPair(p.inColumns, p.n1, p.outColumns, p.n1, shape.teamThreads,
                                        inColumns, outColumns))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.inColumns, p.outColumns));
        return plan;
    }

    std::string describe() const override {
        return familyText<T>("OmpOoplaceCC<float") + std::to_string(n0) + "x" + std::to_string(n1) +
               this->describeBatchAndTeams();
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceCC2d, T>;
    OmpOoplaceCC2d() = default;

    /// Rows from the first array into the second, a team barrier, then the
    /// columns in place on the second array. Forward reads the in layout and
    /// writes the out layout; backward the other way round. The first array
    /// is only read.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const PlaneStage<T, OutOfPlacePlan<T>> stage{rows, forward ? outColumns : inColumns, n0,
                                                     RowKind::complex, PlaneOrder::rowsFirst};
        const PlaneArrays<T> arrays{first, forward ? inRowStride : outRowStride, second,
                                    forward ? outRowStride : inRowStride};
        runPlaneTeams<direction>(this->workspace_, this->howmany, stage, arrays,
                                 forward ? inDistance : outDistance,
                                 forward ? outDistance : inDistance, aux, work);
    }

    std::int64_t n0 = 0;
    std::int64_t n1 = 0;
    std::int64_t inRowStride = 0;
    std::int64_t outRowStride = 0;
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
    StagePlans<OutOfPlacePlan<T>> rows;
    PackedPencils<T> inColumns;  // points inRowStride apart: backward
    PackedPencils<T> outColumns; // points outRowStride apart: forward
};

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceCC2d)
VEK_EXPOSE_BUILD(OmpOoplaceCC2d)

} // namespace vek::fft::omp
