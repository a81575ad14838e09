// The request helpers every create operation and builder shares: per-type
// constants, descr segments, the sign test of params, releasing the planner
// lock and the sizes taken from a sub-plan's description.

#include <pthread.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/request.hpp"
#include "factory/planner_lock.hpp"

namespace vek::fft::omp {
namespace {

TEST(RequestHelpers, ConstantsScaleWithTheElementSize) {
    // The width times the element size is 32 bytes for each type: 8 · 4, 4 · 8 and 16 · 2.
    EXPECT_EQ(Element<float>::lineWidth, 8);
    EXPECT_EQ(Element<double>::lineWidth, 4);
    EXPECT_EQ(Element<_Float16>::lineWidth, 16);
    EXPECT_STREQ(Element<float>::widthText, "32");
    EXPECT_STREQ(Element<double>::widthText, "64");
    EXPECT_STREQ(Element<_Float16>::widthText, "16");

    // Counts are rounded up to whole blocks of 64 bytes, which hold 16 floats, 8 doubles or 32
    // half-precision values. So 9 doubles become 16, and 0 stays 0.
    EXPECT_EQ(Element<float>::roundUp64B(0), 0u);
    EXPECT_EQ(Element<float>::roundUp64B(1), 16u);
    EXPECT_EQ(Element<float>::roundUp64B(16), 16u);
    EXPECT_EQ(Element<double>::roundUp64B(9), 16u);
    EXPECT_EQ(Element<_Float16>::roundUp64B(33), 64u);

    EXPECT_EQ(Element<float>::l1Threshold(64), 16384);
    EXPECT_EQ(Element<float>::l2Threshold(1024), 131072);
    EXPECT_EQ(Element<double>::l3Threshold(10), 640);
    EXPECT_EQ(Element<_Float16>::l3PlaneBudget(10), 3840);
    // Cache sizes are read unsigned and the thresholds formed in 64 bits.
    constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
    // The product is near 2^41, so 32-bit arithmetic would wrap, and a signed reading of the
    // largest value would give -1.
    EXPECT_EQ(Element<_Float16>::l1Threshold(largest), std::int64_t{largest} * 512);
    EXPECT_EQ(Element<float>::l3PlaneBudget(largest), std::int64_t{largest} * 192);
}

TEST(RequestHelpers, SegmentsAreCountedByTheLowByte) {
    // The low byte gives the number of words that follow the head: 258 is 0x102, so its segment is
    // 1 + 2 words long, and 0xffffff01 counts as 1. A head of 0 advances by one word, and null
    // stays null.
    const std::vector<std::uint32_t> words = {0, 258, 1, 2, 0xffffff01u, 7, 0};
    const std::uint32_t* s = words.data();
    EXPECT_EQ(nextSegment(s), s + 1);
    EXPECT_EQ(nextSegment(s + 1), s + 4);
    EXPECT_EQ(nextSegment(s + 4), s + 6);
    EXPECT_EQ(nextSegment(nullptr), nullptr);
}

template <class T>
std::shared_ptr<T[]> first(T value) {
    // The second element is negative, so a helper that looked past the first would fail the cases
    // expecting false.
    return std::shared_ptr<T[]>(new T[2]{value, T(-1)});
}

// The sign bit alone does not decide: negative zero and NaNs with the sign bit set are not below
// zero, while the smallest negative subnormal is. A null pointer counts as not negative.
TEST(RequestHelpers, OnlyValuesBelowZeroAreNegative) {
    EXPECT_FALSE(firstParamNegative(std::shared_ptr<float[]>()));
    EXPECT_FALSE(firstParamNegative(first(0.0f)));
    EXPECT_FALSE(firstParamNegative(first(-0.0f)));
    EXPECT_FALSE(firstParamNegative(first(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_FALSE(firstParamNegative(first(-std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(firstParamNegative(first(-1.0f)));
    EXPECT_TRUE(firstParamNegative(first(-std::numeric_limits<double>::denorm_min())));
    EXPECT_TRUE(firstParamNegative(first(std::bit_cast<_Float16>(std::uint16_t{0x8001}))));
    EXPECT_FALSE(firstParamNegative(first(std::bit_cast<_Float16>(std::uint16_t{0x8000}))));
    EXPECT_FALSE(firstParamNegative(first(std::bit_cast<_Float16>(std::uint16_t{0xfe00}))));
}

/// Whether a writer could take the lock now.
bool writable(pthread_rwlock_t& lock) {
    // The try variant returns an error while a reader holds the lock, where a blocking call on
    // this same thread could deadlock.
    if (pthread_rwlock_trywrlock(&lock) != 0)
        return false;
    // Undone at once, so the check leaves the lock as it found it.
    pthread_rwlock_unlock(&lock);
    return true;
}

TEST(RequestHelpers, LockIsReleasedOnceAndOnlyWhenOwned) {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
    // Two readers: one release leaves the other holding the lock.
    ASSERT_EQ(pthread_rwlock_rdlock(&lock), 0);
    ASSERT_EQ(pthread_rwlock_rdlock(&lock), 0);
    {
        const PlannerLockGuard guard(PlannerLock{&lock, true});
    }
    EXPECT_FALSE(writable(lock));
    {
        // None of these three may unlock: one does not own the lock, one has no lock to release
        // and one was given no record. An unlock here would drop the remaining reader and make the
        // next check fail.
        const PlannerLockGuard notOwned(PlannerLock{&lock, false});
        const PlannerLockGuard noMutex(PlannerLock{nullptr, true});
        const PlannerLockGuard none;
    }
    EXPECT_FALSE(writable(lock));
    // Takes over the remaining read hold. The first release gives it up; the second must do
    // nothing, because unlocking a lock that is not held is undefined.
    PlannerLock record{&lock, true};
    PlannerLockGuard::release(record);
    PlannerLockGuard::release(record);
    EXPECT_TRUE(writable(lock));
    pthread_rwlock_destroy(&lock);
}

TEST(RequestHelpers, SizesBetweenTheParenthesisAndTheFirstB) {
    // The text starts after the parenthesis, or at the beginning if there is none, and ends one
    // character before the next b, which drops the underscore: "R(12b" gives "1". A b in front of
    // the parenthesis is ignored. With no b, or with one right at the start, the whole rest is
    // returned.
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"R(16_b4/1)", "16"},    {"R16b", "R1"}, {"Rb(16)", "16)"}, {"R(b)", "b)"},
        {"R(16)", "16)"},        {"R(_b)", ""},  {"", ""},          {"(", ""},
        {"R(8x4x2_b3", "8x4x2"}, {"b", "b"},     {"R(1b", ""},      {"R(12b", "1"},
    };
    for (const auto& [text, sizes] : samples)
        EXPECT_EQ(describeSizes(text), sizes) << text;
}

} // namespace
} // namespace vek::fft::omp
