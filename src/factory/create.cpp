// The create operations of the parallel factory: decide the request
// (selectPlan), resolve its layout and refuse one whose written points
// overlap, take the planner lock when asked, then hand the request over or
// build the chosen class from the operation's class table.

#include <exception>
#include <type_traits>
#include <vector>

#include "common/checked_math.hpp"
#include "common/element.hpp"
#include "common/request.hpp"
#include "factory/class_table.hpp"
#include "factory/dispatch.hpp"
#include "factory/fft_omp_factory.hpp"
#include "factory/planner_lock.hpp"
#include "factory/second_runtime.hpp"
#include "plan/plan_request.hpp"
#include "plan/resolved_layout.hpp"
#include "vek/fft/value_cells.hpp"

namespace vek::fft::omp {

namespace {

DispatchLimits limitsOf(const FactorySettings& settings, auto element) {
    using T = decltype(element);
    return {Element<T>::l1Threshold(settings.l1Size), Element<T>::l2Threshold(settings.l2Size),
            std::int64_t{settings.threads}};
}

/// Whether no two values of the half spectrum of an in-place real layout
/// share a scalar: it overlays the real rows, which its transforms overwrite,
/// and no plan of any factory can compute it where two values coincide.
/// Outer strides and the distance are shared with the real rows; the last
/// dimension's values take twice its real stride.
bool spectrumValuesApart(const ResolvedLayout& layout) {
    if (layout.rank <= 0)
        return true;
    const auto last = static_cast<std::size_t>(layout.rank - 1);
    const auto lastStride = checkedMultiply(2, layout.dims[last].inStride);
    if (!lastStride)
        return false;
    std::vector<cells::CellAxis> axes{{layout.howmany, layout.inDistance},
                                      {layout.dims[last].n / 2 + 1, *lastStride}};
    for (std::size_t k = 0; k < last; ++k)
        axes.push_back({layout.dims[k].n, layout.dims[k].inStride});
    return cells::complexValuesApart(std::move(axes));
}

/// Whether two points that a transform of the request writes share a scalar,
/// where the layout's test decides it: the threads of a plan would write
/// them at once. The serial factory refuses the same layouts.
bool writtenPointsShared(Operation operation, const ResolvedLayout& layout) {
    cells::WrittenLayout written;
    written.real = operation == Operation::inplaceRC || operation == Operation::ooplaceRC;
    written.inplace = operation == Operation::inplaceCC || operation == Operation::inplaceRC;
    written.dims = layout.dims;
    written.count = layout.howmany;
    written.inDistance = layout.inDistance;
    written.outDistance = layout.outDistance;
    return cells::writtenCells(written) == cells::Cells::shared;
}

/// What both create operations do: on the process's first call, warn of a
/// second OpenMP runtime; decide the request, resolve its layout,
/// take the planner lock when the decision says so, then hand the request
/// over or build the chosen class. Every class of the list has a builder and
/// the dispatcher chooses only classes of the request's operation (checked
/// where it lists them), so the chosen class always has a row here. The lock
/// is held from there until the result is made, across the hand-over or the
/// whole build, and released on every way out: a build that throws (memory
/// that cannot be had) gives null, as a request without a plan does.
template <Operation operation, class T, class In, class Out, class HandOver>
auto decideAndCreate(FftOmpFactory<T, In, Out>& factory, std::int64_t rank, const Dim* dims,
                     const Batch& batch, std::uint32_t flags, const std::uint32_t* descr,
                     const std::shared_ptr<T[]>& params, const HandOver& handOver)
    -> decltype(handOver()) try {
    reportSecondRuntimeOnce();
    const bool lockRequested = (flags & flagMayLockPlanner) != 0 && firstParamNegative(params);
    const Selection selection = selectPlan<T>(operation, limitsOf(factory.settings(), T{}), rank,
                                              dims, batch, lockRequested);
    if (selection.route == Route::null)
        return nullptr;
    auto layout = resolveLayout(operation, rank, dims, batch);
    if (!layout || (operation == Operation::inplaceRC && !spectrumValuesApart(*layout)) ||
        writtenPointsShared(operation, *layout))
        return nullptr;
    const PlannerLockGuard lock(
        selection.takesLock ? factory.serial().lockPlanner(rank, dims, selection.unitStride, params)
                            : PlannerLock{});
    if (selection.route == Route::handOver)
        return handOver();
    auto* const build = builderOf<operation, T>(selection.planClass);
    const PlanRequest<T> request{operation,
                                 rank,
                                 dims,
                                 batch,
                                 descr,
                                 params,
                                 selection.grain,
                                 selection.transformSize,
                                 std::move(*layout)};
    return build(factory.buildContext(), request);
} catch (const std::exception&) {
    return nullptr;
}

template <class T, class In>
constexpr bool isComplexKind = std::is_same_v<In, std::complex<T>>;

} // namespace

template <class T, class In, class Out>
std::unique_ptr<InplacePlan<T>>
FftOmpFactory<T, In, Out>::createInplace(std::int64_t rank, const Dim* dims, const Batch& batch,
                                         std::uint32_t flags, const std::uint32_t* descr,
                                         const std::shared_ptr<T[]>& params) {
    constexpr Operation operation =
        isComplexKind<T, In> ? Operation::inplaceCC : Operation::inplaceRC;
    return decideAndCreate<operation>(*this, rank, dims, batch, flags, descr, params, [&] {
        return inner_->createInplace(rank, dims, batch, 0, descr, params);
    });
}

template <class T, class In, class Out>
std::unique_ptr<OutOfPlacePlan<T>>
FftOmpFactory<T, In, Out>::createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch,
                                            std::uint32_t flags, const std::uint32_t* descr,
                                            const std::shared_ptr<T[]>& params) {
    constexpr Operation operation =
        isComplexKind<T, In> ? Operation::ooplaceCC : Operation::ooplaceRC;
    return decideAndCreate<operation>(*this, rank, dims, batch, flags, descr, params, [&] {
        return inner_->createOutOfPlace(rank, dims, batch, 0, descr, params);
    });
}

template class FftOmpFactory<float, std::complex<float>, std::complex<float>>;
template class FftOmpFactory<float, float, std::complex<float>>;
template class FftOmpFactory<double, std::complex<double>, std::complex<double>>;
template class FftOmpFactory<double, double, std::complex<double>>;
template class FftOmpFactory<_Float16, std::complex<_Float16>, std::complex<_Float16>>;
template class FftOmpFactory<_Float16, _Float16, std::complex<_Float16>>;

} // namespace vek::fft::omp
