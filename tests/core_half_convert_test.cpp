// The F16C conversion routines against the portable loops: identical bits in
// both directions, for contiguous runs (vector body and scalar tail) and for
// strided points.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "half_convert.hpp"

namespace {

using vek::fft::core::ConvertRoutine;

// Each value sits at the index equal to its own bit pattern, so a failing index names the half
// directly.
std::vector<_Float16> everyHalf() {
    std::vector<_Float16> halves(65536);
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 and never reach
    // 65536.
    for (std::uint32_t bits = 0; bits < 65536; ++bits)
        halves[bits] = std::bit_cast<_Float16>(static_cast<std::uint16_t>(bits));
    return halves;
}

// Floats that probe narrowing: every half value widened, the midpoints
// between neighbouring halves (ties), one float step either side of them,
// values beyond the half range, and a sweep through all float bit patterns.
std::vector<float> narrowingCases() {
    std::vector<float> cases;
    for (std::uint32_t bits = 0; bits < 65536; ++bits) {
        const auto h = std::bit_cast<_Float16>(static_cast<std::uint16_t>(bits));
        const auto next = std::bit_cast<_Float16>(static_cast<std::uint16_t>(bits + 1));
        const float a = static_cast<float>(h);
        cases.push_back(a);
        const float b = static_cast<float>(next);
        // NaNs fail a == a or b == b, and the last pattern has no successor. The pair 65504 and
        // infinity does pass: its mid is infinity, whose bit neighbours are a NaN and the largest
        // finite float.
        if (a == a && b == b && bits + 1 < 65536 && (bits & 0x7fff) != 0x7fff) {
            // Float holds this midpoint exactly: 1 and 1 + 2^-10 give 1 + 2^-11, a true tie that
            // must round to the even half.
            const float mid = a + (b - a) / 2;
            const auto midBits = std::bit_cast<std::uint32_t>(mid);
            cases.push_back(mid);
            cases.push_back(std::bit_cast<float>(midBits + 1));
            cases.push_back(std::bit_cast<float>(midBits - 1));
        }
    }
    // 65504 is the largest finite half and 65520 the tie at which rounding reaches infinity. At
    // the small end, 1e-8 lies below 2^-25 and rounds to zero, while 3e-8 lies just above it and
    // rounds up to 2^-24.
    for (float big : {65504.0f, 65519.99f, 65520.0f, 1e6f, 1e-8f, 3e-8f, 6e-8f})
        for (float sign : {1.0f, -1.0f})
            cases.push_back(sign * big);
    // The 64-bit counter can pass 2^32 and end the loop. The odd step keeps the low bits varying
    // over about a million samples.
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 4099)
        cases.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    return cases;
}

// Comparing integers tells -0 from +0 and lets equal NaNs match, which comparing the values would
// not.
template <class T>
std::vector<std::uint32_t> bitsOf(const std::vector<T>& values) {
    std::vector<std::uint32_t> bits;
    for (T v : values) {
        if constexpr (sizeof(T) == 2)
            bits.push_back(std::bit_cast<std::uint16_t>(v));
        else
            bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
    return bits;
}

// Runs both routines over `from` in the layouts of the case table and
// compares the bits of everything they wrote.
template <class From, class To>
void expectSameBits(ConvertRoutine<From, To> fast, ConvertRoutine<From, To> portable,
                    const std::vector<From>& from) {
    // Strides count scalars, and pointScalars of 2 moves a pair per point.
    struct Layout {
        std::int64_t fromStride, toStride;
        int pointScalars;
    };
    for (const Layout& layout : {Layout{1, 1, 1}, Layout{2, 2, 2}, Layout{3, 1, 1}, Layout{1, 5, 1},
                                 Layout{4, 2, 2}, Layout{2, 6, 2}}) {
        // Keeps the last point inside the input: 65536 values at stride 4 give 16383 points, the
        // last one starting at 65528.
        const std::int64_t count = static_cast<std::int64_t>(from.size()) / layout.fromStride - 1;
        for (std::int64_t points : {count, std::int64_t{7}, std::int64_t{0}}) {
            // Both outputs start filled with 3, so a write into a gap or the two spare scalars by
            // just one routine shows up as a difference.
            std::vector<To> a(static_cast<std::size_t>(points * layout.toStride + 2), To(3));
            std::vector<To> b = a;
            fast(from.data(), layout.fromStride, a.data(), layout.toStride, points,
                 layout.pointScalars);
            portable(from.data(), layout.fromStride, b.data(), layout.toStride, points,
                     layout.pointScalars);
            EXPECT_EQ(bitsOf(a), bitsOf(b)) << "strides " << layout.fromStride << " "
                                            << layout.toStride << ", points " << points;
        }
    }
}

TEST(HalfConvert, F16cWideningMatchesPortableForEveryHalf) {
    // Must come before the call, since F16C instructions fault on a processor without them.
    if (!vek::fft::core::hasF16c())
        GTEST_SKIP() << "no F16C on this processor";
    expectSameBits<_Float16, float>(vek::fft::core::widenF16c, vek::fft::core::widenPortable,
                                    everyHalf());
}

TEST(HalfConvert, F16cNarrowingMatchesPortable) {
    if (!vek::fft::core::hasF16c())
        GTEST_SKIP() << "no F16C on this processor";
    expectSameBits<float, _Float16>(vek::fft::core::narrowF16c, vek::fft::core::narrowPortable,
                                    narrowingCases());
}

TEST(HalfConvert, RoundTripKeepsEveryHalf) {
    const std::vector<_Float16> halves = everyHalf();
    std::vector<float> wide(halves.size());
    std::vector<_Float16> back(halves.size());
    vek::fft::core::widen(halves.data(), 1, wide.data(), 1, 65536, 1);
    vek::fft::core::narrow(wide.data(), 1, back.data(), 1, 65536, 1);
    const auto original = bitsOf(halves), returned = bitsOf(back);
    for (std::size_t i = 0; i < halves.size(); ++i) {
        // All exponent bits set with a nonzero fraction; infinity, 0x7c00, is excluded. For
        // example, 0x7c01 returns as 0x7e01, while a quiet NaN already has bit 0x200 and stays as
        // it was.
        const bool nan = (original[i] & 0x7c00) == 0x7c00 && (original[i] & 0x3ff) != 0;
        if (nan) // a signalling NaN comes back quiet
            EXPECT_EQ(returned[i], original[i] | 0x200) << i;
        else
            EXPECT_EQ(returned[i], original[i]) << i;
    }
}

} // namespace
