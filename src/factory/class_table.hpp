#pragma once

// The plan classes of each create operation: one row per class with its name
// and its builder, or no builder while the class is not built, in which case
// the request goes to the serial factory whole.
//
// Adding a plan class:
//  1. its PlanClass value in factory/dispatch.hpp and the dispatcher's choice
//     of it in selectPlan;
//  2. its builder, with the signature of factory/builders.hpp, declared there
//     and instantiated with VEK_INSTANTIATE_BUILDER in its own file;
//  3. the builder put in the class's row below.
// The class-table test then builds it from a request that selects it.
//
// A builder reads the request and its resolved layout (strides, distances,
// row and plane strides with every default filled in) from the PlanRequest,
// requests its sub-plans through the BuildContext, and fills a class derived
// from InplaceTeamPlan or OutOfPlaceTeamPlan (common/team_plan.hpp), which
// own the execute operations and call the class's run<direction>. The run
// forks its teams with common/teams.hpp, drives its stages with StagePlans
// (common/stage_runs.hpp) and finds its slices in the WorkspaceLayout the
// builder booked (common/workspace.hpp).

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "plan/builders.hpp"
#include "factory/dispatch.hpp"

namespace vek::fft::omp {

template <Operation operation, class T>
struct ClassRow {
    PlanClass planClass;
    std::string_view name;
    BuilderOf<operation, T>* build; ///< null: handed over to the serial factory
};

template <Operation operation, class T>
struct ClassTable;

template <class T>
struct ClassTable<Operation::inplaceCC, T> {
    static constexpr std::array<ClassRow<Operation::inplaceCC, T>, 9> rows = {{
        {PlanClass::OmpBatchInplaceCC, "OmpBatchInplaceCC", &buildOmpBatchInplaceCC<T>},
        {PlanClass::OmpBatchGroupedInplaceCC, "OmpBatchGroupedInplaceCC",
         &buildOmpBatchGroupedInplaceCC<T>},
        {PlanClass::OmpInplaceCC2d, "OmpInplaceCC2d", &buildOmpInplaceCC2d<T>},
        {PlanClass::OmpInplaceCC3dSlab, "OmpInplaceCC3dSlab", &buildOmpInplaceCC3dSlab<T>},
        {PlanClass::OmpInplaceCC3dSlabStrided, "OmpInplaceCC3dSlabStrided",
         &buildOmpInplaceCC3dSlabStrided<T>},
        {PlanClass::OmpInplaceCC3dLarge, "OmpInplaceCC3dLarge", &buildOmpInplaceCC3dLarge<T>},
        {PlanClass::OmpInplaceCC3dLargeStrided, "OmpInplaceCC3dLargeStrided",
         &buildOmpInplaceCC3dLargeStrided<T>},
        {PlanClass::OmpInplaceCCNd, "OmpInplaceCCNd", &buildOmpInplaceCCNd<T>},
        {PlanClass::OmpInplaceCCNdStrided, "OmpInplaceCCNdStrided", &buildOmpInplaceCCNdStrided<T>},
    }};
};

template <class T>
struct ClassTable<Operation::ooplaceCC, T> {
    static constexpr std::array<ClassRow<Operation::ooplaceCC, T>, 9> rows = {{
        {PlanClass::OmpBatchOoplaceCC, "OmpBatchOoplaceCC", &buildOmpBatchOoplaceCC<T>},
        {PlanClass::OmpBatchGroupedOoplaceCC, "OmpBatchGroupedOoplaceCC",
         &buildOmpBatchGroupedOoplaceCC<T>},
        {PlanClass::OmpOoplaceCC2d, "OmpOoplaceCC2d", &buildOmpOoplaceCC2d<T>},
        {PlanClass::OmpOoplaceCC3dSlab, "OmpOoplaceCC3dSlab", &buildOmpOoplaceCC3dSlab<T>},
        {PlanClass::OmpOoplaceCC3dSlabStrided, "OmpOoplaceCC3dSlabStrided",
         &buildOmpOoplaceCC3dSlabStrided<T>},
        {PlanClass::OmpOoplaceCC3dLarge, "OmpOoplaceCC3dLarge", &buildOmpOoplaceCC3dLarge<T>},
        {PlanClass::OmpOoplaceCC3dLargeStrided, "OmpOoplaceCC3dLargeStrided",
         &buildOmpOoplaceCC3dLargeStrided<T>},
        {PlanClass::OmpOoplaceCCNd, "OmpOoplaceCCNd", &buildOmpOoplaceCCNd<T>},
        {PlanClass::OmpOoplaceCCNdStrided, "OmpOoplaceCCNdStrided", &buildOmpOoplaceCCNdStrided<T>},
    }};
};

template <class T>
struct ClassTable<Operation::inplaceRC, T> {
    static constexpr std::array<ClassRow<Operation::inplaceRC, T>, 9> rows = {{
        {PlanClass::OmpBatchInplaceRC, "OmpBatchInplaceRC", &buildOmpBatchInplaceRC<T>},
        {PlanClass::OmpBatchPairedInplaceRC, "OmpBatchPairedInplaceRC",
         &buildOmpBatchPairedInplaceRC<T>},
        {PlanClass::OmpInplaceRC2d, "OmpInplaceRC2d", &buildOmpInplaceRC2d<T>},
        {PlanClass::OmpInplaceRC3dSlab, "OmpInplaceRC3dSlab", &buildOmpInplaceRC3dSlab<T>},
        {PlanClass::OmpInplaceRC3dSlabStrided, "OmpInplaceRC3dSlabStrided",
         &buildOmpInplaceRC3dSlabStrided<T>},
        {PlanClass::OmpInplaceRC3dLarge, "OmpInplaceRC3dLarge", &buildOmpInplaceRC3dLarge<T>},
        {PlanClass::OmpInplaceRC3dLargeStrided, "OmpInplaceRC3dLargeStrided",
         &buildOmpInplaceRC3dLargeStrided<T>},
        {PlanClass::OmpInplaceRCNd, "OmpInplaceRCNd", &buildOmpInplaceRCNd<T>},
        {PlanClass::OmpInplaceRCNdStrided, "OmpInplaceRCNdStrided", &buildOmpInplaceRCNdStrided<T>},
    }};
};

template <class T>
struct ClassTable<Operation::ooplaceRC, T> {
    static constexpr std::array<ClassRow<Operation::ooplaceRC, T>, 6> rows = {{
        {PlanClass::OmpBatchOoplaceRC, "OmpBatchOoplaceRC", &buildOmpBatchOoplaceRC<T>},
        {PlanClass::OmpBatchPairedOoplaceRC, "OmpBatchPairedOoplaceRC",
         &buildOmpBatchPairedOoplaceRC<T>},
        {PlanClass::OmpOoplaceRC2d, "OmpOoplaceRC2d", &buildOmpOoplaceRC2d<T>},
        {PlanClass::OmpOoplaceRC3dSlabStrided, "OmpOoplaceRC3dSlabStrided",
         &buildOmpOoplaceRC3dSlabStrided<T>},
        {PlanClass::OmpOoplaceRC3dLargeStrided, "OmpOoplaceRC3dLargeStrided",
         &buildOmpOoplaceRC3dLargeStrided<T>},
        {PlanClass::OmpOoplaceRCNdStrided, "OmpOoplaceRCNdStrided", &buildOmpOoplaceRCNdStrided<T>},
    }};
};

/// The rows of an operation's table by plan class; a class of another
/// operation (or none) has no row.
template <Operation operation, class T>
constexpr std::array<const ClassRow<operation, T>*, planClassCount + 1> rowsByClass() {
    std::array<const ClassRow<operation, T>*, planClassCount + 1> index{};
    for (const auto& row : ClassTable<operation, T>::rows)
        index[static_cast<std::size_t>(row.planClass)] = &row;
    return index;
}

template <Operation operation, class T>
inline constexpr auto classIndex = rowsByClass<operation, T>();

/// The builder of `planClass` in `operation`'s table; null when the class is
/// not built yet (or not of the operation).
template <Operation operation, class T>
BuilderOf<operation, T>* builderOf(PlanClass planClass) {
    const auto* row = classIndex<operation, T>[static_cast<std::size_t>(planClass)];
    return row == nullptr ? nullptr : row->build;
}

/// Whether the library builds `planClass` itself (its row has a builder).
bool classIsBuilt(PlanClass planClass);

} // namespace vek::fft::omp
