#pragma once

// The plan classes of each create operation: one row per class of the class
// list (plan/class_list.hpp) with its name and its builder.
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
#include "plan/class_list.hpp"

namespace vek::fft::omp {

template <Operation operation, class T>
struct ClassRow {
    PlanClass planClass;
    std::string_view name;
    BuilderOf<operation, T>* build;
};

/// The classes of one operation, in the order of the class list.
template <Operation operation>
constexpr std::size_t classCountOf() {
    std::size_t count = 0;
    for (std::size_t k = 1; k < planClassInfo.size(); ++k)
        count += planClassInfo[k].operation == operation ? 1 : 0;
    return count;
}

template <Operation operation, class T>
struct ClassTable {
    static constexpr std::array<ClassRow<operation, T>, classCountOf<operation>()> rows = [] {
        std::array<ClassRow<operation, T>, classCountOf<operation>()> table{};
        std::size_t next = 0;
#define VEK_CLASS_ROW(name, classOperation)                                                        \
    if constexpr (Operation::classOperation == operation)                                          \
        table[next++] = {PlanClass::name, #name, &build##name<T>};
        VEK_PLAN_CLASSES(VEK_CLASS_ROW)
#undef VEK_CLASS_ROW
        return table;
    }();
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
/// of another operation (or none).
template <Operation operation, class T>
BuilderOf<operation, T>* builderOf(PlanClass planClass) {
    const auto* row = classIndex<operation, T>[static_cast<std::size_t>(planClass)];
    return row == nullptr ? nullptr : row->build;
}

/// Whether the library builds `planClass` itself: every class of the list
/// has a builder, none has not.
constexpr bool classIsBuilt(PlanClass planClass) {
    return planClass != PlanClass::none &&
           static_cast<std::size_t>(planClass) < planClassInfo.size();
}

} // namespace vek::fft::omp
