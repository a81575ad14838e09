// Rank-2 complex plans: rows by serial row plans, a team barrier, then columns
// in blocks of adjacent lines, in both directions, on two levels of teams.

#include <algorithm>
#include <memory>
#include <string>

#include "common/describe_family.hpp"
#include "common/element.hpp"
#include "common/line_partition.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/two_level_plan.hpp"
#include "plan2d/plans2d.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
class OmpInplaceCC2d final : public TwoLevelInplacePlan<OmpInplaceCC2d<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(FftOmpComplexFactory<T>& factory, const Dim* dims,
                                                 std::int64_t howmany, std::int64_t inDistance,
                                                 std::int64_t transformSize,
                                                 const std::uint32_t* descr,
                                                 const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpInplaceCC2d> plan(new OmpInplaceCC2d);
        OmpInplaceCC2d& p = *plan;
        p.n0 = dims[0].n;
        p.n1 = dims[1].n;
        p.howmany = std::max<std::int64_t>(howmany, 1);
        p.rowStride = dims[0].inStride != 0 ? dims[0].inStride : 2 * p.n1;
        p.batchDistance = inDistance != 0 ? inDistance : p.n0 * p.rowStride;
        p.shape = splitTeams2d<T>(factory.threads, factory.packages, factory.l3Size, transformSize,
                                  howmany);

        auto& inner = *factory.inner;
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
        if (!fillStage(p.rows, rowChunk(p.n0, p.shape.teamThreads), 0, 1, rows) ||
            !fillLineStage<T>(p.columns, p.n1, p.shape.teamThreads, columns))
            return nullptr;
        p.workPerThread_ = sliceCovering<T>(p.rows, p.columns);
        return plan;
    }

    std::string describe() const override {
        return familyText<T>("OmpInplaceCC<float") + std::to_string(n0) + "x" + std::to_string(n1) +
               this->describeBatchAndTeams();
    }

private:
    friend TwoLevelInplacePlan<OmpInplaceCC2d, T>;
    OmpInplaceCC2d() = default;

    /// Per transform of the team's share: the thread's rows, a team barrier,
    /// the thread's columns (the last thread also the tail). `aux` reaches
    /// the row sub-plans only.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t full = fullLines<T>(n1);
        runTwoLevelTeams(
            this->shape, this->howmany, work, this->workPerThread_, [&](const TeamMember<T>& m) {
                const Range rowShare = blockPartition(n0, m.threads, m.thread);
                const Range columnShare = linePartition<T>(n1, m.threads, m.thread);
                for (std::int64_t k = m.transforms.begin; k < m.transforms.end(); ++k) {
                    T* const base = data + k * batchDistance;
                    rows.run(rowShare, 1, m.last(), 0,
                             [&](const InplacePlan<T>& plan, std::int64_t row) {
                                 runPlan<direction>(plan, aux, base + row * rowStride,
                                                    m.threadWork);
                             });
#pragma omp barrier
                    columns.run(columnShare, width, m.last(), full,
                                [&](const InplacePlan<T>& plan, std::int64_t c) {
                                    runPlan<direction>(plan, nullptr, base + 2 * c, m.threadWork);
                                });
                }
            });
    }

    std::int64_t n0 = 0;
    std::int64_t n1 = 0;
    std::int64_t rowStride = 0;
    std::int64_t batchDistance = 0;
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then one row at a time
    StagePlans<InplacePlan<T>> columns;
};

template <class T>
class OmpOoplaceCC2d final : public TwoLevelOutOfPlacePlan<OmpOoplaceCC2d<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(FftOmpComplexFactory<T>& factory,
                                                    const Dim* dims, const Batch& batch,
                                                    std::int64_t transformSize,
                                                    const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpOoplaceCC2d> plan(new OmpOoplaceCC2d);
        OmpOoplaceCC2d& p = *plan;
        p.n0 = dims[0].n;
        p.n1 = dims[1].n;
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        p.inRowStride = dims[0].inStride != 0 ? dims[0].inStride : 2 * p.n1;
        p.outRowStride = dims[0].outStride != 0 ? dims[0].outStride : 2 * p.n1;
        p.inDistance = batch.inDistance != 0 ? batch.inDistance : p.n0 * p.inRowStride;
        p.outDistance = batch.outDistance != 0 ? batch.outDistance : p.n0 * p.outRowStride;
        p.shape = splitTeams2d<T>(factory.threads, factory.packages, factory.l3Size, transformSize,
                                  batch.howmany);

        auto& inner = *factory.inner;
        const auto columnParams = sliceParams<Storage::outOfPlace>(inner, 2, dims, descr, params);
        const std::uint32_t* rowSegment = nextSegment(descr);
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t tail = p.n1 % width;
        auto rows = [&](std::int64_t count) {
            return requestOutOfPlace(
                inner, 1, outOfPlaceRows(p.n1, complexUnit, count, p.inRowStride, p.outRowStride),
                rowSegment, params);
        };
        auto columns = [&](std::int64_t rowStride, std::int64_t count) {
            return requestInplace(inner, lineRank, inplaceLines(p.n0, rowStride, count), descr,
                                  columnParams);
        };
        if (!fillStage(p.rows, rowChunk(p.n0, p.shape.teamThreads), 0, 1, rows))
            return nullptr;
        // The two column stages' requests alternate, in layout first, for
        // each count.
        const std::int64_t block = lineBlock<T>(p.n1, p.shape.teamThreads);
        p.inColumns.chunk = block;
        p.outColumns.chunk = block;
        if (!keep(p.inColumns.chunkPlan, columns(p.inRowStride, block)) ||
            !keep(p.outColumns.chunkPlan, columns(p.outRowStride, block)) ||
            (tail != 0 && (!keep(p.inColumns.tailPlan, columns(p.inRowStride, tail)) ||
                           !keep(p.outColumns.tailPlan, columns(p.outRowStride, tail)))) ||
            !keep(p.inColumns.stepPlan, columns(p.inRowStride, width)) ||
            !keep(p.outColumns.stepPlan, columns(p.outRowStride, width)))
            return nullptr;
        p.workPerThread_ = sliceCovering<T>(p.rows, p.inColumns, p.outColumns);
        return plan;
    }

    std::string describe() const override {
        return familyText<T>("OmpOoplaceCC<float") + std::to_string(n0) + "x" + std::to_string(n1) +
               this->describeBatchAndTeams();
    }

private:
    friend TwoLevelOutOfPlacePlan<OmpOoplaceCC2d, T>;
    OmpOoplaceCC2d() = default;

    /// Rows from the first array into the second, a team barrier, then the
    /// columns in place on the second array. Forward reads the in layout and
    /// writes the out layout; backward the other way round. The first array
    /// is only read.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const std::int64_t firstRowStride = forward ? inRowStride : outRowStride;
        const std::int64_t secondRowStride = forward ? outRowStride : inRowStride;
        const std::int64_t firstDistance = forward ? inDistance : outDistance;
        const std::int64_t secondDistance = forward ? outDistance : inDistance;
        const StagePlans<InplacePlan<T>>& columns = forward ? outColumns : inColumns;
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t full = fullLines<T>(n1);
        runTwoLevelTeams(
            this->shape, this->howmany, work, this->workPerThread_, [&](const TeamMember<T>& m) {
                const Range rowShare = blockPartition(n0, m.threads, m.thread);
                const Range columnShare = linePartition<T>(n1, m.threads, m.thread);
                for (std::int64_t k = m.transforms.begin; k < m.transforms.end(); ++k) {
                    const T* const source = first + k * firstDistance;
                    T* const target = second + k * secondDistance;
                    rows.run(rowShare, 1, m.last(), 0,
                             [&](const OutOfPlacePlan<T>& plan, std::int64_t row) {
                                 runPlan<direction>(plan, aux, source + row * firstRowStride,
                                                    target + row * secondRowStride, m.threadWork);
                             });
#pragma omp barrier
                    columns.run(columnShare, width, m.last(), full,
                                [&](const InplacePlan<T>& plan, std::int64_t c) {
                                    runPlan<direction>(plan, nullptr, target + 2 * c, m.threadWork);
                                });
                }
            });
    }

    std::int64_t n0 = 0;
    std::int64_t n1 = 0;
    std::int64_t inRowStride = 0;
    std::int64_t outRowStride = 0;
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;
    StagePlans<OutOfPlacePlan<T>> rows;
    StagePlans<InplacePlan<T>> inColumns;  // points inRowStride apart: backward
    StagePlans<InplacePlan<T>> outColumns; // points outRowStride apart: forward
};

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>>
buildOmpInplaceCC2d(FftOmpComplexFactory<T>& factory, const Dim* dims, std::int64_t howmany,
                    std::int64_t inDistance, std::int64_t transformSize, const std::uint32_t* descr,
                    const std::shared_ptr<T[]>& params) {
    return OmpInplaceCC2d<T>::build(factory, dims, howmany, inDistance, transformSize, descr,
                                    params);
}

template <class T>
std::unique_ptr<OutOfPlacePlan<T>>
buildOmpOoplaceCC2d(FftOmpComplexFactory<T>& factory, const Dim* dims, const Batch& batch,
                    std::int64_t transformSize, const std::uint32_t* descr,
                    const std::shared_ptr<T[]>& params) {
    return OmpOoplaceCC2d<T>::build(factory, dims, batch, transformSize, descr, params);
}

#define VEK_INSTANTIATE(T)                                                                         \
    template std::unique_ptr<InplacePlan<T>> buildOmpInplaceCC2d<T>(                               \
        FftOmpComplexFactory<T>&, const Dim*, std::int64_t, std::int64_t, std::int64_t,            \
        const std::uint32_t*, const std::shared_ptr<T[]>&);                                        \
    template std::unique_ptr<OutOfPlacePlan<T>> buildOmpOoplaceCC2d<T>(                            \
        FftOmpComplexFactory<T>&, const Dim*, const Batch&, std::int64_t, const std::uint32_t*,    \
        const std::shared_ptr<T[]>&);
VEK_INSTANTIATE(float)
VEK_INSTANTIATE(double)
VEK_INSTANTIATE(_Float16)
#undef VEK_INSTANTIATE

} // namespace vek::fft::omp
