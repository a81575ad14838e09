// Out-of-place slab plans. Complex: planes from the first array into the
// second, a team barrier, the pencils in place on the second array, in both
// directions. Real: the forward pass likewise; the backward pass, which never
// writes the spectrum, sends the pencils of the first n2/2 columns of each
// row straight into the real rows and the last column's into the shared
// last-column scratch, meets at a barrier, finishes its planes with split
// kernels, and meets again before the next transform reuses the scratch.

#include <memory>
#include <vector>

#include "common/last_column.hpp"
#include "common/sub_requests.hpp"
#include "plan/builders.hpp"
#include "plan3d/slab_frame.hpp"

namespace vek::fft::omp {
namespace {

using slab::SlabThread;

template <class T, class Pencils>
class OoplaceComplexSlab final
    : public slab::SlabOutOfPlacePlan<OoplaceComplexSlab<T, Pencils>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const ComplexContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OoplaceComplexSlab> plan(new OoplaceComplexSlab);
        OoplaceComplexSlab& p = *plan;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        p.setFrame("OmpOoplaceCC<float", context, request);
        p.in = request.layout.sideStrides(Side::in);
        p.out = request.layout.sideStrides(Side::out);

        auto& inner = context.inner;
        std::shared_ptr<T[]> pencilParams;
        if (!p.fillPlanes(inner, request, pencilParams))
            return nullptr;
        // The pencils work in place on whichever array a pass writes.
        auto pencilsAt = [&](std::int64_t planeStride) {
            return [&, planeStride](std::int64_t count) {
                return requestInplace(inner, lineRank, inplaceLines(p.n0, planeStride, count),
                                      descr, pencilParams);
            };
        };
        if (!Pencils::fillBoth(p.inPencils, p.outPencils, dims[1].n, p.in.row, p.out.row, dims[2].n,
                               p.threads, pencilsAt(p.in.plane), pencilsAt(p.out.plane)))
            return nullptr;
        p.bookWorkspace(sliceCovering<T>(p.planes, p.inPencils, p.outPencils));
        return plan;
    }

private:
    friend OutOfPlaceTeamPlan<OoplaceComplexSlab, T>;
    OoplaceComplexSlab() = default;

    /// Forward reads the in layout and writes the out layout; backward the
    /// other way round. The first array is only read. `aux` reaches the
    /// planes only.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const SideStrides& from = forward ? in : out;
        const SideStrides& to = forward ? out : in;
        const Pencils& pencils = forward ? outPencils : inPencils;
        this->runTeam(work, [&](const SlabThread<T>& m) {
            StageClaims claims = m.claims();
            for (std::int64_t k = 0; k < this->howmany; ++k) {
                const T* const source = first + k * from.distance;
                T* const target = second + k * to.distance;
                this->runPlanes(m, claims, [&](const OutOfPlacePlan<T>& plan, std::int64_t plane) {
                    runPlan<direction>(plan, aux, source + plane * from.plane,
                                       target + plane * to.plane, m.work);
                });
#pragma omp barrier
                pencils.template runClaimed<direction>(claims, nullptr, target, m.work);
            }
        });
    }

    SideStrides in{};
    SideStrides out{};
    Pencils inPencils;  // points in.plane apart: backward
    Pencils outPencils; // points out.plane apart: forward
};

template <class T>
using OmpOoplaceCC3dSlab = OoplaceComplexSlab<T, PackedPencils<T>>;
template <class T>
using OmpOoplaceCC3dSlabStrided = OoplaceComplexSlab<T, RowPencils<T>>;

template <class T>
class OmpOoplaceRC3dSlabStrided final
    : public slab::SlabOutOfPlacePlan<OmpOoplaceRC3dSlabStrided<T>, T> {
public:
    static std::unique_ptr<OutOfPlacePlan<T>> build(const RealContext<T>& context,
                                                    const PlanRequest<T>& request) {
        std::unique_ptr<OmpOoplaceRC3dSlabStrided> plan(new OmpOoplaceRC3dSlabStrided);
        OmpOoplaceRC3dSlabStrided& p = *plan;
        const Dim* dims = request.dims;
        const std::uint32_t* descr = request.descr;
        const auto& params = request.params;
        p.setFrame("OmpOoplaceRC<float", context, request);
        const std::int64_t n1 = dims[1].n;
        const std::int64_t n2 = dims[2].n;
        p.in = request.layout.sideStrides(Side::in);
        p.out = request.layout.sideStrides(Side::out);

        auto& inner = context.inner;
        std::shared_ptr<T[]> pencilParams;
        if (!p.fillPlanes(inner, request, pencilParams))
            return nullptr;
        // Kernels over whole planes of the real output, the last column of
        // row i1 of plane i0 in scratch row i1.
        const std::vector<Dim> plane = {{n1, p.in.row, 0}, {n2, realUnit, 0}};
        p.splitPlanes = {{}, 2, p.in.plane, complexUnit};
        if (!fillStage(p.splitPlanes.stage, p.planes.chunk, 0, 1, [&](std::int64_t count) {
                const SplitKernelRecords r = splitKernelRecords(plane, p.n0, count, p.in.plane);
                return inner.createSplitKernel(2, r.dims.data(), r.batch, nextSegment(descr),
                                               params);
            }))
            return nullptr;

        auto* lines = inner.complexFactory();
        if (lines == nullptr)
            return nullptr;
        if (!p.pencils.fill(n1, p.out.row, n2 / 2 + 1, p.threads, [&](std::int64_t count) {
                return requestInplace(*lines, lineRank, inplaceLines(p.n0, p.out.plane, count),
                                      descr, pencilParams);
            }))
            return nullptr;
        // Backward: the first n2/2 columns between the spectrum (out side)
        // and the real rows (in side), the last column between the spectrum
        // and a scratch row of adjacent values.
        if (!p.splitPencils.request(*lines, p.n0, p.in.plane, p.out.plane, n2 / 2 + 1, descr,
                                    pencilParams))
            return nullptr;
        p.bookWorkspace(sliceCovering<T>(p.planes, p.splitPlanes, p.pencils, p.splitPencils),
                        lastColumnScratchSize<T>(p.n0, n1));
        return plan;
    }

private:
    friend OutOfPlaceTeamPlan<OmpOoplaceRC3dSlabStrided, T>;
    OmpOoplaceRC3dSlabStrided() = default;

    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        if constexpr (direction == Direction::forward)
            forward(aux, first, second, work);
        else
            backward(aux, first, second, work);
    }

    /// Planes from `in` into `out`, a team barrier, the thread's rows of
    /// pencils in place on `out`. `aux` reaches the planes only.
    void forward(const void* const* aux, const T* realIn, T* spectrum, T* work) const {
        this->runTeam(work, [&](const SlabThread<T>& m) {
            StageClaims claims = m.claims();
            for (std::int64_t k = 0; k < this->howmany; ++k) {
                const T* const source = realIn + k * in.distance;
                T* const target = spectrum + k * out.distance;
                this->runPlanes(m, claims, [&](const OutOfPlacePlan<T>& plan, std::int64_t p) {
                    runPlan<Direction::forward>(plan, aux, source + p * in.plane,
                                                target + p * out.plane, m.work);
                });
#pragma omp barrier
                pencils.template runClaimed<Direction::forward>(claims, nullptr, target, m.work);
            }
        });
    }

    /// `spectrum` (out layout) is only read; `realOut` gets the in layout.
    /// `aux` reaches both pencil plans, which run first, and never the
    /// kernels. The scratch lies at the head of `work`, the slices after it;
    /// every thread meets both barriers of every transform, also with no
    /// rows or planes of its own.
    void backward(const void* const* aux, const T* spectrum, T* realOut, T* work) const {
        T* const scratch = this->workspace_.scratch(work);
        this->runTeam(work, [&](const SlabThread<T>& m) {
            const Range rows = pencils.share(m.threads, m.thread);
            for (std::int64_t k = 0; k < this->howmany; ++k) {
                const T* const source = spectrum + k * out.distance;
                T* const target = realOut + k * in.distance;
                lastColumnTransform(
                    [&] {
                        for (std::int64_t row = rows.begin; row < rows.end(); ++row)
                            splitPencils.run(aux, source + row * out.row, target + row * in.row,
                                             lastColumnRow(scratch, this->n0, row), m.work);
                    },
                    [&] { splitPlanes.run(m.planes, 1, m.last(), 0, target, scratch, m.work); });
            }
        });
    }

    SideStrides in{};                 // the real side
    SideStrides out{};                // the half spectrum
    LastColumnKernels<T> splitPlanes; // planeChunk planes, then single planes
    RowPencils<T> pencils;            // the n2/2 + 1 pencils of a spectrum row, forward
    LastColumnLines<T>
        splitPencils; // the same backward: n2/2 to the real rows, the last to the scratch
};

} // namespace

VEK_EXPOSE_BUILD(OmpOoplaceCC3dSlab)
VEK_EXPOSE_BUILD(OmpOoplaceCC3dSlabStrided)
VEK_EXPOSE_BUILD(OmpOoplaceRC3dSlabStrided)

} // namespace vek::fft::omp
