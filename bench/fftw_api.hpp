/*
 * Puts FFTW's C interface, whose names carry a different prefix for each precision, behind static
 * functions of a template on the scalar type, so code templated on that type picks the matching
 * library at compile time. Callers start threading first, then set the thread count and time
 * limit, which act on plans made afterwards; they then plan, execute and destroy. The wrappers
 * keep no state of their own: planner settings and wisdom live inside FFTW, shared by the whole
 * process. The primary template is only declared, so a scalar type without a specialisation fails
 * to compile.
 */
#pragma once

// FFTW's functions of one precision under one name, for both benchmark
// programs.

#include <fftw3.h>

#include <cstddef>
#include <string>

namespace vek::bench {

/// FFTW's functions of one precision under one name.
template <class R>
struct FftwApi;

// R is the scalar type and X the prefix pasted before each FFTW name. Buffers are passed as plain
// scalars; a complex element is two adjacent scalars, real part first, which is why the casts to
// Complex work. A one-dimensional r2c of 8 reals yields 8/2+1 = 5 complex values, so its output
// needs 10 scalars. Only dft takes a sign, since r2c is always forward and c2r always backward. A
// plan is bound to the arrays it was made with, so those must outlive every execute; planning may
// overwrite them unless the flags rule it out, so fill inputs afterwards.
#define VEK_BENCH_FFTW_API(R, X)                                                                   \
    template <>                                                                                    \
    struct FftwApi<R> {                                                                            \
        using Plan = X##_plan;                                                                     \
        using Complex = X##_complex;                                                               \
        static Plan dft(int rank, const X##_iodim64* dims, int howRank,                            \
                        const X##_iodim64* howDims, R* in, R* out, int sign, unsigned flags) {     \
            return X##_plan_guru64_dft(rank, dims, howRank, howDims,                               \
                                       reinterpret_cast<Complex*>(in),                             \
                                       reinterpret_cast<Complex*>(out), sign, flags);              \
        }                                                                                          \
        static Plan r2c(int rank, const X##_iodim64* dims, int howRank,                            \
                        const X##_iodim64* howDims, R* in, R* out, unsigned flags) {               \
            return X##_plan_guru64_dft_r2c(rank, dims, howRank, howDims, in,                       \
                                           reinterpret_cast<Complex*>(out), flags);                \
        }                                                                                          \
        static Plan c2r(int rank, const X##_iodim64* dims, int howRank,                            \
                        const X##_iodim64* howDims, R* in, R* out, unsigned flags) {               \
            return X##_plan_guru64_dft_c2r(rank, dims, howRank, howDims,                           \
                                           reinterpret_cast<Complex*>(in), out, flags);            \
        }                                                                                          \
        static void execute(Plan plan) {                                                           \
            X##_execute(plan);                                                                     \
        }                                                                                          \
        static void destroy(Plan plan) {                                                           \
            X##_destroy_plan(plan);                                                                \
        }                                                                                          \
        static void planWithThreads(int threads) {                                                 \
            X##_plan_with_nthreads(threads);                                                       \
        }                                                                                          \
        static int initThreads() {                                                                 \
            return X##_init_threads();                                                             \
        }                                                                                          \
        static void setTimeLimit(double seconds) {                                                 \
            X##_set_timelimit(seconds);                                                            \
        }                                                                                          \
        static bool importWisdom(const std::string& file) {                                        \
            return X##_import_wisdom_from_filename(file.c_str()) != 0;                             \
        }                                                                                          \
        static bool exportWisdom(const std::string& file) {                                        \
            return X##_export_wisdom_to_filename(file.c_str()) != 0;                               \
        }                                                                                          \
        static void* allocate(std::size_t bytes) {                                                 \
            return X##_malloc(bytes);                                                              \
        }                                                                                          \
        static void release(void* p) {                                                             \
            X##_free(p);                                                                           \
        }                                                                                          \
        using IoDim = X##_iodim64;                                                                 \
    };

// With fftw as prefix, Plan becomes fftw_plan and execute calls fftw_execute; with fftwf they
// become fftwf_plan and fftwf_execute. The two precisions are separate libraries with separate
// planner state, so thread start-up, thread count, time limit and wisdom have to be set for each
// one used, and memory from one's allocate goes back through the same one's release. Another
// precision needs its own line before the undef.
VEK_BENCH_FFTW_API(double, fftw)
VEK_BENCH_FFTW_API(float, fftwf)
#undef VEK_BENCH_FFTW_API

} // namespace vek::bench
