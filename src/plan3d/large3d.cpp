// Large rank-3 plans whose stages are all of the plane-and-pencil kind:
// complex in place and out of place, real-to-complex in place. Forward: each
// team's planes row by row and column by column, a barrier of all teams,
// then the lines along the first dimension; complex plans run the same order
// backward, real ones the other way round, with the columns before the rows
// in each plane. Rows packed: a flat range of adjacent pencils per team; any
// other row stride: all pencils of a row index per call. Out of place, the
// rows go from the source into the destination and everything after them
// works in place on the destination. Real rows come from the serial real
// factory, columns and pencils from its companion complex factory.

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include "common/describe.hpp"
#include "common/line_sets.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "plan/builders.hpp"
#include "plan3d/large3d_engine.hpp"

namespace vek::fft::omp {
namespace {

/// One class per storage, line set and kind. `Pencils` is PackedPencils
/// when the rows are packed, RowPencils otherwise. Out of place, each layout
/// has its own pencils and, with strided rows, its own columns (packed rows
/// lie alike in both layouts); index 0 is the in layout's, run backward, and
/// index 1 the out layout's, run forward.
template <class T, Storage storage, class Pencils, bool real>
class Large3dPlanes final
    : public std::conditional_t<
          storage == Storage::inplace,
          Large3dInplacePlan<Large3dPlanes<T, storage, Pencils, real>, T>,
          Large3dOutOfPlacePlan<Large3dPlanes<T, storage, Pencils, real>, T>> {
    static constexpr bool inplace = storage == Storage::inplace;
    static constexpr std::size_t pencilSets = inplace ? 1 : 2;
    static constexpr std::size_t columnSets = inplace || Pencils::packed ? 1 : 2;
    using Interface = std::conditional_t<inplace, InplacePlan<T>, OutOfPlacePlan<T>>;
    using Context = std::conditional_t<real, RealContext<T>, ComplexContext<T>>;
    using Base = std::conditional_t<inplace, Large3dInplacePlan<Large3dPlanes, T>,
                                    Large3dOutOfPlacePlan<Large3dPlanes, T>>;

public:
    static std::unique_ptr<Interface> build(const Context& context, const PlanRequest<T>& request) {
        std::unique_ptr<Large3dPlanes> plan(new Large3dPlanes);
        Large3dPlanes& p = *plan;
        const TeamShape shape =
            p.setFrame(context, request, real ? RowKind::real : RowKind::complex);
        const Large3dFrame& f = p.frame;

        auto& inner = context.inner;
        const auto r = large3dRequests<storage>(inner, request, f);
        if (!f.fillRows(p.rows, shape.teamThreads, r.rowsRequest()))
            return nullptr;
        auto* lines = lineFactory(inner);
        if (lines == nullptr)
            return nullptr;
        auto columns = [&](std::int64_t rowStride) {
            return r.linesRequest(*lines, LineAxis::columns, rowStride);
        };
        auto pencils = [&](std::int64_t planeStride) {
            return r.linesRequest(*lines, LineAxis::pencils, planeStride);
        };
        // Two column sets: their blocks out layout first, then tails and
        // groups in layout first.
        auto fillColumns = [&] {
            return columnSets == 1
                       ? p.columns[0].fillLines(f.columns, shape.teamThreads, columns(f.in.row))
                       : PackedPencils<T>::fillPair(p.columns[0], f.columns,
                                                    p.columns[columnSets - 1], f.columns,
                                                    shape.teamThreads, columns(f.in.row),
                                                    columns(f.out.row), ChunkOrder::bFirst);
        };
        auto fillPencils = [&] {
            return pencilSets == 1
                       ? p.pencils[0].fill(f.n1, f.in.row, f.columns, shape.threads(),
                                           pencils(f.in.plane))
                       : Pencils::fillBoth(p.pencils[0], p.pencils[pencilSets - 1], f.n1, f.in.row,
                                           f.out.row, f.columns, shape.threads(),
                                           pencils(f.in.plane), pencils(f.out.plane));
        };
        if (!fillColumns() || !fillPencils())
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns[0], p.columns[columnSets - 1],
                                           p.pencils[0], p.pencils[pencilSets - 1]));
        return plan;
    }

    std::string describe() const override {
        const char* family = complexOrInplaceRealFamily(real, inplace);
        return this->describeFrame(family, real ? describeSizes(rows.chunkPlan->describe())
                                                : std::to_string(this->frame.columns));
    }

private:
    friend Base;
    Large3dPlanes() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        run<direction>(aux, data, data, work);
    }
    /// The rows go from the first array into the second; the columns and
    /// pencils work on the second, with the sets of its layout.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        constexpr std::size_t side = !inplace && forward ? 1 : 0;
        constexpr StageOrder order =
            real && !forward ? StageOrder::linesFirst : StageOrder::planesFirst;
        const Large3dPass<T, Interface, Pencils> pass{rows, columns[columnSets == 1 ? 0 : side],
                                                      pencils[side], order};
        this->template runPass<direction>(pass, aux, first, second, work);
    }

    // Released in reverse order: pencils, columns, rows.
    StagePlans<Interface> rows; // rowChunk rows, then single rows (real: pairs, the odd last row)
    PackedPencils<T> columns[columnSets];
    Pencils pencils[pencilSets];
};

template <class T>
using OmpInplaceCC3dLarge = Large3dPlanes<T, Storage::inplace, PackedPencils<T>, false>;
template <class T>
using OmpOoplaceCC3dLarge = Large3dPlanes<T, Storage::outOfPlace, PackedPencils<T>, false>;
template <class T>
using OmpInplaceCC3dLargeStrided = Large3dPlanes<T, Storage::inplace, RowPencils<T>, false>;
template <class T>
using OmpOoplaceCC3dLargeStrided = Large3dPlanes<T, Storage::outOfPlace, RowPencils<T>, false>;
template <class T>
using OmpInplaceRC3dLarge = Large3dPlanes<T, Storage::inplace, PackedPencils<T>, true>;
template <class T>
using OmpInplaceRC3dLargeStrided = Large3dPlanes<T, Storage::inplace, RowPencils<T>, true>;

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceCC3dLarge)
VEK_EXPOSE_BUILD(OmpOoplaceCC3dLarge)
VEK_EXPOSE_BUILD(OmpInplaceCC3dLargeStrided)
VEK_EXPOSE_BUILD(OmpOoplaceCC3dLargeStrided)
VEK_EXPOSE_BUILD(OmpInplaceRC3dLarge)
VEK_EXPOSE_BUILD(OmpInplaceRC3dLargeStrided)

} // namespace vek::fft::omp
