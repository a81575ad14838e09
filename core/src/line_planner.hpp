#pragma once

// The plan of neighbouring strided complex lines (the columns of an array,
// the pencils of a volume): which of their ways it runs. Which is fastest
// depends on the length, the stride, the caches and how many threads stream
// memory beside the call: measured planning times the ways (line_timing)
// once per request for the process (line_memory); estimated planning
// follows a rule drawn from such measurements (line_ways).

#include <memory>

#include "engine.hpp"
#include "line_ways.hpp"

namespace vek::fft::core {

/// The plan of such a geometry: the fastest way under measured planning,
/// the rule's otherwise. Its workspace is the largest any way could take,
/// so that it follows the count alone, never the strides or the way.
template <class T>
std::unique_ptr<Engine<T>> planLines(const Geometry& geometry, bool measured,
                                     const LineCaches& caches);

/// The way an engine `planLines` made runs; null for any other engine.
template <class T>
const LineWay* lineWayOf(const Engine<T>& engine);

} // namespace vek::fft::core
