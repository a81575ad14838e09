#include "fft_bench_problem.hpp"

#include <cmath>

#include "support/reference.hpp"

namespace vek::bench {
namespace {

constexpr auto f16 = Precision::f16;
constexpr auto f32 = Precision::f32;
constexpr auto f64 = Precision::f64;
constexpr auto cc = Kind::cc;
constexpr auto rc = Kind::rc;
constexpr auto in = Storage::inplace;
constexpr auto out = Storage::outOfPlace;
constexpr auto fwd = Direction::forward;
constexpr auto bwd = Direction::backward;
constexpr auto packed = LineLayout::packed;
constexpr auto strided = LineLayout::strided;
constexpr auto padded = LineLayout::paddedRows;
constexpr unsigned F = modeFull;
constexpr unsigned Q = modeQuick;
constexpr unsigned S = modeSmoke;

// Sizes for the full run go from L2-resident to at least 256 MiB; the quick
// run keeps to sizes whose planning and timing fit in about two minutes; the
// smoke run uses tiny sizes (run with small configured caches so that they
// still reach the parallel classes).
const std::vector<Problem> table = {
    // A batch whose data fits the level 1 cache goes to the serial factory.
    {f32, cc, in, fwd, {64}, 32, packed, F | Q},
    {f32, cc, in, fwd, {8}, 4, packed, S},
    // Batches of contiguous complex lines.
    {f32, cc, in, fwd, {1024}, 256, packed, F | Q},
    {f32, cc, in, fwd, {4096}, 1024, packed, Q},
    {f32, cc, in, fwd, {4096}, 8192, packed, F},
    {f32, cc, out, fwd, {4096}, 8192, packed, F},
    {f32, cc, out, bwd, {4096}, 1024, packed, Q},
    {f64, cc, in, fwd, {1024}, 16384, packed, F},
    {f64, cc, out, fwd, {65536}, 256, packed, F},
    {f16, cc, in, fwd, {4096}, 8192, packed, F},
    {f16, cc, in, fwd, {4096}, 1024, packed, Q},
    {f32, cc, in, fwd, {64}, 48, packed, S},
    {f64, cc, out, bwd, {60}, 37, packed, S},
    {f16, cc, in, fwd, {64}, 40, packed, S},
    // One long line: a batch of one transform, not split.
    {f64, cc, in, fwd, {1 << 22}, 1, packed, F},
    // Strided complex lines (the columns of a matrix).
    {f32, cc, in, fwd, {1024}, 1024, strided, F | Q},
    {f32, cc, out, fwd, {4096}, 4096, strided, F},
    {f64, cc, in, fwd, {4096}, 4096, strided, F},
    {f32, cc, in, fwd, {33}, 20, strided, S},
    {f64, cc, out, bwd, {24}, 41, strided, S},
    // Batches of real lines.
    {f32, rc, in, fwd, {1024}, 512, packed, F | Q},
    {f32, rc, in, fwd, {4096}, 16384, packed, F},
    {f32, rc, in, bwd, {4096}, 16384, packed, F},
    {f64, rc, out, fwd, {4096}, 8192, packed, F},
    {f64, rc, out, bwd, {4096}, 8192, packed, F},
    {f32, rc, out, fwd, {4096}, 2048, packed, Q},
    {f32, rc, out, bwd, {4096}, 2048, packed, Q},
    // Many short real lines of a length with odd factors.
    {f32, rc, out, fwd, {1000}, 4000, packed, F | Q},
    {f32, rc, out, fwd, {40}, 30, packed, S},
    {f64, rc, in, bwd, {40}, 30, packed, S},
    {f16, rc, out, fwd, {32}, 40, packed, S},
    // Short and odd real lines (dealt in pairs).
    {f32, rc, in, fwd, {16}, 4194304, packed, F},
    {f32, rc, in, fwd, {16}, 131072, packed, Q},
    {f64, rc, out, fwd, {8}, 4194304, packed, F},
    {f32, rc, out, fwd, {63}, 1048576, packed, F},
    {f32, rc, out, fwd, {63}, 32768, packed, Q},
    {f64, rc, in, bwd, {17}, 2097152, packed, F},
    {f32, rc, in, fwd, {16}, 100, packed, S},
    {f64, rc, out, bwd, {17}, 55, packed, S},
    {f32, rc, in, fwd, {63}, 70, packed, S},
    // Two-dimensional complex transforms.
    {f32, cc, in, fwd, {256, 256}, 1, packed, F | Q},
    {f32, cc, in, fwd, {128, 128}, 512, packed, F},
    // A batch of 2-D transforms of 2 MiB each.
    {f32, cc, in, fwd, {512, 512}, 16, packed, F | Q},
    {f32, cc, in, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, cc, out, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, cc, in, fwd, {4096, 4096}, 1, packed, F},
    {f32, cc, out, fwd, {4096, 4096}, 1, packed, F},
    {f32, cc, out, bwd, {4096, 4096}, 1, packed, F},
    {f32, cc, in, fwd, {8192, 8192}, 1, packed, F},
    {f16, cc, in, fwd, {4096, 4096}, 1, packed, F},
    {f64, cc, in, fwd, {2048, 2048}, 1, packed, F | Q},
    {f64, cc, out, fwd, {2048, 2048}, 1, packed, F},
    {f64, cc, in, fwd, {4096, 4096}, 1, packed, F},
    {f64, cc, out, fwd, {4096, 4096}, 1, packed, F},
    {f32, cc, in, fwd, {40, 48}, 1, packed, S},
    {f32, cc, out, bwd, {33, 20}, 2, packed, S},
    {f64, cc, in, bwd, {24, 36}, 1, packed, S},
    {f16, cc, out, fwd, {40, 48}, 1, packed, S},
    // Two-dimensional real transforms.
    {f32, rc, in, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, rc, out, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, rc, out, bwd, {2048, 2048}, 1, packed, Q},
    {f32, rc, in, fwd, {4096, 4096}, 1, packed, F},
    {f32, rc, in, bwd, {4096, 4096}, 1, packed, F},
    {f32, rc, out, fwd, {4096, 4096}, 1, packed, F},
    {f32, rc, out, bwd, {4096, 4096}, 1, packed, F},
    {f64, rc, in, fwd, {4096, 4096}, 1, packed, F},
    {f64, rc, out, fwd, {4096, 4096}, 1, packed, F},
    {f64, rc, out, bwd, {4096, 4096}, 1, packed, F},
    {f32, rc, in, fwd, {32, 36}, 1, packed, S},
    {f32, rc, in, bwd, {31, 36}, 1, packed, S},
    {f64, rc, out, fwd, {30, 34}, 2, packed, S},
    {f64, rc, out, bwd, {30, 34}, 2, packed, S},
    // The two passes of large 2-D transforms as problems of their own: the
    // rows (contiguous lines), then the columns (strided lines).
    {f32, cc, in, fwd, {4096}, 4096, packed, F},
    {f32, cc, in, fwd, {4096}, 4096, strided, F},
    {f32, cc, in, fwd, {8192}, 8192, packed, F},
    {f32, cc, in, fwd, {8192}, 8192, strided, F},
    {f64, cc, in, fwd, {4096}, 4096, packed, F},
    {f64, rc, in, fwd, {4096}, 4096, packed, F},
    {f64, cc, in, fwd, {4096}, 2049, strided, F},
    // Three-dimensional transforms: planes that fit half the level 2 cache
    // (slabs) and planes that do not.
    {f32, cc, in, fwd, {128, 128, 128}, 1, packed, Q},
    {f32, cc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f64, rc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f32, cc, in, fwd, {64, 512, 512}, 1, packed, F},
    {f32, rc, in, fwd, {32, 1024, 1024}, 1, packed, F},
    // Large planes, in place, with their two passes alone: the planes (a
    // batch of 2-D transforms) and the pencils along the first dimension
    // (strided lines a plane apart).
    {f32, cc, in, fwd, {256, 256}, 256, packed, F},
    {f32, cc, in, fwd, {256}, 65536, strided, F},
    {f64, cc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f64, cc, in, fwd, {256, 256}, 256, packed, F},
    {f64, cc, in, fwd, {256}, 65536, strided, F},
    {f32, rc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, in, bwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, in, fwd, {256, 256}, 256, packed, F},
    {f32, cc, in, fwd, {256}, 33024, strided, F},
    {f64, rc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f64, rc, in, fwd, {256, 256}, 256, packed, F},
    {f64, cc, in, fwd, {256}, 33024, strided, F},
    {f32, cc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f32, cc, in, fwd, {512, 128}, 512, packed, F},
    {f32, cc, in, fwd, {512}, 65536, strided, F},
    {f64, cc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f64, cc, in, fwd, {512, 128}, 512, packed, F},
    {f64, cc, in, fwd, {512}, 65536, strided, F},
    {f32, rc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f32, rc, in, fwd, {512, 128}, 512, packed, F},
    {f32, cc, in, fwd, {512}, 33280, strided, F},
    {f64, rc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, in, fwd, {512, 128}, 512, packed, F},
    {f64, cc, in, fwd, {512}, 33280, strided, F},
    // Out of place, and with padded rows (the strided classes).
    {f32, cc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f64, cc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f32, cc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f64, cc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f32, cc, out, fwd, {256, 256, 256}, 1, padded, F},
    {f64, cc, out, fwd, {256, 256, 256}, 1, padded, F},
    {f32, rc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f64, rc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f32, rc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, out, bwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, in, bwd, {256, 256, 256}, 1, padded, F},
    {f64, rc, out, bwd, {256, 256, 256}, 1, packed, F},
    {f64, rc, in, bwd, {256, 256, 256}, 1, packed, F},
    {f32, cc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f64, cc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f32, cc, in, fwd, {512, 512, 128}, 1, padded, F},
    {f64, cc, in, fwd, {512, 512, 128}, 1, padded, F},
    {f32, rc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f32, rc, out, bwd, {512, 512, 128}, 1, packed, F},
    {f32, rc, in, bwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, out, bwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, in, bwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, in, fwd, {512, 512, 128}, 1, padded, F},
    {f32, cc, in, fwd, {4, 36, 40}, 1, padded, S},
    {f64, rc, out, bwd, {4, 40, 36}, 1, padded, S},
    {f32, cc, in, fwd, {128, 1024, 1024}, 1, packed, F},
    {f32, cc, in, fwd, {1024, 1024}, 128, packed, F},
    {f32, cc, in, fwd, {128}, 1048576, strided, F},
    {f32, rc, in, fwd, {128, 1024, 1024}, 1, packed, F},
    {f32, rc, in, fwd, {1024, 1024}, 128, packed, F},
    {f32, cc, in, fwd, {128}, 524800, strided, F},
    // Slabs: planes that stay in cache, pencils in blocks of adjacent lines.
    {f32, cc, in, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, cc, out, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, cc, in, fwd, {64, 64, 64}, 8, packed, F},
    {f32, cc, in, fwd, {32, 128, 128}, 1, packed, F | Q},
    {f32, cc, out, bwd, {32, 128, 128}, 1, packed, F},
    {f64, cc, in, fwd, {64, 64, 64}, 4, packed, F | Q},
    {f64, cc, out, fwd, {32, 128, 128}, 1, packed, F},
    {f32, rc, in, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, rc, in, bwd, {64, 64, 64}, 1, packed, F},
    {f32, rc, out, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, rc, out, bwd, {64, 64, 64}, 1, packed, F | Q},
    {f64, rc, in, fwd, {64, 64, 64}, 4, packed, F},
    {f64, rc, out, bwd, {64, 64, 64}, 4, packed, F | Q},
    {f32, cc, in, fwd, {8, 12, 10}, 1, packed, S},
    {f64, rc, out, bwd, {6, 10, 12}, 1, packed, S},
    {f32, rc, in, fwd, {4, 40, 36}, 1, packed, S},
    // Four dimensions: a parallel slab plan of rank 3, then the lines along
    // dimension 0.
    {f32, cc, in, fwd, {32, 64, 64, 64}, 1, packed, F | Q},
    {f32, cc, in, fwd, {24, 48, 48, 48}, 1, packed, F | Q},
    {f32, cc, out, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f32, rc, in, fwd, {32, 64, 64, 64}, 1, packed, F | Q},
    {f64, cc, in, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f64, cc, out, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f64, rc, in, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f32, cc, out, bwd, {3, 4, 6, 8}, 1, packed, S},
    {f32, rc, in, bwd, {4, 6, 4, 10}, 1, packed, S},
    {f64, rc, out, bwd, {3, 4, 5, 6}, 1, packed, S},
};

} // namespace

const std::vector<Problem>& problemTable() {
    return table;
}

int scalarBytes(Precision precision) {
    switch (precision) {
    case Precision::f16:
        return 2;
    case Precision::f32:
        return 4;
    case Precision::f64:
        return 8;
    }
    return 0;
}

std::string problemName(const Problem& problem) {
    static const char* const precisionNames[] = {"f16", "f32", "f64"};
    std::string name = problem.kind == Kind::cc ? "cc" : "rc";
    name += std::to_string(problem.lengths.size()) + "d";
    if (problem.lines == LineLayout::strided)
        name += "-strided";
    if (problem.lines == LineLayout::paddedRows)
        name += "-padded";
    name += std::string(" ") + precisionNames[static_cast<int>(problem.precision)];
    name += problem.storage == Storage::inplace ? " in " : " out ";
    for (std::size_t k = 0; k < problem.lengths.size(); ++k)
        name += (k ? "x" : "") + std::to_string(problem.lengths[k]);
    if (problem.howmany > 1)
        name += " b" + std::to_string(problem.howmany);
    if (problem.direction == Direction::backward)
        name += " bwd";
    return name;
}

std::int64_t SideLayout::elements() const {
    std::int64_t product = count;
    for (const auto n : lengths)
        product *= n;
    return product;
}

std::int64_t SideLayout::extent() const {
    std::int64_t last = (count - 1) * distance;
    for (std::size_t k = 0; k < lengths.size(); ++k)
        last += (lengths[k] - 1) * strides[k];
    return last + elementScalars;
}

namespace {

/// A side as the benchmark walks it, from the shared resolution.
SideLayout sideOf(const vek::test::SideLayout& side) {
    return {side.lengths, side.strides, side.count, side.distance,
            static_cast<int>(side.scalarsPerPoint())};
}

} // namespace

std::vector<Problem> passesOf(const Problem& p) {
    if (p.lengths.size() != 2 || p.howmany != 1 || p.lines != LineLayout::packed)
        return {};
    const std::int64_t n0 = p.lengths[0], n1 = p.lengths[1];
    const std::int64_t columns = p.kind == Kind::rc ? n1 / 2 + 1 : n1;
    return {{p.precision, p.kind, p.storage, p.direction, {n1}, n0, LineLayout::packed, p.modes},
            {p.precision,
             Kind::cc,
             Storage::inplace,
             p.direction,
             {n0},
             columns,
             LineLayout::strided,
             p.modes}};
}

RequestLayout requestLayout(const Problem& problem) {
    const auto& n = problem.lengths;
    const std::size_t rank = n.size();
    const std::int64_t count = problem.howmany;
    const bool inplace = problem.storage == Storage::inplace;
    RequestLayout layout;
    for (const auto length : n)
        layout.dims.push_back({length, 0, 0});
    layout.batch = {count, 0, 0};
    if (problem.lines == LineLayout::strided) {
        // Lines one complex value apart, points `count` complex values apart.
        layout.dims[0] = {n[0], 2 * count, inplace ? 0 : 2 * count};
        layout.batch = {count, 2, inplace ? 0 : 2};
    }
    if (problem.lines == LineLayout::paddedRows && rank >= 2) {
        // 64 bytes more per row than packed, on both sides (in place the one
        // array's, given on the in side only); the outer strides follow.
        const std::int64_t pad = 64 / scalarBytes(problem.precision);
        const std::int64_t last = n[rank - 1];
        const std::int64_t spectrumRow = problem.kind == Kind::cc ? 2 * last : 2 * (last / 2 + 1);
        const std::int64_t inRow = problem.kind == Kind::rc && !inplace ? last : spectrumRow;
        layout.dims[rank - 2].inStride = inRow + pad;
        layout.dims[rank - 2].outStride = inplace ? 0 : spectrumRow + pad;
    }
    vek::test::Request request;
    request.kind = problem.kind == Kind::cc ? vek::test::Kind::cc : vek::test::Kind::rc;
    request.storage = inplace ? vek::test::Storage::inplace : vek::test::Storage::outOfPlace;
    request.rank = static_cast<std::int64_t>(n.size());
    request.dims = layout.dims;
    request.batch = layout.batch;
    const vek::test::Layout resolved = vek::test::resolveLayout(request);
    layout.in = sideOf(resolved.in);
    layout.out = sideOf(resolved.out);
    return layout;
}

std::int64_t transformPoints(const Problem& problem) {
    std::int64_t points = 1;
    for (const auto n : problem.lengths)
        points *= n;
    return points;
}

double flopCount(const Problem& problem) {
    const double points = static_cast<double>(transformPoints(problem));
    const double perTransform = (problem.kind == Kind::cc ? 5.0 : 2.5) * points * std::log2(points);
    return perTransform * static_cast<double>(problem.howmany);
}

int memoryPasses(const Problem& problem, std::int64_t l2Scalars) {
    const std::int64_t complexFactor = problem.kind == Kind::cc ? 2 : 1;
    if (complexFactor * transformPoints(problem) <= l2Scalars)
        return 1;
    const std::size_t rank = problem.lengths.size();
    if (rank <= 2)
        return 2;
    const std::int64_t plane =
        complexFactor * problem.lengths[rank - 1] * problem.lengths[rank - 2];
    return rank == 3 && plane <= l2Scalars ? 2 : 3;
}

double bytesPerPass(const Problem& problem) {
    const RequestLayout layout = requestLayout(problem);
    const double scalars = static_cast<double>(layout.in.elements() * layout.in.elementScalars +
                                               layout.out.elements() * layout.out.elementScalars);
    return scalars * scalarBytes(problem.precision);
}

} // namespace vek::bench
