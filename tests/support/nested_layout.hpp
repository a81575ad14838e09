#pragma once

// Explicit layouts in which no two points alias, for tests that draw
// requests at random. `Draw` is any source of choices with between(low, high)
// (inclusive) and chance(percent).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vek::test {

/// A pad between nested axes: mostly none or a few scalars (odd ones
/// included), sometimes more.
template <class Draw>
std::int64_t pad(Draw& draw) {
    const std::int64_t roll = draw.between(0, 99);
    if (roll < 50)
        return 0;
    if (roll < 85)
        return draw.between(1, 3);
    return draw.between(4, 20);
}

/// Strides and distance of one side of a request, in scalars.
struct SideStrides {
    std::vector<std::int64_t> strides;
    std::int64_t distance = 0;
};

/// A side whose points take `unit` scalars. The axes (the dimensions and the
/// batch) nest in a random order, each stride at least the extent of the
/// axes inside it plus a pad, so no two points alias; a quarter of them run
/// downwards. With `contiguousRows` the last dimension is innermost with
/// stride `unit`.
template <class Draw>
SideStrides nestedSide(Draw& draw, const std::vector<std::int64_t>& counts, std::int64_t howmany,
                       std::int64_t unit, bool contiguousRows) {
    const std::size_t rank = counts.size();
    std::vector<std::size_t> order(rank + 1); // index rank is the batch
    for (std::size_t i = 0; i <= rank; ++i)
        order[i] = i;
    for (std::size_t i = order.size(); i-- > 1;)
        std::swap(order[i], order[static_cast<std::size_t>(draw.between(0, std::int64_t(i)))]);
    if (contiguousRows)
        std::rotate(order.begin(), std::find(order.begin(), order.end(), rank - 1),
                    std::find(order.begin(), order.end(), rank - 1) + 1);
    SideStrides side{std::vector<std::int64_t>(rank, 0), 0};
    std::int64_t extent = unit; // scalars spanned by the axes placed so far
    for (const std::size_t axis : order) {
        const std::int64_t n = axis == rank ? howmany : counts[axis];
        std::int64_t stride = extent + pad(draw);
        if (contiguousRows && axis == rank - 1)
            stride = unit;
        else if (draw.chance(25))
            stride = -stride;
        extent += (n - 1) * std::abs(stride);
        (axis == rank ? side.distance : side.strides[axis]) = stride;
    }
    return side;
}

} // namespace vek::test
