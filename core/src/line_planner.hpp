#pragma once

// Neighbouring strided complex lines (the columns of an array, the pencils
// of a volume) can run several ways, and which is fastest depends on the
// length, the stride, the caches and how many threads stream memory beside
// the call: one thread's ranking is not a team's. Measured planning times
// each way while busy copies of the same call run beside it, on the
// neighbouring lines a team's other threads would take; estimated planning
// follows a rule drawn from such measurements.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine.hpp"

namespace vek::fft::core {

struct LineStrategy {
    enum class Way : std::uint8_t {
        blocked, ///< blocks of `width` lines through the workspace
        direct,  ///< FFTW's own plan of the lines
        copying, ///< copied into the destination, transformed there in place
    };
    Way way = Way::blocked;
    std::int64_t width = 0;

    /// "blocked 16", "direct", "copying".
    std::string name() const;
    bool operator==(const LineStrategy&) const = default;
};

/// The ways a geometry that `BlockedLinesEngine<T>::suits` can run.
template <class T>
std::vector<LineStrategy> lineStrategies(const Geometry& geometry, const LineCaches& caches);

/// The way estimated planning takes.
template <class T>
LineStrategy estimatedLineStrategy(const Geometry& geometry, const LineCaches& caches);

/// The engine of one way; null when it has no plan for the geometry.
/// `forTiming`: FFTW's plans of the lines (direct, copying) only as far as
/// a forward call needs them, which halves their measuring.
template <class T>
std::unique_ptr<Engine<T>> makeLineEngine(const Geometry& geometry, const LineStrategy& strategy,
                                          const LineCaches& caches, bool measured,
                                          bool forTiming = false);

/// The plan of such a geometry: the fastest way under measured planning,
/// the rule's otherwise. Its workspace is the largest any way could take,
/// so that it follows the count alone, never the strides or the choice.
template <class T>
std::unique_ptr<Engine<T>> planLines(const Geometry& geometry, bool measured,
                                     const LineCaches& caches);

/// Seconds per forward call of each engine of `geometry` while `copies`
/// threads run it at once, each on its own neighbouring lines: the slowest
/// thread's time, the best of a few samples. Empty when the buffers cannot
/// be had.
template <class T>
std::vector<double> timeBesideCopies(const std::vector<std::unique_ptr<Engine<T>>>& engines,
                                     const Geometry& geometry, std::int64_t copies);

/// Forgets the ways measured planning kept: until then a request of the
/// same lines, strides, type and caches keeps the same way without timing
/// it again, as FFTW's wisdom keeps its measurements.
void forgetLineChoices();

/// Threads that time a way at once: as many copies of the call as lie
/// side by side within one stride, up to the processors the process may
/// run on and a bound on the memory they touch.
template <class T>
std::int64_t timingCopies(const Geometry& geometry);

} // namespace vek::fft::core
