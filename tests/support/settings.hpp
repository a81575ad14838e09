#pragma once

// The settings a test hands makeFactory: a team size and cache sizes of its
// choosing on one package, so that small requests reach the parallel
// classes and no result depends on the machine. Also the runtime's nesting
// setting for the length of a scope.

#include <omp.h>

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

/// Sets the runtime's nesting limit (omp_set_max_active_levels) of the
/// calling thread and restores the previous one at the end of the scope.
class NestingLevels {
public:
    explicit NestingLevels(int levels) : saved_(omp_get_max_active_levels()) {
        omp_set_max_active_levels(levels);
    }
    ~NestingLevels() { omp_set_max_active_levels(saved_); }
    NestingLevels(const NestingLevels&) = delete;
    NestingLevels& operator=(const NestingLevels&) = delete;

private:
    int saved_;
};

} // namespace vek::test
