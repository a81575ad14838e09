// The layouts the parallel factory resolves: defaults filled in for every
// rank, and requests whose layout leaves 64 bits (or has no dimensions to
// read, or a rank it does not serve) refused with a null plan before
// anything is planned.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plan/resolved_layout.hpp"
#include "support/configured_factory.hpp"
#include "support/refused_ranks.hpp"
#include "support/settings.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

constexpr std::int64_t bit(int k) {
    return std::int64_t{1} << k;
}

TEST(ResolvedLayout, DefaultsAreFilledInForEveryDimension) {
    // Rank 4 complex, out of place, an explicit stride in the middle of the
    // out side: the dimensions outside it step from it.
    const std::vector<Dim> dims = {{2, 0, 0}, {3, 0, 0}, {4, 0, 100}, {5, 0, 0}};
    const auto layout = resolveLayout(Operation::ooplaceCC, 4, dims.data(), {7, 0, 0});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->howmany, 7);
    const std::vector<std::int64_t> in = {120, 40, 10, 2};
    const std::vector<std::int64_t> out = {1200, 400, 100, 2};
    for (std::int64_t k = 0; k < 4; ++k) {
        EXPECT_EQ(layout->stride(Side::in, k), in[k]) << k;
        EXPECT_EQ(layout->stride(Side::out, k), out[k]) << k;
        EXPECT_EQ(layout->packedStride(Side::out, k), in[k]) << k;
    }
    EXPECT_EQ(layout->inDistance, 240);
    EXPECT_EQ(layout->outDistance, 2400);
    EXPECT_EQ(layout->rowStride(Side::out), 100);
    EXPECT_EQ(layout->planeStride(Side::out), 400);
    EXPECT_TRUE(layout->packedAt(0) == false && layout->packedAt(3));

    // Real rows: n scalars on the real side, (n | 1) + 1 on the half-spectrum
    // side and for the padded rows of an in-place transform.
    const std::vector<Dim> slab = {{3, 0, 0}, {4, 0, 0}, {9, 0, 0}};
    const auto real = resolveLayout(Operation::ooplaceRC, 3, slab.data(), {1, 0, 0});
    ASSERT_TRUE(real);
    EXPECT_EQ(real->rowStride(Side::in), 9);
    EXPECT_EQ(real->rowStride(Side::out), 10);
    EXPECT_EQ(real->planeStride(Side::in), 36);
    EXPECT_EQ(real->planeStride(Side::out), 40);
    const auto padded = resolveLayout(Operation::inplaceRC, 3, slab.data(), {2, 0, 0});
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->rowStride(Side::in), 10);
    EXPECT_EQ(padded->rowStride(Side::out), 10);
    EXPECT_EQ(padded->inDistance, 120);
}

TEST(ResolvedLayout, LayoutsBeyond64BitsHaveNoResolution) {
    struct Case {
        const char* name;
        Operation operation;
        std::vector<Dim> dims;
        Batch batch;
        bool resolves;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases = {
        {"last transform just inside", Operation::inplaceCC, {{64, 0, 0}}, {2, bit(62), 0}, true},
        {"last transform past 2^63", Operation::inplaceCC, {{64, 0, 0}}, {3, bit(62), 0}, false},
        {"batch 2^20, distance 2^50",
         Operation::inplaceCC,
         {{64, 0, 0}},
         {bit(20), bit(50), 0},
         false},
        {"distance -2^62 times 16", Operation::ooplaceCC, {{64, 0, 0}}, {16, -bit(62), 0}, false},
        {"out distance past 2^63", Operation::ooplaceRC, {{64, 0, 0}}, {16, 0, -bit(62)}, false},
        {"middle stride 2^61 at rank 3",
         Operation::inplaceCC,
         {{4, 0, 0}, {4, bit(61), 0}, {64, 0, 0}},
         {1, 0, 0},
         false},
        {"explicit outer stride makes the default unused",
         Operation::inplaceCC,
         {{1, 8, 0}, {4, bit(61), 0}, {64, 0, 0}},
         {1, 8, 0},
         true},
        {"row times n0 wraps at rank 2",
         Operation::inplaceCC,
         {{bit(20), bit(50), 0}, {64, 0, 0}},
         {1, 0, 0},
         false},
        {"stride of the smallest value",
         Operation::inplaceCC,
         {{2, -max - 1, 0}},
         {1, 0, 0},
         false},
        {"empty dimension addresses nothing along it",
         Operation::inplaceCC,
         {{0, bit(62), 0}, {64, 0, 0}},
         {1, 0, 0},
         true},
    };
    for (const Case& c : cases) {
        const auto rank = static_cast<std::int64_t>(c.dims.size());
        EXPECT_EQ(resolveLayout(c.operation, rank, c.dims.data(), c.batch).has_value(), c.resolves)
            << c.name;
    }
}

/// The parallel factories of one kind over the core's serial ones, with
/// caches small enough that the cases below reach the parallel classes.
template <class Factory, class Serial>
std::unique_ptr<Factory> parallel(std::unique_ptr<Serial> serial) {
    return vek::test::configuredFactory(std::unique_ptr<Factory>(std::move(serial)),
                                        vek::test::teamSettings(4, 1, 4, 64));
}

TEST(FactoryLayout, RequestsWithoutDimensionsOrBeyond64BitsGiveNullPlans) {
    auto cc = parallel<ComplexFactory<float>>(makeSerialComplexFactory<float>());
    auto rc = parallel<RealFactory<float>>(makeSerialRealFactory<float>());
    ASSERT_GT(cc->threadCount(), 1);
    for (std::int64_t rank : {1, 2, 3, 5}) {
        SCOPED_TRACE("null dims, rank " + std::to_string(rank));
        EXPECT_EQ(cc->createInplace(rank, nullptr, {1, 0, 0}, 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(cc->createOutOfPlace(rank, nullptr, {4, 0, 0}, 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(rc->createInplace(rank, nullptr, {0, 0, 0}, 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(rc->createOutOfPlace(rank, nullptr, {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    }

    const Dim line{64, 0, 0};
    EXPECT_EQ(cc->createInplace(1, &line, {bit(20), bit(50), 0}, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(cc->createOutOfPlace(1, &line, {16, -bit(62), 0}, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(rc->createOutOfPlace(1, &line, {bit(20), 0, bit(50)}, 0, nullptr, nullptr), nullptr);
    const std::vector<Dim> middle = {{4, 0, 0}, {4, bit(61), 0}, {64, 0, 0}};
    EXPECT_EQ(cc->createInplace(3, middle.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    // A rank-2 plan whose default distance, n0 times the row stride, wraps.
    const std::vector<Dim> rows = {{bit(20), bit(50), 0}, {64, 0, 0}};
    EXPECT_EQ(cc->createInplace(2, rows.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    const std::vector<Dim> realRows = {{bit(20), bit(50), 0}, {64, 0, 0}};
    EXPECT_EQ(rc->createOutOfPlace(2, realRows.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);

    // The same shapes with sound layouts still get plans.
    EXPECT_NE(cc->createInplace(1, &line, {bit(10), 0, 0}, 0, nullptr, nullptr), nullptr);
    const std::vector<Dim> packed = {{16, 0, 0}, {64, 0, 0}};
    EXPECT_NE(cc->createInplace(2, packed.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);
}

// Ranks above 64 and negative ranks, the line rank included (only builders
// make line requests, of the serial factory), get null plans without a read
// of their records: `dims` null, on a page that cannot be read, or holding
// fewer records than the rank counts (all of them for ranks 65 and 100).
TEST(FactoryLayout, RanksOutsideTheLimitGetNullPlansAndNoRecordIsRead) {
    using test::outcomeOf;
    auto cc = parallel<ComplexFactory<float>>(makeSerialComplexFactory<float>());
    auto rc = parallel<RealFactory<float>>(makeSerialRealFactory<float>());
    ASSERT_GT(cc->threadCount(), 1);
    const test::UnreadablePage page;
    ASSERT_TRUE(page.mapped());
    const std::vector<Dim> records(100, Dim{1, 0, 0});
    const std::pair<const char*, const Dim*> placements[] = {
        {"null", nullptr}, {"unreadable", page.dims()}, {"100 records", records.data()}};
    std::vector<std::int64_t> ranks(std::begin(test::refusedRanks), std::end(test::refusedRanks));
    ranks.push_back(lineRank);
    for (const std::int64_t rank : ranks)
        for (const Batch& batch : {Batch{1, 0, 0}, Batch{-1, 0, 0}})
            for (const auto& [where, dims] : placements) {
                SCOPED_TRACE("rank " + std::to_string(rank) + ", howmany " +
                             std::to_string(batch.howmany) + ", dims " + where);
                EXPECT_EQ(outcomeOf([&] {
                              return cc->createInplace(rank, dims, batch, 0, nullptr, nullptr);
                          }),
                          "null");
                EXPECT_EQ(outcomeOf([&] {
                              return cc->createOutOfPlace(rank, dims, batch, 0, nullptr, nullptr);
                          }),
                          "null");
                EXPECT_EQ(outcomeOf([&] {
                              return rc->createInplace(rank, dims, batch, 0, nullptr, nullptr);
                          }),
                          "null");
                EXPECT_EQ(outcomeOf([&] {
                              return rc->createOutOfPlace(rank, dims, batch, 0, nullptr, nullptr);
                          }),
                          "null");
            }

    // The highest rank and rank 0 keep their plans.
    std::vector<Dim> highest(64, Dim{1, 0, 0});
    highest.back().n = 8;
    EXPECT_NE(cc->createInplace(64, highest.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(cc->createOutOfPlace(64, highest.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(rc->createInplace(64, highest.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(rc->createOutOfPlace(64, highest.data(), {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(cc->createInplace(0, nullptr, {1, 0, 0}, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(rc->createOutOfPlace(0, nullptr, {1, 0, 0}, 0, nullptr, nullptr), nullptr);
}

} // namespace
} // namespace vek::fft::omp
