#pragma once

// Hooks of the core library for the tests: stand-ins for the system's
// detections and an observer of configuration reads. Not installed; the
// tests reach them by linking the core library's internal archive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

/// Picks the way every plan of strided complex lines made afterwards runs:
/// called with the names of the ways its request can run, it answers the
/// index of the one to keep, in place of the rule (estimated planning) or
/// of the timing (measured planning, which still makes every way's timing
/// probe and keeps nothing for the process). An empty function gives the
/// ways back to the planner.
void setLineWayStandIn(std::function<std::size_t(const std::vector<std::string>& names)> pick);

/// How many requests of strided lines measured planning has kept a way for
/// (and will not time again until the factory forgets its measurements).
std::size_t lineWaysKept();

/// While set, the whole engine of every way of strided lines whose name
/// ("blocked 16", "direct", "copying") `refuse` answers true for cannot be
/// made, as if FFTW had no plan for it; the forward-only timing probes of
/// FFTW's ways still can. An empty function refuses nothing. Not safe
/// against concurrent planning.
void setWholeLineWayRefusal(std::function<bool(const std::string& name)> refuse);

/// One timing of the ways of strided lines: the copies of the call that ran
/// at once (the creating thread's included), and the fewest processors any
/// copy's thread beside the creating one was allowed (0 without such
/// threads).
struct LineTiming {
    std::int64_t copies;
    std::int32_t processors;
};

/// Calls `observe` after every timing of measured planning of strided lines
/// (from the creating thread; measurements run one at a time); an empty
/// function stops. Not safe against concurrent planning.
void setLineTimingObserver(std::function<void(const LineTiming&)> observe);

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
