#pragma once

// Walks over the points of a strided grid with up to three arrays at once;
// used to gather and scatter one transform between a caller's layout and a
// packed buffer. Recursion keeps the walk free of allocation.

#include <cstdint>
#include <vector>

namespace vek::fft::core {

struct GridAxis {
    std::int64_t n;
    std::int64_t stride[3];
};

template <class Visit>
void walkGrid(const GridAxis* axes, std::size_t rank, std::int64_t a, std::int64_t b,
              std::int64_t c, Visit& visit) {
    if (rank == 0) {
        visit(a, b, c);
        return;
    }
    const GridAxis& axis = axes[0];
    if (rank == 1) {
        for (std::int64_t i = 0; i < axis.n; ++i)
            visit(a + i * axis.stride[0], b + i * axis.stride[1], c + i * axis.stride[2]);
        return;
    }
    for (std::int64_t i = 0; i < axis.n; ++i)
        walkGrid(axes + 1, rank - 1, a + i * axis.stride[0], b + i * axis.stride[1],
                 c + i * axis.stride[2], visit);
}

template <class Visit>
void walkGrid(const std::vector<GridAxis>& axes, Visit&& visit) {
    walkGrid(axes.data(), axes.size(), 0, 0, 0, visit);
}

} // namespace vek::fft::core
