// Large rank-3 real-to-complex plans. Forward: each team's planes, real rows
// in pairs to half spectra and then the complex columns, a barrier of all
// teams, then the complex lines along the first dimension; backward the
// other way round, with the columns before the rows in each plane. Rows come
// from the serial real factory, columns and lines along the first dimension
// from its companion complex factory.

#include <algorithm>
#include <memory>
#include <string>

#include "common/describe.hpp"
#include "common/element.hpp"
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
class OmpInplaceRC3dLarge final : public Large3dInplacePlan<OmpInplaceRC3dLarge<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const RealContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceRC3dLarge> plan(new OmpInplaceRC3dLarge);
        OmpInplaceRC3dLarge& p = *plan;
        const TeamShape shape = p.setFrame(context, request, true);
        const Large3dFrame& f = p.frame;

        auto& inner = context.inner;
        const auto r = large3dRequests<Storage::inplace>(inner, request, f);
        if (!f.fillRows(p.rows, shape.teamThreads, r.rowsRequest()))
            return nullptr;
        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        if (!fillLineStage<T>(p.columns, f.columns, shape.teamThreads,
                              r.columnsRequest(*complexFactory, f.in.row)) ||
            !fillLineStage<T>(p.pencils, f.pencilCount(), shape.threads(),
                              r.pencilsRequest(*complexFactory, f.in.plane)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencils));
        return plan;
    }

    std::string describe() const override {
        return this->describeFrame("OmpInplaceRC<float", describeSizes(rows.chunkPlan->describe()));
    }

private:
    friend Large3dInplacePlan<OmpInplaceRC3dLarge, T>;
    OmpInplaceRC3dLarge() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, &pencils, nullptr,
                                                  direction == Direction::forward};
        this->template runFrame<direction>(pass, aux, data, data, work);
    }

    // Released in reverse order: pencils, columns, rows.
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then pairs, then the odd last row
    StagePlans<InplacePlan<T>> columns;
    StagePlans<InplacePlan<T>> pencils;
};

template <class T>
class OmpInplaceRC3dLargeStrided final
    : public Large3dInplacePlan<OmpInplaceRC3dLargeStrided<T>, T> {
public:
    static std::unique_ptr<InplacePlan<T>> build(const RealContext<T>& context,
                                                 const PlanRequest<T>& request) {
        std::unique_ptr<OmpInplaceRC3dLargeStrided> plan(new OmpInplaceRC3dLargeStrided);
        OmpInplaceRC3dLargeStrided& p = *plan;
        const TeamShape shape = p.setFrame(context, request, true);
        const Large3dFrame& f = p.frame;

        auto& inner = context.inner;
        const auto r = large3dRequests<Storage::inplace>(inner, request, f);
        if (!f.fillRows(p.rows, shape.teamThreads, r.rowsRequest()))
            return nullptr;
        auto* complexFactory = inner.complexFactory();
        if (complexFactory == nullptr)
            return nullptr;
        if (!fillLineStage<T>(p.columns, f.columns, shape.teamThreads,
                              r.columnsRequest(*complexFactory, f.in.row)) ||
            !keep(p.pencilSlab, r.pencils(*complexFactory, f.in.plane, f.columns)))
            return nullptr;
        p.workspace_ = WorkspaceLayout(shape);
        p.workspace_.book(sliceCovering<T>(p.rows, p.columns, p.pencilSlab));
        return plan;
    }

    std::string describe() const override {
        return this->describeFrame("OmpInplaceRC<float", describeSizes(rows.chunkPlan->describe()));
    }

private:
    friend Large3dInplacePlan<OmpInplaceRC3dLargeStrided, T>;
    OmpInplaceRC3dLargeStrided() = default;

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        const Large3dPass<T, InplacePlan<T>> pass{rows, columns, nullptr, pencilSlab.get(),
                                                  direction == Direction::forward};
        this->template runFrame<direction>(pass, aux, data, data, work);
    }

    // Released in reverse order: the pencil slab, columns, rows.
    StagePlans<InplacePlan<T>> rows; // rowChunk rows, then pairs, then the odd last row
    StagePlans<InplacePlan<T>> columns;
    std::unique_ptr<InplacePlan<T>> pencilSlab; // the n2c pencils of one row index
};

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceRC3dLarge)

VEK_EXPOSE_BUILD(OmpInplaceRC3dLargeStrided)

} // namespace vek::fft::omp
