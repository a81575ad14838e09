// The engine of rank 0: each transform the identity on one point.

#include "engine.hpp"

#include <cstdint>

namespace vek::fft::core {

// Each of the loop.n transforms copies its single point unscaled, without touching the workspace;
// real input gains a zero imaginary part here, which backward drops.
template <class T>
void RankZeroEngine<T>::forward(const T* in, T* out, T*) const {
    const Geometry& g = geometry_;
    for (std::int64_t b = 0; b < g.loop.n; ++b) {
        const T* from = in + b * g.loop.inStride;
        T* to = out + b * g.loop.outStride;
        const T real = from[0];
        const T imag = g.kind == Kind::complex ? from[1] : T(0);
        to[0] = real;
        to[1] = imag;
    }
}

template <class T>
void RankZeroEngine<T>::backward(const T* first, T* second, T*) const {
    const Geometry& g = geometry_;
    for (std::int64_t b = 0; b < g.loop.n; ++b) {
        // The strides swap roles: backward reads at outStride and writes at inStride.
        const T* from = first + b * g.loop.outStride;
        T* to = second + b * g.loop.inStride;
        to[0] = from[0];
        // Real points own one scalar: with inStride 1 and n = 3, writing to[1] would run past the
        // last one.
        if (g.kind == Kind::complex)
            to[1] = from[1];
    }
}

template class RankZeroEngine<float>;
template class RankZeroEngine<double>;
template class RankZeroEngine<_Float16>;

} // namespace vek::fft::core
