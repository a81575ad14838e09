/*
 * Lets code templated on the scalar type reach FFTW's double or float library through the same
 * static members. A plan is made from dimensions, strides and sample arrays, run any number of
 * times on arrays passed at each call, then destroyed. Executing is thread-safe in FFTW, but
 * planning, destroying and forgetting wisdom are not, so those calls need the planner mutex.
 */
#pragma once

// One name for each FFTW call we use, over the two precisions FFTW is built
// for here; the serial plans are written once against these.

#include <fftw3.h>

namespace vek::fft::core {

// Left undefined, so using a scalar without a specialization, such as _Float16, fails at compile
// time.
template <class R>
struct Fftw;

template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    using IoDim = fftw_iodim64;

    // Strides count scalars, so interleaved complex points have stride 2 with ii = ri + 1. There
    // is no direction argument: the transform is forward, and swapping the real and imaginary
    // pointers on both sides gives the backward one.
    static Plan planDft(int rank, const IoDim* dims, int loops, const IoDim* loopDims, double* ri,
                        double* ii, double* ro, double* io, unsigned flags) {
        return fftw_plan_guru64_split_dft(rank, dims, loops, loopDims, ri, ii, ro, io, flags);
    }
    static Plan planR2c(int rank, const IoDim* dims, int loops, const IoDim* loopDims, double* in,
                        double* ro, double* io, unsigned flags) {
        return fftw_plan_guru64_split_dft_r2c(rank, dims, loops, loopDims, in, ro, io, flags);
    }
    // The last dimension is given by its real length: n = 8 reads 5 complex points. Results are
    // not scaled, so forward then backward multiplies the values by 8.
    static Plan planC2r(int rank, const IoDim* dims, int loops, const IoDim* loopDims, double* ri,
                        double* ii, double* out, unsigned flags) {
        return fftw_plan_guru64_split_dft_c2r(rank, dims, loops, loopDims, ri, ii, out, flags);
    }
    // The arrays must match the planned ones in alignment (unless planned with FFTW_UNALIGNED), in
    // being in place or not, and in the distance between real and imaginary parts.
    static void executeDft(Plan p, double* ri, double* ii, double* ro, double* io) {
        fftw_execute_split_dft(p, ri, ii, ro, io);
    }
    static void executeR2c(Plan p, double* in, double* ro, double* io) {
        fftw_execute_split_dft_r2c(p, in, ro, io);
    }
    // Overwrites its input unless the plan was made with FFTW_PRESERVE_INPUT.
    static void executeC2r(Plan p, double* ri, double* ii, double* out) {
        fftw_execute_split_dft_c2r(p, ri, ii, out);
    }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static int alignmentOf(double* p) { return fftw_alignment_of(p); }
    static void forgetWisdom() { fftw_forget_wisdom(); }
    /// The plan as FFTW prints it; malloc'd, for free().
    static char* sprint(Plan p) { return fftw_sprint_plan(p); }
};

// The float library keeps its own wisdom, so forgetting it here leaves the double one's untouched.
template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    using IoDim = fftwf_iodim64;

    static Plan planDft(int rank, const IoDim* dims, int loops, const IoDim* loopDims, float* ri,
                        float* ii, float* ro, float* io, unsigned flags) {
        return fftwf_plan_guru64_split_dft(rank, dims, loops, loopDims, ri, ii, ro, io, flags);
    }
    static Plan planR2c(int rank, const IoDim* dims, int loops, const IoDim* loopDims, float* in,
                        float* ro, float* io, unsigned flags) {
        return fftwf_plan_guru64_split_dft_r2c(rank, dims, loops, loopDims, in, ro, io, flags);
    }
    static Plan planC2r(int rank, const IoDim* dims, int loops, const IoDim* loopDims, float* ri,
                        float* ii, float* out, unsigned flags) {
        return fftwf_plan_guru64_split_dft_c2r(rank, dims, loops, loopDims, ri, ii, out, flags);
    }
    static void executeDft(Plan p, float* ri, float* ii, float* ro, float* io) {
        fftwf_execute_split_dft(p, ri, ii, ro, io);
    }
    static void executeR2c(Plan p, float* in, float* ro, float* io) {
        fftwf_execute_split_dft_r2c(p, in, ro, io);
    }
    static void executeC2r(Plan p, float* ri, float* ii, float* out) {
        fftwf_execute_split_dft_c2r(p, ri, ii, out);
    }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static int alignmentOf(float* p) { return fftwf_alignment_of(p); }
    static void forgetWisdom() { fftwf_forget_wisdom(); }
    /// The plan as FFTW prints it; malloc'd, for free().
    static char* sprint(Plan p) { return fftwf_sprint_plan(p); }
};

} // namespace vek::fft::core
