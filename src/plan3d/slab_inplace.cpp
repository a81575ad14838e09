// In-place slab plans, complex and real, packed and strided rows. Complex
// plans run planes then pencils in both directions; real plans run the
// backward pass pencils first (the half spectrum along dimension 0), then
// the planes back to real planes.

#include <memory>
#include <type_traits>

#include "common/sub_requests.hpp"
#include "plan3d/slab_frame.hpp"
#include "plan3d/slab_plans.hpp"

namespace vek::fft::omp {
namespace {

using slab::PackedPencils;
using slab::RowPencils;
using slab::SideStrides;
using slab::SlabThread;

template <class T, class Pencils, bool real>
class InplaceSlab final : public slab::SlabInplacePlan<InplaceSlab<T, Pencils, real>, T> {
public:
    template <class Factory>
    static std::unique_ptr<InplacePlan<T>> build(Factory& factory, const Dim* dims,
                                                 const Batch& batch, const std::uint32_t* descr,
                                                 const std::shared_ptr<T[]>& params) {
        std::unique_ptr<InplaceSlab> plan(new InplaceSlab);
        InplaceSlab& p = *plan;
        p.setFrame(real ? "OmpInplaceRC<float" : "OmpInplaceCC<float", dims[0].n, batch.howmany,
                   factory.threads);
        const SideStrides side =
            slab::inSide(dims, batch, real ? slab::halfSpectrumRow(dims) : slab::complexRow(dims));
        p.planeStride = side.plane;
        p.distance = side.distance;

        auto& inner = *factory.inner;
        const auto pencilParams = sliceParams<Storage::inplace>(inner, 3, dims, descr, params);
        const std::uint32_t* planeSegment = nextSegment(descr);
        if (!p.fillPlanes([&](std::int64_t count) {
                return inner.createInplace(2, dims + 1, Batch{count, p.planeStride, 0}, 0,
                                           planeSegment, params);
            }))
            return nullptr;
        auto* lines = slab::lineFactory(inner);
        if (lines == nullptr)
            return nullptr;
        const std::int64_t perRow = real ? dims[2].n / 2 + 1 : dims[2].n;
        if (!p.pencils.fill(dims[1].n, side.row, perRow, p.threads, [&](std::int64_t count) {
                return requestInplace(*lines, lineRank, inplaceLines(p.n0, p.planeStride, count),
                                      descr, pencilParams);
            }))
            return nullptr;
        p.workPerThread_ = sliceCovering<T>(p.planes, p.pencils);
        return plan;
    }

private:
    friend slab::SlabInplacePlan<InplaceSlab, T>;
    InplaceSlab() = default;

    /// Per transform: the first stage, a team barrier, the second. `aux`
    /// reaches the first stage only.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        constexpr bool pencilsFirst = real && direction == Direction::backward;
        slab::runSlabTeam(
            this->threads, this->n0, work, this->workPerThread_, [&](const SlabThread<T>& m) {
                const Range pencilShare = pencils.share(m.threads, m.thread);
                for (std::int64_t k = 0; k < this->howmany; ++k) {
                    T* const base = data + k * distance;
                    auto planeStage = [&](const void* const* stageAux) {
                        this->runPlanes(m, [&](const InplacePlan<T>& plan, std::int64_t plane) {
                            runPlan<direction>(plan, stageAux, base + plane * planeStride, m.work);
                        });
                    };
                    auto pencilStage = [&](const void* const* stageAux) {
                        pencils.template run<direction>(pencilShare, m.last(), stageAux, base,
                                                        m.work);
                    };
                    if constexpr (pencilsFirst) {
                        pencilStage(aux);
#pragma omp barrier
                        planeStage(nullptr);
                    } else {
                        planeStage(aux);
#pragma omp barrier
                        pencilStage(nullptr);
                    }
                }
            });
    }

    std::int64_t planeStride = 0;
    std::int64_t distance = 0;
    Pencils pencils;
};

template <class T>
using OmpInplaceCC3dSlab = InplaceSlab<T, PackedPencils<T>, false>;
template <class T>
using OmpInplaceCC3dSlabStrided = InplaceSlab<T, RowPencils<T>, false>;
template <class T>
using OmpInplaceRC3dSlab = InplaceSlab<T, PackedPencils<T>, true>;
template <class T>
using OmpInplaceRC3dSlabStrided = InplaceSlab<T, RowPencils<T>, true>;

} // namespace

#define VEK_SLAB_BUILDER(Class, Factory)                                                           \
    template <class T>                                                                             \
    std::unique_ptr<InplacePlan<T>> build##Class(Factory<T>& factory, const Dim* dims,             \
                                                 const Batch& batch, const std::uint32_t* descr,   \
                                                 const std::shared_ptr<T[]>& params) {             \
        return Class<T>::build(factory, dims, batch, descr, params);                               \
    }                                                                                              \
    template std::unique_ptr<InplacePlan<float>> build##Class(Factory<float>&, const Dim*,         \
                                                              const Batch&, const std::uint32_t*,  \
                                                              const std::shared_ptr<float[]>&);    \
    template std::unique_ptr<InplacePlan<double>> build##Class(Factory<double>&, const Dim*,       \
                                                               const Batch&, const std::uint32_t*, \
                                                               const std::shared_ptr<double[]>&);  \
    template std::unique_ptr<InplacePlan<_Float16>> build##Class(                                  \
        Factory<_Float16>&, const Dim*, const Batch&, const std::uint32_t*,                        \
        const std::shared_ptr<_Float16[]>&);
VEK_SLAB_BUILDER(OmpInplaceCC3dSlab, FftOmpComplexFactory)
VEK_SLAB_BUILDER(OmpInplaceCC3dSlabStrided, FftOmpComplexFactory)
VEK_SLAB_BUILDER(OmpInplaceRC3dSlab, FftOmpRealFactory)
VEK_SLAB_BUILDER(OmpInplaceRC3dSlabStrided, FftOmpRealFactory)
#undef VEK_SLAB_BUILDER

} // namespace vek::fft::omp
