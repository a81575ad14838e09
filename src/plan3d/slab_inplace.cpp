// In-place slab plans, complex and real, packed and strided rows. Complex
// plans run planes then pencils in both directions; real plans run the
// backward pass pencils first (the half spectrum along dimension 0), then
// the planes back to real planes.

#include <memory>
#include <type_traits>

#include "common/sub_requests.hpp"
#include "plan/builders.hpp"
#include "plan3d/slab_frame.hpp"

namespace vek::fft::omp {
namespace {

using slab::SlabThread;

// One body serves four plans: `Pencils` picks how the lines along dimension 0 are grouped and
// `real` picks the row length and the backward stage order. `run` is const and changes no member;
// what varies per call lives in the data, the workspace and the region's cursors.
template <class T, class Pencils, bool real>
class InplaceSlab final : public slab::SlabInplacePlan<InplaceSlab<T, Pencils, real>, T> {
public:
    template <class Context>
    static std::unique_ptr<InplacePlan<T>> build(const Context& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<InplaceSlab> plan(new InplaceSlab);
        InplaceSlab& p = *plan;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        // Must come first: it sets `n0` and `threads`, which the plane chunks, the pencil split
        // and the workspace booking below all read.
        p.setFrame(real ? "OmpInplaceRC<float" : "OmpInplaceCC<float", context, request);
        const SideStrides side = request.layout.sideStrides(Side::in);
        p.planeStride = side.plane;
        p.distance = side.distance;

        auto& inner = context.inner;
        std::shared_ptr<T[]> pencilParams;
        // Also fills `pencilParams`, so it has to precede the pencil request that passes them on.
        if (!p.fillPlanes(inner, request, pencilParams))
            return nullptr;
        auto* lines = lineFactory(inner);
        if (lines == nullptr)
            return nullptr;
        // A real row of n2 values holds n2/2 + 1 complex ones after the forward pass, so n2 = 8
        // gives 5 pencils per row and n2 = 7 gives 4.
        const std::int64_t perRow = real ? dims[2].n / 2 + 1 : dims[2].n;
        if (!p.pencils.fill(dims[1].n, side.row, perRow, p.threads, [&](std::int64_t count) {
                return requestInplace(*lines, lineRank, inplaceLines(p.n0, p.planeStride, count),
                                      descr, pencilParams);
            }))
            return nullptr;
        // Booked last because the slice size is taken from the filled plane and pencil stages,
        // which use the same slice one after the other.
        p.bookWorkspace(sliceCovering<T>(p.planes, p.pencils));
        return plan;
    }

private:
    friend InplaceTeamPlan<InplaceSlab, T>;
    InplaceSlab() = default;

    /// Per transform: the first stage, a team barrier, the second. `aux`
    /// reaches the first stage only.
    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        constexpr bool pencilsFirst = real && direction == Direction::backward;
        this->runTeam(work, [&](const SlabThread<T>& m) {
            // Made once per thread, outside the batch loop, and carried through both stages of
            // every transform.
            StageClaims claims = m.claims();
            for (std::int64_t k = 0; k < this->howmany; ++k) {
                T* const base = data + k * distance;
                auto planeStage = [&](const void* const* stageAux) {
                    // `plane` may lie in another thread's block, so the address comes from the
                    // plane number, while the slice stays the claiming thread's own.
                    this->runPlanes(m, claims, [&](const InplacePlan<T>& plan, std::int64_t plane) {
                        runPlan<direction>(plan, stageAux, base + plane * planeStride, m.work);
                    });
                };
                auto pencilStage = [&](const void* const* stageAux) {
                    pencils.template runClaimed<direction>(claims, stageAux, base, m.work);
                };
                // A pencil crosses all n0 planes, so neither stage may start on a transform until
                // the other has finished it everywhere; hence the barrier in both branches.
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

    // Both strides count scalars of type T, not complex values, as they are added straight to a
    // `T*`.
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

// The classes above are local to this source file; these lines expose their `build` functions.
VEK_EXPOSE_BUILD(OmpInplaceCC3dSlab)
VEK_EXPOSE_BUILD(OmpInplaceCC3dSlabStrided)
VEK_EXPOSE_BUILD(OmpInplaceRC3dSlab)
VEK_EXPOSE_BUILD(OmpInplaceRC3dSlabStrided)

} // namespace vek::fft::omp
