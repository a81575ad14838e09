/*
 * Lets a test choose one of eight batch plan classes by an enum value, then build, query and
 * identify the plan through one set of calls. BatchFactories holds a complex and a real parallel
 * factory; its build turns the family into an operation, resolves the layout, fills a request and
 * hands it with a build context to that family's builder. The result is a BuiltPlan in which build
 * sets at most one pointer, and isOfFamily checks the dynamic class behind it. A failed build
 * leaves both pointers null, so callers test exists() before they ask anything else. The
 * predicates and the switches must agree on each enumerator, so a new family has to be entered in
 * all of them.
 */
#pragma once

// The eight batch builders behind one call, so that tests can run tables of
// cases over every class.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "batch/batch_plans.hpp"
#include "factory/fft_omp_factory.hpp"
#include "plan/builders.hpp"
#include "plan/resolved_layout.hpp"

namespace vek::fft::omp::batchtest {

enum class Family {
    inplaceCC,
    ooplaceCC,
    inplaceRC,
    ooplaceRC,
    groupedInplaceCC,
    groupedOoplaceCC,
    pairedInplaceRC,
    pairedOoplaceRC
};

// Kept by hand: an enumerator missing from this array is skipped without an error by a loop over
// it.
inline constexpr Family allFamilies[] = {Family::inplaceCC,        Family::ooplaceCC,
                                         Family::inplaceRC,        Family::ooplaceRC,
                                         Family::groupedInplaceCC, Family::groupedOoplaceCC,
                                         Family::pairedInplaceRC,  Family::pairedOoplaceRC};

inline const char* familyName(Family f) {
    switch (f) {
    case Family::inplaceCC:
        return "OmpBatchInplaceCC";
    case Family::ooplaceCC:
        return "OmpBatchOoplaceCC";
    case Family::inplaceRC:
        return "OmpBatchInplaceRC";
    case Family::ooplaceRC:
        return "OmpBatchOoplaceRC";
    case Family::groupedInplaceCC:
        return "OmpBatchGroupedInplaceCC";
    case Family::groupedOoplaceCC:
        return "OmpBatchGroupedOoplaceCC";
    case Family::pairedInplaceRC:
        return "OmpBatchPairedInplaceRC";
    case Family::pairedOoplaceRC:
        return "OmpBatchPairedOoplaceRC";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "?";
}

// Must match the switch in build: these are the families whose plan goes into BuiltPlan::inplace,
// and the others go into ooplace.
inline bool isInplace(Family f) {
    return f == Family::inplaceCC || f == Family::inplaceRC || f == Family::groupedInplaceCC ||
           f == Family::pairedInplaceRC;
}
inline bool isReal(Family f) {
    return f == Family::inplaceRC || f == Family::ooplaceRC || f == Family::pairedInplaceRC ||
           f == Family::pairedOoplaceRC;
}
// Drops the difference between plain, grouped and paired: inplaceCC and groupedInplaceCC both give
// Operation::inplaceCC. Layouts are therefore resolved alike for both, and only the switch in
// build tells them apart.
inline Operation operationOf(Family f) {
    const bool real = isReal(f);
    if (isInplace(f))
        return real ? Operation::inplaceRC : Operation::inplaceCC;
    return real ? Operation::ooplaceRC : Operation::ooplaceCC;
}

// Counts the paired real families as well, because build limits both sorts to rank 1.
inline bool isGrouped(Family f) {
    return f == Family::groupedInplaceCC || f == Family::groupedOoplaceCC ||
           f == Family::pairedInplaceRC || f == Family::pairedOoplaceRC;
}

/// A plan of either storage.
template <class T>
struct BuiltPlan {
    // Owned here. The queries below look at this pointer first and turn to ooplace when it is
    // null.
    std::unique_ptr<InplacePlan<T>> inplace;
    std::unique_ptr<OutOfPlacePlan<T>> ooplace;

    bool exists() const { return inplace || ooplace; }
    // Requires exists(), as do the queries below: with no in-place plan, ooplace is dereferenced
    // without a test.
    std::string describe() const { return inplace ? inplace->describe() : ooplace->describe(); }
    std::uint64_t workspaceSize() const {
        return inplace ? inplace->workspaceSize() : ooplace->workspaceSize();
    }
    std::uint64_t workPerThread() const {
        return inplace ? inplace->workPerThread() : ooplace->workPerThread();
    }
    std::int32_t threadCount() const {
        return inplace ? inplace->threadCount() : ooplace->threadCount();
    }
    void reserveWorkPerThread(std::uint64_t m) {
        if (inplace)
            inplace->reserveWorkPerThread(m);
        else
            ooplace->reserveWorkPerThread(m);
    }
};

/// The settings of a parallel factory of `threads` threads and the given
/// cache sizes in KiB.
inline FactorySettings teamOf(std::int32_t threads, std::uint32_t l1Size = 0,
                              std::uint32_t l2Size = 0) {
    FactorySettings settings;
    settings.threads = threads;
    settings.l1Size = l1Size;
    settings.l2Size = l2Size;
    return settings;
}

/// A complex and a real parallel factory of one team size over serial
/// factories of the test's choosing: the complex families build from `cc`,
/// the real ones from `rc`.
template <class T>
struct BatchFactories {
    // Both factories receive the same settings, and each takes over the serial factory moved into
    // it.
    FftOmpComplexFactory<T> cc;
    FftOmpRealFactory<T> rc;

    BatchFactories(std::unique_ptr<typename FftOmpComplexFactory<T>::Serial> complexInner,
                   std::unique_ptr<typename FftOmpRealFactory<T>::Serial> realInner,
                   const FactorySettings& settings)
        : cc(std::move(complexInner), settings), rc(std::move(realInner), settings) {}

    /// Builds a plan of `family` with the given grain, as the dispatcher
    /// hands it over; the grouped and paired families take dims[0] as their
    /// line. Null when the layout has no resolution.
    BuiltPlan<T> build(Family family, std::int64_t rank, const Dim* dims, const Batch& batch,
                       std::int64_t grain, const std::uint32_t* descr,
                       const std::shared_ptr<T[]>& params) {
        const Operation operation = operationOf(family);
        // Has to come before the layout is resolved, so that layout and request hold the same
        // rank. With dims of lengths 4 and 7 and a grouped family, only the line of length 4 is
        // planned.
        if (isGrouped(family))
            rank = 1;
        BuiltPlan<T> built;
        // An unresolvable layout ends the build here with both pointers null, before a builder is
        // called.
        auto layout = resolveLayout(operation, rank, dims, batch);
        if (!layout)
            return built;
        // The layout is moved into the request, so `layout` must not be read after this line. The
        // request carries the operation and the rank as adjusted above, not the caller's rank.
        const PlanRequest<T> request{operation,         rank, dims, batch, descr, params, grain, 0,
                                     std::move(*layout)};
        const ComplexContext<T> complexContext = cc.buildContext();
        const RealContext<T> realContext = rc.buildContext();
        // A builder that returns null leaves its pointer empty, so exists() is false for a missing
        // sub-plan just as for an unresolved layout.
        switch (family) {
        case Family::inplaceCC:
            built.inplace = buildOmpBatchInplaceCC(complexContext, request);
            break;
        case Family::ooplaceCC:
            built.ooplace = buildOmpBatchOoplaceCC(complexContext, request);
            break;
        case Family::inplaceRC:
            built.inplace = buildOmpBatchInplaceRC(realContext, request);
            break;
        case Family::ooplaceRC:
            built.ooplace = buildOmpBatchOoplaceRC(realContext, request);
            break;
        case Family::groupedInplaceCC:
            built.inplace = buildOmpBatchGroupedInplaceCC(complexContext, request);
            break;
        case Family::groupedOoplaceCC:
            built.ooplace = buildOmpBatchGroupedOoplaceCC(complexContext, request);
            break;
        case Family::pairedInplaceRC:
            built.inplace = buildOmpBatchPairedInplaceRC(realContext, request);
            break;
        case Family::pairedOoplaceRC:
            built.ooplace = buildOmpBatchPairedOoplaceRC(realContext, request);
            break;
        }
        return built;
    }
};

/// Whether `plan` is of the class that `family` names.
template <class T>
bool isOfFamily(Family family, const BuiltPlan<T>& plan) {
    // One of the two is null for a plan from build. dynamic_cast turns a null pointer into null,
    // so a plan of the wrong storage, or no plan, gives false: asking for ooplaceCC when only
    // inplace is set casts a null `out`.
    const InplacePlan<T>* in = plan.inplace.get();
    const OutOfPlacePlan<T>* out = plan.ooplace.get();
    switch (family) {
    case Family::inplaceCC:
        return dynamic_cast<const OmpBatchInplaceCC<T>*>(in) != nullptr;
    case Family::ooplaceCC:
        return dynamic_cast<const OmpBatchOoplaceCC<T>*>(out) != nullptr;
    case Family::inplaceRC:
        return dynamic_cast<const OmpBatchInplaceRC<T>*>(in) != nullptr;
    case Family::ooplaceRC:
        return dynamic_cast<const OmpBatchOoplaceRC<T>*>(out) != nullptr;
    case Family::groupedInplaceCC:
        return dynamic_cast<const OmpBatchGroupedInplaceCC<T>*>(in) != nullptr;
    case Family::groupedOoplaceCC:
        return dynamic_cast<const OmpBatchGroupedOoplaceCC<T>*>(out) != nullptr;
    case Family::pairedInplaceRC:
        return dynamic_cast<const OmpBatchPairedInplaceRC<T>*>(in) != nullptr;
    case Family::pairedOoplaceRC:
        return dynamic_cast<const OmpBatchPairedOoplaceRC<T>*>(out) != nullptr;
    }
    return false;
}

} // namespace vek::fft::omp::batchtest
