#pragma once

// A slow, plain reference transform for checking plans: a naive DFT in long
// double over any rank, kind, direction and layout, and the layout resolution
// that every test uses to know where a request's points lie.

#include <complex>
#include <cstdint>
#include <vector>

#include "vek/fft/types.hpp"

namespace vek::test {

enum class Kind { cc, rc };
enum class Storage { inplace, outOfPlace };
enum class Direction { forward, backward };

/// One create request as a test states it.
struct Request {
    Kind kind = Kind::cc;
    Storage storage = Storage::outOfPlace;
    /// 0, 1 and more, or vek::fft::lineRank (complex lines only).
    std::int64_t rank = 1;
    /// `rank` records outermost first; one record for a line request.
    std::vector<vek::fft::Dim> dims;
    vek::fft::Batch batch{};

    /// Records the create call takes: dims.data(), or null for rank 0.
    const vek::fft::Dim* dimsData() const { return dims.empty() ? nullptr : dims.data(); }
    /// Points of one transform on its real (or complex) side: n0 * ... * n(r-1).
    std::int64_t points() const;
    /// Transforms of the batch: `howmany`, 1 when it is 0.
    std::int64_t count() const { return batch.howmany == 0 ? 1 : batch.howmany; }
};

/// Where the points of one side of a request lie, every default resolved.
/// Offsets count scalars from the array pointer the plan receives and may be
/// negative (negative strides or distances).
struct SideLayout {
    bool complex = true;               ///< two scalars per point (re, im)
    std::vector<std::int64_t> lengths; ///< points per dimension, outermost first
    std::vector<std::int64_t> strides; ///< scalars between neighbouring points
    std::int64_t count = 1;            ///< transforms
    std::int64_t distance = 0;         ///< scalars between starts of transforms

    std::int64_t scalarsPerPoint() const { return complex ? 2 : 1; }
    std::int64_t pointsPerTransform() const;
    /// Scalar offset of point `point` (row-major index) of transform `transform`.
    std::int64_t pointOffset(std::int64_t transform, std::int64_t point) const;
    /// Every scalar offset the layout covers, sorted, each once.
    std::vector<std::int64_t> scalarOffsets() const;
    /// Lowest and highest scalar offset covered (inclusive).
    std::int64_t minOffset() const;
    std::int64_t maxOffset() const;
};

/// Both sides of a request. Forward reads `in` and writes `out`; backward reads
/// `out` and writes `in`. In place both describe the same array.
struct Layout {
    SideLayout in;
    SideLayout out;

    const SideLayout& source(Direction d) const { return d == Direction::forward ? in : out; }
    const SideLayout& destination(Direction d) const { return d == Direction::forward ? out : in; }
};

/// Resolves strides and distances of 0 into the packed defaults:
/// - complex data: innermost stride 2, rows 2*n;
/// - real rows of an in-place rc request and spectrum rows: (n|1)+1 scalars
///   (n/2+1 complex values), real rows out of place: n;
/// - outer dimension k: n(k+1) * stride(k+1);
/// - distance: one transform's span, n0 * stride(0) (rank 1: the row rule);
/// - line requests: distance 2 (adjacent lines), a stride of 0 packs the
///   lines as the columns of a count-wide complex matrix.
/// In-place requests ignore `outStride` and `outDistance`; the spectrum of an
/// in-place rc request shares the real side's outer strides and distance.
/// Throws std::invalid_argument for requests no plan serves (negative howmany
/// or length, too few records, an rc line request).
Layout resolveLayout(const Request& request);

/// Values of a side, transform after transform, points in row-major order;
/// points of a real side have imaginary part 0.
using Values = std::vector<std::complex<long double>>;

template <class T>
Values gather(const T* base, const SideLayout& side);
/// Writes values into a side (real sides take the real parts).
template <class T>
void scatter(const Values& values, T* base, const SideLayout& side);

/// The unnormalised DFT of every transform: forward e^(-2 pi i jk/n), backward
/// e^(+2 pi i jk/n). `source` holds the source side's values (gather of
/// layout.source(direction)); the result is in the destination side's order.
/// rc forward keeps the half spectrum (last dimension n/2+1); rc backward
/// takes the Hermitian extension along the last dimension and returns the real
/// part, so imaginary parts of self-conjugate bins are ignored as a
/// complex-to-real transform does.
Values referenceTransform(const Request& request, Direction direction, const Values& source);

template <class T>
Values referenceTransform(const Request& request, Direction direction, const T* sourceBase) {
    return referenceTransform(request, direction,
                              gather(sourceBase, resolveLayout(request).source(direction)));
}

extern template Values gather<float>(const float*, const SideLayout&);
extern template Values gather<double>(const double*, const SideLayout&);
extern template Values gather<_Float16>(const _Float16*, const SideLayout&);
extern template void scatter<float>(const Values&, float*, const SideLayout&);
extern template void scatter<double>(const Values&, double*, const SideLayout&);
extern template void scatter<_Float16>(const Values&, _Float16*, const SideLayout&);

} // namespace vek::test
