/*
 * Transposes blocks of complex values between rows, where neighbouring values belong to different
 * lines, and columns, where each line is contiguous and starts `pitch` scalars after the previous
 * one. A gather reads 8 rows in single precision or 4 in double, 64 bytes of each line, and a
 * scatter writes them back through a small tile on the stack. The select functions hand out these
 * routines when hasAvx2 agrees, and an empty LineTiles otherwise. Strides and pitches count
 * scalars, not complex values.
 */
#include "line_tiles.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vek::fft::core {

#if defined(__x86_64__)
namespace {

// Enables AVX2 for single functions, so that the check in hasAvx2 does not itself need a processor
// that has it.
#define VEK_AVX2 __attribute__((target("avx2")))

using std::int64_t;

// A complex value is 8 bytes in single precision, 16 in double: a 256-bit
// register holds 4 or 2 of them, and the transposes below move values whole.

template <class R>
void copyValue(const R* from, R* to) {
    std::memcpy(to, from, 2 * sizeof(R));
}

// Single precision: four rows of four values, as 64-bit lanes.
struct Quad {
    __m256d v[4];
};

// With rows a, b, c, d, the unpacks give a0 b0 a2 b2 and c0 d0 c2 d2; selector 0x20 joins their
// low halves into a0 b0 c0 d0, and 0x31 their high halves into a2 b2 c2 d2. Transposing twice
// restores the input, so gather and scatter share it.
VEK_AVX2 inline Quad transpose4(const Quad& in) {
    const __m256d t0 = _mm256_unpacklo_pd(in.v[0], in.v[1]);
    const __m256d t1 = _mm256_unpackhi_pd(in.v[0], in.v[1]);
    const __m256d t2 = _mm256_unpacklo_pd(in.v[2], in.v[3]);
    const __m256d t3 = _mm256_unpackhi_pd(in.v[2], in.v[3]);
    return {{_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
             _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)}};
}

VEK_AVX2 void gatherFloat(const float* row, int64_t stride, int64_t lines, float* column,
                          int64_t pitch) {
    int64_t b = 0;
    for (; b + 4 <= lines; b += 4)
        for (int64_t half = 0; half < 2; ++half) {
            const float* from = row + 4 * half * stride + 2 * b;
            Quad rows;
            for (int64_t q = 0; q < 4; ++q)
                rows.v[q] = _mm256_loadu_pd(reinterpret_cast<const double*>(from + q * stride));
            const Quad values = transpose4(rows);
            for (int64_t k = 0; k < 4; ++k)
                _mm256_store_pd(reinterpret_cast<double*>(column + (b + k) * pitch + 8 * half),
                                values.v[k]);
        }
    // The last one to three lines are copied value by value, so nothing beyond `lines` is read
    // from a row.
    for (; b < lines; ++b)
        for (int64_t q = 0; q < 8; ++q)
            copyValue(row + q * stride + 2 * b, column + b * pitch + 2 * q);
}

// With Stream set, the vector stores bypass the cache and need 32-byte aligned addresses: an
// aligned row and a stride that is a multiple of 8 floats. Such stores are weakly ordered and no
// fence is issued here, so one must follow before another thread is told to read the rows.
template <bool Stream>
VEK_AVX2 void scatterFloat(const float* column, int64_t pitch, int64_t lines, float* row,
                           int64_t stride) {
    // Each chunk of 16 lines is transposed into a tile of whole rows first,
    // so that every row's run goes out in one piece.
    constexpr int64_t chunk = 16;
    alignas(32) double tile[8][chunk];
    for (int64_t first = 0; first < lines; first += chunk) {
        // For 22 lines the second chunk has width 6: four lines pass through the tile and two are
        // copied singly.
        const int64_t width = std::min(chunk, lines - first);
        const int64_t vectors = width / 4 * 4;
        for (int64_t b = 0; b < vectors; b += 4)
            for (int64_t half = 0; half < 2; ++half) {
                Quad values;
                for (int64_t k = 0; k < 4; ++k)
                    values.v[k] = _mm256_load_pd(reinterpret_cast<const double*>(
                        column + (first + b + k) * pitch + 8 * half));
                const Quad rows = transpose4(values);
                for (int64_t q = 0; q < 4; ++q)
                    _mm256_store_pd(&tile[4 * half + q][b], rows.v[q]);
            }
        for (int64_t q = 0; q < 8; ++q) {
            float* const to = row + q * stride + 2 * first;
            for (int64_t b = 0; b < vectors; b += 4) {
                const __m256d v = _mm256_load_pd(&tile[q][b]);
                if constexpr (Stream)
                    _mm256_stream_pd(reinterpret_cast<double*>(to + 2 * b), v);
                else
                    _mm256_storeu_pd(reinterpret_cast<double*>(to + 2 * b), v);
            }
            // These lines were never put in the tile, so they come straight from the column, with
            // ordinary stores even when Stream is set.
            for (int64_t b = vectors; b < width; ++b)
                copyValue(column + (first + b) * pitch + 2 * q, to + 2 * b);
        }
    }
}

// Double precision: two rows of two values, as 128-bit lanes.
VEK_AVX2 void gatherDouble(const double* row, int64_t stride, int64_t lines, double* column,
                           int64_t pitch) {
    int64_t b = 0;
    for (; b + 2 <= lines; b += 2)
        for (int64_t pair = 0; pair < 2; ++pair) {
            // Pair 0 covers rows 0 and 1, pair 1 rows 2 and 3; each register holds the values of
            // lines b and b + 1 from one row.
            const double* from = row + 2 * pair * stride + 2 * b;
            const __m256d upper = _mm256_loadu_pd(from);
            const __m256d lower = _mm256_loadu_pd(from + stride);
            _mm256_store_pd(column + b * pitch + 4 * pair,
                            _mm256_permute2f128_pd(upper, lower, 0x20));
            _mm256_store_pd(column + (b + 1) * pitch + 4 * pair,
                            _mm256_permute2f128_pd(upper, lower, 0x31));
        }
    for (; b < lines; ++b)
        for (int64_t q = 0; q < 4; ++q)
            copyValue(row + q * stride + 2 * b, column + b * pitch + 2 * q);
}

// Same scheme and alignment rules as scatterFloat, with 4 doubles as the unit for pitch and
// stride.
template <bool Stream>
VEK_AVX2 void scatterDouble(const double* column, int64_t pitch, int64_t lines, double* row,
                            int64_t stride) {
    constexpr int64_t chunk = 8;
    // A complex value takes two doubles here, hence the doubled width and the index 2 * b; a tile
    // row is 128 bytes, as in single precision.
    alignas(32) double tile[4][2 * chunk];
    for (int64_t first = 0; first < lines; first += chunk) {
        const int64_t width = std::min(chunk, lines - first);
        const int64_t vectors = width / 2 * 2;
        for (int64_t b = 0; b < vectors; b += 2)
            for (int64_t pair = 0; pair < 2; ++pair) {
                const __m256d left = _mm256_load_pd(column + (first + b) * pitch + 4 * pair);
                const __m256d right = _mm256_load_pd(column + (first + b + 1) * pitch + 4 * pair);
                _mm256_store_pd(&tile[2 * pair][2 * b], _mm256_permute2f128_pd(left, right, 0x20));
                _mm256_store_pd(&tile[2 * pair + 1][2 * b],
                                _mm256_permute2f128_pd(left, right, 0x31));
            }
        for (int64_t q = 0; q < 4; ++q) {
            double* const to = row + q * stride + 2 * first;
            for (int64_t b = 0; b < vectors; b += 2) {
                const __m256d v = _mm256_load_pd(&tile[q][2 * b]);
                if constexpr (Stream)
                    _mm256_stream_pd(to + 2 * b, v);
                else
                    _mm256_storeu_pd(to + 2 * b, v);
            }
            for (int64_t b = vectors; b < width; ++b)
                copyValue(column + (first + b) * pitch + 2 * q, to + 2 * b);
        }
    }
}

#undef VEK_AVX2

// vectorLineTilesAllowed is asked first and can withhold the vector routines even where the
// processor has AVX2.
bool hasAvx2() {
    return vectorLineTilesAllowed() && __builtin_cpu_supports("avx2");
}

} // namespace

template <>
LineTiles<float> LineTiles<float>::select() {
    if (!hasAvx2())
        return {};
    // Both scatters have the same signature, so swapping them would compile, yet put the streaming
    // alignment rule on ordinary calls.
    return {gatherFloat, scatterFloat<false>, scatterFloat<true>};
}

template <>
LineTiles<double> LineTiles<double>::select() {
    if (!hasAvx2())
        return {};
    return {gatherDouble, scatterDouble<false>, scatterDouble<true>};
}

#else

// Without x86-64 there are no vector routines to offer, so both selections are empty.
template <>
LineTiles<float> LineTiles<float>::select() {
    return {};
}

template <>
LineTiles<double> LineTiles<double>::select() {
    return {};
}

#endif

} // namespace vek::fft::core
