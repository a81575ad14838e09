// Team sizes of the large rank-3 plans: worked cases of both kinds and all
// element types, nesting off, agreement with a plain downward trial division
// over a grid of settings, and extreme cache settings that must not make the
// divisor searches long.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/forking.hpp"
#include "common/teams.hpp"
#include "support/settings.hpp"

namespace vek::fft::omp {
namespace {

using vek::test::NestingLevels;

struct SplitCase {
    std::int32_t threads;
    std::int32_t packages;
    std::uint32_t l3Size;
    std::int64_t n0;
    std::int64_t planeSize;
    int levels;
    TeamShape expected;
};

template <class T>
void expectSplit(const SplitCase& c) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + " packages " +
                 std::to_string(c.packages) + " l3 " + std::to_string(c.l3Size) + " n0 " +
                 std::to_string(c.n0) + " plane " + std::to_string(c.planeSize) + " levels " +
                 std::to_string(c.levels));
    const NestingLevels levels(c.levels);
    const TeamShape shape = splitTeams3d<T>(c.threads, c.packages, c.l3Size, c.n0, c.planeSize);
    EXPECT_EQ(shape.teamCount, c.expected.teamCount);
    EXPECT_EQ(shape.teamThreads, c.expected.teamThreads);
}

TEST(SplitTeams3d, WorkedCasesInFloat) {
    const SplitCase cases[] = {
        // n0 divisible by P + P/4: the raised count divides the threads.
        {40, 2, 8192, 90, 2 * 300 * 300, 2, {20, 2}},
        // No raise divides n0; the largest divisor of 20 up to 8 is 5.
        {40, 2, 8192, 91, 2 * 300 * 300, 2, {10, 4}},
        // 30 threads on 4 packages: 2 stay idle; P = 7 raised to 8 divides
        // 64, 7 divides 7.
        {30, 4, 4096, 64, 2 * 256 * 200, 2, {28, 1}},
        // A real plane: P = 24, no raise up to 30 divides 512, 16 divides 32.
        {64, 2, 32768, 512, 512 * 512, 2, {32, 2}},
        // Nesting off: one team of the package teams' threads.
        {30, 4, 4096, 64, 2 * 256 * 200, 1, {1, 28}},
        {40, 2, 8192, 90, 2 * 300 * 300, 1, {1, 40}},
        // Fewer threads than packages: one thread per team, nothing to break.
        {3, 4, 8192, 90, 1000, 2, {3, 1}},
        // A plane above the budget: one team per package.
        {16, 2, 1024, 90, 1 << 20, 2, {2, 8}},
        // n0 = 1 skips the raise: P = 4 stays, 4 divides 8.
        {16, 2, 1024, 1, 196608 / 4, 2, {8, 2}},
        // P = 4 tries only 5, which divides 10: 5 does not divide 8, 4 does.
        {16, 2, 1024, 10, 196608 / 4, 2, {8, 2}},
        // P = 5 tries only 6: 6 divides 12 and 6 divides 12 threads per team.
        {24, 2, 1024, 12, 196608 / 5, 2, {12, 2}},
        // Team threads prime above P: no divisor, one team per package.
        {26, 2, 1024, 90, 196608 / 3, 2, {2, 13}},
    };
    for (const SplitCase& c : cases)
        expectSplit<float>(c);
}

TEST(SplitTeams3d, BudgetScalesWithTheElementSize) {
    // 8192 KiB gives a budget of 786432 doubles and 3145728 halves: P = 4
    // and 17 for a plane of 180000 scalars, raised to 5 and 18 (divisors of
    // 90); 5 and 10 are the largest divisors of 20 up to those.
    expectSplit<double>({40, 2, 8192, 90, 180000, 2, {10, 4}});
    expectSplit<_Float16>({40, 2, 8192, 90, 180000, 2, {20, 2}});
    expectSplit<_Float16>({40, 2, 8192, 90, 180000, 1, {1, 40}});
}

/// The rule as a plain downward trial division.
template <class T>
TeamShape trialDivisionSplit(std::int32_t threads, std::int32_t packages, std::uint32_t l3Size,
                             std::int64_t n0, std::int64_t planeSize) {
    std::int32_t count = std::min(packages, threads);
    std::int32_t perTeam = threads / count;
    std::int64_t p = Element<T>::l3PlaneBudget(l3Size) / planeSize;
    if (p == 0)
        p = 1;
    if (n0 >= 2 && p >= 4) {
        for (std::int64_t k = p + p / 4; k > p; --k)
            if (n0 % k == 0) {
                p = k;
                break;
            }
    }
    for (std::int64_t d = p; d >= 2; --d)
        if (perTeam % d == 0) {
            perTeam /= static_cast<std::int32_t>(d);
            count *= static_cast<std::int32_t>(d);
            break;
        }
    return {count, perTeam};
}

TEST(SplitTeams3d, AgreesWithTrialDivision) {
    const NestingLevels levels(2);
    for (std::int32_t threads : {2, 7, 12, 36, 60, 97, 128})
        for (std::int32_t packages : {1, 2, 3})
            for (std::int64_t n0 : {1, 2, 17, 60, 96, 210, 1000, 4096, 99991})
                for (std::int64_t planeSize : {70, 300, 2000, 20000, 200000, 3000000}) {
                    const TeamShape expected =
                        trialDivisionSplit<float>(threads, packages, 8192, n0, planeSize);
                    const TeamShape shape =
                        splitTeams3d<float>(threads, packages, 8192, n0, planeSize);
                    ASSERT_EQ(shape.teamCount, expected.teamCount)
                        << threads << " " << packages << " " << n0 << " " << planeSize;
                    ASSERT_EQ(shape.teamThreads, expected.teamThreads)
                        << threads << " " << packages << " " << n0 << " " << planeSize;
                }
}

TEST(SplitTeams3d, LargestDivisorSearchesAgree) {
    for (std::int64_t n : {1, 2, 12, 97, 360, 1001, 65536, 999983})
        for (std::int64_t lo : {1, 2, 5, 40, 300})
            for (std::int64_t hi : {lo, lo + 1, lo + lo / 4, 4 * lo, std::int64_t{100000}}) {
                std::int64_t expected = 0;
                for (std::int64_t k = std::min(hi, n); k >= lo; --k)
                    if (n % k == 0) {
                        expected = k;
                        break;
                    }
                ASSERT_EQ(largestDivisorIn(n, lo, hi), expected) << n << " " << lo << " " << hi;
            }
}

TEST(SplitTeams3d, ExtremeCacheSettingsFinishAtOnce) {
    // A level 3 cache of 2^31 - 1 KiB over a plane just above a tiny level 2
    // cache's threshold gives a plane count in the billions; without bounds
    // the searches would run for seconds.
    constexpr std::uint32_t l3 = 0x7fffffffu;
    // About 3.2e9 planes fit: n0 below that has no divisor in the raised
    // range, and the team's threads (a prime, then 2^30 - 1) divide
    // themselves below the count.
    expectSplit<float>({2147483647, 1, l3, 2147483647, 130, 2, {2147483647, 1}});
    expectSplit<float>({2147483646, 2, l3, 999999000001, 130, 2, {2147483646, 1}});
    // 1.3e10 planes of halves, n0 = 2^40 with no divisor up to a quarter
    // above that.
    expectSplit<_Float16>({1 << 30, 1, l3, std::int64_t{1} << 40, 65, 2, {1 << 30, 1}});
}

} // namespace
} // namespace vek::fft::omp
