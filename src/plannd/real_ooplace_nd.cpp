// The out-of-place real-to-complex plan of rank four and more, for every
// layout. Forward: the slab plan turns the real slabs into half spectra, then
// the lines along dimension 0 are transformed in place on the spectrum, one
// pencil-slab call per index tuple of the middle dimensions. Backward, which
// never writes the spectrum and does without the slab plan: one region for
// the whole batch; per transform each thread runs dimension 0 backward for
// its dimension-1 indices, the first n/2 columns of each row straight into
// the real rows and the last column into a scratch at the head of the
// workspace (a real row has no room for it); a barrier; split kernels finish
// each thread's slabs from their rows and the scratch; a second barrier
// before the next transform rewrites the scratch.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/element.hpp"
#include "common/last_column.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "plan/builders.hpp"
#include "plannd/nd_plan.hpp"
#include "plannd/nd_rules.hpp"
#include "plannd/nd_walk.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
class OmpOoplaceRCNdStrided final
    : public OutOfPlaceTeamPlan<OmpOoplaceRCNdStrided<T>, T, NdRegionPlan<OutOfPlacePlan<T>>> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const RealContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceRCNdStrided> plan(new OmpOoplaceRCNdStrided(request.layout));
        OmpOoplaceRCNdStrided& p = *plan;
        const std::int64_t rank = request.rank;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        const auto& params = request.params;
        const MiddleDims& middle = p.middle;
        const std::int64_t n0 = dims[0].n;
        const std::int64_t last = dims[rank - 1].n;
        p.n0 = n0;

        // The scratch holds the last column of every line along dimension 0;
        // the lines through one slab are numbered over the middle dimensions,
        // row-major. 2 · n0 · lines fits: the transform's size n0 · … · n(r−1)
        // does, and the last length is 2 or more.
        std::int64_t lines = 1;
        for (const Dim& dim : middle.dims)
            lines *= dim.n;
        p.linesPerRow1 = lines / middle.first().n;
        const std::uint64_t scratchSize = lastColumnScratchSize<T>(n0, lines);

        auto& inner = context.inner;
        std::shared_ptr<T[]> pencilParams;
        if (!p.template startSlabs<Storage::outOfPlace>(context, request, pencilParams))
            return nullptr;
        const TeamShape team = p.stageTeam();

        // Kernels over blocks of slabs, then one slab at a time.
        const std::int64_t slabBlock = std::max<std::int64_t>(n0 / team.teamThreads, 2);
        const std::uint32_t* slabSegment = nextSegment(descr);
        std::vector<Dim> slab = middle.dims;
        slab.push_back({last, realUnit, 0});
        auto kernel = [&](std::int64_t count) {
            const SplitKernelRecords r = splitKernelRecords(slab, n0, count, middle.inSlabStride);
            return inner.createSplitKernel(rank - 1, r.dims.data(), r.batch, slabSegment, params);
        };
        p.splitSlabs = {{}, 2, middle.inSlabStride, complexUnit};
        if (!fillStage(p.splitSlabs.stage, slabBlock, 0, 1, kernel))
            return nullptr;

        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        const std::int64_t columns = last / 2 + 1;
        if (!keep(p.outPencilSlabPlan,
                  requestPencilSlab(*complexFactory, request, middle.outSlabStride, columns,
                                    pencilParams)) ||
            !p.splitPencils.request(*complexFactory, n0, middle.inSlabStride, middle.outSlabStride,
                                    columns, descr, pencilParams))
            return nullptr;
        p.settle(team, sliceCovering<T>(p.outPencilSlabPlan, p.splitPencils, p.splitSlabs),
                 scratchSize);
        return plan;
    }

    std::string describe() const override {
        return describeNdPlans<T>("OmpOoplaceRC<float", *this->slabPlan, *outPencilSlabPlan,
                                  this->howmany, this->teamThreads());
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceRCNdStrided, T, NdRegionPlan<OutOfPlacePlan<T>>>;
    explicit OmpOoplaceRCNdStrided(const ResolvedLayout& layout) : middle(layout) {}

    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        if constexpr (direction == Direction::forward)
            forward(aux, first, second, work);
        else
            backward(aux, first, second, work);
    }

    /// Per transform the slabs from `in` into `out`, then the lines along
    /// dimension 0 in place on `out`; `aux` reaches the slab plan only.
    void forward(const void* const* aux, const T* in, T* out, T* work) const {
        for (std::int64_t k = 0; k < this->howmany;
             ++k, in += this->inDistance, out += this->outDistance) {
            runPlan<Direction::forward>(*this->slabPlan, aux, in, out, work);
            runSlabStage(
                this->workspace_, middle, work, [&](std::int64_t, std::int64_t at, T* slice) {
                    runPlan<Direction::forward>(*outPencilSlabPlan, nullptr, out + at, slice);
                });
        }
    }

    /// `source` is the half spectrum (out layout), only read; `target` the
    /// real output (in layout). `aux` reaches the pencil plans, which run
    /// first, and never the kernels. Every thread reaches both barriers of
    /// every transform, also with empty shares.
    void backward(const void* const* aux, const T* source, T* target, T* work) const {
        T* const scratch = this->workspace_.scratch(work);
        forkTeam(
            this->teamThreads(),
            [&](const TeamThread& t) {
                const Range rowShare = blockPartition(middle.first().n, t.threads, t.thread);
                const Range slabShare = blockPartition(n0, t.threads, t.thread);
                T* const slice = this->workspace_.slice(work, 0, t.thread);
                for (std::int64_t k = 0; k < this->howmany; ++k) {
                    const T* const spectrum = source + k * this->outDistance;
                    T* const real = target + k * this->inDistance;
                    lastColumnTransform(
                        [&] {
                            std::int64_t line = rowShare.begin * linesPerRow1;
                            walkShare(middle, rowShare, [&](std::int64_t in, std::int64_t out) {
                                splitPencils.run(aux, spectrum + out, real + in,
                                                 lastColumnRow(scratch, n0, line++), slice);
                            });
                        },
                        [&] { splitSlabs.run(slabShare, 1, false, 0, real, scratch, slice); });
                }
            },
            Binding::runtime);
    }

    MiddleDims middle; // both strides filled
    std::int64_t n0 = 0;
    std::int64_t linesPerRow1 = 0;   // lines along dimension 0 below one dimension-1 index
    LastColumnKernels<T> splitSlabs; // slabBlock slabs, then one at a time
    std::unique_ptr<InplacePlan<T>> outPencilSlabPlan; // forward
    LastColumnLines<T> splitPencils; // backward, columns 0 … n/2 − 1, column n/2 to scratch
};

} // namespace

VEK_EXPOSE_BUILD(OmpOoplaceRCNdStrided)

} // namespace vek::fft::omp
