/*
 * Converts points between half and single precision, with one F16C and one portable routine for
 * each direction. The header's convertPoints goes through the pointers widen and narrow, which are
 * set at the end by asking hasF16c. The F16C routines take 16 scalars a turn when points lie back
 * to back on both sides, finish the remainder singly, and walk strided points scalar by scalar.
 * Both pointers are filled by dynamic initialization, so another unit's static initializers must
 * not rely on them.
 */
#include "half_convert.hpp"

#include <bit>
#include <immintrin.h>

namespace vek::fft::core {
namespace {

// Contiguous runs go through the vector loop; everything else point by point.
bool contiguous(std::int64_t fromStride, std::int64_t toStride, int pointScalars) {
    // A stride equal to the point size leaves no gaps: complex points with strides 2 and 2 form
    // one run, while 2 and 4 do not.
    return fromStride == pointScalars && toStride == pointScalars;
}

// The scalar F16C intrinsics take and return raw bits, so a numeric cast would be wrong: 1.0 must
// become 0x3C00, not 1.
std::uint16_t bitsOf(_Float16 h) {
    return std::bit_cast<std::uint16_t>(h);
}
_Float16 halfOf(std::uint16_t bits) {
    return std::bit_cast<_Float16>(bits);
}

} // namespace

void widenPortable(const _Float16* from, std::int64_t fromStride, float* to, std::int64_t toStride,
                   std::int64_t count, int pointScalars) {
    convertEachPoint(from, fromStride, to, toStride, count, pointScalars);
}

void narrowPortable(const float* from, std::int64_t fromStride, _Float16* to, std::int64_t toStride,
                    std::int64_t count, int pointScalars) {
    convertEachPoint(from, fromStride, to, toStride, count, pointScalars);
}

bool hasF16c() {
    __builtin_cpu_init(); // may run before the runtime's own constructors
    return __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx2");
}

__attribute__((target("f16c,avx2"))) void widenF16c(const _Float16* from, std::int64_t fromStride,
                                                    float* to, std::int64_t toStride,
                                                    std::int64_t count, int pointScalars) {
    if (contiguous(fromStride, toStride, pointScalars)) {
        // Counts scalars, not points: 9 complex points give 18, one vector turn and two single
        // conversions.
        const std::int64_t n = count * pointScalars;
        std::int64_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
            _mm256_storeu_ps(to + i, _mm256_cvtph_ps(low));
            _mm256_storeu_ps(to + i + 8, _mm256_cvtph_ps(high));
        }
        for (; i < n; ++i)
            to[i] = _cvtsh_ss(bitsOf(from[i]));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i)
        for (int s = 0; s < pointScalars; ++s)
            to[i * toStride + s] = _cvtsh_ss(bitsOf(from[i * fromStride + s]));
}

__attribute__((target("f16c,avx2"))) void narrowF16c(const float* from, std::int64_t fromStride,
                                                     _Float16* to, std::int64_t toStride,
                                                     std::int64_t count, int pointScalars) {
    // The mode is named in the instruction, independent of the thread's rounding mode. Halves near
    // 2048 are 2 apart, so 2049 is a tie and becomes 2048.
    constexpr int nearestEven = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    if (contiguous(fromStride, toStride, pointScalars)) {
        const std::int64_t n = count * pointScalars;
        std::int64_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i low = _mm256_cvtps_ph(_mm256_loadu_ps(from + i), nearestEven);
            const __m128i high = _mm256_cvtps_ph(_mm256_loadu_ps(from + i + 8), nearestEven);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), high);
        }
        for (; i < n; ++i)
            to[i] = halfOf(_cvtss_sh(from[i], nearestEven));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i)
        for (int s = 0; s < pointScalars; ++s)
            to[i * toStride + s] = halfOf(_cvtss_sh(from[i * fromStride + s], nearestEven));
}

const ConvertRoutine<_Float16, float> widen = hasF16c() ? widenF16c : widenPortable;
const ConvertRoutine<float, _Float16> narrow = hasF16c() ? narrowF16c : narrowPortable;

} // namespace vek::fft::core
