#pragma once

// What the rank-2 plans share: the sizes and strides of their one plane, and
// the class of every rank-2 plan whose passes are the plane stage alone
// (complex in place and out of place, real-to-complex in place): rows by
// serial row plans, a team barrier, then columns in blocks of adjacent
// lines, on two levels of teams; the real backward pass runs the columns
// first. Aux goes to the sub-plans of the part that runs first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "common/describe.hpp"
#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/plane_stage.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "plan/builders.hpp"
#include "plan/plan_request.hpp"
#include "plan/resolved_layout.hpp"

namespace vek::fft::omp {

/// The plane of a rank-2 request: n0 rows of n1 values, complex or real, in
/// the in layout and the out layout (in place the same).
struct Plane2dFrame {
    std::int64_t n0 = 0;
    std::int64_t n1 = 0;      ///< values per row, complex or real
    std::int64_t columns = 0; ///< complex values per row: n1, or n1 / 2 + 1 for real rows
    RowKind rowKind = RowKind::complex;
    std::int64_t inRow = 0;
    std::int64_t outRow = 0;
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;

    template <class T>
    static Plane2dFrame of(const PlanRequest<T>& request, RowKind rows) {
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n1 = request.dims[1].n;
        return {request.dims[0].n,
                n1,
                rows == RowKind::real ? n1 / 2 + 1 : n1,
                rows,
                layout.rowStride(Side::in),
                layout.rowStride(Side::out),
                layout.inDistance,
                layout.outDistance};
    }

    /// The plane stage's arrays of one direction: rows from `first` into
    /// `second`, forward from the in layout into the out layout, backward
    /// the other way round; and the distances of their transforms.
    template <Direction direction, class T>
    PlaneArrays<T> arrays(const T* first, T* second) const {
        constexpr bool forward = direction == Direction::forward;
        return {first, forward ? inRow : outRow, second, forward ? outRow : inRow};
    }
    template <Direction direction>
    std::int64_t sourceDistance() const {
        return direction == Direction::forward ? inDistance : outDistance;
    }
    template <Direction direction>
    std::int64_t targetDistance() const {
        return direction == Direction::forward ? outDistance : inDistance;
    }

    /// Requests the row stage by `request(count)`: chunks of a team
    /// thread's share, the odd last row of real rows, then single rows or
    /// pairs.
    template <class P, class Request>
    bool fillRows(StagePlans<P>& rows, std::int32_t teamThreads, const Request& request) const {
        if (rowKind == RowKind::real)
            return fillStage(rows, pairRowChunk(n0, teamThreads), n0 % 2, 2, request);
        return fillStage(rows, rowChunk(n0, teamThreads), 0, 1, request);
    }
};

/// One class per storage and kind. Out of place, each layout has its own
/// columns: index 0 the in layout's, run backward, index 1 the out
/// layout's, run forward.
template <class T, Storage storage, RowKind rowKind>
class Plane2d final
    : public std::conditional_t<storage == Storage::inplace,
                                InplaceTeamPlan<Plane2d<T, storage, rowKind>, T>,
                                OutOfPlaceTeamPlan<Plane2d<T, storage, rowKind>, T>> {
    static constexpr bool inplace = storage == Storage::inplace;
    static constexpr bool real = rowKind == RowKind::real;
    static constexpr std::size_t columnSets = inplace ? 1 : 2;
    using Interface = std::conditional_t<inplace, InplacePlan<T>, OutOfPlacePlan<T>>;
    using Context = std::conditional_t<real, RealContext<T>, ComplexContext<T>>;
    using Base =
        std::conditional_t<inplace, InplaceTeamPlan<Plane2d, T>, OutOfPlaceTeamPlan<Plane2d, T>>;

public:
    static std::unique_ptr<Interface> build(const Context& context, const PlanRequest<T>& request) {
        std::unique_ptr<Plane2d> plan(new Plane2d);
        Plane2d& p = *plan;
        const Plane2dFrame& f = p.frame = Plane2dFrame::of(request, rowKind);
        p.howmany = request.layout.howmany;
        const TeamShape shape = teams2d(context, request);

        auto& inner = context.inner;
        const std::uint32_t* descr = request.descr;
        const auto columnParams =
            sliceParams<storage>(inner, 2, request.dims, descr, request.params);
        const std::uint32_t* rowSegment = nextSegment(descr);
        const std::int64_t unit = real ? realUnit : complexUnit;
        auto rows = [&](std::int64_t count) {
            if constexpr (inplace)
                return requestInplace(inner, 1, inplaceRows(f.n1, unit, count, f.inRow), rowSegment,
                                      request.params);
            else
                return requestOutOfPlace(inner, 1,
                                         outOfPlaceRows(f.n1, unit, count, f.inRow, f.outRow),
                                         rowSegment, request.params);
        };
        if (!f.fillRows(p.rows, shape.teamThreads, rows))
            return nullptr;
        auto* lines = lineFactory(inner);
        if (lines == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t rowStride) {
            return [&, rowStride](std::int64_t count) {
                return requestInplace(*lines, lineRank, inplaceLines(f.n0, rowStride, count), descr,
                                      columnParams);
            };
        };
        const bool filled =
            columnSets == 1
                ? p.columns[0].fillLines(f.columns, shape.teamThreads, columns(f.inRow))
                : PackedPencils<T>::fillPair(p.columns[0], f.columns, p.columns[columnSets - 1],
                                             f.columns, shape.teamThreads, columns(f.inRow),
                                             columns(f.outRow));
        if (!filled)
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns[0], p.columns[columnSets - 1]));
        return plan;
    }

    std::string describe() const override {
        const char* family = complexOrInplaceRealFamily(real, inplace);
        return familyText<T>(family) + std::to_string(frame.n0) + "x" +
               (real ? describeSizes(rows.chunkPlan->describe()) : std::to_string(frame.n1)) +
               this->describeBatchAndTeams();
    }

private:
    friend Base;
    Plane2d() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        run<direction>(aux, data, data, work);
    }
    /// Per transform of the team's share: the thread's rows from the first
    /// array into the second, a team barrier, its columns in place on the
    /// second (real backward: the columns first). The first array is only
    /// read.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        constexpr std::size_t side = !inplace && forward ? 1 : 0;
        constexpr PlaneOrder order =
            real && !forward ? PlaneOrder::columnsFirst : PlaneOrder::rowsFirst;
        const PlaneStage<T, Interface> stage{rows, columns[side], frame.n0, rowKind, order};
        runPlaneTeams<direction>(this->workspace_, this->howmany, stage,
                                 frame.template arrays<direction>(first, second),
                                 frame.template sourceDistance<direction>(),
                                 frame.template targetDistance<direction>(), aux, work);
    }

    Plane2dFrame frame;
    // Released in reverse order: columns, rows.
    StagePlans<Interface> rows; // rowChunk rows, then single rows (real: pairs, the odd last row)
    PackedPencils<T> columns[columnSets];
};

} // namespace vek::fft::omp
