// The in-place engine that copies between the two layouts of an overlay
// FFTW cannot schedule.

#include "engine.hpp"

#include <cstdint>

#include "point_copy.hpp"

namespace vek::fft::core {

// Both layouts must keep neighbouring transforms closer together than the points of one transform.
// Loop strides of 2 against line strides of 2048 pass on both sides; an output with those two
// swapped fails the last test.
template <class R>
bool CopyInplaceEngine<R>::suits(const Geometry& g) {

    if (g.kind != Kind::complex || g.inplace || g.dims.size() != 1 || g.loop.n < 2)
        return false;
    const Axis& line = g.dims[0];
    return magnitude(g.loop.inStride) < magnitude(line.inStride) &&
           magnitude(g.loop.outStride) < magnitude(line.outStride);
}

template <class R>
std::unique_ptr<CopyInplaceEngine<R>>
CopyInplaceEngine<R>::create(const Geometry& geometry, bool measured, bool forwardOnly) {
    std::unique_ptr<CopyInplaceEngine> engine(new CopyInplaceEngine());
    // Only the first axis is read, so the geometry must already have passed suits().
    const Axis& line = geometry.dims[0];
    const Axis& loop = geometry.loop;
    // Input and output strides are made equal, so each plan works within a single layout.
    auto inplaceOn = [&](std::int64_t stride, std::int64_t distance) {
        Geometry g = geometry;
        g.inplace = true;
        g.dims[0] = {line.n, stride, stride};
        g.loop = {loop.n, distance, distance};
        return FftwEngine<R>::create(g, {measured, false, false, forwardOnly});
    };
    engine->outSide_ = inplaceOn(line.outStride, loop.outStride);
    // A forward-only engine leaves inSide_ null, and backward() dereferences it, so such an engine
    // must never run backward.
    if (!forwardOnly)
        engine->inSide_ = inplaceOn(line.inStride, loop.inStride);
    if (!engine->outSide_ || (!forwardOnly && !engine->inSide_))
        return nullptr;
    // Neighbouring lines lie closest together: they make the inner runs.
    engine->grid_ = {{line.n, {line.inStride, line.outStride, 0}},
                     {loop.n, {loop.inStride, loop.outStride, 0}}};
    return engine;
}

template <class R>
void CopyInplaceEngine<R>::forward(const R* in, R* out, R* work) const {
    // The copy comes first: the transform then overwrites only `out`, and `in` keeps its values.
    gatherPoints(grid_, 2, in, out);
    outSide_->forward(out, out, work);
}

template <class R>
void CopyInplaceEngine<R>::backward(const R* first, R* second, R* work) const {
    // The grid lists the input layout first, so going back scatters from stride[1] to stride[0].
    scatterPoints(grid_, 2, first, second);
    inSide_->backward(second, second, work);
}

template class CopyInplaceEngine<float>;
template class CopyInplaceEngine<double>;

} // namespace vek::fft::core
