#pragma once

// Parallel plans over a serial transform factory: makeFactory wraps a serial
// factory of the core library in one whose plans split transforms, or batches
// of them, over OpenMP thread teams.

#include <complex>
#include <memory>

#include "vek/configuration.hpp"
#include "vek/fft/factory.hpp"

#define VEK_FFT_OMP_API __attribute__((visibility("default")))

namespace vek::fft::omp {

/// Wraps the serial factory `inner` (ownership moves in) in a parallel
/// factory configured by `config`. When the configured thread count is 1 or
/// less, or `inner` is null or not a serial factory of the core library,
/// `inner` itself comes back. The factory takes at most the OpenMP runtime's
/// thread limit (`omp_get_thread_limit()`) and 8 threads per detected core
/// (`vek::detectCores()`); when that leaves one thread, `inner` comes back,
/// as it does when memory for the parallel factory cannot be had (nothing is
/// thrown). Its create operations plan ranks 1 to `maxRank` (64) and hand
/// rank 0 to `inner`.
///
/// Threads: the count is `vek::Parameter::threads` of `config`, not
/// OMP_NUM_THREADS or omp_set_num_threads(). Unset or 0 it is the number of
/// processors the process may run on; a value below 0 takes that many fewer.
/// Very large counts are capped. Plans with two levels of teams (teams over
/// several packages for rank 2, teams sized from the level 3 cache for large
/// rank-3 transforms) need omp_get_max_active_levels() of 2 or more on the
/// thread that creates them, when it creates them (OMP_MAX_ACTIVE_LEVELS=2,
/// or omp_set_max_active_levels(2) on that thread); the runtime's default
/// of 1 makes every plan one team of all its threads.
///
/// Results: a plan gives bit-identical results run after run while its
/// calls are granted the same threads. The runtime may grant fewer (a call
/// from inside a parallel region without a free nesting level,
/// OMP_THREAD_LIMIT, OMP_DYNAMIC under load); the plan then cuts its rows
/// into sub-plan calls at other points, and the last bits can differ
/// (relative differences about 5e-17 in double, 1e-7 in float).
///
/// `params` of the returned factory's create operations: a plan of several
/// dimensions hands each of its sub-plans a slice of the array, which starts
/// as many values in as the serial factory's `paramCountInplace` or
/// `paramCountOutOfPlace` counts for the dimensions inside it, so the array
/// must hold at least as many values as those operations count for the
/// whole request (for the core library's factories: one value per
/// dimension, one for a line request); the factory cannot check its length.
/// When the first value is negative (measured planning), a create call may
/// copy it into the first value of each slice, in the caller's array: create
/// calls on several threads that share one `params` array must then take the
/// planner lock, by passing `flagMayLockPlanner`.
template <class FactoryType>
VEK_FFT_OMP_API std::unique_ptr<FactoryType> makeFactory(std::unique_ptr<FactoryType>&& inner,
                                                         const vek::Configuration& config);

extern template VEK_FFT_OMP_API std::unique_ptr<ComplexFactory<float>>
makeFactory(std::unique_ptr<ComplexFactory<float>>&&, const vek::Configuration&);
extern template VEK_FFT_OMP_API std::unique_ptr<RealFactory<float>>
makeFactory(std::unique_ptr<RealFactory<float>>&&, const vek::Configuration&);
extern template VEK_FFT_OMP_API std::unique_ptr<ComplexFactory<double>>
makeFactory(std::unique_ptr<ComplexFactory<double>>&&, const vek::Configuration&);
extern template VEK_FFT_OMP_API std::unique_ptr<RealFactory<double>>
makeFactory(std::unique_ptr<RealFactory<double>>&&, const vek::Configuration&);
extern template VEK_FFT_OMP_API std::unique_ptr<ComplexFactory<_Float16>>
makeFactory(std::unique_ptr<ComplexFactory<_Float16>>&&, const vek::Configuration&);
extern template VEK_FFT_OMP_API std::unique_ptr<RealFactory<_Float16>>
makeFactory(std::unique_ptr<RealFactory<_Float16>>&&, const vek::Configuration&);

template <class FactoryType>
using MakeFactoryFunction = std::unique_ptr<FactoryType> (*)(std::unique_ptr<FactoryType>&&,
                                                             const vek::Configuration&);

} // namespace vek::fft::omp

// The six instantiations by address, for lookup by name with dlsym.
extern "C" {
VEK_FFT_OMP_API extern const vek::fft::omp::MakeFactoryFunction<vek::fft::ComplexFactory<float>>
    vek_fft_omp_makeFactory_fp32_cc;
VEK_FFT_OMP_API extern const vek::fft::omp::MakeFactoryFunction<vek::fft::RealFactory<float>>
    vek_fft_omp_makeFactory_fp32_rc;
VEK_FFT_OMP_API extern const vek::fft::omp::MakeFactoryFunction<vek::fft::ComplexFactory<double>>
    vek_fft_omp_makeFactory_fp64_cc;
VEK_FFT_OMP_API extern const vek::fft::omp::MakeFactoryFunction<vek::fft::RealFactory<double>>
    vek_fft_omp_makeFactory_fp64_rc;
VEK_FFT_OMP_API extern const vek::fft::omp::MakeFactoryFunction<vek::fft::ComplexFactory<_Float16>>
    vek_fft_omp_makeFactory_fp16_cc;
VEK_FFT_OMP_API extern const vek::fft::omp::MakeFactoryFunction<vek::fft::RealFactory<_Float16>>
    vek_fft_omp_makeFactory_fp16_rc;
}
