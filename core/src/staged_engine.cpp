// The engine that gathers groups of transforms into a packed buffer,
// transforms them there and scatters them back: every layout FFTW cannot
// serve directly, and every half-precision one.

#include "engine.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

#include "planner.hpp"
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

namespace {

// Scalars of R rounded up to whole 64-byte lines, so that a second buffer
// after a first one starts on FFTW's SIMD boundary too.
template <class R>
std::int64_t roundedScalars(std::int64_t scalars) {
    constexpr std::int64_t line = 64 / static_cast<std::int64_t>(sizeof(R));
    return (scalars + line - 1) / line * line;
}

// Bytes of packed transforms one read group holds: lines read straight from
// the caller's layout need no first-level fit, only enough of them per call.
constexpr std::int64_t readGroupBytes = 64 * 1024;

} // namespace

template <class T>
std::unique_ptr<StagedEngine<T>> StagedEngine<T>::create(const Geometry& geometry, bool measured,
                                                         const LineCaches& caches,
                                                         Staging staging) {
    // Read groups write their spectra before later groups are read.
    const bool direct = staging != Staging::gather;
    if (direct && (!std::is_same_v<T, R> || geometry.dims.size() != 1 ||
                   hasNegativeStride(geometry) || !realRowsOverlayApart(geometry)))
        return nullptr;
    if (staging == Staging::copyIn && (geometry.kind != Kind::real || geometry.inplace))
        return nullptr;
    std::unique_ptr<StagedEngine> engine(new StagedEngine());
    StagedEngine& e = *engine;
    e.geometry_ = geometry;
    e.staging_ = staging;
    std::vector<std::int64_t> lengths;
    for (const Axis& axis : geometry.dims)
        lengths.push_back(axis.n);
    Geometry packed = packedInplace(geometry.kind, lengths);
    packed.inplace = false;
    e.packedScalars_ = packed.loop.inStride;
    const std::int64_t groupBytes = direct ? readGroupBytes : stagingGroupBytes;
    const std::int64_t fit = groupBytes / static_cast<std::int64_t>(sizeof(R) * e.packedScalars_);
    const std::int64_t count = geometry.loop.n;
    // Gathered groups are whole whatever the count, so that the workspace of
    // the layouts that need them follows the lengths alone; read groups take
    // no more transforms than there are.
    e.groupSize_ = std::max<std::int64_t>(fit, 1);
    if (direct) {
        // Every group starts as far off FFTW's SIMD boundary as the first,
        // so that all of them run the variant planned for that offset (the
        // measured one for arrays on the boundary): a whole number of the
        // transforms after which the caller's layout comes back to it.
        auto period = [](std::int64_t distance) {
            // In bytes modulo the alignment, which the gcd keeps and which
            // no distance's byte count can leave.
            const std::int64_t alignment = simdAlignment();
            const std::int64_t bytes =
                magnitude(distance) % alignment * static_cast<std::int64_t>(sizeof(R)) % alignment;
            return alignment / std::gcd(bytes, alignment);
        };
        const std::int64_t step =
            std::lcm(period(geometry.loop.inStride), period(geometry.loop.outStride));
        e.groupSize_ = std::max(e.groupSize_ / step * step, step);
        e.groupSize_ = std::clamp<std::int64_t>(e.groupSize_, 1, std::max<std::int64_t>(count, 1));
    }
    e.bufferScalars_ = roundedScalars<R>(e.groupSize_ * e.packedScalars_);

    std::vector<GridAxis> inGrid, outGrid;
    for (std::size_t k = 0; k < geometry.dims.size(); ++k) {
        const Axis& axis = geometry.dims[k];
        inGrid.push_back({axis.n, {axis.inStride, packed.dims[k].inStride, 0}});
        outGrid.push_back({geometry.outCount(k), {axis.outStride, packed.dims[k].outStride, 0}});
    }
    const Axis& loop = geometry.loop;
    std::uint64_t innerWork = 0;
    auto plansFor = [&](std::int64_t members, GroupPlans& plans) {
        const std::int64_t distance = e.packedScalars_;
        plans.grids = {groupGrid(inGrid, {members, {loop.inStride, distance, 0}}),
                       groupGrid(outGrid, {members, {loop.outStride, distance, 0}})};
        if (staging == Staging::gather) {
            Geometry group = packed;
            group.loop.n = members;
            plans.forward = makePackedEngine<R>(group, measured, caches);
            if (plans.forward)
                innerWork = std::max(innerWork, plans.forward->workspaceSize());
            return plans.forward != nullptr;
        }
        if constexpr (std::is_same_v<T, R>) {
            // Caller's in layout into the packed out layout, and the caller's
            // out layout into the packed in layout; the backward pass may
            // overwrite the spectrum it reads, which it replaces anyway.
            Geometry there = geometry, back = geometry;
            there.inplace = back.inplace = false;
            if (staging == Staging::copyIn) {
                // Backward from the packed spectra into the caller's real
                // layout; forward runs all transforms at once (below).
                back.dims[0].outStride = packed.dims[0].outStride;
                back.loop = {members, loop.inStride, distance};
                plans.backward = FftwEngine<R>::create(back, {measured, true, false, false, true});
                return plans.backward != nullptr;
            } else {
                there.dims[0].outStride = packed.dims[0].outStride;
                there.loop = {members, loop.inStride, distance};
                back.dims[0].inStride = packed.dims[0].inStride;
                back.loop = {members, distance, loop.outStride};
                plans.forward = FftwEngine<R>::create(there, {measured, true, false, true});
            }
            plans.backward = FftwEngine<R>::create(back, {measured, true, false, false, true});
        }
        return plans.forward != nullptr && plans.backward != nullptr;
    };
    if constexpr (std::is_same_v<T, R>)
        if (staging == Staging::copyIn) {
            PlanOptions options{measured};
            options.forwardPassOnly = true;
            if (!(e.forwardAll_ = FftwEngine<R>::create(geometry, options)))
                return nullptr;
        }
    const std::int64_t tail = count % e.groupSize_;
    if (count >= e.groupSize_ && !plansFor(e.groupSize_, e.group_))
        return nullptr;
    if (tail != 0 && !plansFor(tail, e.tail_))
        return nullptr;
    // Read: one buffer. Gathered: the gathered group, the transformed one
    // and what the group's plan needs beyond them.
    const std::int64_t buffers = direct ? 1 : 2;
    const std::uint64_t computeScalars =
        static_cast<std::uint64_t>(buffers * e.bufferScalars_) + innerWork;
    e.workspace_ = stagingScalars<T>(computeScalars);
    return engine;
}

// Each group is brought into the packed buffer (gathered and transformed out
// of place, or transformed straight from the source), then scattered into
// the destination's layout.
template <class T>
template <bool Forward>
void StagedEngine<T>::runGroups(const T* source, T* destination, T* work) const {
    R* const buffer = stagingBuffer(work);
    R* const gathered = buffer + bufferScalars_;
    R* const innerWork = gathered + bufferScalars_;
    const Axis& loop = geometry_.loop;
    const std::int64_t sourceDistance = Forward ? loop.inStride : loop.outStride;
    const std::int64_t destinationDistance = Forward ? loop.outStride : loop.inStride;
    const int sourceScalars = Forward ? geometry_.inScalars() : 2;
    const int destinationScalars = Forward ? 2 : geometry_.inScalars();
    for (std::int64_t first = 0; first < loop.n; first += groupSize_) {
        const std::int64_t members = std::min(groupSize_, loop.n - first);
        const GroupPlans& plans = plansFor(members);
        const T* const from = source + first * sourceDistance;
        T* const to = destination + first * destinationDistance;
        if (staging_ == Staging::copyIn) {
            if constexpr (std::is_same_v<T, R> && !Forward) {
                gatherPoints(plans.grids.out, 2, from, buffer);
                plans.backward->backward(buffer, to, nullptr);
            }
            continue;
        }
        if (staging_ == Staging::gather) {
            gatherPoints(Forward ? plans.grids.in : plans.grids.out, sourceScalars, from, gathered);
            if constexpr (Forward)
                plans.forward->forward(gathered, buffer, innerWork);
            else
                plans.forward->backward(gathered, buffer, innerWork);
        } else if constexpr (std::is_same_v<T, R>) {
            if constexpr (Forward)
                plans.forward->forward(from, buffer, nullptr);
            else
                plans.backward->backward(from, buffer, nullptr);
        }
        scatterPoints(Forward ? plans.grids.out : plans.grids.in, destinationScalars, buffer, to);
    }
}

template <class T>
void StagedEngine<T>::forward(const T* in, T* out, T* work) const {
    if constexpr (std::is_same_v<T, R>)
        if (forwardAll_) {
            forwardAll_->forward(in, out, nullptr);
            return;
        }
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
