#pragma once

// Every parallel plan class, once: its name and the create operation it
// serves. The PlanClass values, the class names, the builder declarations and
// the class table rows all come from this list, so a class is added by one
// line here and its own file, which exposes the class's build with
// VEK_EXPOSE_BUILD (plan/builders.hpp); the dispatcher then chooses it.

#include <array>
#include <cstdint>
#include <string_view>

#include "plan/operation.hpp"

// clang-format off
#define VEK_PLAN_CLASSES(X)                                                                        \
    /* Whole transforms over one thread team. */                                                   \
    X(OmpBatchInplaceCC, inplaceCC)                                                                \
    X(OmpBatchOoplaceCC, ooplaceCC)                                                                \
    X(OmpBatchInplaceRC, inplaceRC)                                                                \
    X(OmpBatchOoplaceRC, ooplaceRC)                                                                \
    /* Rank-1 strided complex lines, dealt in groups of lineWidth lines. */                        \
    X(OmpBatchGroupedInplaceCC, inplaceCC)                                                         \
    X(OmpBatchGroupedOoplaceCC, ooplaceCC)                                                         \
    /* Rank-1 real lines of at most 64 bytes or of odd length, dealt in pairs. */                  \
    X(OmpBatchPairedInplaceRC, inplaceRC)                                                          \
    X(OmpBatchPairedOoplaceRC, ooplaceRC)                                                          \
    /* Rank 2: rows, a barrier, then column blocks, on two levels of teams. */                     \
    X(OmpInplaceCC2d, inplaceCC)                                                                   \
    X(OmpOoplaceCC2d, ooplaceCC)                                                                   \
    X(OmpInplaceRC2d, inplaceRC)                                                                   \
    X(OmpOoplaceRC2d, ooplaceRC)                                                                   \
    /* Rank 3 whose planes fit half the level 2 cache: slabs of planes, */                         \
    /* then pencils along the first dimension. */                                                  \
    X(OmpInplaceCC3dSlab, inplaceCC)                                                               \
    X(OmpInplaceCC3dSlabStrided, inplaceCC)                                                        \
    X(OmpOoplaceCC3dSlab, ooplaceCC)                                                               \
    X(OmpOoplaceCC3dSlabStrided, ooplaceCC)                                                        \
    X(OmpInplaceRC3dSlab, inplaceRC)                                                               \
    X(OmpInplaceRC3dSlabStrided, inplaceRC)                                                        \
    X(OmpOoplaceRC3dSlabStrided, ooplaceRC)                                                        \
    /* Rank 3 with larger planes: planes, a barrier of all teams, then the */                      \
    /* lines along the first dimension, on two levels of teams. */                                 \
    X(OmpInplaceCC3dLarge, inplaceCC)                                                              \
    X(OmpInplaceCC3dLargeStrided, inplaceCC)                                                       \
    X(OmpOoplaceCC3dLarge, ooplaceCC)                                                              \
    X(OmpOoplaceCC3dLargeStrided, ooplaceCC)                                                       \
    X(OmpInplaceRC3dLarge, inplaceRC)                                                              \
    X(OmpInplaceRC3dLargeStrided, inplaceRC)                                                       \
    X(OmpOoplaceRC3dLargeStrided, ooplaceRC)                                                       \
    /* Rank 4 and more: the first dimension over slabs of rank-(r-1) plans. */                     \
    X(OmpInplaceCCNd, inplaceCC)                                                                   \
    X(OmpInplaceCCNdStrided, inplaceCC)                                                            \
    X(OmpOoplaceCCNd, ooplaceCC)                                                                   \
    X(OmpOoplaceCCNdStrided, ooplaceCC)                                                            \
    X(OmpInplaceRCNd, inplaceRC)                                                                   \
    X(OmpInplaceRCNdStrided, inplaceRC)                                                            \
    X(OmpOoplaceRCNdStrided, ooplaceRC)
// clang-format on

namespace vek::fft::omp {

/// Every parallel plan class a create operation can choose.
enum class PlanClass : std::uint8_t {
    none,
#define VEK_PLAN_CLASS_VALUE(name, operation) name,
    VEK_PLAN_CLASSES(VEK_PLAN_CLASS_VALUE)
#undef VEK_PLAN_CLASS_VALUE
};

/// The classes, PlanClass::none not counted.
inline constexpr int planClassCount = static_cast<int>(
#define VEK_PLAN_CLASS_ONE(name, operation) +1
    0 VEK_PLAN_CLASSES(VEK_PLAN_CLASS_ONE)
#undef VEK_PLAN_CLASS_ONE
);

struct PlanClassInfo {
    std::string_view name;
    Operation operation;
};

/// Name and operation of each class, indexed by PlanClass; none first.
inline constexpr std::array<PlanClassInfo, planClassCount + 1> planClassInfo = {
    {{"none", Operation::inplaceCC},
#define VEK_PLAN_CLASS_INFO(name, operation) {#name, Operation::operation},
     VEK_PLAN_CLASSES(VEK_PLAN_CLASS_INFO)
#undef VEK_PLAN_CLASS_INFO
    }};

/// The operation `planClass` serves (none: none's placeholder).
constexpr Operation operationOf(PlanClass planClass) {
    return planClassInfo[static_cast<std::size_t>(planClass)].operation;
}

/// The class's name as the plan family is known, "none" for PlanClass::none.
constexpr std::string_view planClassName(PlanClass planClass) {
    return planClassInfo[static_cast<std::size_t>(planClass)].name;
}

} // namespace vek::fft::omp
