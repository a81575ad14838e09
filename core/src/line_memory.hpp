#pragma once

// What measured planning kept, by request: the ways of strided lines of a
// request are timed once per process (until the factory forgets its
// measurements), so that plans made again of the same request, on any
// thread and at the same time too, run the same way and cost no second
// timing, as FFTW's wisdom keeps its measurements.
//
// Measurements run one at a time in the process, as FFTW's planner measures
// one plan at a time: timings made at once would rank each other's noise.
// Lock order: the planner lock a create may hold, then the measuring turn,
// then FFTW's planner mutex (inside the engines' creation), then the memory's
// own mutex, which is never held while another is taken.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine.hpp"
#include "line_ways.hpp"

namespace vek::fft::core {

/// What decided the ranking of a request's ways: its lines, strides and
/// type, the caches that size the blocks, and the busy copies timed beside
/// it.
struct LineWayKey {
    std::size_t scalarBytes;
    bool inplace;
    bool line;
    Axis points;
    Axis lines;
    LineCaches caches;
    std::int64_t copies;
    auto operator<=>(const LineWayKey&) const = default;
};

template <class T>
LineWayKey lineWayKey(const Geometry& geometry, const LineCaches& caches, std::int64_t copies) {
    return {sizeof(T),     geometry.inplace, geometry.line, geometry.dims[0],
            geometry.loop, caches,           copies};
}

/// The way kept for a key; empty when none is.
std::optional<LineWay> keptLineWay(const LineWayKey& key);

/// The process's measuring turn for one key, held while it lives: waits for
/// any other measurement to end first. Looking up, timing and keeping the
/// way of a key under one turn make them one step: creates of the same
/// request made at once time it once, and the others adopt what it kept.
class LineMeasurement {
public:
    explicit LineMeasurement(const LineWayKey& key);
    LineMeasurement(const LineMeasurement&) = delete;
    LineMeasurement& operator=(const LineMeasurement&) = delete;

    /// The way a measurement that ended while this one waited kept.
    std::optional<LineWay> kept() const { return keptLineWay(key_); }
    /// Keeps `way` for the key, unless the measurements were forgotten
    /// since this one began.
    void keep(const LineWay& way);

private:
    LineWayKey key_;
    std::unique_lock<std::mutex> turn_;
    std::uint64_t generation_;
};

/// Forgets every way kept. Takes only the memory's own mutex, so that it may
/// run under FFTW's planner mutex, as the factory forgets FFTW's wisdom.
void forgetLineWays();

} // namespace vek::fft::core
