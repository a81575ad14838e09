#pragma once

// The walk over the middle dimensions 1 … r−2 of the strided plans of rank
// four and more. At every index tuple of them one serial pencil-slab call
// transforms all lines along dimension 0 that start in that row of the last
// dimension. Dimension 1 is dealt over the team; a thread walks the deeper
// middle dimensions below each index it owns.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/partition.hpp"
#include "common/thread_work.hpp"
#include "plannd/nd_plan.hpp"
#include "plannd/nd_rules.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// The middle dimensions of a request with the strides of the sides a plan
/// walks made explicit, and the distance between slabs on those sides.
struct MiddleDims {
    std::vector<Dim> dims;         ///< dims[1] … dims[r−2]
    std::int64_t inSlabStride = 0; ///< of the sides filled
    std::int64_t outSlabStride = 0;

    const Dim& first() const { return dims.front(); }
};

/// Fills one side of `middle` (copies of dims[1] … dims[r−2]): every stride
/// of 0 takes the packed default, from the innermost outward, rows of the
/// last dimension laid out as `rows`. False when a stride leaves 64 bits.
inline bool fillMiddleSide(MiddleDims& middle, std::int64_t rank, const Dim* dims, Side side,
                           Rows rows) {
    const auto strides = outerStrides(rank, dims, side, rows);
    if (!strides)
        return false;
    if (middle.dims.empty())
        middle.dims.assign(dims + 1, dims + rank - 1);
    for (std::size_t k = 0; k < middle.dims.size(); ++k)
        setStride(middle.dims[k], side, (*strides)[k + 1]);
    (side == Side::in ? middle.inSlabStride : middle.outSlabStride) = (*strides)[0];
    return true;
}

/// Visits every index tuple of the records [first, end), the innermost
/// index fastest: `visit(inOffset, outOffset)` with the tuple's offsets on
/// both sides from the offsets given for the tuple (0, …, 0). A length below
/// 1 visits nothing.
template <class Visit>
void walkMiddleDims(const Dim* first, const Dim* end, std::int64_t inOffset, std::int64_t outOffset,
                    const Visit& visit) {
    const Dim& dim = *first;
    const bool innermost = first + 1 == end;
    for (std::int64_t i = 0; i < dim.n; ++i, inOffset += dim.inStride, outOffset += dim.outStride) {
        if (innermost)
            visit(inOffset, outOffset);
        else
            walkMiddleDims(first + 1, end, inOffset, outOffset, visit);
    }
}

/// Visits every index tuple whose dimension-1 index lies in `share`, in
/// order.
template <class Visit>
void walkShare(const MiddleDims& middle, Range share, const Visit& visit) {
    const Dim* const second = middle.dims.data() + 1;
    const Dim* const end = middle.dims.data() + middle.dims.size();
    for (std::int64_t i1 = share.begin; i1 < share.end(); ++i1)
        walkMiddleDims(second, end, i1 * middle.first().inStride, i1 * middle.first().outStride,
                       visit);
}

/// The lines along dimension 0 of one transform on a team of `threads`:
/// dimension 1 dealt by blockPartition over the threads granted, and
/// `visit(inOffset, outOffset, slice)` at every tuple of the thread's share.
template <class T, class Visit>
void runSlabStage(std::int32_t threads, const MiddleDims& middle, T* work,
                  std::uint64_t workPerThread, const Visit& visit) {
    runStageTeam(threads, false, [&](const StageMember& m) {
        T* const slice = threadWork(work, m.thread, workPerThread);
        walkShare(middle, blockPartition(middle.first().n, m.threads, m.thread),
                  [&](std::int64_t in, std::int64_t out) { visit(in, out, slice); });
    });
}

} // namespace vek::fft::omp
