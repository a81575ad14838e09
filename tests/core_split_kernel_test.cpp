// Split kernels finish the backward real transform of lines (rank 1) and of
// planes or slabs (rank 2 and more) whose last half-spectrum column lies in a
// separate array; checked against the reference transform of the whole half
// spectrum, with every byte outside the real rows, the last-column array and
// the workspace left alone.

#include <gtest/gtest.h>
#include <limits>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/layout.hpp"
#include "support/reference.hpp"
#include "support/types.hpp"
#include "vek/fft/core.hpp"

namespace vek::test {
namespace {

using vek::fft::Batch;
using vek::fft::Dim;

struct KernelCase {
    const char* label;
    std::vector<Dim> dims; // {n, stride in the rows, stride in lastColumn}
    Batch batch;           // {count, distance in the rows, distance in lastColumn}
};

// Shapes the parallel plans request: rows of a two-dimensional plan, rows of
// a large three-dimensional plan (last values 2*n0 apart), planes of a slab
// plan (rows 2*n0 apart in lastColumn) and slabs of a rank-4 plan.
const KernelCase kernelCases[] = {
    {"rows n8", {{8, 1, 2}}, {3, 11, 2}},
    {"rows odd n7", {{7, 1, 2}}, {2, 7, 6}},
    {"row n1", {{1, 1, 2}}, {2, 1, 2}},
    {"row pair n2", {{2, 1, 2}}, {2, 2, 2}},
    {"planes 4x8", {{4, 9, 6}, {8, 1, 2}}, {2, 40, 2}},
    {"plane 3x7", {{3, 7, 6}, {7, 1, 1}}, {1, 21, 2}},
    {"planes reversed rows", {{4, -9, 6}, {8, 1, 2}}, {2, 40, 2}},
    {"slabs 2x3x6", {{2, 30, 12}, {3, 10, 4}, {6, 1, 2}}, {2, 70, 2}},
    // More half spectra than one gathered group holds: a smaller last group.
    {"planes 64x64 in groups", {{64, 70, 10}, {64, 1, 5}}, {5, 64 * 70, 2}},
};

struct KernelLayout {
    SideLayout real;       // the finished rows
    SideLayout head;       // half-spectrum values 0 .. n/2-1 in the rows
    SideLayout last;       // value n/2 of each row in lastColumn
    Request whole;         // the same transforms, packed, for the reference
    std::int64_t halfSize; // n/2 + 1
};

KernelLayout layoutOf(const KernelCase& c) {
    KernelLayout k;
    const std::size_t rank = c.dims.size();
    const std::int64_t n = c.dims.back().n;
    k.halfSize = n / 2 + 1;
    for (SideLayout* side : {&k.real, &k.head, &k.last}) {
        side->count = c.batch.howmany;
        side->distance = side == &k.last ? c.batch.outDistance : c.batch.inDistance;
    }
    k.real.complex = false;
    k.whole.kind = Kind::rc;
    k.whole.storage = Storage::outOfPlace;
    k.whole.rank = static_cast<std::int64_t>(rank);
    k.whole.batch = {c.batch.howmany, 0, 0};
    for (std::size_t d = 0; d < rank; ++d) {
        k.whole.dims.push_back({c.dims[d].n, 0, 0});
        if (d + 1 == rank)
            break;
        for (SideLayout* side : {&k.real, &k.head, &k.last}) {
            side->lengths.push_back(c.dims[d].n);
            side->strides.push_back(side == &k.last ? c.dims[d].outStride : c.dims[d].inStride);
        }
    }
    k.real.lengths.push_back(n);
    k.real.strides.push_back(1);
    k.head.lengths.push_back(n / 2);
    k.head.strides.push_back(2);
    return k;
}

template <class T>
void checkKernel(const vek::fft::SplitKernel<T>& kernel, const KernelCase& c, std::int32_t kind,
                 std::int64_t shift, std::uint64_t seed) {
    const KernelLayout k = layoutOf(c);
    // A random half spectrum per transform, row-major with the last
    // dimension n/2 + 1 long, split between the rows and lastColumn.
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const std::int64_t rows = k.last.pointsPerTransform() * k.last.count;
    Values spectrum, head, last;
    for (std::int64_t row = 0; row < rows; ++row)
        for (std::int64_t j = 0; j < k.halfSize; ++j) {
            const std::complex<long double> value(uniform(engine), uniform(engine));
            spectrum.push_back(value);
            (j + 1 < k.halfSize ? head : last).push_back(value);
        }
    const Values expected = referenceTransform(k.whole, Direction::backward, spectrum);

    GuardedBuffer<T> data({&k.real}, 64, shift);
    GuardedBuffer<T> lastColumn({&k.last}, 64, shift);
    if (!head.empty())
        scatter(head, data.base(), k.head);
    scatter(last, lastColumn.base(), k.last);
    const auto lastBefore = lastColumn.snapshot();
    GuardedWorkspace<T> work(kernel.workspaceSize());

    kernel.execute(kind, data.base(), lastColumn.base(), work.data());

    EXPECT_TRUE(matchesReference(data.base(), k.real, expected));
    EXPECT_TRUE(data.sentinelsIntact({&k.real}));
    EXPECT_TRUE(lastColumn.unchangedSince(lastBefore));
    EXPECT_TRUE(work.marginsIntact()) << "workspace of " << kernel.workspaceSize();
}

template <class S>
class CoreSplitKernel : public ::testing::Test {};
TYPED_TEST_SUITE(CoreSplitKernel, ScalarTypes, ScalarNames);

TYPED_TEST(CoreSplitKernel, FinishesRowsPlanesAndSlabs) {
    using T = typename TypeParam::type;
    auto factory = vek::fft::makeSerialRealFactory<T>();
    std::uint64_t seed = 7;
    for (const KernelCase& c : kernelCases) {
        SCOPED_TRACE(c.label);
        const auto rank = static_cast<std::int64_t>(c.dims.size());
        auto kernel = factory->createSplitKernel(rank, c.dims.data(), c.batch, nullptr, nullptr);
        ASSERT_TRUE(kernel);
        for (const std::int64_t shift : {0, 1})
            checkKernel<T>(*kernel, c, rank == 1 ? 0 : 2, shift, seed++);
    }
}

TYPED_TEST(CoreSplitKernel, SeveralThreadsShareOneKernel) {
    using T = typename TypeParam::type;
    auto factory = vek::fft::makeSerialRealFactory<T>();
    const KernelCase& c = kernelCases[4];
    auto kernel = factory->createSplitKernel(2, c.dims.data(), c.batch, nullptr, nullptr);
    ASSERT_TRUE(kernel);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                checkKernel<T>(*kernel, c, 2, t % 2, static_cast<std::uint64_t>(10 * t + round));
        });
    for (std::thread& thread : threads)
        thread.join();
}

TYPED_TEST(CoreSplitKernel, WorkspaceDoesNotShrinkWithTheCount) {
    using T = typename TypeParam::type;
    auto factory = vek::fft::makeSerialRealFactory<T>();
    const Dim plane[2] = {{4, 9, 6}, {8, 1, 1}};
    auto one = factory->createSplitKernel(2, plane, Batch{1, 40, 2}, nullptr, nullptr);
    auto many = factory->createSplitKernel(2, plane, Batch{5, 40, 2}, nullptr, nullptr);
    ASSERT_TRUE(one && many);
    EXPECT_GE(many->workspaceSize(), one->workspaceSize());
    EXPECT_GT(one->workspaceSize(), 0u);
    const Dim empty{0, 1, 2};
    EXPECT_FALSE(factory->createSplitKernel(1, &empty, Batch{1, 0, 2}, nullptr, nullptr));
    EXPECT_FALSE(factory->createSplitKernel(1, plane + 1, Batch{-1, 0, 2}, nullptr, nullptr));
}

TYPED_TEST(CoreSplitKernel, RowsNoAllocationCouldHoldGiveNoKernel) {
    using T = typename TypeParam::type;
    auto factory = vek::fft::makeSerialRealFactory<T>();
    // The packed row of n / 2 + 1 complex values would pass 2^63 scalars.
    const Dim longest{std::numeric_limits<std::int64_t>::max(), 1, 2};
    EXPECT_FALSE(factory->createSplitKernel(1, &longest, Batch{1, 0, 0}, nullptr, nullptr));
    const Dim huge{std::int64_t{1} << 50, 1, 2};
    EXPECT_FALSE(factory->createSplitKernel(1, &huge, Batch{1, 0, 0}, nullptr, nullptr));
}

} // namespace
} // namespace vek::test
