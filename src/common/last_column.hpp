#pragma once

// The last-column scratch of the out-of-place real backward passes of rank 3
// and more, and the records of the split kernels that read it.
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

#include <cstdint>
#include <vector>

#include "common/element.hpp"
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

} // namespace vek::fft::omp
