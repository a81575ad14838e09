#pragma once

// The plane stage of the rank-2 and the large rank-3 plans: a team's threads
// transform the rows of a plane, meet at a team barrier and transform its
// columns (or the columns first, then the rows, where a pass runs them the
// other way round). Aux goes to the sub-plans of the part that runs first.

#include <cstdint>
#include <type_traits>

#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/stage_runs.hpp"
#include "common/team_plan.hpp"
#include "common/workspace.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

enum class PlaneOrder { rowsFirst, columnsFirst };

/// Complex rows go one at a time; real rows in pairs, the odd last row the
/// tail.
enum class RowKind { complex, real };

/// The sub-plans of one direction's plane stage and what they cover: the
/// rows of a plane (in place, or from a source plane into a target plane)
/// and its columns, adjacent lines in the target plane.
template <class T, class RowPlan>
struct PlaneStage {
    const StagePlans<RowPlan>& rows;
    const PackedPencils<T>& columns;
    std::int64_t rowCount;
    RowKind rowKind;
    PlaneOrder order;
};

/// Thread `thread`'s rows of every plane, of `threads` granted.
template <class T, class RowPlan>
Range planeRowShare(const PlaneStage<T, RowPlan>& stage, std::int32_t threads,
                    std::int32_t thread) {
    return stage.rowKind == RowKind::real ? pairPartition(stage.rowCount, threads, thread)
                                          : blockPartition(stage.rowCount, threads, thread);
}

/// Where a plane stage reads and writes: rows `sourceRow` scalars apart from
/// `source` (out of place; in place unused) into rows `targetRow` apart at
/// `target`, where the columns then work in place.
template <class T>
struct PlaneArrays {
    const T* source;
    std::int64_t sourceRow;
    T* target;
    std::int64_t targetRow;
};

/// One thread's part of one plane: the rows, a team barrier, the columns,
/// each part claimed from the static shares (share_claims.hpp), so that a
/// thread done with its own rows or columns takes over those of threads
/// that have not started theirs. Every thread of the team calls it for the
/// same planes with its one `claims` of the region, also with empty shares,
/// so that all meet the barrier and count the same claimed stages. `slice`
/// is the calling thread's workspace, which it passes also to the calls it
/// takes over.
template <Direction direction, class T, class RowPlan>
void runPlane(const PlaneStage<T, RowPlan>& stage, StageClaims& claims, const void* const* aux,
              const PlaneArrays<T>& plane, T* slice) {
    auto rows = [&](const void* const* rowAux) {
        stage.rows.runClaimed(
            claims, [&](std::int32_t u) { return planeRowShare(stage, claims.threads(), u); },
            stage.rowKind == RowKind::real ? 2 : 1, stage.rowCount - 1,
            [&](const RowPlan& plan, std::int64_t r) {
                T* const to = plane.target + r * plane.targetRow;
                if constexpr (std::is_same_v<RowPlan, InplacePlan<T>>)
                    runPlan<direction>(plan, rowAux, to, slice);
                else
                    runPlan<direction>(plan, rowAux, plane.source + r * plane.sourceRow, to, slice);
            });
    };
    auto columns = [&](const void* const* columnAux) {
        stage.columns.template runClaimed<direction>(claims, columnAux, plane.target, slice);
    };
    const bool rowsFirst = stage.order == PlaneOrder::rowsFirst;
    if (rowsFirst)
        rows(aux);
    else
        columns(aux);
#pragma omp barrier
    if (rowsFirst)
        columns(nullptr);
    else
        rows(nullptr);
}

/// A rank-2 pass on two levels of teams: each team's share of the batch, one
/// plane per transform, transforms `sourceDistance` and `targetDistance`
/// scalars apart. `aux` is the address of the caller's aux value, or null.
template <Direction direction, class T, class RowPlan>
void runPlaneTeams(const WorkspaceLayout& workspace, std::int64_t howmany,
                   const PlaneStage<T, RowPlan>& stage, const PlaneArrays<T>& first,
                   std::int64_t sourceDistance, std::int64_t targetDistance, const void* const* aux,
                   T* work) {
    runTwoLevelTeams(workspace, howmany, work, [&](const TeamMember<T>& m) {
        StageClaims claims = m.claims();
        for (std::int64_t k = m.transforms.begin; k < m.transforms.end(); ++k) {
            const PlaneArrays<T> plane{first.source + k * sourceDistance, first.sourceRow,
                                       first.target + k * targetDistance, first.targetRow};
            runPlane<direction>(stage, claims, aux, plane, m.threadWork);
        }
    });
}

} // namespace vek::fft::omp
