#pragma once

// The settings a test hands makeFactory: a team size and cache sizes of its
// choosing on one package, so that small requests reach the parallel
// classes and no result depends on the machine.

#include <cstdint>

#include "vek/configuration.hpp"

namespace vek::test {

/// `threads` threads on one package, caches of the given KiB.
inline Configuration teamSettings(std::int32_t threads, std::int32_t l1KiB, std::int32_t l2KiB,
                                  std::int32_t l3KiB) {
    Configuration config;
    config.set(Parameter::threads, threads);
    config.set(Parameter::packages, 1);
    config.set(Parameter::l1Cache, l1KiB);
    config.set(Parameter::l2Cache, l2KiB);
    config.set(Parameter::l3Cache, l3KiB);
    return config;
}

} // namespace vek::test
