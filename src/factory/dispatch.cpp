#include "factory/dispatch.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "common/checked_math.hpp"
#include "common/element.hpp"

namespace vek::fft::omp {

namespace {

// The classes each operation (in the order of Operation) chooses from.

struct BatchClasses {
    PlanClass whole; ///< whole transforms
    PlanClass lines; ///< rank-1 lines in groups or pairs
};
constexpr std::array<BatchClasses, 4> batchClasses = {{
    {PlanClass::OmpBatchInplaceCC, PlanClass::OmpBatchGroupedInplaceCC},
    {PlanClass::OmpBatchOoplaceCC, PlanClass::OmpBatchGroupedOoplaceCC},
    {PlanClass::OmpBatchInplaceRC, PlanClass::OmpBatchPairedInplaceRC},
    {PlanClass::OmpBatchOoplaceRC, PlanClass::OmpBatchPairedOoplaceRC},
}};

constexpr std::array<PlanClass, 4> rank2Classes = {
    PlanClass::OmpInplaceCC2d, PlanClass::OmpOoplaceCC2d, PlanClass::OmpInplaceRC2d,
    PlanClass::OmpOoplaceRC2d};

/// Rank 3: planes that fit half the level 2 cache or larger ones, each with
/// a packed row dimension or another.
struct Rank3Classes {
    PlanClass slab;
    PlanClass slabStrided;
    PlanClass large;
    PlanClass largeStrided;
};
constexpr std::array<Rank3Classes, 4> rank3Classes = {{
    {PlanClass::OmpInplaceCC3dSlab, PlanClass::OmpInplaceCC3dSlabStrided,
     PlanClass::OmpInplaceCC3dLarge, PlanClass::OmpInplaceCC3dLargeStrided},
    {PlanClass::OmpOoplaceCC3dSlab, PlanClass::OmpOoplaceCC3dSlabStrided,
     PlanClass::OmpOoplaceCC3dLarge, PlanClass::OmpOoplaceCC3dLargeStrided},
    {PlanClass::OmpInplaceRC3dSlab, PlanClass::OmpInplaceRC3dSlabStrided,
     PlanClass::OmpInplaceRC3dLarge, PlanClass::OmpInplaceRC3dLargeStrided},
    {PlanClass::OmpOoplaceRC3dSlabStrided, PlanClass::OmpOoplaceRC3dSlabStrided,
     PlanClass::OmpOoplaceRC3dLargeStrided, PlanClass::OmpOoplaceRC3dLargeStrided},
}};

/// Rank 4 and more: packed middle dimensions or others.
struct RankNClasses {
    PlanClass packed;
    PlanClass strided;
};
constexpr std::array<RankNClasses, 4> rankNClasses = {{
    {PlanClass::OmpInplaceCCNd, PlanClass::OmpInplaceCCNdStrided},
    {PlanClass::OmpOoplaceCCNd, PlanClass::OmpOoplaceCCNdStrided},
    {PlanClass::OmpInplaceRCNd, PlanClass::OmpInplaceRCNdStrided},
    {PlanClass::OmpOoplaceRCNdStrided, PlanClass::OmpOoplaceRCNdStrided},
}};

/// Whether every class the tables above give operation `op` (at index op)
/// serves that operation. selectPlan builds only classes read from these
/// tables at the request's own operation, so a build always finds the class
/// in its operation's class table.
constexpr bool tablesServeTheirOperations() {
    for (std::size_t op = 0; op < 4; ++op) {
        const auto serves = [op](PlanClass planClass) {
            return planClass != PlanClass::none &&
                   operationOf(planClass) == static_cast<Operation>(op);
        };
        const Rank3Classes& rank3 = rank3Classes[op];
        if (!serves(batchClasses[op].whole) || !serves(batchClasses[op].lines) ||
            !serves(rank2Classes[op]) || !serves(rank3.slab) || !serves(rank3.slabStrided) ||
            !serves(rank3.large) || !serves(rank3.largeStrided) ||
            !serves(rankNClasses[op].packed) || !serves(rankNClasses[op].strided))
            return false;
    }
    return true;
}
static_assert(tablesServeTheirOperations());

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
    // Each rank above 3 nests one more plan; beyond maxRank none is made.
    if (dims == nullptr || rank > maxRank)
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

    // Sizes: a length below 1, or a size that leaves 64 bits, describes no
    // transform the caller can hold.
    std::int64_t transformSize = complex ? 2 : 1;
    for (std::uint64_t k = 0; k < r; ++k) {
        if (dims[k].n < 1 || !multiply(transformSize, dims[k].n, transformSize))
            return noPlan();
    }
    const std::int64_t transforms = batch.howmany == 0 ? 1 : batch.howmany;
    // A strided line costs a cache line per point: lineWidth-fold.
    const std::int64_t lineCost = unitStride ? 1 : lineWidth;
    std::int64_t weightedSize = 0;
    std::int64_t batchSize = 0;
    if (!multiply(transformSize, lineCost, weightedSize) ||
        !multiply(transformSize, transforms, batchSize))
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
    const std::int64_t l1Budget = limits.l1Threshold;
    std::int64_t grain = weightedSize == 0 ? 0 : l1Budget / weightedSize;
    if (grain == 0)
        grain = 1;
    if (transforms >= 2 && grain >= 4) {
        const std::int64_t howmany = batch.howmany;
        const std::int64_t units =
            unitStride ? howmany : howmany / lineWidth + (howmany % lineWidth != 0 ? 1 : 0);
        // No k above the unit count divides it; start the search below it.
        for (std::int64_t k = std::min(grain + grain / 4, units); k > grain; --k) {
            if (units % k == 0) {
                grain = k;
                break;
            }
        }
    }
    const std::int64_t n0 = dims[0].n;
    if (!complex && r == 1 && n0 % 2 == 1 && grain % 2 == 1)
        grain = grain >= 2 ? grain - 1 : 2;

    Selection s;
    s.route = Route::build;
    s.transformSize = transformSize;
    s.unitStride = unitStride;
    s.takesLock = lockRequested;

    if (batchSize < l1Budget) {
        s.route = Route::handOver;
        return s;
    }

    const std::size_t op = static_cast<std::size_t>(operation);
    const std::int64_t l2Budget = limits.l2Threshold;
    if (transformSize < l1Budget || r == 1 ||
        (transformSize <= l2Budget && (transforms >= limits.threads || n0 <= transforms))) {
        s.grain = grain;
        // Whole transforms, or lines dealt in groups (strided complex lines)
        // or pairs (short or odd-length real lines).
        const bool pairedLine = r == 1 && (n0 <= 2 * lineWidth || n0 % 2 == 1);
        const bool lineGroups = complex ? !unitStride : pairedLine;
        s.planClass = lineGroups ? batchClasses[op].lines : batchClasses[op].whole;
        if (!unitStride)
            s.grain = grain * lineWidth;
        return s;
    }

    if (r == 2) {
        s.planClass = rank2Classes[op];
        return s;
    }

    if (r == 3) {
        const bool planeFits = plane <= l2Budget;
        const bool packed = stridesPacked(operation, dims[1], packedRow);
        const Rank3Classes& classes = rank3Classes[op];
        if (planeFits)
            s.planClass = packed ? classes.slab : classes.slabStrided;
        else
            s.planClass = packed ? classes.large : classes.largeStrided;
        return s;
    }

    s.planClass = middlePacked ? rankNClasses[op].packed : rankNClasses[op].strided;
    return s;
}

template Selection selectPlan<float>(Operation, const DispatchLimits&, std::int64_t, const Dim*,
                                     const Batch&, bool);
template Selection selectPlan<double>(Operation, const DispatchLimits&, std::int64_t, const Dim*,
                                      const Batch&, bool);
template Selection selectPlan<_Float16>(Operation, const DispatchLimits&, std::int64_t, const Dim*,
                                        const Batch&, bool);

} // namespace vek::fft::omp
