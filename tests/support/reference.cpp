/*
 * Turns a transform request into concrete memory layouts and computes its result with a direct,
 * quadratic-per-line DFT in long double, to serve as a reference. resolveLayout validates the
 * request first and then fills in strides and distances left at zero, giving one SideLayout per
 * side. gather reads user memory through such a layout into a dense, layout-free array,
 * referenceTransform works on arrays of that form, and scatter writes one back. The three share
 * one ordering: transforms one after another, the points of each in row-major order. Offsets,
 * strides and distances count scalars, so a complex point takes two neighbouring slots.
 */
#include "support/reference.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace vek::test {

namespace {

using Complex = std::complex<long double>;

// The line rank is a marker rather than a dimension count, so this has to be tested before rank is
// used as a size or loop bound.
bool isLine(const Request& r) {
    return r.rank == vek::fft::lineRank;
}

// An empty range gives 1. That makes a rank-0 layout hold one point, and gives dftAlong an inner
// block of 1 for the last dimension.
std::int64_t product(const std::vector<std::int64_t>& v, std::size_t from = 0) {
    std::int64_t p = 1;
    for (std::size_t k = from; k < v.size(); ++k)
        p *= v[k];
    return p;
}

// Runs before a layout reads dims, which is what makes dims[0] and dims[rank - 1] valid there.
// Rank 0 and a howmany of 0 are accepted, as are more Dim records than the rank needs.
void validate(const Request& r) {
    if (isLine(r)) {
        if (r.kind != Kind::cc)
            throw std::invalid_argument("line requests are complex");
        if (r.dims.empty())
            throw std::invalid_argument("a line request needs one Dim record");
    } else if (r.rank < 0 || static_cast<std::int64_t>(r.dims.size()) < r.rank) {
        throw std::invalid_argument("rank " + std::to_string(r.rank) + " with " +
                                    std::to_string(r.dims.size()) + " Dim records");
    }
    if (r.batch.howmany < 0)
        throw std::invalid_argument("negative howmany");
    // Surplus Dim records are never read by the layouts, so their lengths are not checked.
    const std::size_t used = isLine(r) ? 1 : static_cast<std::size_t>(r.rank);
    for (std::size_t k = 0; k < used; ++k)
        if (r.dims[k].n < 1)
            throw std::invalid_argument("length below 1");
}

// By default the transforms of a line request are interleaved: neighbours sit 2 scalars apart and
// successive points of one transform are a whole row of transforms apart. With a count of 3 the
// stride is 6 and the distance 2, so point p of transform t starts at 6p + 2t.
SideLayout lineSide(const Request& r, bool outSide) {
    const auto& d = r.dims[0];
    SideLayout s;
    s.complex = true;
    s.count = r.count();
    s.lengths = {d.n};
    const std::int64_t stride = outSide ? d.outStride : d.inStride;
    s.strides = {stride != 0 ? stride : 2 * s.count};
    const std::int64_t distance = outSide ? r.batch.outDistance : r.batch.inDistance;
    s.distance = distance != 0 ? distance : 2;
    return s;
}

// One side of an ordinary request. `useOut` selects the outStride/outDistance
// fields; `spectrum` the half-spectrum side of an rc request.
SideLayout side(const Request& r, bool useOut, bool complexPoints, bool spectrum) {
    const std::size_t rank = static_cast<std::size_t>(r.rank);
    // Both sides of an in-place rc request lie over the same memory, so the real side must use the
    // padded row span of the spectrum as well.
    const bool inplaceReal = r.kind == Kind::rc && r.storage == Storage::inplace;
    auto field = [&](std::size_t k) { return useOut ? r.dims[k].outStride : r.dims[k].inStride; };

    SideLayout s;
    s.complex = complexPoints;
    s.count = r.count();
    for (std::size_t k = 0; k < rank; ++k)
        s.lengths.push_back(r.dims[k].n);
    // A real row of n points has n/2+1 independent spectrum values, so only the last dimension
    // shrinks: n = 8 gives 5 and n = 7 gives 4.
    if (spectrum && rank > 0)
        s.lengths.back() = r.dims[rank - 1].n / 2 + 1;
    s.strides.assign(rank, 0);

    // Scalars of one row of the last dimension when nothing says otherwise.
    std::int64_t rowSpan = complexPoints ? 2 : 1; // rank 0: one point
    if (rank > 0) {
        const std::size_t last = rank - 1;
        const std::int64_t n = r.dims[last].n;
        std::int64_t lastStride = field(last);
        // The field counts reals here, so it is doubled to step over complex points: a real stride
        // of 3 becomes 6, and an unset one becomes 2.
        if (inplaceReal && spectrum) // the spectrum of the real line's memory
            lastStride = 2 * (lastStride != 0 ? lastStride : 1);
        s.strides[last] = lastStride != 0 ? lastStride : (complexPoints ? 2 : 1);
        // (n | 1) + 1 equals 2 * (n/2 + 1), the scalars in a packed half-spectrum row, for both
        // parities: n = 8 gives 10 and n = 7 gives 8.
        if (inplaceReal || (r.kind == Kind::rc && spectrum))
            rowSpan = (n | 1) + 1;
        else
            rowSpan = n * s.strides[last];
        if (rank >= 2)
            s.strides[last - 1] = field(last - 1) != 0 ? field(last - 1) : rowSpan;
        // Works outwards from the third-last dimension, since each default builds on the stride
        // just inside it. The decrement happens in the condition, so for rank 3 the body runs once
        // with k = 1 and sets strides[0].
        for (std::size_t k = rank - 1; k-- > 1;)
            s.strides[k - 1] = field(k - 1) != 0 ? field(k - 1) : s.lengths[k] * s.strides[k];
    } else if (inplaceReal) {
        // A single real point in place still reserves room for its complex result, so both sides
        // default to the same distance.
        rowSpan = 2;
    }
    // Unset distances pack the transforms back to back, using the extent of the outermost
    // dimension where there are at least two.
    const std::int64_t span = rank >= 2 ? s.lengths[0] * s.strides[0] : rowSpan;
    const std::int64_t distance = useOut ? r.batch.outDistance : r.batch.inDistance;
    s.distance = distance != 0 ? distance : span;
    return s;
}

// Calls f(transform, point, offset) for every point, with an odometer over
// the dimensions so that offsets need no division.
template <class F>
void forEachPoint(const SideLayout& s, F&& f) {
    const std::size_t rank = s.lengths.size();
    const std::int64_t points = s.pointsPerTransform();
    std::vector<std::int64_t> index(rank, 0);
    for (std::int64_t t = 0; t < s.count; ++t) {
        std::int64_t offset = t * s.distance;
        std::fill(index.begin(), index.end(), 0);
        for (std::int64_t p = 0; p < points; ++p) {
            f(t, p, offset);
            // The last dimension moves fastest. With lengths {2, 3} and strides {10, 2} the
            // offsets run 0, 2, 4, then the inner index wraps, taking back 6, and the outer one
            // adds 10: 10, 12, 14. This order must agree with pointOffset, which finds 12 for
            // point 4.
            for (std::size_t k = rank; k-- > 0;) {
                offset += s.strides[k];
                if (++index[k] < s.lengths[k])
                    break;
                offset -= s.strides[k] * s.lengths[k];
                index[k] = 0;
            }
        }
    }
}

// e^(sign 2 pi i t / n) for t = 0 .. n-1; the angle is reduced before the
// sine is taken, so every factor is exact to long double.
std::vector<Complex> twiddles(std::int64_t n, int sign) {
    std::vector<Complex> w(static_cast<std::size_t>(n));
    for (std::int64_t t = 0; t < n; ++t) {
        const long double angle = sign * 2.0L * std::numbers::pi_v<long double> *
                                  static_cast<long double>(t) / static_cast<long double>(n);
        w[static_cast<std::size_t>(t)] = {std::cos(angle), std::sin(angle)};
    }
    return w;
}

// Naive DFT along dimension k of a row-major array of the given lengths.
void dftAlong(std::vector<Complex>& a, const std::vector<std::int64_t>& lengths, std::size_t k,
              int sign) {
    // A transform of length 1 is the identity, so the array can stay as it is.
    const std::int64_t n = lengths[k];
    if (n == 1)
        return;
    // Points along k lie inner apart, and outer counts the blocks around them. For lengths {2, 3,
    // 4} and k = 1, inner is 4 and outer is 24 / (3 * 4) = 2. The product of lengths must equal
    // a.size().
    const std::int64_t inner = product(lengths, k + 1);
    const std::int64_t outer = static_cast<std::int64_t>(a.size()) / (n * inner);
    const auto w = twiddles(n, sign);
    std::vector<Complex> line(static_cast<std::size_t>(n));
    for (std::int64_t o = 0; o < outer; ++o)
        for (std::int64_t i = 0; i < inner; ++i) {
            Complex* base = a.data() + o * n * inner + i;
            for (std::int64_t m = 0; m < n; ++m) {
                Complex sum = 0;
                // The factors repeat with period n, so the exponent is reduced to index the table:
                // for n = 8, j = 3 and m = 5, 15 becomes 7.
                for (std::int64_t j = 0; j < n; ++j)
                    sum += base[j * inner] * w[static_cast<std::size_t>((j * m) % n)];
                // Results wait in a separate buffer because each sum needs the whole original
                // line; writing to base here would spoil the inputs of the next m.
                line[static_cast<std::size_t>(m)] = sum;
            }
            for (std::int64_t m = 0; m < n; ++m)
                base[m * inner] = line[static_cast<std::size_t>(m)];
        }
}

// Real rows of length n to their half spectra (n/2+1 values).
std::vector<Complex> halfSpectrumRows(const std::vector<Complex>& a, std::int64_t n) {
    // The remaining n - h values are conjugates of these for real input, so they are not computed.
    const std::int64_t h = n / 2 + 1;
    const std::int64_t rows = static_cast<std::int64_t>(a.size()) / n;
    const auto w = twiddles(n, -1);
    std::vector<Complex> out(static_cast<std::size_t>(rows * h));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t m = 0; m < h; ++m) {
            Complex sum = 0;
            for (std::int64_t j = 0; j < n; ++j)
                sum += a[r * n + j].real() * w[static_cast<std::size_t>((j * m) % n)];
            out[r * h + m] = sum;
        }
    return out;
}

// Half-spectrum rows (n/2+1 values) to real rows of length n: the Hermitian
// extension of each row, real part of its inverse DFT.
std::vector<Complex> realRows(const std::vector<Complex>& a, std::int64_t n) {
    const std::int64_t h = n / 2 + 1;
    const std::int64_t rows = static_cast<std::int64_t>(a.size()) / h;
    const auto w = twiddles(n, +1);
    std::vector<Complex> out(static_cast<std::size_t>(rows * n));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t t = 0; t < n; ++t) {
            long double sum = 0;
            for (std::int64_t m = 0; m < h; ++m) {
                // Value m also stands for its conjugate at n - m, whose term has the same real
                // part, hence the factor 2. Value 0 and, for even n, value n/2 are their own
                // partners and count once. For n = 8 the weights are 1, 2, 2, 2, 1, which add up
                // to 8.
                const long double weight = (m == 0 || 2 * m == n) ? 1.0L : 2.0L;
                sum += weight * (a[r * h + m] * w[static_cast<std::size_t>((m * t) % n)]).real();
            }
            out[r * n + t] = sum;
        }
    return out;
}

} // namespace

// Can be called on a request that has not been validated: a line request without records yields 0,
// and the loop stops at whichever of rank and dims ends first.
std::int64_t Request::points() const {
    if (isLine(*this))
        return dims.empty() ? 0 : dims[0].n;
    std::int64_t p = 1;
    for (std::int64_t k = 0; k < rank && k < static_cast<std::int64_t>(dims.size()); ++k)
        p *= dims[static_cast<std::size_t>(k)].n;
    return p;
}

std::int64_t SideLayout::pointsPerTransform() const {
    return product(lengths);
}

// Peels the row-major index from the last dimension outwards, remainder first and quotient for the
// next one.
std::int64_t SideLayout::pointOffset(std::int64_t transform, std::int64_t point) const {
    std::int64_t offset = transform * distance;
    for (std::size_t k = lengths.size(); k-- > 0;) {
        offset += (point % lengths[k]) * strides[k];
        point /= lengths[k];
    }
    return offset;
}

std::vector<std::int64_t> SideLayout::scalarOffsets() const {
    std::vector<std::int64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(count * pointsPerTransform() * scalarsPerPoint()));
    forEachPoint(*this, [&](std::int64_t, std::int64_t, std::int64_t offset) {
        offsets.push_back(offset);
        if (complex)
            offsets.push_back(offset + 1);
    });
    // Points may overlap under unusual strides. After sorting and removing duplicates the list
    // holds each touched scalar once, in ascending order.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

std::int64_t SideLayout::minOffset() const {
    // Each term of the offset is smallest at one end of its range.
    std::int64_t offset = std::min<std::int64_t>(0, (count - 1) * distance);
    for (std::size_t k = 0; k < lengths.size(); ++k)
        offset += std::min<std::int64_t>(0, (lengths[k] - 1) * strides[k]);
    return offset;
}

std::int64_t SideLayout::maxOffset() const {
    std::int64_t offset = std::max<std::int64_t>(0, (count - 1) * distance);
    for (std::size_t k = 0; k < lengths.size(); ++k)
        offset += std::max<std::int64_t>(0, (lengths[k] - 1) * strides[k]);
    // The offset so far is the first scalar of the furthest point, so the rest of that point is
    // added to make the bound inclusive.
    return offset + scalarsPerPoint() - 1;
}

Layout resolveLayout(const Request& r) {
    validate(r);
    Layout layout;
    const bool inplace = r.storage == Storage::inplace;
    if (isLine(r)) {
        layout.in = lineSide(r, false);
        // In place, the output stride and distance fields are ignored and the input layout serves
        // both sides.
        layout.out = inplace ? layout.in : lineSide(r, true);
        return layout;
    }
    if (r.kind == Kind::cc) {
        layout.in = side(r, false, true, false);
        layout.out = inplace ? layout.in : side(r, true, true, false);
    } else {
        layout.in = side(r, false, false, false);
        // In place, the spectrum is derived from the input fields, because it occupies the memory
        // of the real side.
        layout.out = side(r, !inplace, true, true);
    }
    return layout;
}

template <class T>
Values gather(const T* base, const SideLayout& s) {
    Values v(static_cast<std::size_t>(s.count * s.pointsPerTransform()));
    const std::int64_t points = s.pointsPerTransform();
    forEachPoint(s, [&](std::int64_t t, std::int64_t p, std::int64_t offset) {
        const long double re = static_cast<long double>(base[offset]);
        // Real sides have no second scalar per point, and base[offset + 1] would belong to another
        // point or lie past the end.
        const long double im = s.complex ? static_cast<long double>(base[offset + 1]) : 0.0L;
        v[static_cast<std::size_t>(t * points + p)] = {re, im};
    });
    return v;
}

// Expects v in the order gather produces, with at least count times points values. Only offsets in
// the layout are written, so padding between points keeps its contents; on a real side the
// imaginary parts are dropped.
template <class T>
void scatter(const Values& v, T* base, const SideLayout& s) {
    const std::int64_t points = s.pointsPerTransform();
    forEachPoint(s, [&](std::int64_t t, std::int64_t p, std::int64_t offset) {
        const Complex& c = v[static_cast<std::size_t>(t * points + p)];
        base[offset] = static_cast<T>(c.real());
        if (s.complex)
            base[offset + 1] = static_cast<T>(c.imag());
    });
}

// No scaling is applied in either direction, so forward followed by backward multiplies the data
// by the product of the full lengths.
Values referenceTransform(const Request& r, Direction direction, const Values& source) {
    const Layout layout = resolveLayout(r);
    const SideLayout& from = layout.source(direction);
    const SideLayout& to = layout.destination(direction);
    const std::int64_t fromPoints = from.pointsPerTransform();
    // The per-transform slices below are cut by iterator arithmetic, which relies on this exact
    // size.
    if (static_cast<std::int64_t>(source.size()) != from.count * fromPoints)
        throw std::invalid_argument("source values do not match the request's layout");

    const int sign = direction == Direction::forward ? -1 : +1;
    // Taken from the input side because the half spectrum does not determine n: lengths 8 and 9
    // both have 5 values.
    const std::vector<std::int64_t>& full = layout.in.lengths; // n0 .. n(r-1)
    const std::size_t rank = full.size();
    Values result;
    result.reserve(static_cast<std::size_t>(to.count * to.pointsPerTransform()));
    for (std::int64_t t = 0; t < from.count; ++t) {
        std::vector<Complex> a(source.begin() + t * fromPoints,
                               source.begin() + (t + 1) * fromPoints);
        if (r.kind == Kind::cc) {
            for (std::size_t k = 0; k < rank; ++k)
                dftAlong(a, full, k, sign);
        } else if (rank == 0) {
            a[0] = {a[0].real(), direction == Direction::forward ? a[0].imag() : 0.0L};
        } else if (direction == Direction::forward) {
            for (auto& x : a)
                x = x.real();
            // The real rows go first, while the data is still real. The other dimensions then run
            // over the shortened rows, which is why they take the output lengths.
            a = halfSpectrumRows(a, full.back());
            for (std::size_t k = 0; k + 1 < rank; ++k)
                dftAlong(a, layout.out.lengths, k, sign);
        } else {
            // Reverse order of the forward case: a row is the half spectrum of a real line only
            // once the other dimensions have been transformed back, so realRows must come last.
            for (std::size_t k = 0; k + 1 < rank; ++k)
                dftAlong(a, layout.out.lengths, k, sign);
            a = realRows(a, full.back());
        }
        result.insert(result.end(), a.begin(), a.end());
    }
    return result;
}

// The template bodies live in this source file, so other translation units can link only against
// the element types instantiated here; a new scalar type needs its own pair of lines.
template Values gather<float>(const float*, const SideLayout&);
template Values gather<double>(const double*, const SideLayout&);
template Values gather<_Float16>(const _Float16*, const SideLayout&);
template void scatter<float>(const Values&, float*, const SideLayout&);
template void scatter<double>(const Values&, double*, const SideLayout&);
template void scatter<_Float16>(const Values&, _Float16*, const SideLayout&);

} // namespace vek::test
