// The engine that gathers groups of transforms into a packed buffer,
// transforms them there and scatters them back: every layout FFTW cannot
// serve directly, and every half-precision one.

#include "engine.hpp"

#include <cstdint>
#include <vector>

#include "point_copy.hpp"

namespace vek::fft::core {

namespace {

// The walk over a group of transforms: `transforms` outside the axes of one,
// with neighbouring axes merged wherever both arrays step evenly across them,
// so that short transforms stored back to back move as one run.
std::vector<GridAxis> groupGrid(const std::vector<GridAxis>& transform,
                                const GridAxis& transforms) {
    std::vector<GridAxis> axes{transforms};
    axes.insert(axes.end(), transform.begin(), transform.end());
    std::vector<GridAxis> merged{axes.back()};
    for (std::size_t k = axes.size() - 1; k-- > 0;) {
        GridAxis& inner = merged.front();
        const GridAxis& outer = axes[k];
        // An axis whose steps span most of the offset range has no product
        // to match (and none to form).
        std::int64_t step[2];
        if (!__builtin_mul_overflow(inner.n, inner.stride[0], &step[0]) &&
            !__builtin_mul_overflow(inner.n, inner.stride[1], &step[1]) &&
            outer.stride[0] == step[0] && outer.stride[1] == step[1])
            inner.n *= outer.n;
        else
            merged.insert(merged.begin(), outer);
    }
    return merged;
}

} // namespace

template <class T>
std::unique_ptr<StagedEngine<T>> StagedEngine<T>::create(const Geometry& geometry, bool measured) {
    std::unique_ptr<StagedEngine> engine(new StagedEngine());
    engine->geometry_ = geometry;
    std::vector<std::int64_t> lengths;
    for (const Axis& axis : geometry.dims)
        lengths.push_back(axis.n);
    const Geometry packed = packedInplace(geometry.kind, lengths);
    engine->packedScalars_ = packed.loop.inStride;
    const std::int64_t fit =
        stagingGroupBytes / static_cast<std::int64_t>(sizeof(R) * engine->packedScalars_);
    engine->groupSize_ = std::max<std::int64_t>(fit, 1);
    auto planFor = [&](std::int64_t members) {
        Geometry group = packed;
        group.loop.n = members;
        return FftwEngine<R>::create(group, {measured, false, true});
    };
    const std::int64_t count = geometry.loop.n;
    const std::int64_t tail = count % engine->groupSize_;
    if (count >= engine->groupSize_ && !(engine->group_ = planFor(engine->groupSize_)))
        return nullptr;
    if (tail != 0 && !(engine->tail_ = planFor(tail)))
        return nullptr;
    std::vector<GridAxis> inGrid, outGrid;
    for (std::size_t k = 0; k < geometry.dims.size(); ++k) {
        const Axis& axis = geometry.dims[k];
        inGrid.push_back({axis.n, {axis.inStride, packed.dims[k].inStride, 0}});
        outGrid.push_back({geometry.outCount(k), {axis.outStride, packed.dims[k].outStride, 0}});
    }
    const Axis& loop = geometry.loop;
    auto gridsOf = [&](std::int64_t members) {
        const std::int64_t distance = engine->packedScalars_;
        return GroupGrids{groupGrid(inGrid, {members, {loop.inStride, distance, 0}}),
                          groupGrid(outGrid, {members, {loop.outStride, distance, 0}})};
    };
    engine->groupGrids_ = gridsOf(engine->groupSize_);
    engine->tailGrids_ = gridsOf(tail);
    return engine;
}

// Both directions gather a group from the source's layout into the packed
// buffer, transform it there and scatter it into the destination's layout.
template <class T>
template <bool Forward>
void StagedEngine<T>::runGroups(const T* source, T* destination, T* work) const {
    R* const buffer = stagingBuffer(work);
    const Axis& loop = geometry_.loop;
    const std::int64_t sourceDistance = Forward ? loop.inStride : loop.outStride;
    const std::int64_t destinationDistance = Forward ? loop.outStride : loop.inStride;
    const int sourceScalars = Forward ? geometry_.inScalars() : 2;
    const int destinationScalars = Forward ? 2 : geometry_.inScalars();
    for (std::int64_t first = 0; first < loop.n; first += groupSize_) {
        const std::int64_t members = std::min(groupSize_, loop.n - first);
        const GroupGrids& grids = gridsFor(members);
        gatherPoints(Forward ? grids.in : grids.out, sourceScalars, source + first * sourceDistance,
                     buffer);
        if constexpr (Forward)
            engineFor(members).forward(buffer, buffer, nullptr);
        else
            engineFor(members).backward(buffer, buffer, nullptr);
        scatterPoints(Forward ? grids.out : grids.in, destinationScalars, buffer,
                      destination + first * destinationDistance);
    }
}

template <class T>
void StagedEngine<T>::forward(const T* in, T* out, T* work) const {
    runGroups<true>(in, out, work);
}

template <class T>
void StagedEngine<T>::backward(const T* first, T* second, T* work) const {
    runGroups<false>(first, second, work);
}

template class StagedEngine<float>;
template class StagedEngine<double>;
template class StagedEngine<_Float16>;

} // namespace vek::fft::core
