// The rules the plans of rank four and more share, apart from any plan: the
// run of dimension 0's length, the default distances of their layouts and
// their overflow, the
// settlement of one workspace between sub-plans and the sizes a description
// takes from a sub-plan's text.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/sub_requests.hpp"
#include "plan/resolved_layout.hpp"
#include "plannd/nd_rules.hpp"

namespace vek::fft::omp {
namespace {

// Counts the leading dimensions as long as dimension 0, itself included and the last dimension
// left out, so these rows range from 1 to rank - 1: lengths 4, 4, 5, 4 give 2, and rank 2 with 3,
// 3 gives 1, not 2.
TEST(PlanNdRules, RunOfDimensionZerosLength) {
    struct Row {
        std::vector<Dim> dims;
        std::int64_t run;
    };
    const std::vector<Row> rows = {
        {{{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}}, 3}, // the last never counts
        {{{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {9, 0, 0}}, 3},
        {{{4, 0, 0}, {4, 0, 0}, {5, 0, 0}, {4, 0, 0}}, 2},
        {{{4, 0, 0}, {5, 0, 0}, {4, 0, 0}, {4, 0, 0}}, 1}, // the run ends at the first other
        {{{3, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}}, 4},
        {{{3, 0, 0}, {3, 0, 0}}, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(dimZeroRun(static_cast<std::int64_t>(row.dims.size()), row.dims.data()), row.run);
}

TEST(PlanNdRules, DefaultDistancesOfEveryLayout) {
    struct Row {
        const char* label;
        Operation operation;
        std::vector<Dim> dims;
        // Empty when resolving the layout must fail; otherwise the distance in scalars, two per
        // complex value.
        std::optional<std::int64_t> inDistance;
        // Left empty, the out distance goes unchecked.
        std::optional<std::int64_t> outDistance = std::nullopt;
    };
    // Large enough that only the last product overflows: length 2 times 2^61 gives dimension 0 a
    // default stride of 2^62, which still fits, but 8 times that is 2^65.
    constexpr std::int64_t big = std::int64_t{1} << 61;
    // Each default stride is the next dimension's length times its stride. With stride 50 on
    // length 4, dimension 1 gets 200, dimension 0 gets 600 and the distance is 2 * 600 = 1200. The
    // half spectrum of a real last length 5 holds 5 / 2 + 1 = 3 complex values, so 6 scalars, and
    // 6 * 4 * 3 * 2 = 144; length 6 needs 8 scalars, hence 192. In the last row the real side
    // fits, yet the other side's overflow rejects the whole layout.
    const std::vector<Row> table = {
        {"complex packed", Operation::inplaceCC, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}, 240},
        {"complex, one middle stride",
         Operation::inplaceCC,
         {{2, 0, 0}, {3, 0, 0}, {4, 50, 0}, {5, 0, 0}},
         1200},
        {"complex out of place, dimension 0's out stride",
         Operation::ooplaceCC,
         {{2, 0, 77}, {3, 0, 0}, {4, 50, 0}, {5, 0, 0}},
         1200,
         154},
        {"in-place real", Operation::inplaceRC, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}, 144},
        {"in-place real, even last",
         Operation::inplaceRC,
         {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {6, 0, 0}},
         192},
        {"out-of-place real",
         Operation::ooplaceRC,
         {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}},
         120,
         144},
        {"beyond 64 bits",
         Operation::inplaceCC,
         {{8, 0, 0}, {2, big, 0}, {4, 0, 0}, {8, 0, 0}},
         std::nullopt},
        {"out-of-place real, half-spectrum side beyond 64 bits",
         Operation::ooplaceRC,
         {{8, 0, 0}, {2, 0, big}, {4, 0, 0}, {8, 0, 0}},
         std::nullopt},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        // Zero distances ask for the defaults, and an overflowing one is refused even for a single
        // transform.
        const auto layout = resolveLayout(row.operation, static_cast<std::int64_t>(row.dims.size()),
                                          row.dims.data(), Batch{1, 0, 0});
        // Has to stop the test on a mismatch, since both optionals are dereferenced below.
        ASSERT_EQ(layout.has_value(), row.inDistance.has_value());
        if (!layout)
            continue;
        EXPECT_EQ(layout->inDistance, *row.inDistance);
        if (row.outDistance)
            EXPECT_EQ(layout->outDistance, *row.outDistance);
    }
}

/// A sub-plan that reports fixed sizes and records its reservation.
struct StubPlan {
    std::int32_t threads;
    std::uint64_t workspace;
    std::uint64_t perThread;
    // Stays 0 until a reservation is made, which is how the test sees that a plan was left alone.
    std::uint64_t reserved = 0;

    std::int32_t threadCount() const { return threads; }
    std::uint64_t workspaceSize() const { return workspace; }
    std::uint64_t workPerThread() const { return perThread; }
    void reserveWorkPerThread(std::uint64_t m) { reserved = m; }
};

TEST(PlanNdRules, SettlementCoversEveryNeedAndReservesInParallelPlansOnly) {
    StubPlan parallel{4, 4000, 300};
    StubPlan serial{1, 700, 0}; // counts with its whole workspace
    // The largest of 64, 300 and 700; the parallel plan counts with its share per thread, not its
    // whole 4000.
    EXPECT_EQ(settleWorkspace(64, parallel, serial), 700u);
    EXPECT_EQ(parallel.reserved, 700u);
    EXPECT_EQ(serial.reserved, 0u);

    StubPlan slab{8, 8000, 1000};
    EXPECT_EQ(settleWorkspace(128, slab), 1000u) << "the slab plan's slice";
    EXPECT_EQ(slab.reserved, 1000u);
    // The stub still reports 1000 per thread after the first reservation, so the larger 2048 wins
    // and replaces it.
    EXPECT_EQ(settleWorkspace(2048, slab), 2048u) << "the class's own slice";
    EXPECT_EQ(slab.reserved, 2048u);
}

TEST(PlanNdRules, SizesBeforeAMarker) {
    struct Row {
        const char* text;
        const char* marker;
        const char* sizes;
    };
    // The sizes start after the last parenthesis opened before the marker, or at the start of the
    // text without one, and run to the marker, or to the end when it is absent.
    const Row rows[] = {
        {"L(32)", "_v", "32)"},
        {"L(_v8)", "_v", ""},
        {"L32_v8", "_v", "L32"},
        {"", "_v", ""},
        {"OmpBatch(SerialCC<float32>(4x3x5_b2)/4)", "_b", "4x3x5"},
        {"OmpInplaceCC<float32_t>(64x256x256_b32/2/8)", "_b", "64x256x256"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describeSizesBefore(row.text, row.marker), row.sizes) << row.text;
}

TEST(PlanNdRules, DescriptionText) {
    // The line plan's length goes in front of the slab plan's sizes. A batch count of 0 is written
    // as 1, and the thread count is the last argument, 16, not the 8 in the slab plan's text.
    EXPECT_EQ(describeNd<float>("OmpInplaceCC<float", "OmpInplaceCC<float32_t>(64x256x256_b32/2/8)",
                                "SerialCC<float32>(32_v8)", 0, 16),
              "OmpInplaceCC<float32_t>(32x64x256x256_b1/16)");
    // A batch plan of lines ends its sizes with "_b".
    EXPECT_EQ(describeNd<double>("OmpOoplaceCC<float",
                                 "OmpBatch(SerialCC<float64>(8x128x128_b2)/8)",
                                 "OmpBatch(SerialCC<float64>(16_b1024)/4)", 3, 8),
              "OmpOoplaceCC<float64_t>(16x8x128x128_b3/8)");
    // The precision comes from the template argument and the family from the prefix, so a bare "S"
    // is enough as a sub-plan's name.
    EXPECT_EQ(describeNd<_Float16>("OmpOoplaceRC<float", "S(40x24x48_b6)", "S(6_v25)", 1, 8),
              "OmpOoplaceRC<float16_t>(6x40x24x48_b1/8)");
}

} // namespace
} // namespace vek::fft::omp
