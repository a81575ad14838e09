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
/// (`vek::detectCores()`); when that leaves one thread, `inner` comes back.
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
