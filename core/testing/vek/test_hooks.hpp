#pragma once

// Hooks of the core library for the tests: stand-ins for the system's
// detections and an observer of configuration reads. Not installed; the
// tests reach them by linking the core library's internal archive.

#include <cstdint>
#include <functional>
#include <utility>

#include "vek/configuration.hpp"
#include "vek/detect.hpp"

namespace vek {

/// Stand-ins for the detections, for tests and for callers that know better
/// than the operating system. Each function that is set replaces its
/// detection; an unset one leaves the detection to the system.
struct DetectionStandIn {
    std::function<std::int32_t()> cores;
    std::function<std::int32_t()> packages;
    std::function<CacheInfo(int level)> dataCache;
    /// The sources `dataCache` falls back through when it is unset: the
    /// kernel's listing and the processor's own answer; size 0 for none.
    std::function<CacheInfo(int level)> listedDataCache;
    std::function<CacheInfo(int level)> processorDataCache;
};

/// Installs stand-ins (a copy is kept); an empty record restores the system's
/// detections. Not safe against concurrent detection calls.
void setDetectionStandIn(const DetectionStandIn& standIn);

struct ConfigurationTestAccess {
    static void setReadObserver(Configuration& configuration,
                                std::function<void(Parameter)> observer) {
        configuration.readObserver_ = std::move(observer);
    }
};

namespace test {

/// Lets a test see every read of a setting of `configuration` (and of its
/// copies), the parameter passed first.
inline void setReadObserver(Configuration& configuration, std::function<void(Parameter)> observer) {
    ConfigurationTestAccess::setReadObserver(configuration, std::move(observer));
}

} // namespace test
} // namespace vek
