#include "factory/dispatch.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "common/checked_math.hpp"
#include "common/element.hpp"

namespace vek::fft::omp {

namespace {

Selection noPlan() {
    return {};
}

Selection handOver(bool takesLock) {
    Selection s;
    s.route = Route::handOver;
    s.takesLock = takesLock;
    return s;
}

/// Stores `value` in `result` when there is one; false when there is none
/// (a size that leaves signed 64 bits).
bool store(std::optional<std::int64_t> value, std::int64_t& result) {
    if (value)
        result = *value;
    return value.has_value();
}

/// a·b, or false when the product leaves signed 64 bits.
bool multiply(std::int64_t a, std::int64_t b, std::int64_t& product) {
    return store(checkedMultiply(a, b), product);
}

/// Whether an explicit stride is 0 (the packed default) or the packed value.
bool packedOr0(std::int64_t stride, std::int64_t packed) {
    return stride == 0 || stride == packed;
}

/// Whether a dimension's strides are the packed defaults for `operation`,
/// `packed` being the dimension's packed stride. Out-of-place real requests
/// take any strides there, so they always pass.
bool stridesPacked(Operation operation, const Dim& dim, std::int64_t packed) {
    switch (operation) {
    case Operation::inplaceCC:
    case Operation::inplaceRC:
        return packedOr0(dim.inStride, packed) && dim.outStride == 0;
    case Operation::ooplaceCC:
        return packedOr0(dim.inStride, packed) && packedOr0(dim.outStride, packed);
    case Operation::ooplaceRC:
        break;
    }
    return true;
}

/// The scalars one real row takes on the half-spectrum side: room for
/// n/2 + 1 complex values. False when that leaves 64 bits.
bool paddedRealRow(std::int64_t n, std::int64_t& row) {
    return store(halfSpectrumRow(n), row);
}

/// The packed stride of the dimension before a last one of length n: a row
/// of 2n scalars, or a padded real row. False when that leaves 64 bits.
bool packedRowStride(bool complex, std::int64_t n, std::int64_t& row) {
    return complex ? multiply(2, n, row) : paddedRealRow(n, row);
}

/// Whether the middle dimensions 1 … r−2 of a request of rank 4 or more have
/// the packed default strides; false from the first one that does not. On
/// input `packed` is the packed stride of dimension r−2. False in
/// `representable` when one of the packed strides leaves 64 bits.
bool middleDimensionsPacked(Operation operation, std::uint64_t r, const Dim* dims,
                            std::int64_t packed, bool& representable) {
    bool allPacked = true;
    representable = true;
    for (std::uint64_t k = r - 2; k >= 1; --k) {
        const Dim& dim = dims[k];
        allPacked = allPacked && stridesPacked(operation, dim, packed);
        // Every packed stride is formed, also past the first failing one, so
        // that a request whose layout cannot be expressed is refused whatever
        // its strides.
        if (k > 1 && !multiply(packed, dim.n, packed))
            representable = false;
    }
    return allPacked;
}

} // namespace

template <class T>
Selection selectPlan(Operation operation, const DispatchLimits& limits, std::int64_t rank,
                     const Dim* dims, const Batch& batch, bool lockRequested) {
    constexpr std::int64_t lineWidth = Element<T>::lineWidth;
    const bool complex = operation == Operation::inplaceCC || operation == Operation::ooplaceCC;
    const bool inplace = operation == Operation::inplaceCC || operation == Operation::inplaceRC;

    // A rank with its top bit set is no count of dimensions the caller could
    // have passed; refuse it before any record is read.
    if (rank < 0)
        return noPlan();
    if (rank == 0 || batch.howmany < 0)
        return handOver(false);
    if (dims == nullptr)
        return noPlan();

    const auto r = static_cast<std::uint64_t>(rank);
    const Dim& last = dims[r - 1];

    // The last dimension must be contiguous, but for a single complex line,
    // which is served as a strided line.
    bool unitStride = true;
    if (complex) {
        unitStride = (r == 1 || last.n >= 2) && packedOr0(last.inStride, 2) &&
                     (inplace || packedOr0(last.outStride, 2));
        if (!unitStride && r >= 2)
            return noPlan();
    } else {
        if (r != 1 && last.n < 2)
            return noPlan();
        if (!packedOr0(last.inStride, 1))
            return noPlan();
        if (!inplace && !packedOr0(last.outStride, 2))
            return noPlan();
    }

    // Sizes: a negative length, or a size that leaves 64 bits, describes no
    // data the caller can hold.
    std::int64_t d = complex ? 2 : 1;
    for (std::uint64_t k = 0; k < r; ++k) {
        if (dims[k].n < 0 || !multiply(d, dims[k].n, d))
            return noPlan();
    }
    const std::int64_t g = batch.howmany == 0 ? 1 : batch.howmany;
    const std::int64_t f = unitStride ? 1 : lineWidth;
    std::int64_t df = 0;
    std::int64_t dg = 0;
    if (!multiply(d, f, df) || !multiply(d, g, dg))
        return noPlan();

    std::int64_t plane = 0;
    std::int64_t packedRow = 0;
    bool middlePacked = true;
    if (r == 3) {
        if (!multiply(complex ? 2 : 1, dims[1].n, plane) || !multiply(plane, dims[2].n, plane))
            return noPlan();
        if (!packedRowStride(complex, last.n, packedRow))
            return noPlan();
    } else if (r >= 4) {
        std::int64_t packed = 0;
        const bool lastRepresentable = packedRowStride(complex, last.n, packed);
        bool representable = false;
        if (lastRepresentable)
            middlePacked = middleDimensionsPacked(operation, r, dims, packed, representable);
        if (!lastRepresentable || !representable)
            return noPlan();
    }

    // Grain: the transforms whose scalars fill the level 1 cache, a strided
    // line counted lineWidth-fold, raised by at most a quarter to a divisor
    // of the batch's units so the team's shares come out even.
    const std::int64_t e1 = limits.l1Threshold;
    std::int64_t h = df == 0 ? 0 : e1 / df;
    if (h == 0)
        h = 1;
    if (g >= 2 && h >= 4) {
        const std::int64_t howmany = batch.howmany;
        const std::int64_t units =
            unitStride ? howmany : howmany / lineWidth + (howmany % lineWidth != 0 ? 1 : 0);
        // No k above the unit count divides it; start the search below it.
        for (std::int64_t k = std::min(h + h / 4, units); k > h; --k) {
            if (units % k == 0) {
                h = k;
                break;
            }
        }
    }
    const std::int64_t n0 = dims[0].n;
    if (!complex && r == 1 && n0 % 2 == 1 && h % 2 == 1)
        h = h >= 2 ? h - 1 : 2;

    Selection s;
    s.route = Route::build;
    s.transformSize = d;
    s.unitStride = unitStride;
    s.takesLock = lockRequested;

    if (dg < e1) {
        s.route = Route::handOver;
        return s;
    }

    const std::int64_t e2 = limits.l2Threshold;
    if (d < e1 || r == 1 || (d <= e2 && (g >= limits.threads || n0 <= g))) {
        s.grain = h;
        // Columns: whole transforms, or lines dealt in groups (strided
        // complex lines) or pairs (short or odd-length real lines).
        constexpr std::array<std::array<PlanClass, 2>, 4> batchClasses = {{
            {PlanClass::OmpBatchInplaceCC, PlanClass::OmpBatchGroupedInplaceCC},
            {PlanClass::OmpBatchOoplaceCC, PlanClass::OmpBatchGroupedOoplaceCC},
            {PlanClass::OmpBatchInplaceRC, PlanClass::OmpBatchPairedInplaceRC},
            {PlanClass::OmpBatchOoplaceRC, PlanClass::OmpBatchPairedOoplaceRC},
        }};
        const bool pairedLine = r == 1 && (n0 <= 2 * lineWidth || n0 % 2 == 1);
        const bool lineGroups = complex ? !unitStride : pairedLine;
        s.planClass = batchClasses[static_cast<std::size_t>(operation)][lineGroups ? 1 : 0];
        if (!unitStride)
            s.grain = h * lineWidth;
        return s;
    }

    if (r == 2) {
        constexpr std::array<PlanClass, 4> rank2 = {
            PlanClass::OmpInplaceCC2d, PlanClass::OmpOoplaceCC2d, PlanClass::OmpInplaceRC2d,
            PlanClass::OmpOoplaceRC2d};
        s.planClass = rank2[static_cast<std::size_t>(operation)];
        return s;
    }

    if (r == 3) {
        const bool planeFits = plane <= e2;
        const bool packed = stridesPacked(operation, dims[1], packedRow);
        // Columns: plane fits and packed, fits and other, larger and
        // packed, larger and other.
        constexpr std::array<std::array<PlanClass, 4>, 4> rank3 = {{
            {PlanClass::OmpInplaceCC3dSlab, PlanClass::OmpInplaceCC3dSlabStrided,
             PlanClass::OmpInplaceCC3dLarge, PlanClass::OmpInplaceCC3dLargeStrided},
            {PlanClass::OmpOoplaceCC3dSlab, PlanClass::OmpOoplaceCC3dSlabStrided,
             PlanClass::OmpOoplaceCC3dLarge, PlanClass::OmpOoplaceCC3dLargeStrided},
            {PlanClass::OmpInplaceRC3dSlab, PlanClass::OmpInplaceRC3dSlabStrided,
             PlanClass::OmpInplaceRC3dLarge, PlanClass::OmpInplaceRC3dLargeStrided},
            {PlanClass::OmpOoplaceRC3dSlabStrided, PlanClass::OmpOoplaceRC3dSlabStrided,
             PlanClass::OmpOoplaceRC3dLargeStrided, PlanClass::OmpOoplaceRC3dLargeStrided},
        }};
        const std::size_t column = (planeFits ? 0 : 2) + (packed ? 0 : 1);
        s.planClass = rank3[static_cast<std::size_t>(operation)][column];
        return s;
    }

    constexpr std::array<std::array<PlanClass, 2>, 4> rankN = {{
        {PlanClass::OmpInplaceCCNd, PlanClass::OmpInplaceCCNdStrided},
        {PlanClass::OmpOoplaceCCNd, PlanClass::OmpOoplaceCCNdStrided},
        {PlanClass::OmpInplaceRCNd, PlanClass::OmpInplaceRCNdStrided},
        {PlanClass::OmpOoplaceRCNdStrided, PlanClass::OmpOoplaceRCNdStrided},
    }};
    s.planClass = rankN[static_cast<std::size_t>(operation)][middlePacked ? 0 : 1];
    return s;
}

template Selection selectPlan<float>(Operation, const DispatchLimits&, std::int64_t, const Dim*,
                                     const Batch&, bool);
template Selection selectPlan<double>(Operation, const DispatchLimits&, std::int64_t, const Dim*,
                                      const Batch&, bool);
template Selection selectPlan<_Float16>(Operation, const DispatchLimits&, std::int64_t, const Dim*,
                                        const Batch&, bool);

} // namespace vek::fft::omp
