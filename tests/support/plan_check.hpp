#pragma once

// One call that runs a plan on random data in guarded arrays and checks
// everything a plan promises: the result against the reference (or another
// plan's result), no scalar outside the destination layout written, the
// source of an out-of-place call untouched, nothing written outside the
// workspace.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/layout.hpp"
#include "support/reference.hpp"
#include "vek/fft/plan.hpp"

namespace vek::test {

template <class T>
struct CheckOptions {
    std::uint64_t seed = 1;
    std::int64_t margin = 64; ///< guard scalars around every array
    std::int64_t shift = 0;   ///< base pointers this many scalars off 64 bytes
    /// Out of place, the destination's shift when not negative (else `shift`).
    std::int64_t destinationShift = -1;
    long double toleranceFactor = 4.0L; ///< see tolerance()
    bool useAux = false;                ///< call the Aux form with `aux`
    const void* aux = nullptr;
    /// When set, gives the expected destination values for a source array in
    /// place of the reference DFT (for sizes too large for it).
    std::function<Values(const T* sourceBase)> expected;
};

namespace detail {

inline ::testing::AssertionResult combine(std::initializer_list<::testing::AssertionResult> all,
                                          const char* const* names) {
    auto failure = ::testing::AssertionFailure();
    bool failed = false;
    std::size_t i = 0;
    for (const auto& r : all) {
        if (!r) {
            failure << (failed ? "; " : "") << names[i] << ": " << r.message();
            failed = true;
        }
        ++i;
    }
    return failed ? failure : ::testing::AssertionSuccess();
}

} // namespace detail

/// Runs an in-place plan in `direction`, through the Aux form with `aux` when
/// `useAux`.
template <class T>
void executePlan(const vek::fft::InplacePlan<T>& plan, Direction direction, bool useAux,
                 const void* aux, T* data, T* work) {
    const bool forward = direction == Direction::forward;
    if (useAux)
        forward ? plan.executeForwardAux(aux, data, work)
                : plan.executeBackwardAux(aux, data, work);
    else
        forward ? plan.executeForward(data, work) : plan.executeBackward(data, work);
}

/// Runs an out-of-place plan in `direction`, through the Aux form with `aux`
/// when `useAux`.
template <class T>
void executePlan(const vek::fft::OutOfPlacePlan<T>& plan, Direction direction, bool useAux,
                 const void* aux, const T* source, T* destination, T* work) {
    const bool forward = direction == Direction::forward;
    if (useAux)
        forward ? plan.executeForwardAux(aux, source, destination, work)
                : plan.executeBackwardAux(aux, source, destination, work);
    else
        forward ? plan.executeForward(source, destination, work)
                : plan.executeBackward(source, destination, work);
}

/// Runs an in-place plan of `request` in `direction` and checks it.
template <class T>
::testing::AssertionResult checkPlan(const vek::fft::InplacePlan<T>& plan, const Request& request,
                                     Direction direction, const CheckOptions<T>& options = {}) {
    const Layout layout = resolveLayout(request);
    const SideLayout& from = layout.source(direction);
    const SideLayout& to = layout.destination(direction);
    GuardedBuffer<T> data({&layout.in, &layout.out}, options.margin, options.shift);
    data.fillRandom(from, options.seed);
    const Values want = options.expected ? options.expected(data.base())
                                         : referenceTransform(request, direction, data.base());
    GuardedWorkspace<T> work(plan.workspaceSize(), options.margin);
    executePlan(plan, direction, options.useAux, options.aux, data.base(), work.data());
    static const char* const names[] = {"result", "layout", "workspace"};
    return detail::combine(
        {matchesReference(data.base(), to, want,
                          tolerance<T>(request.points(), options.toleranceFactor)),
         data.sentinelsIntact({&layout.in, &layout.out}), work.marginsIntact()},
        names);
}

/// Runs an out-of-place plan of `request` in `direction` and checks it.
template <class T>
::testing::AssertionResult checkPlan(const vek::fft::OutOfPlacePlan<T>& plan,
                                     const Request& request, Direction direction,
                                     const CheckOptions<T>& options = {}) {
    const Layout layout = resolveLayout(request);
    const SideLayout& from = layout.source(direction);
    const SideLayout& to = layout.destination(direction);
    GuardedBuffer<T> source({&from}, options.margin, options.shift);
    GuardedBuffer<T> destination({&to}, options.margin,
                                 options.destinationShift >= 0 ? options.destinationShift
                                                               : options.shift);
    source.fillRandom(from, options.seed);
    const auto before = source.snapshot();
    const Values want = options.expected ? options.expected(source.base())
                                         : referenceTransform(request, direction, source.base());
    GuardedWorkspace<T> work(plan.workspaceSize(), options.margin);
    executePlan(plan, direction, options.useAux, options.aux, source.base(), destination.base(),
                work.data());
    static const char* const names[] = {"result", "layout", "source", "workspace"};
    return detail::combine(
        {matchesReference(destination.base(), to, want,
                          tolerance<T>(request.points(), options.toleranceFactor)),
         destination.sentinelsIntact({&to}), source.unchangedSince(before), work.marginsIntact()},
        names);
}

/// Expected values computed by another plan of the same request (for
/// example the core library's serial plan), run on a copy of the source.
template <class T, class Plan>
std::function<Values(const T*)> expectedFrom(const Plan& plan, const Request& request,
                                             Direction direction) {
    return [&plan, request, direction](const T* sourceBase) {
        const Layout layout = resolveLayout(request);
        const SideLayout& from = layout.source(direction);
        const SideLayout& to = layout.destination(direction);
        std::vector<T> work(plan.workspaceSize() + 1);
        if constexpr (std::is_base_of_v<vek::fft::InplacePlan<T>, Plan>) {
            GuardedBuffer<T> copy({&layout.in, &layout.out}, 0);
            scatter(gather(sourceBase, from), copy.base(), from);
            executePlan<T>(plan, direction, false, nullptr, copy.base(), work.data());
            return gather(copy.base(), to);
        } else {
            GuardedBuffer<T> out({&to}, 0);
            executePlan<T>(plan, direction, false, nullptr, sourceBase, out.base(), work.data());
            return gather(out.base(), to);
        }
    };
}

inline Values scaled(Values v, long double factor) {
    for (auto& x : v)
        x *= factor;
    return v;
}

/// Accepted error: half precision stores every stage's result in 11 bits.
template <class T>
long double toleranceFactor() {
    return sizeof(T) == 2 ? 16.0L : 8.0L;
}

/// Forward then backward gives the input times the point count; out of place
/// the backward pass leaves the spectrum as the forward pass wrote it.
template <class T>
void expectRoundTrip(const vek::fft::InplacePlan<T>& plan, const Request& r, std::uint64_t seed) {
    const Layout layout = resolveLayout(r);
    GuardedBuffer<T> data({&layout.in, &layout.out});
    std::vector<T> work(plan.workspaceSize());
    data.fillRandom(layout.in, seed);
    const Values input = gather(data.base(), layout.in);
    plan.executeForward(data.base(), work.data());
    plan.executeBackward(data.base(), work.data());
    EXPECT_TRUE(matchesReference(data.base(), layout.in,
                                 scaled(input, static_cast<long double>(r.points())),
                                 tolerance<T>(r.points(), toleranceFactor<T>())))
        << "round trip";
}

template <class T>
void expectRoundTrip(const vek::fft::OutOfPlacePlan<T>& plan, const Request& r,
                     std::uint64_t seed) {
    const Layout layout = resolveLayout(r);
    GuardedBuffer<T> in({&layout.in});
    GuardedBuffer<T> out({&layout.out});
    std::vector<T> work(plan.workspaceSize());
    in.fillRandom(layout.in, seed);
    const Values input = gather(in.base(), layout.in);
    plan.executeForward(in.base(), out.base(), work.data());
    const auto spectrum = out.snapshot();
    plan.executeBackward(out.base(), in.base(), work.data());
    EXPECT_TRUE(matchesReference(in.base(), layout.in,
                                 scaled(input, static_cast<long double>(r.points())),
                                 tolerance<T>(r.points(), toleranceFactor<T>())))
        << "round trip";
    EXPECT_TRUE(out.unchangedSince(spectrum)) << "round trip";
}

} // namespace vek::test
