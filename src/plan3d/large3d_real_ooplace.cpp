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
#include "common/last_column.hpp"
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
class OmpOoplaceRC3dLargeStrided final
    : public OutOfPlaceTeamPlan<OmpOoplaceRC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const RealContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceRC3dLargeStrided> plan(new OmpOoplaceRC3dLargeStrided);
        OmpOoplaceRC3dLargeStrided& p = *plan;
        const Dim* dims = request.dims;
        const ResolvedLayout& layout = request.layout;
        const std::int64_t n0 = dims[0].n, n1 = dims[1].n, n2 = dims[2].n;
        const std::int64_t n2c = n2 / 2 + 1;
        p.frame = {n0, n1, n2c, true};
        p.howmany = layout.howmany;
        p.inRowStride = layout.rowStride(Side::in);
        p.outRowStride = layout.rowStride(Side::out);
        p.inPlaneStride = layout.planeStride(Side::in);
        p.outPlaneStride = layout.planeStride(Side::out);
        p.inDistance = layout.inDistance;
        p.outDistance = layout.outDistance;
        const TeamShape shape = teams3d<T>(context, n0, n1 * n2);

        auto& inner = context.inner;
        const auto in =
            large3dInputs<Storage::outOfPlace>(inner, dims, request.descr, request.params);
        const std::uint32_t* rowSegment = in.segments[2];
        const Dim realRow{n2, realUnit, complexUnit};
        auto rows = [&](std::int64_t count) {
            return requestOutOfPlace(
                inner, 1, outOfPlaceRows(n2, realUnit, count, p.inRowStride, p.outRowStride),
                rowSegment, request.params);
        };
        // A kernel's rows lie inRowStride apart, their last values one
        // scratch row (2 n0 scalars) apart.
        auto kernels = [&](std::int64_t count) {
            return inner.createSplitKernel(1, &realRow, Batch{count, p.inRowStride, 2 * n0},
                                           rowSegment, request.params);
        };
        const std::int64_t chunk = pairRowChunk(n1, shape.teamThreads);
        p.rows.chunk = chunk;
        p.splitRows.chunk = chunk;
        const bool oddRow = n1 % 2 != 0;
        if (!keep(p.rows.chunkPlan, rows(chunk)) || !keep(p.splitRows.chunkPlan, kernels(chunk)) ||
            (oddRow &&
             (!keep(p.rows.tailPlan, rows(1)) || !keep(p.splitRows.tailPlan, kernels(1)))) ||
            !keep(p.splitRows.stepPlan, kernels(2)) || !keep(p.rows.stepPlan, rows(2)))
            return nullptr;

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t rowStride, std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(n1, rowStride, count),
                                  in.segments[1], in.columnParams);
        };
        // The out side has n2c columns, the real rows the first n2c - 1;
        // requests alternate, out side first.
        constexpr std::int64_t width = Element<T>::lineWidth;
        p.outColumns.chunk = lineBlock<T>(n2c, shape.teamThreads);
        p.inColumns.chunk = lineBlock<T>(n2c - 1, shape.teamThreads);
        const std::int64_t outTail = n2c % width;
        const std::int64_t inTail = (n2c - 1) % width;
        // The scratch columns: lineWidth planes' columns at a time, then
        // single ones.
        p.scratchColumns.chunk = width;
        if (!keep(p.outColumns.chunkPlan, columns(p.outRowStride, p.outColumns.chunk)) ||
            !keep(p.inColumns.chunkPlan, columns(p.inRowStride, p.inColumns.chunk)) ||
            (outTail != 0 && !keep(p.outColumns.tailPlan, columns(p.outRowStride, outTail))) ||
            (inTail != 0 && !keep(p.inColumns.tailPlan, columns(p.inRowStride, inTail))) ||
            !keep(p.outColumns.stepPlan, columns(p.outRowStride, width)) ||
            !keep(p.inColumns.stepPlan, columns(p.inRowStride, width)) ||
            !keep(p.scratchColumns.chunkPlan, columns(2 * n0, width)) ||
            !keep(p.scratchColumns.stepPlan, columns(2 * n0, 1)))
            return nullptr;

        const std::uint32_t* pencilSegment = in.segments[0];
        if (!keep(p.pencilSlab,
                  requestInplace(*complexFactory, lineRank, inplaceLines(n0, p.outPlaneStride, n2c),
                                 pencilSegment, in.pencilParams)) ||
            !keep(p.splitPencilSlab,
                  requestOutOfPlace(*complexFactory, lineRank,
                                    outOfPlaceLines(n0, p.inPlaneStride, p.outPlaneStride, n2c - 1),
                                    pencilSegment, in.pencilParams)) ||
            !keep(p.lastPencil,
                  requestOutOfPlace(*complexFactory, lineRank,
                                    outOfPlaceLines(n0, complexUnit, p.outPlaneStride, 1),
                                    pencilSegment, in.pencilParams)))
            return nullptr;

        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.splitRows, p.outColumns, p.inColumns,
                                           p.scratchColumns, p.pencilSlab, p.splitPencilSlab,
                                           p.lastPencil),
                          0, lastColumnScratchSize<T>(n0, n1), ScratchPlace::front);
        return plan;
    }

    std::string describe() const override {
        const std::string rowText = rows.chunkPlan->describe();
        return familyText<T>("OmpOoplaceRC<float") + std::to_string(frame.n0) + "x" +
               std::to_string(frame.n1) + "x" + describeSizes(rowText) +
               this->describeBatchAndTeams();
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceRC3dLargeStrided, T>;
    OmpOoplaceRC3dLargeStrided() = default;

    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        if constexpr (direction == Direction::forward) {
            const Large3dPass<T, OutOfPlacePlan<T>> pass{rows, outColumns, nullptr,
                                                         pencilSlab.get(), true};
            const Large3dArrays<T> arrays{first,      second,         inPlaneStride, inRowStride,
                                          inDistance, outPlaneStride, outRowStride,  outDistance};
            frame.template run<direction>(this->workspace_, this->howmany, pass, arrays, aux, work);
        } else {
            runBackward(aux, first, second, work);
        }
    }

    /// The split backward pass: pencils into the real rows and the scratch,
    /// a barrier of all teams, scratch columns and the columns and kernels of
    /// each plane, a second barrier of all teams. The source is only read.
    void runBackward(const void* const* aux, const T* source, T* destination, T* work) const {
        constexpr std::int64_t width = Element<T>::lineWidth;
        constexpr Direction backward = Direction::backward;
        const std::int64_t n0 = frame.n0, n1 = frame.n1;
        const std::int64_t realColumns = frame.columns - 1;
        const std::int64_t lastColumn = 2 * realColumns; // scalars into a spectrum row
        T* const scratch = this->workspace_.scratch(work);
        const Large3dOrder order{false, false, true};
        frame.runTeams(this->workspace_, this->howmany, order, work, [&](const Large3dStep<T>& s) {
            const T* const from = source + s.transform * outDistance;
            T* const to = destination + s.transform * inDistance;
            const TeamThread& t = s.thread;
            if (!s.planeStage) {
                const Range part = blockPartition(s.range.count, t.threads, t.thread);
                for (std::int64_t i1 = s.range.begin + part.begin; i1 < s.range.begin + part.end();
                     ++i1) {
                    const T* const row = from + i1 * outRowStride;
                    runPlan<backward>(*splitPencilSlab, aux, row, to + i1 * inRowStride, s.slice);
                    runPlan<backward>(*lastPencil, aux, row + lastColumn,
                                      lastColumnRow(scratch, n0, i1), s.slice);
                }
                return;
            }
            // The scratch columns of this thread's share of the team's
            // planes; the first team barrier below orders them before any
            // kernel of the team reads them.
            Range own = blockPartition(s.range.count, t.threads, t.thread);
            own.begin += s.range.begin;
            scratchColumns.run(own, 1, false, 0, [&](const InplacePlan<T>& plan, std::int64_t i0) {
                runPlan<backward>(plan, nullptr, scratch + 2 * i0, s.slice);
            });
            const Range rowShare = pairPartition(n1, t.threads, t.thread);
            const Range columnShare = linePartition<T>(realColumns, t.threads, t.thread);
            const std::int64_t fullColumns = fullLines<T>(realColumns);
            for (std::int64_t i0 = s.range.begin; i0 < s.range.end(); ++i0) {
                T* const plane = to + i0 * inPlaneStride;
                inColumns.run(columnShare, width, t.last(), fullColumns,
                              [&](const InplacePlan<T>& plan, std::int64_t c) {
                                  runPlan<backward>(plan, nullptr, plane + 2 * c, s.slice);
                              });
#pragma omp barrier
                splitRows.run(rowShare, 2, t.last(), n1 - 1,
                              [&](const SplitKernel<T>& kernel, std::int64_t r) {
                                  kernel.execute(0, plane + r * inRowStride,
                                                 lastColumnRow(scratch, n0, r) + 2 * i0, s.slice);
                              });
            }
        });
    }

    Large3dShape frame;
    std::int64_t inRowStride = 0;
    std::int64_t outRowStride = 0;
    std::int64_t inPlaneStride = 0;
    std::int64_t outPlaneStride = 0;
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
    // Released in reverse order of declaration.
    StagePlans<OutOfPlacePlan<T>> rows;         // forward: rowChunk rows, pairs, the odd last row
    StagePlans<SplitKernel<T>> splitRows;       // backward: the same rows finished from the scratch
    StagePlans<InplacePlan<T>> outColumns;      // forward: n2c columns of the spectrum
    StagePlans<InplacePlan<T>> inColumns;       // backward: n2c - 1 columns in the real rows
    StagePlans<InplacePlan<T>> scratchColumns;  // backward: lineWidth planes, then one
    std::unique_ptr<InplacePlan<T>> pencilSlab; // forward: all pencils of a row index
    std::unique_ptr<OutOfPlacePlan<T>> splitPencilSlab; // backward: all but the last
    std::unique_ptr<OutOfPlacePlan<T>> lastPencil;      // backward: the last, into the scratch
};

} // namespace

template <class T>
std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceRC3dLargeStrided(const RealContext<T>& context,
                                                                   const PlanRequest<T>& request) {
    return OmpOoplaceRC3dLargeStrided<T>::build(context, request);
}

VEK_INSTANTIATE_BUILDER(Operation::ooplaceRC, buildOmpOoplaceRC3dLargeStrided)

} // namespace vek::fft::omp
