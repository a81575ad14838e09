#pragma once

// What a builder receives: the create request as the caller made it, the
// values the dispatcher chose it with and the resolved layout, in one record,
// and the parts of the factory a builder reads.

#include <cstdint>
#include <memory>

#include "plan/operation.hpp"
#include "plan/resolved_layout.hpp"
#include "vek/fft/factory.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

template <class T>
struct PlanRequest {
    Operation operation;
    std::int64_t rank;
    const Dim* dims;
    Batch batch;
    const std::uint32_t* descr;
    const std::shared_ptr<T[]>& params;
    /// Transforms (grouped classes: lines) one thread should take.
    std::int64_t grain;
    /// Scalars of one transform: 2·n0·…·n(r−1) for cc, n0·…·n(r−1) for rc.
    std::int64_t transformSize;
    ResolvedLayout layout;
};

/// The factory settings a build reads, fixed when the factory is made.
struct FactorySettings {
    std::int32_t threads = 2;
    std::int32_t packages = 1;
    std::uint32_t l1Size = 0; ///< KiB
    std::uint32_t l2Size = 0; ///< KiB
    std::uint32_t l3Size = 0; ///< KiB
};

/// What a builder works with: the serial factory that makes the sub-plans,
/// the parallel factory itself (for sub-plans that are parallel plans in
/// turn) and its settings.
template <class T, class In, class Out>
struct BuildContext {
    using Scalar = T;
    using Serial = SerialFactory<T, In, Out>;
    Serial& inner;
    Factory<T, In, Out>& parallel;
    const FactorySettings& settings;
};

} // namespace vek::fft::omp
