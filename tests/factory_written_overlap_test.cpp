// Layouts whose written points overlap: two points that a transform writes
// (forward the out side, backward the in side; in place the one array, the
// real points and the half spectrum over them) share a scalar, between the
// transforms of a batch or between dimensions. The core's factory and the
// parallel factory (over the core, and over a factory that accepts anything)
// give no plan: the parallel plans' threads would write the same scalars in
// an order that changes from run to run. Layouts whose points lie apart,
// however they interleave, pad or run backwards, and also where their
// strides do not nest, plan and compute what the naive reference does. And
// the test itself, on lattices that show each of its ways to decide.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "factory_fake_serial.hpp"
#include "support/plan_check.hpp"
#include "support/settings.hpp"
#include "support/types.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"
#include "vek/fft/value_cells.hpp"

namespace vek::fft::omp {
namespace {

using test::Kind;
using test::Storage;

struct LayoutCase {
    const char* label;
    Kind kind;
    Storage storage;
    std::vector<Dim> dims;
    Batch batch;
};

constexpr Kind cc = Kind::cc;
constexpr Kind rc = Kind::rc;
constexpr Storage in = Storage::inplace;
constexpr Storage out = Storage::outOfPlace;

// Complex rows of 16 points take 32 scalars, of 64 points 128; real rows of
// 16 and 64 points take 16 and 64, their half spectra 18 and 66. Rows
// {2, 384} and transforms {3, 256} put rows of 64 complex points at 0 256
// 512 and 384 640 896: apart, though 384 is short of the 640 that the
// smaller axis and a row span (unnested), so only a count of the points
// shows it. 512 in place of 384 puts two rows on one another, 388 makes two
// share two points. The real rows and spectra below follow the same plan.
const LayoutCase overlapping[] = {
    {"8 transforms of 64 points 2 apart", cc, in, {{64, 0, 0}}, {8, 2, 0}},
    {"dimensions on the same points", cc, in, {{16, 2, 0}, {16, 2, 0}}, {1, 0, 0}},
    {"rows one point closer than a row", cc, in, {{8, 30, 0}, {16, 0, 0}}, {1, 0, 0}},
    {"rows on one another, unnested", cc, in, {{2, 512, 0}, {64, 0, 0}}, {3, 256, 0}},
    {"two points shared, unnested", cc, in, {{2, 388, 0}, {64, 0, 0}}, {3, 256, 0}},
    {"two points shared, unnested, downwards", cc, in, {{2, -388, 0}, {64, 0, 0}}, {3, -256, 0}},
    {"out side: 8 transforms 2 apart", cc, out, {{64, 0, 0}}, {8, 0, 2}},
    {"in side, backward's destination: 8 transforms 2 apart", cc, out, {{64, 0, 0}}, {8, 2, 0}},
    {"out side: dimensions on the same points", cc, out, {{16, 0, 2}, {16, 0, 2}}, {1, 0, 0}},
    {"in side: two points shared, unnested", cc, out, {{2, 388, 0}, {64, 0, 0}}, {3, 256, 0}},
    {"spectra of 64-point rows 2 apart", rc, out, {{64, 0, 0}}, {8, 0, 2}},
    {"real rows 1 apart", rc, out, {{64, 0, 0}}, {8, 1, 0}},
    {"spectrum rows 2 scalars short", rc, out, {{4, 0, 16}, {16, 0, 0}}, {1, 0, 0}},
    {"spectra sharing a value, unnested", rc, out, {{3, 0, 132}, {64, 0, 0}}, {2, 0, 196}},
    {"real rows sharing half a row, unnested", rc, out, {{3, 128, 0}, {64, 0, 0}}, {2, 160, 0}},
    {"in place: spectra sharing a value, unnested", rc, in, {{3, 132, 0}, {64, 0, 0}}, {2, 196, 0}},
    // Spectra 0 20 40 and 10 30 50 lie apart; the real points 0 10 20 30 and
    // 10 20 30 40, which backward writes, do not.
    {"in place: real points on one another", rc, in, {{4, 10, 0}}, {2, 10, 0}},
};

const LayoutCase apart[] = {
    {"two transforms interleaved", cc, in, {{64, 4, 0}}, {2, 2, 0}},
    {"rows of two transforms interleaved", cc, in, {{8, 64, 0}, {16, 0, 0}}, {2, 32, 0}},
    {"padded rows", cc, in, {{8, 40, 0}, {16, 0, 0}}, {3, 400, 0}},
    {"rows downwards", cc, in, {{8, -40, 0}, {16, 0, 0}}, {3, 320, 0}},
    {"transforms downwards", cc, in, {{8, 0, 0}, {16, 0, 0}}, {3, -256, 0}},
    {"points downwards", cc, in, {{64, -2, 0}}, {4, 128, 0}},
    {"apart, unnested", cc, in, {{2, 384, 0}, {64, 0, 0}}, {3, 256, 0}},
    {"apart, unnested, downwards", cc, in, {{2, -384, 0}, {64, 0, 0}}, {3, -256, 0}},
    {"a dimension of 1 and one transform, on the same points",
     cc,
     in,
     {{1, 2, 0}, {64, 0, 0}},
     {1, 2, 0}},
    {"two transforms interleaved on both sides", cc, out, {{64, 4, 4}}, {2, 2, 2}},
    {"padded in, interleaved out", cc, out, {{8, 40, 96}, {16, 0, 0}}, {3, 400, 32}},
    {"downwards on both sides", cc, out, {{8, -40, -32}, {16, 0, 0}}, {2, -320, 256}},
    {"apart, unnested, both sides", cc, out, {{2, 384, 384}, {64, 0, 0}}, {3, 256, 256}},
    {"padded rows on both sides", rc, out, {{8, 20, 24}, {16, 0, 0}}, {3, 170, 200}},
    {"downwards on both sides", rc, out, {{8, -16, -18}, {16, 0, 0}}, {2, -128, 144}},
    {"rows of two transforms interleaved", rc, out, {{4, 128, 132}, {64, 0, 0}}, {2, 64, 66}},
    {"apart, unnested, both sides", rc, out, {{3, 128, 132}, {64, 0, 0}}, {2, 192, 198}},
    {"in place: rows downwards", rc, in, {{8, -18, 0}, {16, 0, 0}}, {2, 144, 0}},
    {"in place: rows of two transforms interleaved", rc, in, {{4, 132, 0}, {64, 0, 0}}, {2, 66, 0}},
    {"in place: apart, unnested", rc, in, {{3, 132, 0}, {64, 0, 0}}, {2, 198, 0}},
};

// 8 threads and caches of 1, 8 and 64 KiB: the parallel factories build
// parallel plans of most of these small requests.
Configuration settings() {
    return test::teamSettings(8, 1, 8, 64);
}

template <class T>
struct Factories {
    std::unique_ptr<ComplexFactory<T>> serialComplex{makeSerialComplexFactory<T>()};
    std::unique_ptr<RealFactory<T>> serialReal{makeSerialRealFactory<T>()};
    std::unique_ptr<ComplexFactory<T>> parallelComplex{
        makeFactory<ComplexFactory<T>>(makeSerialComplexFactory<T>(), settings())};
    std::unique_ptr<RealFactory<T>> parallelReal{
        makeFactory<RealFactory<T>>(makeSerialRealFactory<T>(), settings())};
    // The parallel factories refuse of their own, whatever they wrap.
    std::unique_ptr<ComplexFactory<T>> overAnyComplex{makeFactory<ComplexFactory<T>>(
        std::make_unique<testing::FakeSerialComplex<T>>(std::make_shared<testing::FakeLog>(), "S"),
        settings())};
    std::unique_ptr<RealFactory<T>> overAnyReal{makeFactory<RealFactory<T>>(
        std::make_unique<testing::FakeSerialReal<T>>(std::make_shared<testing::FakeLog>(), "S"),
        settings())};
};

/// Creates the case's plan from `factory` and, when there is one and
/// `check` is set, checks it in both directions against the reference.
/// Answers whether a plan was made.
template <class T, class Factory>
bool planAndCheck(Factory& factory, const LayoutCase& c, bool check) {
    const auto rank = static_cast<std::int64_t>(c.dims.size());
    const test::Request request{c.kind, c.storage, rank, c.dims, c.batch};
    auto run = [&](const auto& plan) {
        if (plan && check)
            for (const auto direction : {test::Direction::forward, test::Direction::backward})
                EXPECT_TRUE(test::checkPlan(*plan, request, direction))
                    << factory.name() << ": " << plan->describe();
        return plan != nullptr;
    };
    if (c.storage == Storage::inplace)
        return run(factory.createInplace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr));
    return run(factory.createOutOfPlace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr));
}

template <class S>
class WrittenOverlap : public ::testing::Test {};
TYPED_TEST_SUITE(WrittenOverlap, test::ScalarTypes, test::ScalarNames);

TYPED_TEST(WrittenOverlap, OverlappingLayoutsGiveNoPlan) {
    using T = typename TypeParam::type;
    Factories<T> f;
    for (const LayoutCase& c : overlapping) {
        SCOPED_TRACE(c.label);
        if (c.kind == cc) {
            EXPECT_FALSE(planAndCheck<T>(*f.serialComplex, c, false));
            EXPECT_FALSE(planAndCheck<T>(*f.parallelComplex, c, false));
            EXPECT_FALSE(planAndCheck<T>(*f.overAnyComplex, c, false));
        } else {
            EXPECT_FALSE(planAndCheck<T>(*f.serialReal, c, false));
            EXPECT_FALSE(planAndCheck<T>(*f.parallelReal, c, false));
            EXPECT_FALSE(planAndCheck<T>(*f.overAnyReal, c, false));
        }
    }
}

TYPED_TEST(WrittenOverlap, LayoutsApartPlanAndComputeRight) {
    using T = typename TypeParam::type;
    Factories<T> f;
    for (const LayoutCase& c : apart) {
        SCOPED_TRACE(c.label);
        if (c.kind == cc) {
            EXPECT_TRUE(planAndCheck<T>(*f.serialComplex, c, true));
            EXPECT_TRUE(planAndCheck<T>(*f.parallelComplex, c, true));
        } else {
            EXPECT_TRUE(planAndCheck<T>(*f.serialReal, c, true));
            EXPECT_TRUE(planAndCheck<T>(*f.parallelReal, c, true));
        }
    }
}

TEST(LatticeCells, DecidesByNestingByCountOrNot) {
    using cells::CellAxis;
    using cells::Cells;
    struct Case {
        const char* label;
        std::vector<CellAxis> axes;
        std::int64_t width;
        Cells found;
    };
    constexpr std::int64_t one = 1;
    const Case cases[] = {
        {"one point", {}, 2, Cells::apart},
        {"axes of one point", {{1, 0}, {1, 1}}, 2, Cells::apart},
        {"a row", {{64, 2}}, 2, Cells::apart},
        {"rows tiling a plane, downwards", {{16, -32}, {16, 2}}, 2, Cells::apart},
        {"dimensions on the same points", {{16, 2}, {16, 2}}, 2, Cells::shared},
        {"8 rows of 64 points 2 apart", {{8, 2}, {64, 2}}, 2, Cells::shared},
        {"two rows interleaved", {{2, 2}, {64, 4}}, 2, Cells::apart},
        {"real points 1 apart", {{5, 1}}, 1, Cells::apart},
        {"real rows on one another", {{2, 10}, {4, 10}}, 1, Cells::shared},
        // 0 4 8 and 6 10 14: the strides do not nest, a count finds them
        // apart; 0 4 8 and 8 12 16 share 8; 0 4 8 and 5 9 13 a scalar.
        {"unnested, apart", {{3, 4}, {2, 6}}, 2, Cells::apart},
        {"unnested, apart, downwards", {{3, -4}, {2, -6}}, 2, Cells::apart},
        {"unnested, a point shared", {{3, 4}, {2, 8}}, 2, Cells::shared},
        {"unnested, a scalar shared", {{3, 4}, {2, 5}}, 2, Cells::shared},
        // An axis that nests over all the others keeps its copies apart
        // however many there are; only the unnested ones are counted.
        {"unnested, inside 2^40 copies", {{3, 4}, {2, 6}, {one << 40, 16}}, 2, Cells::apart},
        {"unnested, a point shared, inside 2^40 copies",
         {{3, 4}, {2, 8}, {one << 40, 32}},
         2,
         Cells::shared},
        {"unnested, too many to count", {{3, 4}, {one << 19, 6}}, 2, Cells::undecided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(cells::latticeCells(c.axes, c.width), c.found);
    }
}

// Each direction writes one side of an out-of-place request; an in-place
// real request's spectrum lies over its real points at twice their stride.
TEST(WrittenCells, ChecksWhatEachDirectionWrites) {
    using cells::Cells;
    struct Case {
        const char* label;
        cells::WrittenLayout layout;
        Cells found;
    };
    const Case cases[] = {
        {"complex, in place, out strides unread",
         {false, true, {{16, 2, 1}}, 2, 32, 1},
         Cells::apart},
        {"complex, in side on one another", {false, false, {{16, 2, 2}}, 2, 2, 32}, Cells::shared},
        {"complex, out side on one another", {false, false, {{16, 2, 2}}, 2, 32, 2}, Cells::shared},
        {"real, 16 real points apart, spectra of 18 scalars not",
         {true, false, {{16, 1, 2}}, 2, 16, 16},
         Cells::shared},
        {"real, spectra of 18 scalars apart", {true, false, {{16, 1, 2}}, 2, 16, 18}, Cells::apart},
        {"real, real rows on one another", {true, false, {{16, 1, 2}}, 2, 8, 18}, Cells::shared},
        {"real in place, spectra apart, real points not",
         {true, true, {{4, 10, 0}}, 2, 10, 0},
         Cells::shared},
        // Real points 0 10 20 30 and 21 31 41 51, spectra 0 20 40 and 21 41 61.
        {"real in place, real points apart, spectra not",
         {true, true, {{4, 10, 0}}, 2, 21, 0},
         Cells::shared},
        {"real in place, padded rows",
         {true, true, {{4, 18, 0}, {16, 1, 0}}, 2, 72, 0},
         Cells::apart},
        {"rank 0, one complex point each", {false, false, {}, 3, 2, 2}, Cells::apart},
        {"rank 0 real in place, a complex point each", {true, true, {}, 3, 1, 0}, Cells::shared},
        {"complex, in side too many to count",
         {false, false, {{3, 4, 1 << 20}, {1 << 19, 6, 2}}, 1, 0, 0},
         Cells::undecided},
        {"complex, in side too many to count, out side on one another",
         {false, false, {{3, 4, 2}, {1 << 19, 6, 2}}, 1, 0, 0},
         Cells::shared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(cells::writtenCells(c.layout), c.found);
    }
}

} // namespace
} // namespace vek::fft::omp
