#pragma once

// The decision a create operation makes before anything is planned: whether
// the serial factory serves the request as it is, whether no plan can be
// made, or which parallel plan class is built and with which grain. Kept as a
// pure function of the request and the factory's settings so that the whole
// decision table can be checked without building a plan.

#include <cstdint>

#include "plan/class_list.hpp"
#include "plan/operation.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

enum class Route : std::uint8_t {
    handOver, ///< the serial factory's own answer to the request (flags 0)
    null,     ///< no plan can be made for the request
    build,    ///< a parallel plan of `planClass`
};

/// The factory settings that the decision reads, in scalars and threads.
struct DispatchLimits {
    std::int64_t l1Threshold; ///< level-1 budget: the whole level 1 data cache
    std::int64_t l2Threshold; ///< level-2 budget: half the level 2 cache
    std::int64_t threads;     ///< the factory's thread count
};

struct Selection {
    Route route = Route::null;
    PlanClass planClass = PlanClass::none;
    /// Transforms (grouped classes: lines) one thread should take.
    std::int64_t grain = 0;
    /// Scalars of one transform: 2·n0·…·n(r−1) for cc, n0·…·n(r−1) for rc.
    std::int64_t transformSize = 0;
    /// The last dimension is contiguous; what lockPlanner is told.
    bool unitStride = true;
    /// The planner lock is taken before the hand-over or the build.
    bool takesLock = false;
};

/// Decides a create request for element type T. `lockRequested` is whether
/// the caller's flags allow the planner lock and the first params value is
/// negative; the lock is taken only by requests that get past the layout
/// tests. Reads `rank` dimensions of `dims` only when the rank is sound.
template <class T>
Selection selectPlan(Operation operation, const DispatchLimits& limits, std::int64_t rank,
                     const Dim* dims, const Batch& batch, bool lockRequested);

} // namespace vek::fft::omp
