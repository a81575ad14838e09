#pragma once

// A request resolved into explicit numbers: every stride and distance in
// scalars, the packed defaults filled in, the count of transforms at least 1.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vek/fft/types.hpp"

namespace vek::fft::core {

enum class Kind { complex, real };

/// One dimension: points and their strides on the in side (complex for cc,
/// real for rc) and on the out side (always complex).
struct Axis {
    std::int64_t n;
    std::int64_t inStride;
    std::int64_t outStride;
    auto operator<=>(const Axis&) const = default;
};

struct Geometry {
    Kind kind = Kind::complex;
    bool inplace = false;
    bool line = false;      ///< a request of `lineRank`
    std::vector<Axis> dims; ///< transform dimensions, outermost first
    Axis loop{1, 0, 0};     ///< transforms: count, in distance, out distance

    /// Points of dimension k on the out side: n/2 + 1 along the last
    /// dimension of a real transform.
    std::int64_t outCount(std::size_t k) const {
        return kind == Kind::real && k + 1 == dims.size() ? dims[k].n / 2 + 1 : dims[k].n;
    }
    /// Scalars per point on the in side.
    int inScalars() const { return kind == Kind::real ? 1 : 2; }
};

/// Resolves a create request; empty when the request has no transform
/// (negative count, a length below 1, a negative rank other than `lineRank`
/// or one above `maxRank`) or when a default stride or an offset of either
/// side leaves signed 64 bits.
std::optional<Geometry> resolveRequest(Kind kind, bool inplace, std::int64_t rank, const Dim* dims,
                                       const Batch& batch);

/// Bytes the values of one side of a batch may take at most: no allocator
/// hands out more (user addresses end at 2^47 on x86-64 and at 2^48 on arm64
/// for every mapping that does not ask for higher ones).
inline constexpr std::uint64_t addressableBytes = std::uint64_t{1} << 48;

/// Whether every point of every transform on each side, overlapping or not,
/// fits in `addressableBytes` as scalars of `scalarBytes`. FFTW's planner
/// may buffer all the values of a batch it cannot transform in place, and
/// ends the process when that allocation fails.
bool valuesFitInMemory(const Geometry& geometry, std::size_t scalarBytes);

/// Whether no two values of the half spectrum of an in-place real request
/// share a scalar, within one transform or between two (true for the other
/// requests): its transforms overwrite the real rows that the spectrum
/// overlays, and cannot where two values coincide. For geometries that
/// `resolveRequest` answers.
bool spectrumValuesApart(const Geometry& geometry);

/// Whether two points that a transform of the request writes share a scalar
/// (out of place both sides, each written by one direction), where the
/// layout's test decides it (cells::writtenCells): false for a layout whose
/// points are apart, for one with too many points that do not nest to
/// enumerate, and for line requests. The result would depend on the order
/// in which the points are written. For geometries that `resolveRequest`
/// answers.
bool writtenPointsShared(const Geometry& geometry);

/// One in-place transform of the given lengths in the packed layout; for
/// the lengths of a geometry that `valuesFitInMemory` accepts, which always
/// have one.
Geometry packedInplace(Kind kind, const std::vector<std::int64_t>& lengths);

/// "Name(64x64_b4)" for ordinary requests, "Name(64_v8)" for line requests.
std::string describeRequest(const std::string& name, const Geometry& geometry);

/// Lowest and highest scalar offset one side of a geometry touches
/// (transform loop included).
struct Extent {
    std::int64_t low;
    std::int64_t high;
};
/// Nothing when an offset, a stride or the distance from the lowest to the
/// highest offset leaves signed 64 bits, or is -2^63, whose magnitude does.
std::optional<Extent> checkedExtent(const Geometry& geometry, bool inSide);
/// For the geometries `resolveRequest` answers, which always fit.
Extent inExtent(const Geometry& geometry);
Extent outExtent(const Geometry& geometry);

/// |v| of a stride or distance of a resolved geometry, none of which is
/// -2^63.
constexpr std::int64_t magnitude(std::int64_t v) {
    return v < 0 ? -v : v;
}

} // namespace vek::fft::core

namespace vek::fft::core {

/// In place, real: whether the rows (the lines along the last dimension, of
/// every transform) can be transformed a few at a time, each row's half
/// spectrum written over its own real points as soon as they are read:
/// every row's real points lie among the scalars of its own spectrum, and
/// the rows' spectra lie apart, each stride of the other dimensions and of
/// the transforms clearing the extent of those below it. A conservative
/// test: rows that interleave without meeting fail it.
bool realRowsOverlayApart(const Geometry& geometry);

} // namespace vek::fft::core
