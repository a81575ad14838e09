// The engine that runs a transform of several dimensions one dimension at a
// time.

#include "separable_engine.hpp"

#include <algorithm>
#include <cstdint>

namespace vek::fft::core {
namespace {

// Where the points of every dimension, and the transforms, lie on one side
// of a pass.
struct Side {
    std::vector<std::int64_t> strides; // per dimension
    std::int64_t distance;             // between transforms
};

Side inSideOf(const Geometry& g) {
    Side side{{}, g.loop.inStride};
    for (const Axis& axis : g.dims)
        side.strides.push_back(axis.inStride);
    return side;
}

Side outSideOf(const Geometry& g) {
    Side side{{}, g.loop.outStride};
    for (const Axis& axis : g.dims)
        side.strides.push_back(axis.outStride);
    return side;
}

// The complex half spectrum of one transform, packed.
Side packedSpectrum(const std::vector<std::int64_t>& counts) {
    Side side{std::vector<std::int64_t>(counts.size()), 0};
    std::int64_t stride = 2;
    for (std::size_t k = counts.size(); k-- > 0;) {
        side.strides[k] = stride;
        stride *= counts[k];
    }
    side.distance = stride;
    return side;
}

// The lines along dimension `k` of the points `counts`, from side `in` to
// side `out`, for `transforms` transforms.
struct PassShape {
    Geometry lines;
    std::vector<GridAxis> grid;
};

PassShape passShape(Kind kind, bool inplace, std::size_t k, std::int64_t length,
                    const std::vector<std::int64_t>& counts, std::int64_t transforms,
                    const Side& in, const Side& out) {
    std::vector<Axis> others;
    for (std::size_t j = 0; j < counts.size(); ++j)
        if (j != k && counts[j] > 1)
            others.push_back({counts[j], in.strides[j], out.strides[j]});
    if (transforms > 1)
        others.push_back({transforms, in.distance, out.distance});
    // The engine runs the lines of the innermost other dimension together
    // (in the usual layouts its neighbouring lines, which the blocked and
    // read ways need, and rows side by side for the contiguous dimension),
    // the transforms only where no other dimension is left; the grid walks
    // the rest. Chosen by position, not by stride, so that the engine's
    // workspace follows the lengths alone.
    PassShape shape;
    shape.lines.kind = kind;
    shape.lines.inplace = inplace;
    shape.lines.dims = {{length, in.strides[k], out.strides[k]}};
    const std::size_t dimensionsLeft = others.size() - (transforms > 1 ? 1 : 0);
    if (!others.empty()) {
        const std::size_t chosen = dimensionsLeft != 0 ? dimensionsLeft - 1 : 0;
        shape.lines.loop = others[chosen];
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    for (const Axis& axis : others)
        shape.grid.push_back({axis.n, {axis.inStride, axis.outStride, 0}});
    return shape;
}

} // namespace

template <class R>
std::unique_ptr<SeparableEngine<R>> SeparableEngine<R>::create(const Geometry& g, bool measured,
                                                               const LineCaches& caches) {
    if (g.dims.size() < 2)
        return nullptr;
    // In place, a row's half spectrum must not overwrite rows not yet
    // transformed; where it might, the whole transform runs through the
    // workspace instead.
    if (!realRowsOverlayApart(g))
        return nullptr;
    std::unique_ptr<SeparableEngine> engine(new SeparableEngine());
    SeparableEngine& e = *engine;
    e.geometry_ = g;
    const std::size_t last = g.dims.size() - 1;
    std::vector<std::int64_t> lengths, counts;
    for (std::size_t k = 0; k < g.dims.size(); ++k) {
        lengths.push_back(g.dims[k].n);
        counts.push_back(g.outCount(k));
    }
    const Side in = inSideOf(g), out = outSideOf(g);
    // Transforms run one at a time through all their passes, which then
    // find them in the caches (a pass over a whole batch of transforms
    // larger than the level 2 cache goes to memory every time), unless they
    // are so small that calls for each would cost more than the passes.
    double transformBytes = 2.0 * sizeof(R);
    for (const std::int64_t c : counts)
        transformBytes *= static_cast<double>(c);
    e.oneByOne_ = g.loop.n > 1 && transformBytes >= static_cast<double>(caches.levelOne);
    const std::int64_t transforms = e.oneByOne_ ? 1 : g.loop.n;
    std::uint64_t passWork = 0;
    bool made = true;
    auto add = [&](std::vector<Pass>& passes, Kind kind, bool inplace, std::size_t k,
                   const std::vector<std::int64_t>& points, std::int64_t count, const Side& from,
                   const Side& to) {
        PassShape shape = passShape(kind, inplace, k, kind == Kind::real ? lengths[k] : points[k],
                                    points, count, from, to);
        Pass pass{makeEngine<R>(shape.lines, measured, caches), std::move(shape.grid)};
        made = made && pass.lines != nullptr;
        if (pass.lines)
            passWork = std::max(passWork, pass.lines->workspaceSize());
        passes.push_back(std::move(pass));
    };

    if (g.kind == Kind::complex) {
        // The contiguous dimension first, from one side to the other; the
        // others then in place in the destination's layout.
        add(e.forward_, Kind::complex, g.inplace, last, counts, transforms, in, out);
        for (std::size_t k = last; k-- > 0;)
            add(e.forward_, Kind::complex, true, k, counts, transforms, out, out);
        if (!g.inplace) {
            add(e.backward_, Kind::complex, false, last, counts, transforms, in, out);
            for (std::size_t k = last; k-- > 0;)
                add(e.backward_, Kind::complex, true, k, counts, transforms, in, in);
        }
    } else {
        // Forward: the real lines into the half spectrum, then the complex
        // dimensions in place there.
        add(e.forward_, Kind::real, g.inplace, last, lengths, transforms, in, out);
        for (std::size_t k = last; k-- > 0;)
            add(e.forward_, Kind::complex, true, k, counts, transforms, out, out);
        if (g.inplace) {
            // Backward: the complex dimensions, then the real lines.
            for (std::size_t k = 0; k < last; ++k)
                add(e.backward_, Kind::complex, true, k, counts, transforms, out, out);
            add(e.backward_, Kind::real, true, last, lengths, transforms, in, out);
        } else {
            // One transform at a time from a packed copy of its spectrum.
            const Side packed = packedSpectrum(counts);
            e.spectrumScalars_ = packed.distance;
            for (std::size_t k = 0; k < last; ++k)
                add(e.backward_, Kind::complex, true, k, counts, 1, packed, packed);
            add(e.backward_, Kind::real, false, last, lengths, 1, in, packed);
            for (std::size_t k = 0; k < counts.size(); ++k)
                e.spectrumGrid_.push_back({counts[k], {out.strides[k], packed.strides[k], 0}});
        }
    }
    if (!made)
        return nullptr;
    e.workspace_ = passWork;
    if (e.spectrumScalars_ != 0)
        e.workspace_ = stagingScalars<R>(static_cast<std::uint64_t>(e.spectrumScalars_)) + passWork;
    return engine;
}

template <class R>
void SeparableEngine<R>::run(const Pass& pass, bool forward, const R* inSide, R* outSide, R* work) {
    // The in side is the destination of a backward pass; in place, both
    // sides are one array.
    auto visit = [&](std::int64_t a, std::int64_t b, std::int64_t) {
        if (forward)
            pass.lines->forward(inSide + a, outSide + b, work);
        else
            pass.lines->backward(outSide + b, const_cast<R*>(inSide) + a, work);
    };
    walkGrid(pass.grid, visit);
}

template <class R>
void SeparableEngine<R>::forward(const R* in, R* out, R* work) const {
    const Axis& loop = geometry_.loop;
    for (std::int64_t b = 0; b < (oneByOne_ ? loop.n : 1); ++b) {
        R* const to = out + b * loop.outStride;
        run(forward_.front(), true, in + b * loop.inStride, to, work);
        for (std::size_t p = 1; p < forward_.size(); ++p)
            run(forward_[p], true, to, to, work);
    }
}

template <class R>
void SeparableEngine<R>::backward(const R* first, R* second, R* work) const {
    const Geometry& g = geometry_;
    if (oneByOne_ && !(g.kind == Kind::real && !g.inplace)) {
        for (std::int64_t b = 0; b < g.loop.n; ++b)
            backwardOne(first + b * g.loop.outStride, second + b * g.loop.inStride, work);
        return;
    }
    backwardOne(first, second, work);
}

template <class R>
void SeparableEngine<R>::backwardOne(const R* first, R* second, R* work) const {
    const Geometry& g = geometry_;
    if (g.inplace) {
        // Every pass reads and writes one array; complex ones in the forward
        // passes' order, which commute.
        for (const Pass& pass : g.kind == Kind::complex ? forward_ : backward_)
            run(pass, false, second, second, work);
        return;
    }
    if (g.kind == Kind::complex) {
        run(backward_.front(), false, second, const_cast<R*>(first), work);
        for (std::size_t p = 1; p < backward_.size(); ++p)
            run(backward_[p], false, second, second, work);
        return;
    }
    // The spectrum starts within the first 64 bytes of `work`; the passes'
    // workspace follows the whole staging area.
    R* const spectrum = stagingBuffer(work);
    R* const afterSpectrum = work + stagingScalars<R>(static_cast<std::uint64_t>(spectrumScalars_));
    for (std::int64_t b = 0; b < g.loop.n; ++b) {
        const R* source = first + b * g.loop.outStride;
        walkGrid(spectrumGrid_, [&](std::int64_t from, std::int64_t to, std::int64_t) {
            spectrum[to] = source[from];
            spectrum[to + 1] = source[from + 1];
        });
        for (std::size_t p = 0; p + 1 < backward_.size(); ++p)
            run(backward_[p], false, spectrum, spectrum, afterSpectrum);
        run(backward_.back(), false, second + b * g.loop.inStride, spectrum, afterSpectrum);
    }
}

template class SeparableEngine<float>;
template class SeparableEngine<double>;

} // namespace vek::fft::core
