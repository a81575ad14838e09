#pragma once

// The serial sub-plans that the multi-dimensional plans request besides their
// own innermost ones: rows of rank 1 and adjacent strided lines (lineRank),
// always with flags 0, each with the descr segment of its outermost dimension
// and params or the slice of params for the outer dimension.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "common/element.hpp"
#include "common/request.hpp"
#include "vek/fft/factory.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// The one Dim and one Batch record of a row or line request.
struct SubRequest {
    Dim dim;
    Batch batch;
};

/// Scalars of one complex value and of one real value.
inline constexpr std::int64_t complexUnit = 2;
inline constexpr std::int64_t realUnit = 1;

/// `count` rows of n points whose starts lie `rowStride` apart; `unit` is the
/// stride of the points (complexUnit or realUnit).
inline SubRequest inplaceRows(std::int64_t n, std::int64_t unit, std::int64_t count,
                              std::int64_t rowStride) {
    return {{n, unit, 0}, {count, rowStride, 0}};
}

/// Out of place the rows' out side is always complex.
inline SubRequest outOfPlaceRows(std::int64_t n, std::int64_t inUnit, std::int64_t count,
                                 std::int64_t inRowStride, std::int64_t outRowStride) {
    return {{n, inUnit, complexUnit}, {count, inRowStride, outRowStride}};
}

/// `count` adjacent complex lines of n points `stride` scalars apart.
inline SubRequest inplaceLines(std::int64_t n, std::int64_t stride, std::int64_t count) {
    return {{n, stride, 0}, {count, complexUnit, 0}};
}

inline SubRequest outOfPlaceLines(std::int64_t n, std::int64_t inStride, std::int64_t outStride,
                                  std::int64_t count) {
    return {{n, inStride, outStride}, {count, complexUnit, complexUnit}};
}

template <class F, class T>
auto requestInplace(F& factory, std::int64_t rank, const SubRequest& r,
                    const std::uint32_t* segment, const std::shared_ptr<T[]>& params) {
    return factory.createInplace(rank, &r.dim, r.batch, 0, segment, params);
}

template <class F, class T>
auto requestOutOfPlace(F& factory, std::int64_t rank, const SubRequest& r,
                       const std::uint32_t* segment, const std::shared_ptr<T[]>& params) {
    return factory.createOutOfPlace(rank, &r.dim, r.batch, 0, segment, params);
}

/// The factory of line sub-plans along an outer dimension: the serial factory itself for complex
/// transforms, its companion complex factory (borrowed; null when it has
/// none) for real ones.
template <class T>
SerialComplexFactory<T>* lineFactory(SerialComplexFactory<T>& inner) {
    return &inner;
}
template <class T>
SerialComplexFactory<T>* lineFactory(SerialRealFactory<T>& inner) {
    return inner.complexFactory();
}

/// Moves a sub-plan or kernel into its owning field; false when the request
/// yielded nothing, so a builder can give up and release what it made.
template <class P>
bool keep(std::unique_ptr<P>& field, std::unique_ptr<P> made) {
    field = std::move(made);
    return field != nullptr;
}

/// The segment of dimension k: segment 0 is descr itself.
inline const std::uint32_t* segmentOf(const std::uint32_t* descr, std::int64_t k) {
    for (; k > 0; --k)
        descr = nextSegment(descr);
    return descr;
}

enum class Storage { inplace, outOfPlace };

/// The count of params values the serial factory gives the sub-problem of
/// `rank` dimensions from `dims` with its descr segment.
template <Storage storage, class Serial>
std::int64_t paramCount(const Serial& inner, std::int64_t rank, const Dim* dims,
                        const std::uint32_t* segment) {
    return storage == Storage::inplace ? inner.paramCountInplace(rank, dims, segment)
                                       : inner.paramCountOutOfPlace(rank, dims, segment);
}

/// params advanced by `offset` values, sharing its ownership. When the first
/// word of `testSegment` (the segment of the dimension the slice's lines run
/// along), as a signed number, is 2 or more and the first value asks for
/// measured planning, that value is first copied to the slice's start in the
/// caller's array, so the lines are planned the same way. A null segment
/// reads as first word 0 and a null params gives an empty slice.
template <class T>
std::shared_ptr<T[]> paramsSliceAt(const std::shared_ptr<T[]>& params, std::int64_t offset,
                                   const std::uint32_t* testSegment) {
    if (!params)
        return {};
    // A count below 0 would place the slice before the caller's array.
    offset = std::max<std::int64_t>(offset, 0);
    const std::int32_t testWord =
        testSegment == nullptr ? 0 : static_cast<std::int32_t>(testSegment[0]);
    if (testWord >= 2 && firstParamNegative(params))
        params[offset] = params[0];
    return std::shared_ptr<T[]>(params, params.get() + offset);
}

/// 1 plus the number of dimensions right after dimension 0 that have its
/// length; the last dimension never counts, so the result lies in 1 … rank−1
/// (1 for rank 1).
inline std::int64_t dimZeroRun(std::int64_t rank, const Dim* dims) {
    std::int64_t run = 1;
    while (run < rank - 1 && dims[run].n == dims[0].n)
        ++run;
    return run;
}

/// The params that the line sub-plans along dimension 0 receive: params
/// advanced past the values of the dimensions inside dimension 0, as the
/// serial factory counts them. The run of dimensions right inside dimension 0
/// with its length (dimZeroRun) is left out of the count, and the count is
/// asked with the segment of the first dimension after the run, found by
/// walking the segments; the last dimension always counts. params[0] is
/// copied to the slice as paramsSliceAt does, on segment 0.
template <Storage storage, class Serial, class T>
std::shared_ptr<T[]> sliceParams(const Serial& inner, std::int64_t rank, const Dim* dims,
                                 const std::uint32_t* descr, const std::shared_ptr<T[]>& params) {
    const std::int64_t k = dimZeroRun(rank, dims);
    const std::int64_t offset = paramCount<storage>(inner, rank - k, dims + k, segmentOf(descr, k));
    return paramsSliceAt(params, offset, descr);
}

/// The workspace of a sub-plan or kernel; 0 when it is absent (null).
template <class P>
std::uint64_t workspaceOf(const std::unique_ptr<P>& part) {
    return part ? part->workspaceSize() : 0;
}

} // namespace vek::fft::omp
