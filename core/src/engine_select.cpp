// The choice of engine for a resolved request.

#include <memory>
#include <type_traits>

#include "engine.hpp"
#include "line_planner.hpp"

namespace vek::fft::core {

template <class T>
std::unique_ptr<Engine<T>> makeEngine(const Geometry& geometry, bool measured,
                                      const LineCaches& caches) {
    if (geometry.dims.empty()) {
        // In place, a complex point stays as it is.
        return std::make_unique<RankZeroEngine<T>>(geometry);
    }
    if (geometry.kind == Kind::complex && geometry.dims.size() == 1) {
        if (BlockedLinesEngine<T>::suits(geometry, caches))
            if (auto lines = planLines<T>(geometry, measured, caches))
                return lines;
    }
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        // A layout FFTW has no plan for (an in-place overlay it cannot
        // schedule) still runs through the packed buffer.
        if (!hasNegativeStride(geometry)) {
            if (CopyInplaceEngine<T>::suits(geometry))
                if (auto copying = CopyInplaceEngine<T>::create(geometry, measured))
                    return copying;
            if (auto direct = FftwEngine<T>::create(geometry, {measured, false}))
                return direct;
        }
    }
    return StagedEngine<T>::create(geometry, measured);
}

template std::unique_ptr<Engine<float>> makeEngine<float>(const Geometry&, bool, const LineCaches&);
template std::unique_ptr<Engine<double>> makeEngine<double>(const Geometry&, bool,
                                                            const LineCaches&);
template std::unique_ptr<Engine<_Float16>> makeEngine<_Float16>(const Geometry&, bool,
                                                                const LineCaches&);

} // namespace vek::fft::core
