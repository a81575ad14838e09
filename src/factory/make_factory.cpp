// The library's entry: makeFactory wraps a serial factory in the parallel one
// when the configuration asks for more than one thread.

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>

#include "factory/fft_omp_factory.hpp"
#include "vek/configuration.hpp"
#include "vek/detect.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {

namespace {

/// A cache size in KiB: the configured value when above 0, else the size
/// the core library detects for the level, taken as it comes.
std::uint32_t cacheSize(const Configuration& config, Parameter parameter, int level) {
    const std::int32_t configured = config.get(parameter);
    if (configured > 0)
        return static_cast<std::uint32_t>(configured);
    return detectDataCache(level).size;
}

/// Threads per detected core that a factory takes at most: enough for runs
/// that oversubscribe the cores on purpose, while a count far beyond the
/// machine (each thread a workspace slice and a thread the runtime must
/// start) stays out.
constexpr std::int64_t threadsPerCore = 8;

/// A configured thread count bounded by what can run: the runtime's thread
/// limit, beyond which it grants a plan no thread, and threadsPerCore times
/// the detected cores.
std::int64_t boundedThreads(std::int64_t threads, std::int64_t cores) {
    const std::int64_t machine = threadsPerCore * std::max<std::int64_t>(cores, 1);
    return std::min({threads, std::int64_t{omp_get_thread_limit()}, machine});
}

} // namespace

// Without memory for the parallel factory, or for detecting the machine,
// the serial factory comes back and serves alone.
template <class FactoryType>
std::unique_ptr<FactoryType> makeFactory(std::unique_ptr<FactoryType>&& inner,
                                         const Configuration& config) try {
    using T = typename FactoryType::Scalar;
    using In = typename FactoryType::InType;
    using Out = typename FactoryType::OutType;

    // Sums in 64 bits: a detected count added to a configured one must not
    // overflow whatever either holds.
    std::int64_t threads = config.get(Parameter::threads);
    const bool relative = threads < 1;
    std::int64_t cores = relative ? detectCores() : 0;
    threads += cores;
    // The parallel factory needs the serial operations of the core library's
    // factories; any other factory (a parallel one included) comes back as
    // it is, like the serial factory when there is nothing to parallelise.
    auto* serial = dynamic_cast<SerialFactory<T, In, Out>*>(inner.get());
    if (threads <= 1 || serial == nullptr)
        return std::move(inner);
    // Nothing to parallelise either when the runtime runs a single thread.
    threads = boundedThreads(threads, relative ? cores : detectCores());
    if (threads <= 1)
        return std::move(inner);

    FactorySettings settings;
    settings.threads = static_cast<std::int32_t>(threads);
    std::int64_t packages = config.get(Parameter::packages);
    if (packages <= 0)
        packages += detectPackages();
    settings.packages = static_cast<std::int32_t>(std::max<std::int64_t>(packages, 1));
    settings.l1Size = cacheSize(config, Parameter::l1Cache, 1);
    settings.l2Size = cacheSize(config, Parameter::l2Cache, 2);
    settings.l3Size = cacheSize(config, Parameter::l3Cache, 3);

    std::unique_ptr<SerialFactory<T, In, Out>> owned(serial);
    inner.release();
    try {
        return std::make_unique<FftOmpFactory<T, In, Out>>(std::move(owned), settings);
    } catch (const std::bad_alloc&) {
        // Thrown before the parallel factory is constructed, so before it
        // takes `owned` over.
        return std::unique_ptr<FactoryType>(owned.release());
    }
} catch (const std::exception&) {
    return std::move(inner);
}

template VEK_FFT_OMP_API std::unique_ptr<ComplexFactory<float>>
makeFactory(std::unique_ptr<ComplexFactory<float>>&&, const Configuration&);
template VEK_FFT_OMP_API std::unique_ptr<RealFactory<float>>
makeFactory(std::unique_ptr<RealFactory<float>>&&, const Configuration&);
template VEK_FFT_OMP_API std::unique_ptr<ComplexFactory<double>>
makeFactory(std::unique_ptr<ComplexFactory<double>>&&, const Configuration&);
template VEK_FFT_OMP_API std::unique_ptr<RealFactory<double>>
makeFactory(std::unique_ptr<RealFactory<double>>&&, const Configuration&);
template VEK_FFT_OMP_API std::unique_ptr<ComplexFactory<_Float16>>
makeFactory(std::unique_ptr<ComplexFactory<_Float16>>&&, const Configuration&);
template VEK_FFT_OMP_API std::unique_ptr<RealFactory<_Float16>>
makeFactory(std::unique_ptr<RealFactory<_Float16>>&&, const Configuration&);

} // namespace vek::fft::omp

extern "C" {
const vek::fft::omp::MakeFactoryFunction<vek::fft::ComplexFactory<float>>
    vek_fft_omp_makeFactory_fp32_cc = &vek::fft::omp::makeFactory<vek::fft::ComplexFactory<float>>;
const vek::fft::omp::MakeFactoryFunction<vek::fft::RealFactory<float>>
    vek_fft_omp_makeFactory_fp32_rc = &vek::fft::omp::makeFactory<vek::fft::RealFactory<float>>;
const vek::fft::omp::MakeFactoryFunction<vek::fft::ComplexFactory<double>>
    vek_fft_omp_makeFactory_fp64_cc = &vek::fft::omp::makeFactory<vek::fft::ComplexFactory<double>>;
const vek::fft::omp::MakeFactoryFunction<vek::fft::RealFactory<double>>
    vek_fft_omp_makeFactory_fp64_rc = &vek::fft::omp::makeFactory<vek::fft::RealFactory<double>>;
const vek::fft::omp::MakeFactoryFunction<vek::fft::ComplexFactory<_Float16>>
    vek_fft_omp_makeFactory_fp16_cc =
        &vek::fft::omp::makeFactory<vek::fft::ComplexFactory<_Float16>>;
const vek::fft::omp::MakeFactoryFunction<vek::fft::RealFactory<_Float16>>
    vek_fft_omp_makeFactory_fp16_rc = &vek::fft::omp::makeFactory<vek::fft::RealFactory<_Float16>>;
}
