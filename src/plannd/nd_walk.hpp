#pragma once

// The walk over the middle dimensions 1 … r−2 of the strided plans of rank
// four and more. At every index tuple of them one serial pencil-slab call
// transforms all lines along dimension 0 that start in that row of the last
// dimension. Dimension 1 is dealt over the team; a thread walks the deeper
// middle dimensions below each index it owns.

#include <cstdint>
#include <vector>

#include "common/forking.hpp"
#include "common/partitions.hpp"
#include "common/workspace.hpp"
#include "plan/resolved_layout.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// The middle dimensions of a request with every stride resolved, and the
/// distance between slabs on both sides.
struct MiddleDims {
    std::vector<Dim> dims; ///< dims[1] … dims[r−2]
    std::int64_t inSlabStride = 0;
    std::int64_t outSlabStride = 0;

    explicit MiddleDims(const ResolvedLayout& layout)
        : dims(layout.dims.begin() + 1, layout.dims.begin() + layout.rank - 1),
          inSlabStride(layout.stride(Side::in, 0)), outSlabStride(layout.stride(Side::out, 0)) {}

    const Dim& first() const { return dims.front(); }
    std::int64_t slabStride(Side side) const {
        return side == Side::in ? inSlabStride : outSlabStride;
    }
};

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

/// The lines along dimension 0 of one transform on the workspace's team:
/// dimension 1 dealt by blockPartition over the threads granted, and
/// `visit(inOffset, outOffset, slice)` at every tuple of the thread's share.
template <class T, class Visit>
void runSlabStage(const WorkspaceLayout& workspace, const MiddleDims& middle, T* work,
                  const Visit& visit) {
    forkTeam(
        workspace.shape().teamThreads,
        [&](const TeamThread& t) {
            T* const slice = workspace.slice(work, 0, t.thread);
            walkShare(middle, blockPartition(middle.first().n, t.threads, t.thread),
                      [&](std::int64_t in, std::int64_t out) { visit(in, out, slice); });
        },
        Binding::runtime);
}

} // namespace vek::fft::omp
