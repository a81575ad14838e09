// In-place real layouts whose half spectrum does not fit beside itself: two
// of its values share a scalar, within one transform or between two. Such a
// transform overwrites values it has still to read, so the core's factory
// and the parallel factory (over the core, and over a factory that accepts
// anything) give no plan. Layouts with room for every value still plan and
// compute what the naive reference does.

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

struct LayoutCase {
    const char* label;
    std::vector<Dim> dims;
    Batch batch;
};

// Rows of 24 real points hold 13 complex values, 26 scalars.
const LayoutCase overlapping[] = {
    {"rank 3, rows 24 apart", {{8, 0, 0}, {16, 24, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 3, rows 25 apart", {{8, 0, 0}, {16, 25, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 3, rows 13 apart", {{8, 0, 0}, {16, 13, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 3, rows -24 apart", {{8, 0, 0}, {16, -24, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 4, rows 24 apart", {{2, 0, 0}, {4, 0, 0}, {16, 24, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 5, rows 25 apart",
     {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {16, 25, 0}, {24, 0, 0}},
     {1, 0, 0}},
    {"rank 6, rows 13 apart",
     {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {16, 13, 0}, {24, 0, 0}},
     {1, 0, 0}},
    // Planes of 16 rows of 26 scalars take 416.
    {"rank 3, planes 400 apart", {{8, 400, 0}, {16, 0, 0}, {24, 0, 0}}, {1, 0, 0}},
    // One transform takes 8 · 416 = 3328 scalars.
    {"rank 3, transforms 3327 apart", {{8, 0, 0}, {16, 0, 0}, {24, 0, 0}}, {3, 3327, 0}},
    {"rank 3, transforms 1 apart", {{8, 0, 0}, {16, 0, 0}, {24, 0, 0}}, {2, 1, 0}},
    {"rank 2, rows 24 apart", {{64, 24, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 1, transforms 25 apart", {{24, 0, 0}}, {40, 25, 0}},
};

// The same shapes with room for every value.
const LayoutCase apart[] = {
    {"rank 3, rows 26 apart", {{8, 0, 0}, {16, 26, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 3, padded rows, two transforms", {{8, 0, 0}, {16, 32, 0}, {24, 0, 0}}, {2, 0, 0}},
    {"rank 3, rows -26 apart", {{8, 0, 0}, {16, -26, 0}, {24, 0, 0}}, {1, 0, 0}},
    {"rank 3, transforms 3328 apart", {{8, 0, 0}, {16, 0, 0}, {24, 0, 0}}, {3, 3328, 0}},
    {"rank 5, rows 26 apart",
     {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {16, 26, 0}, {24, 0, 0}},
     {1, 0, 0}},
    {"rank 1, transforms 26 apart", {{24, 0, 0}}, {40, 26, 0}},
};

template <class T>
std::unique_ptr<RealFactory<T>> parallelOverCore() {
    // The settings: 8 threads, caches of 1, 8 and 64 KiB.
    return makeFactory<RealFactory<T>>(makeSerialRealFactory<T>(), test::teamSettings(8, 1, 8, 64));
}

template <class S>
class InplaceRealLayouts : public ::testing::Test {};
TYPED_TEST_SUITE(InplaceRealLayouts, test::ScalarTypes, test::ScalarNames);

TYPED_TEST(InplaceRealLayouts, OverlappingSpectraGiveNoPlan) {
    using T = typename TypeParam::type;
    auto serial = makeSerialRealFactory<T>();
    auto parallel = parallelOverCore<T>();
    // The parallel factory refuses of its own, whatever it wraps.
    auto overAnything = makeFactory<RealFactory<T>>(
        std::make_unique<testing::FakeSerialReal<T>>(std::make_shared<testing::FakeLog>(), "S"),
        test::teamSettings(8, 1, 8, 64));
    for (const LayoutCase& c : overlapping) {
        SCOPED_TRACE(c.label);
        const auto rank = static_cast<std::int64_t>(c.dims.size());
        EXPECT_EQ(serial->createInplace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(parallel->createInplace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(overAnything->createInplace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr),
                  nullptr);
    }
}

TYPED_TEST(InplaceRealLayouts, SpectraWithRoomPlanAndComputeRight) {
    using T = typename TypeParam::type;
    auto serial = makeSerialRealFactory<T>();
    auto parallel = parallelOverCore<T>();
    for (const LayoutCase& c : apart) {
        SCOPED_TRACE(c.label);
        const auto rank = static_cast<std::int64_t>(c.dims.size());
        const test::Request request{test::Kind::rc, test::Storage::inplace, rank, c.dims, c.batch};
        for (RealFactory<T>* factory :
             {static_cast<RealFactory<T>*>(serial.get()), parallel.get()}) {
            auto plan = factory->createInplace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr);
            ASSERT_NE(plan, nullptr) << factory->name();
            for (const auto direction : {test::Direction::forward, test::Direction::backward})
                EXPECT_TRUE(test::checkPlan(*plan, request, direction)) << plan->describe();
        }
    }
}

// The test itself: lattices of complex values (two scalars each) whose
// strides nest, that interleave without sharing a scalar, that share one,
// and one too large to enumerate whose strides do not nest.
TEST(ComplexValuesApart, NestedInterleavedAndOverlappingLattices) {
    using cells::CellAxis;
    struct Case {
        const char* label;
        std::vector<CellAxis> axes;
        bool apart;
    };
    const Case cases[] = {
        {"one value", {}, true},
        {"adjacent values", {{13, 2}}, true},
        {"values one scalar apart", {{13, 1}}, false},
        {"rows of 26 scalars", {{16, 26}, {13, 2}}, true},
        {"rows of 25 scalars", {{16, 25}, {13, 2}}, false},
        {"rows 26 apart downwards", {{16, -26}, {13, 2}}, true},
        {"a stride of 0", {{2, 0}, {13, 2}}, false},
        {"axes of one value", {{1, 0}, {1, 1}, {13, 2}}, true},
        // 0 4 8 and 6 10 14: not nested, yet apart.
        {"interleaved, apart", {{3, 4}, {2, 6}}, true},
        // 0 4 8 and 5 9 13.
        {"interleaved, one scalar shared", {{3, 4}, {2, 5}}, false},
        // 0 4 8 and 8 12 16.
        {"interleaved, one value shared", {{3, 4}, {2, 8}}, false},
        // The same nested in a third axis, which keeps its copies apart
        // without a count.
        {"interleaved, nested in a long axis", {{3, 4}, {2, 6}, {1 << 17, 16}}, true},
        {"interleaved, nested in a longer axis", {{3, 4}, {2, 6}, {1 << 18, 16}}, true},
        // 4a + 6b, all even and distinct, but too many values to enumerate:
        // counted as overlapping.
        {"interleaved, too many to count", {{3, 4}, {1 << 19, 6}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(cells::complexValuesApart(c.axes), c.apart);
    }
}

} // namespace
} // namespace vek::fft::omp
