/*
 * Answers questions about a plan class by probing the four operations' tables, since the bare
 * class value does not say which one holds its row.
 */
#include "factory/class_table.hpp"

namespace vek::fft::omp {

namespace {

template <Operation operation>
bool builtIn(PlanClass planClass) {
    return builderOf<operation, float>(planClass) != nullptr;
}

template <Operation operation>
const std::string_view* nameIn(PlanClass planClass) {
    // Names do not depend on the element type, so the float table serves for all; the index is
    // unchecked and must not exceed planClassCount.
    const auto* row = classIndex<operation, float>[static_cast<std::size_t>(planClass)];
    return row == nullptr ? nullptr : &row->name;
}

} // namespace

std::string_view planClassName(PlanClass planClass) {
    for (const std::string_view* name :
         {nameIn<Operation::inplaceCC>(planClass), nameIn<Operation::ooplaceCC>(planClass),
          nameIn<Operation::inplaceRC>(planClass), nameIn<Operation::ooplaceRC>(planClass)}) {
        if (name != nullptr)
            return *name;
    }
    // Reached when all four lookups gave null, as for PlanClass::none.
    return "none";
}

bool classIsBuilt(PlanClass planClass) {
    return builtIn<Operation::inplaceCC>(planClass) || builtIn<Operation::ooplaceCC>(planClass) ||
           builtIn<Operation::inplaceRC>(planClass) || builtIn<Operation::ooplaceRC>(planClass);
}

} // namespace vek::fft::omp
