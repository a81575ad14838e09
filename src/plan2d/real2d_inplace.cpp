// Rank-2 in-place real-to-complex plan: real rows in pairs by serial row
// plans, a team barrier, then the complex columns of the half spectrum in
// blocks; the backward pass runs the two stages in the other order.

#include <algorithm>
#include <memory>
#include <string>

#include "common/describe.hpp"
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
class OmpInplaceRC2d final : public TwoLevelInplacePlan<OmpInplaceRC2d<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(FftOmpRealFactory<T>& factory, const Dim* dims,
                                                 const Batch& batch, std::int64_t transformSize,
                                                 const std::uint32_t* descr,
                                                 const std::shared_ptr<T[]>& params) {
        std::unique_ptr<OmpInplaceRC2d> plan(new OmpInplaceRC2d);
        OmpInplaceRC2d& p = *plan;
        const std::int64_t n1 = dims[1].n;
        p.n0 = dims[0].n;
        p.n1c = n1 / 2 + 1;
        p.howmany = std::max<std::int64_t>(batch.howmany, 1);
        p.rowStride = dims[0].inStride != 0 ? dims[0].inStride : (n1 | 1) + 1;
        p.batchDistance = batch.inDistance != 0 ? batch.inDistance : p.n0 * p.rowStride;
        p.shape = splitTeams2d<T>(factory.threads, factory.packages, factory.l3Size, transformSize,
                                  p.howmany);

        auto& inner = *factory.inner;
        const auto columnParams = sliceParams<Storage::inplace>(inner, 2, dims, descr, params);
        const std::uint32_t* rowSegment = nextSegment(descr);
        auto rows = [&](std::int64_t count) {
            return requestInplace(inner, 1, inplaceRows(n1, realUnit, count, p.rowStride),
                                  rowSegment, params);
        };
        if (!fillStage(p.rows, pairRowChunk(p.n0, p.shape.teamThreads), p.n0 % 2, 2, rows))
            return nullptr;

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t count) {
            return requestInplace(*complexFactory, lineRank, inplaceLines(p.n0, p.rowStride, count),
                                  descr, columnParams);
        };
        if (!fillLineStage<T>(p.columns, p.n1c, p.shape.teamThreads, columns))
            return nullptr;
        p.workPerThread_ = sliceCovering<T>(p.rows, p.columns);
        return plan;
    }

    std::string describe() const override {
        return familyText<T>("OmpInplaceRC<float") + std::to_string(n0) + "x" +
               describeSizes(rows.chunkPlan->describe()) + this->describeBatchAndTeams();
    }

private:
    friend TwoLevelInplacePlan<OmpInplaceRC2d, T>;
    OmpInplaceRC2d() = default;

    /// Forward: the thread's rows, a team barrier, its columns. Backward: its
    /// columns, a team barrier, its rows. `aux` reaches the sub-plans of the
    /// stage that runs first.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        constexpr std::int64_t width = Element<T>::lineWidth;
        const std::int64_t full = fullLines<T>(n1c);
        const void* const* rowAux = forward ? aux : nullptr;
        const void* const* columnAux = forward ? nullptr : aux;
        runTwoLevelTeams(
            this->shape, this->howmany, work, this->workPerThread_, [&](const TeamMember<T>& m) {
                const Range rowShare = pairPartition(n0, m.threads, m.thread);
                const Range columnShare = linePartition<T>(n1c, m.threads, m.thread);
                for (std::int64_t k = m.transforms.begin; k < m.transforms.end(); ++k) {
                    T* const base = data + k * batchDistance;
                    auto rowStage = [&] {
                        rows.run(rowShare, 2, m.last(), n0 - 1,
                                 [&](const InplacePlan<T>& plan, std::int64_t row) {
                                     runPlan<direction>(plan, rowAux, base + row * rowStride,
                                                        m.threadWork);
                                 });
                    };
                    auto columnStage = [&] {
                        columns.run(columnShare, width, m.last(), full,
                                    [&](const InplacePlan<T>& plan, std::int64_t c) {
                                        runPlan<direction>(plan, columnAux, base + 2 * c,
                                                           m.threadWork);
                                    });
                    };
                    if constexpr (forward)
                        rowStage();
                    else
                        columnStage();
#pragma omp barrier
                    if constexpr (forward)
                        columnStage();
                    else
                        rowStage();
                }
            });
    }

    std::int64_t n0 = 0;
    std::int64_t n1c = 0; // complex values per spectrum row
    std::int64_t rowStride = 0;
    std::int64_t batchDistance = 0;
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then pairs, then the odd last row
    StagePlans<InplacePlan<T>> columns;
};

} // namespace

template <class T>
std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC2d(FftOmpRealFactory<T>& factory, const Dim* dims,
                                                    const Batch& batch, std::int64_t transformSize,
                                                    const std::uint32_t* descr,
                                                    const std::shared_ptr<T[]>& params) {
    return OmpInplaceRC2d<T>::build(factory, dims, batch, transformSize, descr, params);
}

#define VEK_INSTANTIATE(T)                                                                         \
    template std::unique_ptr<InplacePlan<T>> buildOmpInplaceRC2d<T>(                               \
        FftOmpRealFactory<T>&, const Dim*, const Batch&, std::int64_t, const std::uint32_t*,       \
        const std::shared_ptr<T[]>&);
VEK_INSTANTIATE(float)
VEK_INSTANTIATE(double)
VEK_INSTANTIATE(_Float16)
#undef VEK_INSTANTIATE

} // namespace vek::fft::omp
