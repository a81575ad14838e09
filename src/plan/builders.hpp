#pragma once

// The one signature every plan class's builder has: the build context and
// the request record in, the plan out (null when a sub-plan request yields
// nothing). The builders of the class list are declared here; each family
// defines its classes' builders with VEK_EXPOSE_BUILD.

#include <complex>
#include <memory>

#include "plan/class_list.hpp"
#include "plan/operation.hpp"
#include "plan/plan_request.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// The types that follow from an operation: the plan interface of its
/// storage and the build context of its kind.
template <Operation operation, class T>
struct OperationTypes {
    static constexpr bool complex =
        operation == Operation::inplaceCC || operation == Operation::ooplaceCC;
    static constexpr bool inplace =
        operation == Operation::inplaceCC || operation == Operation::inplaceRC;
    using In = std::conditional_t<complex, std::complex<T>, T>;
    using Context = BuildContext<T, In, std::complex<T>>;
    using Plan = std::conditional_t<inplace, InplacePlan<T>, OutOfPlacePlan<T>>;
    using Builder = std::unique_ptr<Plan>(const Context&, const PlanRequest<T>&);
};

template <class T>
using ComplexContext = BuildContext<T, std::complex<T>, std::complex<T>>;
template <class T>
using RealContext = BuildContext<T, T, std::complex<T>>;

template <Operation operation, class T>
using BuilderOf = typename OperationTypes<operation, T>::Builder;

#define VEK_INSTANTIATE_BUILDER(operation, builder)                                                \
    template ::vek::fft::omp::BuilderOf<operation, float> builder<float>;                          \
    template ::vek::fft::omp::BuilderOf<operation, double> builder<double>;                        \
    template ::vek::fft::omp::BuilderOf<operation, _Float16> builder<_Float16>;

/// The builder of each class, named build<class>; its file defines it with
/// VEK_EXPOSE_BUILD.
#define VEK_DECLARE_BUILDER(name, operation)                                                       \
    template <class T>                                                                             \
    std::unique_ptr<typename OperationTypes<Operation::operation, T>::Plan> build##name(           \
        const typename OperationTypes<Operation::operation, T>::Context& context,                  \
        const PlanRequest<T>& request);
VEK_PLAN_CLASSES(VEK_DECLARE_BUILDER)
#undef VEK_DECLARE_BUILDER

/// Defines the builder of class `name` as the class's own build, for every
/// element type: what a family writes once per class, after the class.
#define VEK_EXPOSE_BUILD(name)                                                                     \
    template <class T>                                                                             \
    std::unique_ptr<typename OperationTypes<operationOf(PlanClass::name), T>::Plan> build##name(   \
        const typename OperationTypes<operationOf(PlanClass::name), T>::Context& context,          \
        const PlanRequest<T>& request) {                                                           \
        return name<T>::build(context, request);                                                   \
    }                                                                                              \
    VEK_INSTANTIATE_BUILDER(operationOf(PlanClass::name), build##name)

} // namespace vek::fft::omp
