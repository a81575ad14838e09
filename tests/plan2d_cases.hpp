#pragma once

// What the rank-2 plan tests share: building a parallel factory over the core
// library's serial factories with chosen team settings, building each class
// through its builder, and checking a plan in both directions against the
// reference (the test support's checkPlan) and the round trip.

#include <gtest/gtest.h>
#include <omp.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "factory/fft_omp_factory.hpp"
#include "plan/builders.hpp"
#include "plan/resolved_layout.hpp"
#include "support/layout.hpp"
#include "support/plan_check.hpp"
#include "support/reference.hpp"
#include "support/settings.hpp"
#include "vek/fft/factory.hpp"

namespace vek::fft::omp::test2d {

using vek::test::Direction;
using vek::test::GuardedBuffer;
using vek::test::GuardedWorkspace;
using vek::test::Kind;
using vek::test::Layout;
using vek::test::Request;
using vek::test::Storage;
using vek::test::Values;

using vek::test::NestingLevels;

/// Team settings of the parallel factory.
struct Teams {
    std::int32_t threads = 4;
    std::int32_t packages = 2;
    std::uint32_t l3Size = 0; // 0: every transform counts as large
    std::uint32_t l1Size = 0;
    std::uint32_t l2Size = 0;
};

/// A parallel factory of either kind over `inner`.
template <class Factory>
std::unique_ptr<Factory> parallelFactory(Teams teams,
                                         std::unique_ptr<typename Factory::Serial> inner) {
    FactorySettings settings;
    settings.threads = teams.threads;
    settings.packages = teams.packages;
    settings.l1Size = teams.l1Size;
    settings.l2Size = teams.l2Size;
    settings.l3Size = teams.l3Size;
    return std::make_unique<Factory>(std::move(inner), settings);
}

template <class T>
std::unique_ptr<FftOmpComplexFactory<T>> complexFactory(Teams teams) {
    return parallelFactory<FftOmpComplexFactory<T>>(teams, makeSerialComplexFactory<T>());
}

template <class T>
std::unique_ptr<FftOmpRealFactory<T>> realFactory(Teams teams) {
    return parallelFactory<FftOmpRealFactory<T>>(teams, makeSerialRealFactory<T>());
}

/// Scalars of one transform as the dispatcher counts them.
inline std::int64_t transformSize(const Request& r) {
    const std::int64_t points = r.dims[0].n * r.dims[1].n;
    return r.kind == Kind::cc ? 2 * points : points;
}

/// The request record the dispatcher hands the builder of `r`'s class.
template <class T>
PlanRequest<T> planRequest(Operation operation, const Request& r, const std::uint32_t* descr,
                           const std::shared_ptr<T[]>& params) {
    auto layout = resolveLayout(operation, r.rank, r.dims.data(), r.batch);
    return {operation,
            r.rank,
            r.dims.data(),
            r.batch,
            descr,
            params,
            0,
            transformSize(r),
            std::move(layout.value())};
}

/// The builder of the request's class, called with what the dispatcher
/// hands it.
template <class T, class F>
std::unique_ptr<InplacePlan<T>> buildInplace(F& factory, const Request& r,
                                             const std::uint32_t* descr,
                                             const std::shared_ptr<T[]>& params) {
    if constexpr (std::is_same_v<F, FftOmpComplexFactory<T>>)
        return buildOmpInplaceCC2d<T>(factory.buildContext(),
                                      planRequest(Operation::inplaceCC, r, descr, params));
    else
        return buildOmpInplaceRC2d<T>(factory.buildContext(),
                                      planRequest(Operation::inplaceRC, r, descr, params));
}

template <class T, class F>
std::unique_ptr<OutOfPlacePlan<T>> buildOutOfPlace(F& factory, const Request& r,
                                                   const std::uint32_t* descr,
                                                   const std::shared_ptr<T[]>& params) {
    if constexpr (std::is_same_v<F, FftOmpComplexFactory<T>>)
        return buildOmpOoplaceCC2d<T>(factory.buildContext(),
                                      planRequest(Operation::ooplaceCC, r, descr, params));
    else
        return buildOmpOoplaceRC2d<T>(factory.buildContext(),
                                      planRequest(Operation::ooplaceRC, r, descr, params));
}

using vek::test::expectRoundTrip;
using vek::test::toleranceFactor;

/// Both directions against the reference in guarded arrays (result, nothing
/// written outside the destination layout or the workspace, an out-of-place
/// source untouched), base pointers off 64 bytes for odd seeds, and the
/// round trip.
template <class T, class Plan>
void checkPlan2d(const Plan& plan, const Request& r, std::uint64_t seed) {
    vek::test::CheckOptions<T> options;
    options.toleranceFactor = toleranceFactor<T>();
    options.shift = static_cast<std::int64_t>(seed % 2);
    options.seed = seed;
    EXPECT_TRUE(vek::test::checkPlan(plan, r, Direction::forward, options)) << "forward";
    options.seed = seed + 1;
    EXPECT_TRUE(vek::test::checkPlan(plan, r, Direction::backward, options)) << "backward";
    expectRoundTrip(plan, r, seed + 2);
}

} // namespace vek::fft::omp::test2d
