#pragma once

// The layout of a create request with every default filled in: the stride of
// each dimension on both sides, the distances between transforms and the
// packed strides, all formed with overflow checks. A layout whose addressed
// span does not fit in signed 64 bits has no resolution, so no plan is made
// for it and no offset a plan forms can wrap.

#include <cstdint>
#include <optional>
#include <vector>

#include "plan/operation.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// One side of a layout: the array a pass reads or writes.
enum class Side : std::uint8_t { in, out };

/// Where one side of a layout of rank 3 or more puts its rows, its planes and
/// its transforms, in scalars.
struct SideStrides {
    std::int64_t row = 0;
    std::int64_t plane = 0;
    std::int64_t distance = 0;
};

struct ResolvedLayout {
    std::int64_t rank = 0;
    /// Lengths and the strides of both sides, defaults filled in (in place
    /// the out strides equal the in strides).
    std::vector<Dim> dims;
    /// Strides of the packed layout of each side, whatever the request gave.
    std::vector<Dim> packed;
    std::int64_t howmany = 1; ///< transforms, at least 1
    std::int64_t inDistance = 0;
    std::int64_t outDistance = 0;

    std::int64_t stride(Side side, std::int64_t k) const {
        const Dim& dim = dims[static_cast<std::size_t>(k)];
        return side == Side::in ? dim.inStride : dim.outStride;
    }
    std::int64_t packedStride(Side side, std::int64_t k) const {
        const Dim& dim = packed[static_cast<std::size_t>(k)];
        return side == Side::in ? dim.inStride : dim.outStride;
    }
    std::int64_t distance(Side side) const { return side == Side::in ? inDistance : outDistance; }
    /// Stride of the dimension before the last one (rank 2 and more).
    std::int64_t rowStride(Side side) const { return stride(side, rank - 2); }
    /// Stride of the dimension two before the last one (rank 3 and more).
    std::int64_t planeStride(Side side) const { return stride(side, rank - 3); }
    SideStrides sideStrides(Side side) const {
        return {rowStride(side), planeStride(side), distance(side)};
    }
    /// Whether dimension k has the packed strides on both sides.
    bool packedAt(std::int64_t k) const {
        return stride(Side::in, k) == packedStride(Side::in, k) &&
               stride(Side::out, k) == packedStride(Side::out, k);
    }
};

/// The request's layout resolved for `operation`. Rank 0 and negative batch
/// counts resolve to an empty layout (the serial factory decides those).
/// Nothing when `dims` is null for a rank of 1 or more, when a default stride
/// or distance that the layout uses leaves signed 64 bits, or when the span
/// from the first to the last addressed scalar of either side does.
std::optional<ResolvedLayout> resolveLayout(Operation operation, std::int64_t rank, const Dim* dims,
                                            const Batch& batch);

} // namespace vek::fft::omp
