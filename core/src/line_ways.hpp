#pragma once

// The ways neighbouring strided complex lines (the columns of an array, the
// pencils of a volume) can run, the rule estimated planning follows among
// them, and how each is made: as the whole engine a plan keeps, or as the
// forward call that measured planning times.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.hpp"
#include "line_timing.hpp"

namespace vek::fft::core {

struct LineWay {
    enum class Form : std::uint8_t {
        blocked, ///< blocks of `width` lines through the workspace
        direct,  ///< FFTW's own plan of the lines
        copying, ///< copied into the destination, transformed there in place
        reading, ///< blocks of `width` lines read by FFTW into the workspace
    };
    Form form = Form::blocked;
    std::int64_t width = 0;

    /// "blocked 16", "direct", "copying", "reading 64".
    std::string name() const;
    /// Whether the way runs blocks through the workspace (and is timed as
    /// its whole engine).
    bool blocks() const { return form == Form::blocked || form == Form::reading; }
    bool operator==(const LineWay&) const = default;
};

/// The ways a geometry that `BlockedLinesEngine<T>::suits` can run, the
/// rule's first.
template <class T>
std::vector<LineWay> lineWays(const Geometry& geometry, const LineCaches& caches);

/// The way estimated planning takes.
template <class T>
LineWay estimatedLineWay(const Geometry& geometry, const LineCaches& caches);

/// The whole engine of one way, both directions; null when it has no plan
/// for the geometry.
template <class T>
std::unique_ptr<Engine<T>> makeLineEngine(const Geometry& geometry, const LineWay& way,
                                          const LineCaches& caches, bool measured);

/// The timing probe of one of FFTW's ways (direct, copying): its plans only
/// as far as a forward call needs them, which halves their measuring. Empty
/// for the blocked ways, whose whole engines are timed, and when FFTW has no
/// plan.
template <class T>
std::optional<TimingProbe<T>> makeForwardProbe(const Geometry& geometry, const LineWay& way,
                                               bool measured);

} // namespace vek::fft::core
