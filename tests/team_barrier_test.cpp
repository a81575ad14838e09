// The barrier of a team's region: no thread passes a generation before every
// granted thread arrived, writes before it are seen after it, and threads
// that went to sleep while one arrived late are woken.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "common/forking.hpp"
#include "support/settings.hpp"

namespace vek::fft::omp {
namespace {

using vek::test::NestingLevels;

/// Team sizes asked for, up to one thread per processor (beyond it the
/// runtime grows its thread table, which it never frees); under a thread
/// limit some teams get fewer threads than they ask for.
std::vector<std::int32_t> teamSizes() {
    return {2, 3, 4, 7, omp_get_num_procs()};
}

/// Every thread writes `value` to its own slot (a plain write), meets the
/// others, reads every slot and meets them again before anyone writes on: a
/// barrier that lets a thread through early, or that misses a happens-before
/// edge, shows as a stale slot (and as a race under the thread sanitizer).
void stepTogether(const TeamThread& t, std::int64_t value, std::vector<std::int64_t>& slots,
                  std::atomic<int>& stale) {
    slots[static_cast<std::size_t>(t.thread)] = value;
    t.sync();
    for (std::int32_t other = 0; other < t.threads; ++other)
        if (slots[static_cast<std::size_t>(other)] != value)
            ++stale;
    t.sync();
}

void expectGenerationsInStep(const TeamThread& t, std::int32_t generations,
                             std::vector<std::int64_t>& slots, std::atomic<int>& stale) {
    for (std::int32_t g = 1; g <= generations; ++g)
        stepTogether(t, g, slots, stale);
}

TEST(TeamBarrier, ThreadsMoveInStepOverManyGenerations) {
    for (const std::int32_t asked : teamSizes()) {
        std::vector<std::int64_t> slots(static_cast<std::size_t>(asked), 0);
        std::atomic<int> stale{0};
        std::atomic<int> granted{0};
        std::atomic<int> ran{0};
        forkTeam(asked, [&](const TeamThread& t) {
            EXPECT_EQ(t.threads, omp_get_num_threads());
            if (t.thread == 0)
                granted = t.threads;
            ++ran;
            expectGenerationsInStep(t, 2000, slots, stale);
        });
        EXPECT_EQ(stale, 0) << asked << " asked";
        EXPECT_EQ(ran, granted) << asked << " asked";
        EXPECT_LE(granted, asked);
    }
}

TEST(TeamBarrier, CountsTheThreadsGrantedNotThoseAsked) {
    {
        // Nested regions off: a team forked inside another region gets one
        // thread, and its barrier must not wait for the others asked for.
        const NestingLevels levels(1);
        std::atomic<int> stale{0};
#pragma omp parallel num_threads(2)
        {
            std::vector<std::int64_t> slots(8, 0);
            forkTeam(8, [&](const TeamThread& t) {
                EXPECT_EQ(t.threads, 1);
                expectGenerationsInStep(t, 50, slots, stale);
            });
        }
        EXPECT_EQ(stale, 0);
    }
    {
        // Two levels: the outer team's barrier counts the outer threads
        // granted, each inner team's its own.
        const NestingLevels levels(2);
        const TeamShape shape{3, 4};
        std::vector<std::int64_t> outerSlots(static_cast<std::size_t>(shape.teamCount), 0);
        std::atomic<int> stale{0};
        forkTeams(shape, [&](const Team& team) {
            std::vector<std::int64_t> innerSlots(static_cast<std::size_t>(shape.teamThreads), 0);
            for (std::int32_t g = 1; g <= 20; ++g) {
                team.fork([&](const TeamThread& t) {
                    expectGenerationsInStep(t, 20, innerSlots, stale);
                });
                outerSlots[static_cast<std::size_t>(team.team)] = g;
                team.sync();
                for (std::int32_t other = 0; other < team.teams; ++other)
                    if (outerSlots[static_cast<std::size_t>(other)] != g)
                        ++stale;
                team.sync();
            }
        });
        EXPECT_EQ(stale, 0);
    }
}

TEST(TeamBarrier, ThreadsAsleepForALateOneAreWokenAndSeeItsWrites) {
    // The late thread sleeps far past the spin, so the others go to sleep
    // before it arrives; every other round another thread is late, and
    // rounds without a late thread run between them.
    constexpr std::int32_t asked = 4;
    std::vector<std::int64_t> slots(asked, 0);
    std::atomic<int> stale{0};
    forkTeam(asked, [&](const TeamThread& t) {
        for (std::int32_t round = 0; round < 2 * t.threads; ++round) {
            if (round % 2 == 0 && t.thread == round / 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stepTogether(t, round + 1, slots, stale);
        }
    });
    EXPECT_EQ(stale, 0);
}

} // namespace
} // namespace vek::fft::omp
