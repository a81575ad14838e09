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

#include <cstdint>
#include <memory>
#include <type_traits>

#include "common/element.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/teams.hpp"
#include "common/workspace.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// Where one direction of a large rank-3 plan reads and writes. The rows read
/// `source` (out of place; in place it is `target`) and write `target`;
/// every other call works in place on `target`. Strides and distances in
/// scalars, each of its own array's layout.
template <class T>
struct Large3dArrays {
    const T* source;
    T* target;
    std::int64_t sourcePlane;
    std::int64_t sourceRow;
    std::int64_t sourceDistance;
    std::int64_t targetPlane;
    std::int64_t targetRow;
    std::int64_t targetDistance;
};

/// The sub-plans one direction runs. Exactly one of `pencils` (a flat range
/// of adjacent pencils, the tail run by the last thread of the last team)
/// and `slab` (all pencils of one row index per call) is set.
template <class T, class RowPlan>
struct Large3dPass {
    const StagePlans<RowPlan>& rows;
    const StagePlans<InplacePlan<T>>& columns;
    const StagePlans<InplacePlan<T>>* pencils;
    const InplacePlan<T>* slab;
    /// Planes (rows, then columns) before the lines along the first
    /// dimension; otherwise those lines first and in each plane the columns
    /// before the rows. Aux goes to the stage that runs first.
    bool planesFirst;
};

/// How a pass's stages follow each other: whether the lines along the first
/// dimension are a flat range of pencils (else row indices), whether the
/// plane stage comes first, and whether a barrier of all teams closes each
/// transform.
struct Large3dOrder {
    bool pencils;
    bool planesFirst;
    bool closingBarrier;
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

/// The sizes of a large rank-3 plan that its stages partition.
struct Large3dShape {
    std::int64_t n0 = 0;      ///< planes
    std::int64_t n1 = 0;      ///< rows per plane
    std::int64_t columns = 0; ///< complex values per row: n2, or n2 / 2 + 1 for real rows
    bool pairedRows = false;  ///< real rows, dealt in pairs; the odd last row is the tail

    std::int64_t pencilCount() const { return n1 * columns; }

    /// Runs `howmany` transforms of one direction on the teams of
    /// `workspace`. `aux` is the address of the caller's aux value, or null.
    template <Direction direction, class T, class RowPlan>
    void run(const WorkspaceLayout& workspace, std::int64_t howmany,
             const Large3dPass<T, RowPlan>& pass, const Large3dArrays<T>& arrays,
             const void* const* aux, T* work) const {
        const void* const* planeAux = pass.planesFirst ? aux : nullptr;
        const void* const* lineAux = pass.planesFirst ? nullptr : aux;
        const Large3dOrder order{pass.pencils != nullptr, pass.planesFirst, false};
        runTeams(workspace, howmany, order, work, [&](const Large3dStep<T>& step) {
            const T* const source = arrays.source + step.transform * arrays.sourceDistance;
            T* const target = arrays.target + step.transform * arrays.targetDistance;
            if (step.planeStage)
                runPlanes<direction>(pass, arrays, source, target, step.range, planeAux,
                                     step.thread, step.slice);
            else
                runLines<direction>(pass, arrays, target, step.range, step.lastTeam, lineAux,
                                    step.thread, step.slice);
        });
    }

    /// The frame of every pass: the outer team deals out the planes and the
    /// ranges of lines along the first dimension (flat pencils, or row
    /// indices), and for each transform forks an inner team per stage with a
    /// barrier of the outer team between them (and after the second one,
    /// when the stages reuse a scratch). `body(step)` runs on every inner
    /// thread. A team without planes does not fork its plane stage but still
    /// meets the outer barriers.
    template <class T, class Body>
    void runTeams(const WorkspaceLayout& workspace, std::int64_t howmany, Large3dOrder order,
                  T* work, const Body& body) const {
        forkTeams(workspace.shape(), [&](const Team& team) {
            const Range planes = blockPartition(n0, team.teams, team.team);
            const Range lines = order.pencils
                                    ? linePartition<T>(pencilCount(), team.teams, team.team)
                                    : blockPartition(n1, team.teams, team.team);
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
                stage(order.planesFirst);
                outerBarrier();
                stage(!order.planesFirst);
                if (order.closingBarrier)
                    outerBarrier();
            }
        });
    }

private:
    /// One thread's rows and columns of each of its team's planes, a team
    /// barrier between them. Every thread of a team has the same planes, so
    /// all meet each barrier, also those whose share of rows or columns is
    /// empty.
    template <Direction direction, class T, class RowPlan>
    void runPlanes(const Large3dPass<T, RowPlan>& pass, const Large3dArrays<T>& arrays,
                   const T* source, T* target, Range planes, const void* const* rowAux,
                   const TeamThread& thread, T* slice) const {
        constexpr std::int64_t width = Element<T>::lineWidth;
        const Range rowShare = pairedRows ? pairPartition(n1, thread.threads, thread.thread)
                                          : blockPartition(n1, thread.threads, thread.thread);
        const Range columnShare = linePartition<T>(columns, thread.threads, thread.thread);
        const std::int64_t rowStep = pairedRows ? 2 : 1;
        const std::int64_t fullColumns = fullLines<T>(columns);
        for (std::int64_t i0 = planes.begin; i0 < planes.end(); ++i0) {
            const T* const sourcePlane = source + i0 * arrays.sourcePlane;
            T* const targetPlane = target + i0 * arrays.targetPlane;
            auto rows = [&] {
                pass.rows.run(rowShare, rowStep, thread.last(), n1 - 1,
                              [&](const RowPlan& plan, std::int64_t r) {
                                  T* const to = targetPlane + r * arrays.targetRow;
                                  if constexpr (std::is_same_v<RowPlan, InplacePlan<T>>)
                                      runPlan<direction>(plan, rowAux, to, slice);
                                  else
                                      runPlan<direction>(plan, rowAux,
                                                         sourcePlane + r * arrays.sourceRow, to,
                                                         slice);
                              });
            };
            auto columnLines = [&] {
                pass.columns.run(columnShare, width, thread.last(), fullColumns,
                                 [&](const InplacePlan<T>& plan, std::int64_t c) {
                                     runPlan<direction>(plan, nullptr, targetPlane + 2 * c, slice);
                                 });
            };
            if (pass.planesFirst) {
                rows();
#pragma omp barrier
                columnLines();
            } else {
                columnLines();
#pragma omp barrier
                rows();
            }
        }
    }

    /// One thread's lines along the first dimension: its part of the team's
    /// pencils (the last thread of the last team also the tail), or one call
    /// per row index of its part of the team's rows.
    template <Direction direction, class T, class RowPlan>
    void runLines(const Large3dPass<T, RowPlan>& pass, const Large3dArrays<T>& arrays, T* target,
                  Range lines, bool lastTeam, const void* const* aux, const TeamThread& thread,
                  T* slice) const {
        if (pass.pencils != nullptr) {
            constexpr std::int64_t width = Element<T>::lineWidth;
            Range part = linePartition<T>(lines.count, thread.threads, thread.thread);
            part.begin += lines.begin;
            pass.pencils->run(part, width, lastTeam && thread.last(), fullLines<T>(pencilCount()),
                              [&](const InplacePlan<T>& plan, std::int64_t p) {
                                  runPlan<direction>(plan, aux, target + 2 * p, slice);
                              });
            return;
        }
        const Range part = blockPartition(lines.count, thread.threads, thread.thread);
        for (std::int64_t i1 = lines.begin + part.begin; i1 < lines.begin + part.end(); ++i1)
            runPlan<direction>(*pass.slab, aux, target + i1 * arrays.targetRow, slice);
    }
};

} // namespace vek::fft::omp

namespace vek::fft::omp {

/// What every large rank-3 builder takes from the request before it asks for
/// sub-plans: the descr segments of the three dimensions (rows receive
/// segment 2, columns segment 1, the lines along dimension 0 segment 0) and
/// the params slices of the columns and of the lines along dimension 0. When
/// n0 = n1 the latter is the columns' slice and its count is not asked again.
template <class T>
struct Large3dInputs {
    const std::uint32_t* segments[3];
    std::shared_ptr<T[]> columnParams;
    std::shared_ptr<T[]> pencilParams;
};

template <Storage storage, class Serial, class T>
Large3dInputs<T> large3dInputs(const Serial& inner, const Dim* dims, const std::uint32_t* descr,
                               const std::shared_ptr<T[]>& params) {
    Large3dInputs<T> inputs{{descr, nextSegment(descr), nextSegment(nextSegment(descr))}, {}, {}};
    const std::int64_t columnOffset = paramCount<storage>(inner, 1, dims + 2, inputs.segments[2]);
    const std::int64_t pencilOffset =
        dims[0].n == dims[1].n ? columnOffset
                               : paramCount<storage>(inner, 2, dims + 1, inputs.segments[1]);
    inputs.columnParams = paramsSliceAt(params, columnOffset, inputs.segments[1]);
    inputs.pencilParams = paramsSliceAt(params, pencilOffset, inputs.segments[0]);
    return inputs;
}

} // namespace vek::fft::omp
