// The large rank-3 out-of-place real-to-complex plan, for every layout.
// Forward: each team's planes, real rows in pairs from the source into half
// spectra in the destination and then the complex columns there, a barrier
// of all teams, then all pencils of each of the team's row indices in place.
//
// Backward, leaving the spectrum untouched: a real row has room for only
// n2 / 2 of its n2 / 2 + 1 complex values, so the pencils of the first
// n2 / 2 columns of each row index go from the source straight into the real
// rows and the pencil of the last column into the last-column scratch at the
// head of the workspace; after a barrier of all teams, each team transforms
// the scratch columns of its planes, then in each plane the columns in the
// real rows and, after a team barrier, finishes the rows with split kernels
// that take their last value from the scratch. A second barrier of all teams
// keeps the next transform from rewriting the scratch while it is read.

#include <algorithm>
#include <memory>
#include <string>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/forking.hpp"
#include "common/last_column.hpp"
#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "plan/builders.hpp"
#include "plan3d/large3d_engine.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
class OmpOoplaceRC3dLargeStrided final
    : public Large3dOutOfPlacePlan<OmpOoplaceRC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const RealContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceRC3dLargeStrided> plan(new OmpOoplaceRC3dLargeStrided);
        OmpOoplaceRC3dLargeStrided& p = *plan;
        const TeamShape shape = p.setFrame(context, request, RowKind::real);
        const Large3dFrame& f = p.frame;
        const std::int64_t n0 = f.n0, n1 = f.n1, n2c = f.columns;

        auto& inner = context.inner;
        const auto r = large3dRequests<Storage::outOfPlace>(inner, request, f);
        const Dim realRow{f.n2, realUnit, complexUnit};
        // A kernel's rows lie in.row apart, their last values one scratch
        // row (2 n0 scalars) apart.
        auto kernels = [&](std::int64_t count) {
            return inner.createSplitKernel(1, &realRow, Batch{count, f.in.row, 2 * n0},
                                           r.segments[2], request.params);
        };
        const std::int64_t chunk = pairRowChunk(n1, shape.teamThreads);
        p.rows.chunk = chunk;
        p.splitRows = {{}, 0, f.in.row, 2 * n0};
        StagePlans<SplitKernel<T>>& splitRows = p.splitRows.stage;
        splitRows.chunk = chunk;
        const bool oddRow = n1 % 2 != 0;
        if (!keep(p.rows.chunkPlan, r.rows(chunk)) || !keep(splitRows.chunkPlan, kernels(chunk)) ||
            (oddRow &&
             (!keep(p.rows.tailPlan, r.rows(1)) || !keep(splitRows.tailPlan, kernels(1)))) ||
            !keep(splitRows.stepPlan, kernels(2)) || !keep(p.rows.stepPlan, r.rows(2)))
            return nullptr;

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        // The out side has n2c columns, the real rows the first n2c - 1;
        // requests alternate, out side first. The scratch columns:
        // lineWidth planes' columns at a time, then single ones.
        constexpr std::int64_t width = Element<T>::lineWidth;
        p.scratchColumns.chunk = width;
        constexpr LineAxis columns = LineAxis::columns;
        if (!PackedPencils<T>::fillPair(p.outColumns, n2c, p.inColumns, n2c - 1, shape.teamThreads,
                                        r.linesRequest(*complexFactory, columns, f.out.row),
                                        r.linesRequest(*complexFactory, columns, f.in.row)) ||
            !keep(p.scratchColumns.chunkPlan, r.lines(*complexFactory, columns, 2 * n0, width)) ||
            !keep(p.scratchColumns.stepPlan, r.lines(*complexFactory, columns, 2 * n0, 1)))
            return nullptr;

        if (!p.pencils.fill(n1, f.out.row, n2c, shape.threads(),
                            r.linesRequest(*complexFactory, LineAxis::pencils, f.out.plane)) ||
            !p.splitPencils.request(*complexFactory, n0, f.in.plane, f.out.plane, n2c,
                                    r.segments[0], r.pencilParams))
            return nullptr;

        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.splitRows, p.outColumns, p.inColumns,
                                           p.scratchColumns, p.pencils, p.splitPencils),
                          0, lastColumnScratchSize<T>(n0, n1), ScratchPlace::front);
        return plan;
    }

    std::string describe() const override {
        return this->describeFrame("OmpOoplaceRC<float", describeSizes(rows.chunkPlan->describe()));
    }

private:
    friend Large3dOutOfPlacePlan<OmpOoplaceRC3dLargeStrided, T>;
    OmpOoplaceRC3dLargeStrided() = default;

    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        if constexpr (direction == Direction::forward) {
            const Large3dPass<T, OutOfPlacePlan<T>, RowPencils<T>> pass{rows, outColumns, pencils,
                                                                        StageOrder::planesFirst};
            this->template runPass<direction>(pass, aux, first, second, work);
        } else {
            runBackward(aux, first, second, work);
        }
    }

    /// The split backward pass: pencils into the real rows and the scratch,
    /// a barrier of all teams, scratch columns and the columns and kernels of
    /// each plane, a second barrier of all teams. The source is only read.
    void runBackward(const void* const* aux, const T* source, T* destination, T* work) const {
        const Large3dFrame& frame = this->frame;
        constexpr Direction backward = Direction::backward;
        const std::int64_t n0 = frame.n0, n1 = frame.n1;
        T* const scratch = this->workspace_.scratch(work);
        // The lines of a team are its row indices.
        auto teamRows = [&](std::int32_t teams, std::int32_t team) {
            return blockPartition(n1, teams, team);
        };
        frame.runTeams(
            this->workspace_, this->howmany, StageOrder::linesFirst, ClosingBarrier::outer,
            teamRows, work, [&](const Large3dStep<T>& s) {
                const T* const from = source + s.transform * frame.out.distance;
                T* const to = destination + s.transform * frame.in.distance;
                const TeamThread& t = s.thread;
                if (!s.planeStage) {
                    const Range part = blockPartition(s.range.count, t.threads, t.thread);
                    for (std::int64_t i1 = s.range.begin + part.begin;
                         i1 < s.range.begin + part.end(); ++i1)
                        splitPencils.run(aux, from + i1 * frame.out.row, to + i1 * frame.in.row,
                                         lastColumnRow(scratch, n0, i1), s.slice);
                    return;
                }
                // The scratch columns of this thread's share of the team's
                // planes; the first team barrier below orders them before any
                // kernel of the team reads them.
                Range own = blockPartition(s.range.count, t.threads, t.thread);
                own.begin += s.range.begin;
                scratchColumns.run(own, 1, false, 0,
                                   [&](const InplacePlan<T>& plan, std::int64_t i0) {
                                       runPlan<backward>(plan, nullptr, scratch + 2 * i0, s.slice);
                                   });
                const Range rowShare = pairPartition(n1, t.threads, t.thread);
                const Range columnShare = inColumns.share(t.threads, t.thread);
                for (std::int64_t i0 = s.range.begin; i0 < s.range.end(); ++i0) {
                    T* const plane = to + i0 * frame.in.plane;
                    inColumns.template run<backward>(columnShare, t.last(), nullptr, plane,
                                                     s.slice);
#pragma omp barrier
                    splitRows.run(rowShare, 2, t.last(), n1 - 1, plane, scratch + 2 * i0, s.slice);
                }
            });
    }

    // Released in reverse order of declaration.
    StagePlans<OutOfPlacePlan<T>> rows;        // forward: rowChunk rows, pairs, the odd last row
    LastColumnKernels<T> splitRows;            // backward: the same rows finished from the scratch
    PackedPencils<T> outColumns;               // forward: n2c columns of the spectrum
    PackedPencils<T> inColumns;                // backward: n2c - 1 columns in the real rows
    StagePlans<InplacePlan<T>> scratchColumns; // backward: lineWidth planes, then one
    RowPencils<T> pencils;                     // forward: all pencils of a row index
    LastColumnLines<T> splitPencils; // backward: all but the last, the last into the scratch
};

} // namespace

VEK_EXPOSE_BUILD(OmpOoplaceRC3dLargeStrided)

} // namespace vek::fft::omp
