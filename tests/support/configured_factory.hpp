#pragma once

// The parallel factory of a test's settings, its thread count taken as
// configured. makeFactory bounds the count by the runtime's thread limit
// (OMP_THREAD_LIMIT) and the machine; tests whose expectations follow from
// the teams they configure make their factory here, so that under a thread
// limit their plans keep those teams and meet the smaller grants instead.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "factory/fft_omp_factory.hpp"
#include "vek/configuration.hpp"
#include "vek/detect.hpp"

namespace vek::test {

/// makeFactory(serial, config) without the bound on the thread count; null
/// when `serial` is not a serial factory of the core library or the
/// configured count is below 2.
template <class Factory>
std::unique_ptr<Factory> configuredFactory(std::unique_ptr<Factory> serial,
                                           const Configuration& config) {
    using T = typename Factory::Scalar;
    using In = typename Factory::InType;
    using Out = typename Factory::OutType;
    using Serial = fft::SerialFactory<T, In, Out>;
    std::int64_t threads = config.get(Parameter::threads);
    if (threads < 1)
        threads += detectCores();
    auto* inner = dynamic_cast<Serial*>(serial.get());
    if (threads <= 1 || inner == nullptr)
        return nullptr;
    std::int64_t packages = config.get(Parameter::packages);
    if (packages <= 0)
        packages += detectPackages();
    auto cache = [&](Parameter p, int level) {
        const std::int32_t v = config.get(p);
        return v > 0 ? static_cast<std::uint32_t>(v) : detectDataCache(level).size;
    };
    fft::omp::FactorySettings settings;
    settings.threads = static_cast<std::int32_t>(threads);
    settings.packages = static_cast<std::int32_t>(std::max<std::int64_t>(packages, 1));
    settings.l1Size = cache(Parameter::l1Cache, 1);
    settings.l2Size = cache(Parameter::l2Cache, 2);
    settings.l3Size = cache(Parameter::l3Cache, 3);
    serial.release();
    return std::make_unique<fft::omp::FftOmpFactory<T, In, Out>>(std::unique_ptr<Serial>(inner),
                                                                 settings);
}

} // namespace vek::test
