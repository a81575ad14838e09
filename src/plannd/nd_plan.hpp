#pragma once

// The plan operations that the classes of rank four and more share: the
// execute forms, the operations of the classes that only chain sub-plans and
// of those with a region of their own, the slab request and the one-team
// fork of a class's own stage.

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>

#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "plannd/nd_rules.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// The execute operations of an in-place plan: each hands its direction, at
/// compile time, and the address of its aux (null without one) to
/// `Derived::run<direction>(aux, data, work)`.
template <class Derived, class T, class Base>
class NdInplaceForms : public Base {
public:
    void executeForward(T* data, T* work) const final {
        self().template run<Direction::forward>(nullptr, data, work);
    }
    void executeBackward(T* data, T* work) const final {
        self().template run<Direction::backward>(nullptr, data, work);
    }
    void executeForwardAux(const void* aux, T* data, T* work) const final {
        self().template run<Direction::forward>(&aux, data, work);
    }
    void executeBackwardAux(const void* aux, T* data, T* work) const final {
        self().template run<Direction::backward>(&aux, data, work);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

/// The same out of place: `Derived::run<direction>(aux, first, second, work)`,
/// the first array read, the second written.
template <class Derived, class T, class Base>
class NdOutOfPlaceForms : public Base {
public:
    void executeForward(const T* in, T* out, T* work) const final {
        self().template run<Direction::forward>(nullptr, in, out, work);
    }
    void executeBackward(const T* in, T* out, T* work) const final {
        self().template run<Direction::backward>(nullptr, in, out, work);
    }
    void executeForwardAux(const void* aux, const T* in, T* out, T* work) const final {
        self().template run<Direction::forward>(&aux, in, out, work);
    }
    void executeBackwardAux(const void* aux, const T* in, T* out, T* work) const final {
        self().template run<Direction::backward>(&aux, in, out, work);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

/// A plan that only chains sub-plans, each forking its own teams: its
/// operations cover `Derived::subPlans()` (a tuple of references).
template <class Derived, class Interface>
class NdChainPlan : public Interface {
public:
    std::uint64_t workspaceSize() const override {
        return fold([](const auto&... p) { return std::max({p.workspaceSize()...}); });
    }
    std::int32_t threadCount() const override {
        return fold([](const auto&... p) { return std::max({p.threadCount()...}); });
    }
    std::uint64_t workPerThread() const override {
        return fold([](const auto&... p) { return std::max({workspaceNeed(p)...}); });
    }
    void reserveWorkPerThread(std::uint64_t m) override {
        fold([m](auto&... p) {
            (
                [&] {
                    if (p.threadCount() >= 2)
                        p.reserveWorkPerThread(m);
                }(),
                ...);
        });
    }

protected:
    std::int64_t howmany = 1;

private:
    template <class F>
    auto fold(const F& f) const {
        return std::apply(f, static_cast<const Derived&>(*this).subPlans());
    }
};

/// A plan with a stage of its own, forked on `teamThreads` threads (the slab
/// plan's count) with a slice of `workPerThread` scalars each, after an
/// optional scratch area of `scratchSize` scalars. The slab plan runs outside
/// that stage with the whole workspace.
template <class Interface>
class NdRegionPlan : public Interface {
public:
    std::uint64_t workspaceSize() const override {
        return std::max(slabPlan->workspaceSize(), scratchSize + threadSlices());
    }
    std::int32_t threadCount() const override { return teamThreads; }
    std::uint64_t workPerThread() const override {
        return std::max(workspaceNeed(*slabPlan), workPerThread_);
    }
    void reserveWorkPerThread(std::uint64_t m) override {
        if (slabPlan->threadCount() >= 2)
            slabPlan->reserveWorkPerThread(m);
        workPerThread_ = std::max(workPerThread_, m);
    }

protected:
    std::uint64_t threadSlices() const {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(teamThreads)) * workPerThread_;
    }

    /// Sizes the stage's slice from its own sub-plans and settles it with the
    /// slab plan's need.
    void settle(std::uint64_t ownSlice) { workPerThread_ = settleWorkspace(ownSlice, *slabPlan); }

    std::int64_t howmany = 1;
    std::int32_t teamThreads = 1;
    std::uint64_t workPerThread_ = 0;
    std::uint64_t scratchSize = 0;
    std::unique_ptr<Interface> slabPlan; // released last
};

/// Requests the slab plan from the parallel factory itself: dimensions 1 …
/// rank−1 of the n0 slabs, dimension 0's record read as the batch, with
/// segment 1 and the whole params.
template <Storage storage, class Factory, class T>
auto requestSlab(Factory& factory, std::int64_t rank, const Dim* dims, const std::uint32_t* descr,
                 const std::shared_ptr<T[]>& params) {
    const Batch slabs{dims[0].n, dims[0].inStride, dims[0].outStride};
    if constexpr (storage == Storage::inplace)
        return factory.createInplace(rank - 1, dims + 1, slabs, 0, nextSegment(descr), params);
    else
        return factory.createOutOfPlace(rank - 1, dims + 1, slabs, 0, nextSegment(descr), params);
}

/// What one thread of a class's own stage knows.
struct StageMember {
    std::int32_t thread;  ///< its number
    std::int32_t threads; ///< threads granted
    bool last() const { return thread == threads - 1; }
};

/// Runs `body(member)` on a team of `threads` threads; bound close when
/// `bindClose`, else with the runtime's binding.
template <class Body>
void runStageTeam(std::int32_t threads, bool bindClose, const Body& body) {
    if (bindClose) {
#pragma omp parallel num_threads(threads) proc_bind(close)
        body(StageMember{omp_get_thread_num(), omp_get_num_threads()});
    } else {
#pragma omp parallel num_threads(threads)
        body(StageMember{omp_get_thread_num(), omp_get_num_threads()});
    }
}

} // namespace vek::fft::omp
