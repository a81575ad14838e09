// The seven slab plans against the reference DFT, reached through the public
// factory with small configured caches: every class over a table of sizes
// (fewer planes than threads, n0 = n1, pencil counts around multiples of
// lineWidth, odd and even last lengths), packed and padded layouts with
// distinct sides, negative strides, batches of 1 and 3; both directions and
// the round trip in guarded arrays; the team granted in full, one thread
// (nested region, nesting off), a thread limit below the team, and several
// callers at once.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/element.hpp"
#include "factory/dispatch.hpp"
#include "plan2d_cases.hpp"
#include "support/configured_factory.hpp"
#include "support/settings.hpp"
#include "support/types.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp::test2d {
namespace {

/// How a plan is run: nesting, callers at once, and a thread limit (0: none)
/// of a teams region around each call.
struct Run {
    int levels;
    int callers;
    int threadLimit;
};

const Run runs[] = {{2, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 3}};

/// Row layouts: packed rows (planes and transforms padded, but for a single
/// packed transform), padded rows, and each of them walked backwards (the
/// planes when rows are packed, the rows otherwise; out of place on the in
/// side only).
enum class Rows { packed, padded, packedReversed, paddedReversed };

bool rowsPacked(Rows rows) {
    return rows == Rows::packed || rows == Rows::packedReversed;
}

struct Shape {
    std::int64_t n0, n1, n2;
};

/// Sizes of each kind. Complex pencils per plane n1·n2: 35, 16, 9, 96, 7 and
/// 48 (around multiples of lineWidth 4, 8 and 16); real pencils n1·(n2/2 + 1)
/// with n2 = 14, 15, 16: 24, 24, 27, and 108, 8, 6; n0 = n1 once each; n0 = 3
/// below the team of 6.
const Shape complexShapes[] = {{10, 5, 7}, {20, 4, 4}, {30, 3, 3},
                               {3, 16, 6}, {40, 1, 7}, {8, 8, 6}};
const Shape realShapes[] = {{13, 3, 14}, {13, 3, 15}, {13, 3, 16}, {3, 12, 16},
                            {40, 1, 14}, {9, 9, 8},   {64, 1, 10}};

Request request(Kind kind, Storage storage, const Shape& s, Rows rows, std::int64_t howmany) {
    const bool cc = kind == Kind::cc;
    const bool inplace = storage == Storage::inplace;
    Request r{kind, storage, 3, {{s.n0, 0, 0}, {s.n1, 0, 0}, {s.n2, 0, 0}}, {howmany, 0, 0}};
    if (rows == Rows::packed && howmany == 1)
        return r;
    const std::int64_t halfRow = (s.n2 | 1) + 1;
    std::int64_t inRow = cc ? 2 * s.n2 : inplace ? halfRow : s.n2;
    std::int64_t outRow = cc ? 2 * s.n2 : halfRow;
    if (!rowsPacked(rows)) {
        inRow += cc ? 4 : 3;
        outRow += cc ? 2 : 4;
    }
    const std::int64_t inPlane = s.n1 * inRow + 6;
    const std::int64_t outPlane = s.n1 * outRow + 10;
    r.dims[0] = {s.n0, inPlane, inplace ? 0 : outPlane};
    r.dims[1] = {s.n1, inRow, inplace ? 0 : outRow};
    r.dims[2] = {s.n2, cc ? 2 : 1, inplace ? 0 : 2};
    r.batch = {howmany, s.n0 * inPlane + 14, inplace ? 0 : s.n0 * outPlane + 4};
    if (rows == Rows::packedReversed)
        r.dims[0].inStride = -r.dims[0].inStride;
    if (rows == Rows::paddedReversed)
        r.dims[1].inStride = -r.dims[1].inStride;
    if (rows == Rows::packedReversed || rows == Rows::paddedReversed)
        r.batch.inDistance = -r.batch.inDistance;
    return r;
}

/// The class the dispatcher chooses for a slab request.
const char* expectedClass(Kind kind, Storage storage, bool rowsPacked) {
    if (kind == Kind::cc)
        return storage == Storage::inplace
                   ? (rowsPacked ? "OmpInplaceCC3dSlab" : "OmpInplaceCC3dSlabStrided")
                   : (rowsPacked ? "OmpOoplaceCC3dSlab" : "OmpOoplaceCC3dSlabStrided");
    if (storage == Storage::inplace)
        return rowsPacked ? "OmpInplaceRC3dSlab" : "OmpInplaceRC3dSlabStrided";
    return "OmpOoplaceRC3dSlabStrided";
}

std::int64_t planeScalars(const Request& r) {
    return (r.kind == Kind::cc ? 2 : 1) * r.dims[1].n * r.dims[2].n;
}

/// Settings that send the request to a slab class: a level 1 cache of 1 KiB
/// and the smallest level 2 cache that half holds one plane.
template <class T>
Configuration slabSettings(const Request& r, std::int32_t threads) {
    const auto bytes = static_cast<std::int64_t>(sizeof(T)) * planeScalars(r);
    const auto l2 = static_cast<std::int32_t>((bytes + 511) / 512);
    return vek::test::teamSettings(threads, 1, l2, 1024);
}

/// "OmpInplaceCC<float32_t>(n0xn1xn2_b<howmany>/<threads>)".
template <class T>
std::string expectedDescription(const Request& r, std::int32_t threads) {
    const bool cc = r.kind == Kind::cc;
    const bool inplace = r.storage == Storage::inplace;
    const std::string family = std::string(inplace ? "OmpInplace" : "OmpOoplace") +
                               (cc ? "CC" : "RC") + "<float" + Element<T>::widthText + "_t>(";
    const std::int64_t team = std::min<std::int64_t>(r.dims[0].n, threads);
    return family + std::to_string(r.dims[0].n) + "x" + std::to_string(r.dims[1].n) + "x" +
           std::to_string(r.dims[2].n) + "_b" + std::to_string(r.count()) + "/" +
           std::to_string(team) + ")";
}

template <class T, class Plan>
void runChecks(const Plan& plan, const Request& r, const Run& run, std::uint64_t seed) {
    const vek::test::NestingLevels levels(run.levels);
    auto check = [&](std::uint64_t s) { checkPlan2d<T>(plan, r, s); };
    if (run.threadLimit > 0) {
#pragma omp teams num_teams(1) thread_limit(run.threadLimit)
        check(seed);
    } else if (run.callers == 1) {
        check(seed);
    } else {
#pragma omp parallel num_threads(run.callers)
        check(seed + 100 * static_cast<std::uint64_t>(omp_get_thread_num()));
    }
}

/// A parallel factory of the request's kind and the plan it makes; the
/// factory outlives the plan.
template <class T>
struct Made {
    std::unique_ptr<ComplexFactory<T>> complex;
    std::unique_ptr<RealFactory<T>> real;
    std::unique_ptr<InplacePlan<T>> inplace;
    std::unique_ptr<OutOfPlacePlan<T>> outOfPlace;
};

template <class T, class F>
void create(F& factory, const Request& r, Made<T>& made) {
    if (r.storage == Storage::inplace)
        made.inplace = factory.createInplace(3, r.dims.data(), r.batch, 0, nullptr, nullptr);
    else
        made.outOfPlace = factory.createOutOfPlace(3, r.dims.data(), r.batch, 0, nullptr, nullptr);
}

template <class T>
Made<T> create(const Request& r, const Configuration& config) {
    Made<T> made;
    if (r.kind == Kind::cc) {
        made.complex =
            vek::test::configuredFactory<ComplexFactory<T>>(makeSerialComplexFactory<T>(), config);
        create(*made.complex, r, made);
    } else {
        made.real =
            vek::test::configuredFactory<RealFactory<T>>(makeSerialRealFactory<T>(), config);
        create(*made.real, r, made);
    }
    return made;
}

Operation operationOf(Kind kind, Storage storage) {
    if (kind == Kind::cc)
        return storage == Storage::inplace ? Operation::inplaceCC : Operation::ooplaceCC;
    return storage == Storage::inplace ? Operation::inplaceRC : Operation::ooplaceRC;
}

std::string describeCase(const Request& r, const Run& run) {
    std::string text = std::to_string(r.dims[0].n) + "x" + std::to_string(r.dims[1].n) + "x" +
                       std::to_string(r.dims[2].n) + " strides";
    for (const Dim& d : r.dims)
        text += " " + std::to_string(d.inStride) + "/" + std::to_string(d.outStride);
    return text + " batch " + std::to_string(r.batch.howmany) + " distances " +
           std::to_string(r.batch.inDistance) + "/" + std::to_string(r.batch.outDistance) +
           ", levels " + std::to_string(run.levels) + ", callers " + std::to_string(run.callers) +
           ", thread limit " + std::to_string(run.threadLimit);
}

template <class T>
void checkOperation(Kind kind, Storage storage) {
    constexpr std::int32_t threads = 6;
    std::vector<Shape> shapes;
    if (kind == Kind::cc)
        shapes.assign(std::begin(complexShapes), std::end(complexShapes));
    else
        shapes.assign(std::begin(realShapes), std::end(realShapes));
    struct Variant {
        Rows rows;
        std::int64_t howmany;
    };
    std::uint64_t seed = 1;
    for (const Shape& shape : shapes)
        for (const Variant v :
             {Variant{Rows::packed, 1}, Variant{Rows::packed, 3}, Variant{Rows::padded, 3},
              Variant{Rows::packedReversed, 1}, Variant{Rows::paddedReversed, 2}}) {
            const Request r = request(kind, storage, shape, v.rows, v.howmany);
            const Configuration config = slabSettings<T>(r, threads);
            {
                // The dispatcher's choice for these settings, and the plan
                // that says so.
                const std::int32_t l2 = config.get(Parameter::l2Cache);
                const Selection s = selectPlan<T>(
                    operationOf(kind, storage),
                    {Element<T>::l1Threshold(1), Element<T>::l2Threshold(l2), threads}, 3,
                    r.dims.data(), r.batch, false);
                ASSERT_EQ(planClassName(s.planClass),
                          expectedClass(kind, storage, rowsPacked(v.rows)))
                    << describeCase(r, runs[0]);
            }
            const Made<T> made = create<T>(r, config);
            const auto& inplace = made.inplace;
            const auto& outOfPlace = made.outOfPlace;
            ASSERT_TRUE(inplace || outOfPlace) << describeCase(r, runs[0]);
            const std::string description = inplace ? inplace->describe() : outOfPlace->describe();
            EXPECT_EQ(description, expectedDescription<T>(r, threads));
            for (const Run& run : runs) {
                SCOPED_TRACE(describeCase(r, run));
                if (inplace)
                    runChecks<T>(*inplace, r, run, seed++);
                else
                    runChecks<T>(*outOfPlace, r, run, seed++);
            }
        }
}

template <class S>
class SlabTransform : public ::testing::Test {};
TYPED_TEST_SUITE(SlabTransform, vek::test::ScalarTypes, vek::test::ScalarNames);

TYPED_TEST(SlabTransform, InplaceComplex) {
    checkOperation<typename TypeParam::type>(Kind::cc, Storage::inplace);
}
TYPED_TEST(SlabTransform, OutOfPlaceComplex) {
    checkOperation<typename TypeParam::type>(Kind::cc, Storage::outOfPlace);
}
TYPED_TEST(SlabTransform, InplaceReal) {
    checkOperation<typename TypeParam::type>(Kind::rc, Storage::inplace);
}
TYPED_TEST(SlabTransform, OutOfPlaceReal) {
    checkOperation<typename TypeParam::type>(Kind::rc, Storage::outOfPlace);
}

} // namespace
} // namespace vek::fft::omp::test2d
