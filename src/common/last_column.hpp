#pragma once

// The backward pass of the out-of-place real plans, which keeps the last
// column in a scratch: its scratch, its pair of line plans, its split kernels
// and the order of one transform with its two barriers.
//
// Such a pass never writes its source, the half spectrum. A real row of n
// values has room for only n/2 of the n/2 + 1 complex values of its spectrum
// row, so the lines along dimension 0 through the first n/2 columns go
// transformed straight into the real rows, and the line through the last
// column goes into the scratch, an area at the head of `work` that the whole
// team shares. After a team barrier, split kernels finish each plane (rank 3)
// or slab (rank 4 and more) from its rows and the scratch; a second barrier
// keeps the next transform from overwriting scratch values still being read.
//
// The scratch holds one complex value for each line along dimension 0: the
// lines through one slab are numbered row-major over dimensions 1 to r - 2
// (at rank 3 the line of row i1 is line i1), and line l's n0 values, one per
// index i0 along dimension 0, are adjacent complex values at 2·(n0·l + i0).
// So the line plan of the last column writes one scratch row of adjacent
// values, and a kernel over consecutive slabs finds their values 2 scalars
// apart.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/element.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "vek/fft/plan.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// Scalars of the scratch for `lines` lines along dimension 0 per slab, each
/// of n0 complex values, rounded up to whole 64 bytes so that the thread
/// slices after it keep their alignment.
template <class T>
std::uint64_t lastColumnScratchSize(std::int64_t n0, std::int64_t lines) {
    return Element<T>::roundUp64B(static_cast<std::uint64_t>(2 * n0 * lines));
}

/// Where line `line`'s n0 adjacent values start in the scratch.
template <class T>
T* lastColumnRow(T* scratch, std::int64_t n0, std::int64_t line) {
    return scratch + 2 * n0 * line;
}

/// The records of a split kernel over consecutive slabs.
struct SplitKernelRecords {
    std::vector<Dim> dims;
    Batch batch;
};

/// A kernel over `count` slabs `slabDistance` scalars apart in the real
/// output, whose dimensions 1 to r - 1 have the lengths and real-side strides
/// (resolved, the last one the unit stride) of `slab`, outermost first. Each
/// record's third field is that dimension's distance in the scratch; the
/// last one's carries the slab count instead, and the batch's out distance
/// is the 2 scalars between the values of consecutive slabs.
inline SplitKernelRecords splitKernelRecords(const std::vector<Dim>& slab, std::int64_t n0,
                                             std::int64_t count, std::int64_t slabDistance) {
    SplitKernelRecords r{slab, {count, slabDistance, 2}};
    std::int64_t scratchStride = 2 * n0;
    for (std::size_t k = r.dims.size() - 1; k-- > 0;) {
        r.dims[k].outStride = scratchStride;
        scratchStride *= r.dims[k].n;
    }
    r.dims.back().outStride = count;
    return r;
}

/// The line plans of the backward pass through one spectrum row (or one
/// index of the dimensions between the first and the last): the first
/// columns − 1 lines along dimension 0 from the spectrum straight into the
/// real rows, the last one from the spectrum into a scratch row of adjacent
/// values.
template <class T>
struct LastColumnLines {
    std::unique_ptr<OutOfPlacePlan<T>> split; ///< columns 0 to columns − 2
    std::unique_ptr<OutOfPlacePlan<T>> last;  ///< column columns − 1
    std::int64_t lastColumn = 0;              ///< scalars into a spectrum row where it starts

    /// Requests the split lines (`realStride` apart on the real side,
    /// `spectrumStride` in the spectrum), then the last line, from `lines`;
    /// false when either request yields nothing.
    template <class Factory>
    bool request(Factory& lines, std::int64_t n0, std::int64_t realStride,
                 std::int64_t spectrumStride, std::int64_t columns, const std::uint32_t* segment,
                 const std::shared_ptr<T[]>& params) {
        return keep(split,
                    requestOutOfPlace(lines, lineRank,
                                      outOfPlaceLines(n0, realStride, spectrumStride, columns - 1),
                                      segment, params)) &&
               requestLast(lines, n0, spectrumStride, columns, segment, params);
    }

    /// Requests the last line alone (the split lines are a stage of the
    /// plan's own).
    template <class Factory>
    bool requestLast(Factory& lines, std::int64_t n0, std::int64_t spectrumStride,
                     std::int64_t columns, const std::uint32_t* segment,
                     const std::shared_ptr<T[]>& params) {
        lastColumn = 2 * (columns - 1);
        return keep(last, requestOutOfPlace(lines, lineRank,
                                            outOfPlaceLines(n0, complexUnit, spectrumStride, 1),
                                            segment, params));
    }

    /// Both plans over one spectrum row: its split columns into `realRow`,
    /// its last column into `scratchRow`.
    void run(const void* const* aux, const T* spectrumRow, T* realRow, T* scratchRow,
             T* slice) const {
        runPlan<Direction::backward>(*split, aux, spectrumRow, realRow, slice);
        runLast(aux, spectrumRow, scratchRow, slice);
    }

    void runLast(const void* const* aux, const T* spectrumRow, T* scratchRow, T* slice) const {
        runPlan<Direction::backward>(*last, aux, spectrumRow + lastColumn, scratchRow, slice);
    }
};

template <class T>
std::uint64_t workspaceOf(const LastColumnLines<T>& lines) {
    return std::max(workspaceOf(lines.split), workspaceOf(lines.last));
}

/// The split kernels of the pass: item i of a run starts `realStride`
/// scalars into the real output and finds its last values `scratchStride`
/// scalars into the scratch.
template <class T>
struct LastColumnKernels {
    StagePlans<SplitKernel<T>> stage;
    std::int32_t kind = 0; ///< what SplitKernel::execute is told
    std::int64_t realStride = 0;
    std::int64_t scratchStride = 0;

    /// The kernels over a thread's share, as StagePlans::run deals it.
    void run(Range share, std::int64_t step, bool lastThread, std::int64_t tailStart, T* real,
             T* scratch, T* slice) const {
        stage.run(
            share, step, lastThread, tailStart, [&](const SplitKernel<T>& kernel, std::int64_t i) {
                kernel.execute(kind, real + i * realStride, scratch + i * scratchStride, slice);
            });
    }
};

template <class T>
std::uint64_t workspaceOf(const LastColumnKernels<T>& kernels) {
    return workspaceOf(kernels.stage);
}

/// One transform of the pass on a thread of a team: `lines` fills the real
/// rows and the scratch, a team barrier, `kernels` finishes the real output
/// from them, and a second barrier keeps the next transform from rewriting
/// the scratch while it is read. Every thread of the team calls it for every
/// transform, also with empty shares, so that all meet both barriers.
template <class Lines, class Kernels>
inline void lastColumnTransform(const Lines& lines, const Kernels& kernels) {
    lines();
#pragma omp barrier
    kernels();
#pragma omp barrier
}

} // namespace vek::fft::omp
