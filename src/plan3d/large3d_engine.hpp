#pragma once

// The engine of the large rank-3 plans, whose planes are too large for one
// team to work on plane by plane: an outer team spread over the packages
// deals out whole planes and then the lines along the first dimension; each
// of its members forks an inner team per stage. In the plane stage a team's
// threads do the rows of each of its planes, meet at a team barrier and do
// the columns; after a barrier of the outer team (the lines along the first
// dimension cross every plane) the second stage runs either a flat range of
// adjacent pencils (rows packed, so a plane's values are adjacent pencils)
// or one call per row index over the pencils of that row (any row stride).
//
// The classes differ only in data: whether rows go in place or from a source
// array, one at a time or in pairs, which column and pencil sets a direction
// runs, the stage order and so which sub-plans receive aux (those of the
// stage that runs first). A pass whose stages are of another kind (the
// out-of-place real backward pass) runs its own stages in the same team
// frame, runTeams.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/forking.hpp"
#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/plane_stage.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "common/workspace.hpp"
#include "plan/builders.hpp"
#include "plan/plan_request.hpp"
#include "plan/resolved_layout.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// Where one direction of a large rank-3 plan reads and writes. The rows read
/// `source` (out of place; in place it is `target`) and write `target`;
/// every other call works in place on `target`. Each array is laid out as
/// its own side.
template <class T>
struct Large3dArrays {
    const T* source;
    T* target;
    SideStrides sourceSide;
    SideStrides targetSide;
};

/// Which stage of a transform runs first: the planes (rows, then columns)
/// before the lines along the first dimension, or those lines first and in
/// each plane the columns before the rows. Aux goes to the stage that runs
/// first.
enum class StageOrder { planesFirst, linesFirst };

/// Whether a barrier of all teams closes each transform (when its stages
/// reuse a scratch that the next transform rewrites).
enum class ClosingBarrier { none, outer };

/// The sub-plans one direction runs: the rows and columns of each plane and
/// `lines`, the lines along the first dimension (a line set of
/// common/line_sets.hpp: adjacent pencils, or all pencils of a row index per
/// call).
template <class T, class RowPlan, class Lines>
struct Large3dPass {
    const StagePlans<RowPlan>& rows;
    const PackedPencils<T>& columns;
    const Lines& lines;
    StageOrder order;
};

/// What one inner thread runs in one stage of one transform.
template <class T>
struct Large3dStep {
    std::int64_t transform;
    bool planeStage;
    Range range; ///< the team's planes, or its pencils or row indices
    bool lastTeam;
    TeamThread thread;
    T* slice;
};

/// The sizes of a large rank-3 plan that its stages partition, and where
/// each side puts its rows, planes and transforms.
struct Large3dFrame {
    std::int64_t n0 = 0;      ///< planes
    std::int64_t n1 = 0;      ///< rows per plane
    std::int64_t n2 = 0;      ///< values per row, complex or real
    std::int64_t columns = 0; ///< complex values per row: n2, or n2 / 2 + 1 for real rows
    bool pairedRows = false;  ///< real rows, dealt in pairs; the odd last row is the tail
    SideStrides in{};         ///< the in layout's
    SideStrides out{};        ///< the out layout's; in place the same as `in`

    /// The frame of a rank-3 layout, of complex rows or of real ones.
    static Large3dFrame of(const ResolvedLayout& layout, RowKind rows) {
        const bool realRows = rows == RowKind::real;
        const std::int64_t n2 = layout.dims[2].n;
        return {layout.dims[0].n,
                layout.dims[1].n,
                n2,
                realRows ? n2 / 2 + 1 : n2,
                realRows,
                layout.sideStrides(Side::in),
                layout.sideStrides(Side::out)};
    }

    std::int64_t pencilCount() const { return n1 * columns; }

    /// The most items a stage shares among the threads of one of `teams`
    /// teams: the rows or the columns of a plane, or the team's share of the
    /// lines along the first dimension.
    std::int64_t teamWork(std::int32_t teams) const {
        return std::max({n1, columns, (pencilCount() + teams - 1) / teams});
    }

    /// Scalars of one packed plane of the request: what the teams are sized by.
    std::int64_t planeSize() const { return (pairedRows ? 1 : 2) * n1 * n2; }

    /// Requests the row stage of a plane by `request(count)`: chunks of a
    /// team thread's share, the odd last row of paired rows, then single
    /// rows or pairs.
    template <class P, class Request>
    bool fillRows(StagePlans<P>& rows, std::int32_t teamThreads, const Request& request) const {
        if (pairedRows)
            return fillStage(rows, pairRowChunk(n1, teamThreads), n1 % 2, 2, request);
        return fillStage(rows, rowChunk(n1, teamThreads), 0, 1, request);
    }

    /// The arrays of one direction: rows from `first` into `second`, forward
    /// from the in layout into the out layout, backward the other way round.
    template <Direction direction, class T>
    Large3dArrays<T> arrays(const T* first, T* second) const {
        constexpr bool forward = direction == Direction::forward;
        return {first, second, forward ? in : out, forward ? out : in};
    }

    /// The frame of every pass: the outer team deals out the planes and
    /// `teamLines(teams, team)`, its range of lines along the first dimension
    /// (flat pencils, or row indices), and for each transform forks an inner
    /// team per stage with a barrier of the outer team between them (and
    /// after the second one, when `closing` asks for it). `body(step)` runs
    /// on every inner thread. A team without planes does not fork its plane
    /// stage but still meets the outer barriers.
    template <class T, class TeamLines, class Body>
    void runTeams(const WorkspaceLayout& workspace, std::int64_t howmany, StageOrder order,
                  ClosingBarrier closing, const TeamLines& teamLines, T* work,
                  const Body& body) const {
        const bool planesFirst = order == StageOrder::planesFirst;
        forkTeams(workspace.shape(), [&](const Team& team) {
            const Range planes = blockPartition(n0, team.teams, team.team);
            const Range lines = teamLines(team.teams, team.team);
            const bool lastTeam = team.team == team.teams - 1;
            for (std::int64_t k = 0; k < howmany; ++k) {
                auto stage = [&](bool planeStage) {
                    if (planeStage && planes.count == 0)
                        return;
                    team.fork([&](const TeamThread& thread) {
                        body(Large3dStep<T>{k, planeStage, planeStage ? planes : lines, lastTeam,
                                            thread,
                                            workspace.slice(work, team.team, thread.thread)});
                    });
                };
                stage(planesFirst);
                outerBarrier();
                stage(!planesFirst);
                if (closing == ClosingBarrier::outer)
                    outerBarrier();
            }
        });
    }

    /// One thread's part of each of its team's planes: the plane stage of
    /// common/plane_stage.hpp. Every thread of a team has the same planes.
    template <Direction direction, class T, class RowPlan>
    void runPlanes(const PlaneStage<T, RowPlan>& stage, const Large3dArrays<T>& arrays,
                   const T* source, T* target, Range planes, const void* const* aux,
                   const TeamThread& thread, T* slice) const {
        StageClaims claims = thread.claims();
        for (std::int64_t i0 = planes.begin; i0 < planes.end(); ++i0) {
            const PlaneArrays<T> plane{source + i0 * arrays.sourceSide.plane, arrays.sourceSide.row,
                                       target + i0 * arrays.targetSide.plane,
                                       arrays.targetSide.row};
            runPlane<direction>(stage, claims, aux, plane, slice);
        }
    }
};

/// The lines a large rank-3 plan requests: the columns of a plane (along
/// dimension 1) or the pencils (along dimension 0).
enum class LineAxis { columns, pencils };

/// The sub-requests of a large rank-3 builder. Rows receive descr segment 2
/// and the whole params, the columns segment 1 and the params slice past the
/// rows', the lines along dimension 0 segment 0 and the slice past the
/// columns' (when n0 = n1 the columns' slice, whose count is not asked
/// again). Rows go to the serial factory of the request, lines to `factory`
/// (for real rows its companion complex factory).
template <Storage storage, class T, class Serial>
struct Large3dRequests {
    Serial& inner;
    const PlanRequest<T>& request;
    Large3dFrame frame;
    const std::uint32_t* segments[3];
    std::shared_ptr<T[]> columnParams;
    std::shared_ptr<T[]> pencilParams;

    Large3dRequests(Serial& serial, const PlanRequest<T>& r, const Large3dFrame& f)
        : inner(serial), request(r), frame(f),
          segments{r.descr, nextSegment(r.descr), nextSegment(nextSegment(r.descr))} {
        const Dim* dims = r.dims;
        const std::int64_t columnOffset = paramCount<storage>(inner, 1, dims + 2, segments[2]);
        const std::int64_t pencilOffset =
            dims[0].n == dims[1].n ? columnOffset
                                   : paramCount<storage>(inner, 2, dims + 1, segments[1]);
        columnParams = paramsSliceAt(r.params, columnOffset, segments[1]);
        pencilParams = paramsSliceAt(r.params, pencilOffset, segments[0]);
    }

    /// `count` rows, in place or from the in side's rows into the out side's.
    auto rows(std::int64_t count) const {
        const std::int64_t unit = frame.pairedRows ? realUnit : complexUnit;
        if constexpr (storage == Storage::inplace)
            return requestInplace(inner, 1, inplaceRows(frame.n2, unit, count, frame.in.row),
                                  segments[2], request.params);
        else
            return requestOutOfPlace(
                inner, 1, outOfPlaceRows(frame.n2, unit, count, frame.in.row, frame.out.row),
                segments[2], request.params);
    }
    /// The same by count alone, as the stage fills ask.
    auto rowsRequest() const {
        return [this](std::int64_t count) { return rows(count); };
    }

    /// `count` adjacent lines along `axis`: columns of a plane whose rows lie
    /// `stride` apart, or pencils whose planes lie `stride` apart.
    template <class Factory>
    auto lines(Factory& factory, LineAxis axis, std::int64_t stride, std::int64_t count) const {
        const bool columns = axis == LineAxis::columns;
        return requestInplace(factory, lineRank,
                              inplaceLines(columns ? frame.n1 : frame.n0, stride, count),
                              segments[columns ? 1 : 0], columns ? columnParams : pencilParams);
    }
    /// The same by count alone, as the stage fills ask.
    template <class Factory>
    auto linesRequest(Factory& factory, LineAxis axis, std::int64_t stride) const {
        return [this, &factory, axis, stride](std::int64_t count) {
            return lines(factory, axis, stride, count);
        };
    }
};

/// What every large rank-3 plan holds and answers the same way: its frame,
/// its batch count and its description. `Interface` is the plan interface
/// of its storage.
template <class T, class Interface>
class Large3dPlan : public TeamPlan<Interface> {
protected:
    /// Takes the request's batch count and frame; the teams its planes of
    /// frame.planeSize() scalars get.
    template <class Context>
    TeamShape setFrame(const Context& context, const PlanRequest<T>& request, RowKind rows) {
        this->howmany = request.layout.howmany;
        frame = Large3dFrame::of(request.layout, rows);
        const TeamShape shape = teams3d<T>(context, frame.n0, frame.planeSize());
        return capTeamThreads(shape, frame.teamWork(shape.teamCount));
    }

    /// The family text, n0, n1, `lastSizes` and the batch and teams.
    std::string describeFrame(const char* family, const std::string& lastSizes) const {
        return familyText<T>(family) + std::to_string(frame.n0) + "x" + std::to_string(frame.n1) +
               "x" + lastSizes + this->describeBatchAndTeams();
    }

    /// Runs one direction of `pass` on the teams: rows from `first` into
    /// `second` (in place the same array). `aux` is the address of the
    /// caller's aux value, or null.
    template <Direction direction, class RowPlan, class Lines>
    void runPass(const Large3dPass<T, RowPlan, Lines>& pass, const void* const* aux, const T* first,
                 T* second, T* work) const {
        const Large3dArrays<T> arrays = frame.template arrays<direction>(first, second);
        const bool planesFirst = pass.order == StageOrder::planesFirst;
        const void* const* planeAux = planesFirst ? aux : nullptr;
        const void* const* lineAux = planesFirst ? nullptr : aux;
        const PlaneStage<T, RowPlan> plane{
            pass.rows, pass.columns, frame.n1, frame.pairedRows ? RowKind::real : RowKind::complex,
            planesFirst ? PlaneOrder::rowsFirst : PlaneOrder::columnsFirst};
        const Lines& lines = pass.lines;
        frame.runTeams(
            this->workspace_, this->howmany, pass.order, ClosingBarrier::none,
            [&](std::int32_t teams, std::int32_t team) { return lines.share(teams, team); }, work,
            [&](const Large3dStep<T>& step) {
                const T* const source = arrays.source + step.transform * arrays.sourceSide.distance;
                T* const target = arrays.target + step.transform * arrays.targetSide.distance;
                const TeamThread& t = step.thread;
                if (step.planeStage)
                    frame.template runPlanes<direction>(plane, arrays, source, target, step.range,
                                                        planeAux, t, step.slice);
                else {
                    StageClaims claims = t.claims();
                    lines.template runClaimed<direction>(claims, step.range, step.lastTeam, lineAux,
                                                         target, step.slice);
                }
            });
    }

    Large3dFrame frame;
};

template <class Derived, class T>
using Large3dInplacePlan = InplaceTeamPlan<Derived, T, Large3dPlan<T, InplacePlan<T>>>;
template <class Derived, class T>
using Large3dOutOfPlacePlan = OutOfPlaceTeamPlan<Derived, T, Large3dPlan<T, OutOfPlacePlan<T>>>;

/// The sub-requests of `request`, the one parameter count (two when n0 and
/// n1 differ) asked of `inner` here.
template <Storage storage, class T, class Serial>
Large3dRequests<storage, T, Serial> large3dRequests(Serial& inner, const PlanRequest<T>& request,
                                                    const Large3dFrame& frame) {
    return {inner, request, frame};
}

} // namespace vek::fft::omp
