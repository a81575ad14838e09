// Rank-2 out-of-place real-to-complex plan. Forward: real rows into the half
// spectrum, a team barrier, the spectrum's columns in place. Backward, which
// never writes the spectrum: its first n1/2 columns go transformed along
// dimension 0 straight into the real rows, its last column into a scratch
// area of the team (a real row has no room for it); a team barrier; split
// kernels finish each row from its columns and its scratch value; a second
// barrier before the next transform reuses the scratch.

#include <algorithm>
#include <memory>
#include <string>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/last_column.hpp"
#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/plane_stage.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "plan/builders.hpp"
#include "plan2d/plane2d.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
class OmpOoplaceRC2d final : public OutOfPlaceTeamPlan<OmpOoplaceRC2d<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const RealContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceRC2d> plan(new OmpOoplaceRC2d);
        OmpOoplaceRC2d& p = *plan;
        const std::uint32_t* descr = request.descr;
        const auto& params = request.params;
        const Plane2dFrame& f = p.frame = Plane2dFrame::of(request, RowKind::real);
        const std::int64_t n0 = f.n0, n1 = f.n1, n1c = f.columns;
        p.howmany = request.layout.howmany;
        const TeamShape shape = teams2d(context, request);

        auto& inner = context.inner;
        const auto columnParams =
            sliceParams<Storage::outOfPlace>(inner, 2, request.dims, descr, params);
        const std::uint32_t* rowSegment = nextSegment(descr);
        auto rows = [&](std::int64_t count) {
            return requestOutOfPlace(inner, 1,
                                     outOfPlaceRows(n1, realUnit, count, f.inRow, f.outRow),
                                     rowSegment, params);
        };
        if (!f.fillRows(p.rows, shape.teamThreads, rows))
            return nullptr;

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(n0, f.outRow, count),
                                  descr, columnParams);
        };
        if (!p.columns.fillLines(n1c, shape.teamThreads, columns))
            return nullptr;

        // Columns 0 to n1c - 2 between the real rows (in side) and the
        // spectrum (out side); the last column between the scratch and the
        // spectrum.
        auto splitColumns = [&](std::int64_t count) {
            return requestOutOfPlace(*complexFactory, lineRank,
                                     outOfPlaceLines(n0, f.inRow, f.outRow, count), descr,
                                     columnParams);
        };
        if (!fillLineStage<T>(p.splitColumns, n1c - 1, shape.teamThreads, splitColumns) ||
            !p.lastColumn.requestLast(*complexFactory, n0, f.outRow, n1c, descr, columnParams))
            return nullptr;

        // Kernels over rows of the real output whose last values lie one
        // complex value apart in the scratch.
        const Dim rowDim{n1, realUnit, complexUnit};
        auto kernels = [&](std::int64_t count) {
            return inner.createSplitKernel(1, &rowDim, Batch{count, f.inRow, complexUnit},
                                           rowSegment, params);
        };
        p.splitRows = {{}, 0, f.inRow, complexUnit};
        if (!fillStage(p.splitRows.stage, p.rows.chunk, n0 % 2, 2, kernels))
            return nullptr;

        // A thread slice covering every stage, and per team the scratch of
        // one complex column.
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(
            sliceCovering<T>(p.rows, p.columns, p.splitColumns, p.lastColumn, p.splitRows),
            Element<T>::roundUp64B(static_cast<std::uint64_t>(2 * n0)));
        return plan;
    }

    std::string describe() const override {
        return familyText<T>("OmpOoplaceRC<float") + std::to_string(frame.n0) + "x" +
               describeSizes(rows.chunkPlan->describe()) + this->describeBatchAndTeams();
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceRC2d, T>;
    OmpOoplaceRC2d() = default;

    /// The two directions run different stages.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        if constexpr (direction == Direction::forward)
            forward(aux, first, second, work);
        else
            backward(aux, first, second, work);
    }

    /// The thread's rows from `in` into `out`, a team barrier, its columns in
    /// place on `out`. `aux` reaches the row sub-plans only.
    void forward(const void* const* aux, const T* in, T* out, T* work) const {
        constexpr Direction forward = Direction::forward;
        const PlaneStage<T, OutOfPlacePlan<T>> stage{rows, columns, frame.n0, RowKind::real,
                                                     PlaneOrder::rowsFirst};
        runPlaneTeams<forward>(this->workspace_, this->howmany, stage,
                               frame.arrays<forward>(in, out), frame.sourceDistance<forward>(),
                               frame.targetDistance<forward>(), aux, work);
    }

    /// `source` is the half spectrum (out layout), only read; `target` the
    /// real output (in layout). `aux` reaches the column sub-plans, which run
    /// first, and never the kernels.
    void backward(const void* const* aux, const T* source, T* target, T* work) const {
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t n0 = frame.n0, n1c = frame.columns;
        const std::int64_t full = fullLines<T>(n1c - 1);
        runTwoLevelTeams(this->workspace_, this->howmany, work, [&](const TeamMember<T>& m) {
            const Range rowShare = pairPartition(n0, m.threads, m.thread);
            const Range columnShare = linePartition<T>(n1c - 1, m.threads, m.thread);
            T* const teamScratch = this->workspace_.teamSlice(work, m.team);
            for (std::int64_t k = m.transforms.begin; k < m.transforms.end(); ++k) {
                const T* const sourceBase = source + k * frame.outDistance;
                T* const targetBase = target + k * frame.inDistance;
                lastColumnTransform(
                    [&] {
                        splitColumns.run(columnShare, width, m.last(), full,
                                         [&](const OutOfPlacePlan<T>& plan, std::int64_t c) {
                                             runPlan<Direction::backward>(
                                                 plan, aux, sourceBase + 2 * c, targetBase + 2 * c,
                                                 m.threadWork);
                                         });
                        if (m.last())
                            lastColumn.runLast(aux, sourceBase, teamScratch, m.threadWork);
                    },
                    [&] {
                        splitRows.run(rowShare, 2, m.last(), n0 - 1, targetBase, teamScratch,
                                      m.threadWork);
                    });
            }
        });
    }

    Plane2dFrame frame;
    StagePlans<OutOfPlacePlan<T>> rows;         // rowChunk rows, then pairs, then the odd last row
    LastColumnKernels<T> splitRows;             // the same counts, finishing rows backward
    PackedPencils<T> columns;                   // the spectrum's n1c columns, forward
    StagePlans<OutOfPlacePlan<T>> splitColumns; // its first n1c - 1 columns, backward
    LastColumnLines<T> lastColumn; // its last column into the team's scratch (last only)
};

} // namespace

VEK_EXPOSE_BUILD(OmpOoplaceRC2d)

} // namespace vek::fft::omp
