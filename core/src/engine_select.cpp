// The choice of engine for a resolved request.

#include <algorithm>
#include <memory>
#include <type_traits>

#include "bluestein_engine.hpp"
#include "engine.hpp"
#include "line_planner.hpp"
#include "separable_engine.hpp"

namespace vek::fft::core {

bool hasLargePrimeFactor(std::int64_t length) {
    for (const std::int64_t p : {2, 3, 5, 7, 11, 13})
        while (length > 1 && length % p == 0)
            length /= p;
    return length > 1;
}

// Where FFTW's plans of the length would allocate, our own method runs it,
// in a workspace bounded by the length alone.
template <class R>
std::uint64_t packedScratchBound(std::int64_t length) {
    return hasLargePrimeFactor(length) ? BluesteinEngine<R>::workspaceBound(length) : 0;
}

template <class R>
std::unique_ptr<Engine<R>> makePackedEngine(const Geometry& geometry, bool measured,
                                            const LineCaches& caches) {
    if (auto fftw = FftwEngine<R>::create(geometry, {measured, true, true}))
        return fftw;
    if (geometry.dims.size() == 1)
        return BluesteinEngine<R>::create(geometry, measured);
    return SeparableEngine<R>::create(geometry, measured, caches);
}

// Whether the points of one transform, as complex values of T, fit a
// quarter of the level 2 cache.
template <class T>
bool fitsQuarterLevelTwo(const Geometry& geometry, const LineCaches& caches) {
    double bytes = 2.0 * sizeof(T);
    for (std::size_t k = 0; k < geometry.dims.size(); ++k)
        bytes *= static_cast<double>(geometry.outCount(k));
    return bytes <= static_cast<double>(caches.levelTwo) / 4;
}

template <class T>
std::unique_ptr<Engine<T>> makeEngine(const Geometry& geometry, bool measured,
                                      const LineCaches& caches) {
    if (geometry.dims.empty()) {
        // In place, a complex point stays as it is.
        return std::make_unique<RankZeroEngine<T>>(geometry);
    }
    const bool oneDimension = geometry.dims.size() == 1;
    if (geometry.kind == Kind::complex && oneDimension) {
        if (BlockedLinesEngine<T>::suits(geometry, caches))
            if (auto lines = planLines<T>(geometry, measured, caches))
                return lines;
    }
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        // FFTW's planner does not handle negative strides reliably: those
        // layouts run through the packed buffer.
        if (!hasNegativeStride(geometry)) {
            if (CopyInplaceEngine<T>::suits(geometry))
                if (auto copying = CopyInplaceEngine<T>::create(geometry, measured))
                    return copying;
            if (oneDimension && (geometry.inplace || geometry.kind == Kind::real)) {
                const Staging staging = geometry.inplace ? Staging::read : Staging::copyIn;
                if (auto staged = StagedEngine<T>::create(geometry, measured, caches, staging))
                    return staged;
            }
            // Several dimensions run as passes of one unless a transform
            // fits a quarter of the level 2 cache: FFTW's plans of larger ones
            // without its buffered solvers run slower in place, and its
            // estimated ones often several times slower either way; within
            // the cache its own plan of the whole is the faster.
            if (!oneDimension && !fitsQuarterLevelTwo<T>(geometry, caches))
                if (auto passes = SeparableEngine<T>::create(geometry, measured, caches))
                    return passes;
            if (auto direct = FftwEngine<T>::create(geometry, {measured, false}))
                return direct;
            if (!oneDimension)
                if (auto passes = SeparableEngine<T>::create(geometry, measured, caches))
                    return passes;
            if (oneDimension)
                if (auto own = BluesteinEngine<T>::create(geometry, measured))
                    return own;
        }
    }
    return StagedEngine<T>::create(geometry, measured, caches);
}

template std::uint64_t packedScratchBound<float>(std::int64_t);
template std::uint64_t packedScratchBound<double>(std::int64_t);
template std::unique_ptr<Engine<float>> makePackedEngine<float>(const Geometry&, bool,
                                                                const LineCaches&);
template std::unique_ptr<Engine<double>> makePackedEngine<double>(const Geometry&, bool,
                                                                  const LineCaches&);
template std::unique_ptr<Engine<float>> makeEngine<float>(const Geometry&, bool, const LineCaches&);
template std::unique_ptr<Engine<double>> makeEngine<double>(const Geometry&, bool,
                                                            const LineCaches&);
template std::unique_ptr<Engine<_Float16>> makeEngine<_Float16>(const Geometry&, bool,
                                                                const LineCaches&);

} // namespace vek::fft::core
