#pragma once

// Copies of whole transforms between a caller's layout and a packed buffer,
// shared by the engines that stage their transforms.

#include <vector>

#include "grid.hpp"
#include "half_convert.hpp"

namespace vek::fft::core {

// Gathering copies points from the layout of each axis's stride[0] into that
// of its stride[1]; scattering copies them back. Each run along the innermost
// axis moves (and widens or narrows) as a whole.
template <class From, class To>
void gatherPoints(const std::vector<GridAxis>& grid, int pointScalars, const From* from, To* to) {
    const GridAxis& run = grid.back();
    auto visit = [&](std::int64_t a, std::int64_t b, std::int64_t) {
        convertPoints(from + a, run.stride[0], to + b, run.stride[1], run.n, pointScalars);
    };
    walkGrid(grid.data(), grid.size() - 1, 0, 0, 0, visit);
}

template <class From, class To>
void scatterPoints(const std::vector<GridAxis>& grid, int pointScalars, const From* from, To* to) {
    const GridAxis& run = grid.back();
    auto visit = [&](std::int64_t a, std::int64_t b, std::int64_t) {
        convertPoints(from + b, run.stride[1], to + a, run.stride[0], run.n, pointScalars);
    };
    walkGrid(grid.data(), grid.size() - 1, 0, 0, 0, visit);
}
} // namespace vek::fft::core
