// The memory of the ways measured planning kept for strided lines.

#include "line_memory.hpp"

#include <map>

#include "vek/test_hooks.hpp"

namespace vek::fft::core {
namespace {

// Keeps timed ways in one process-wide map, with each access under its mutex. A LineMeasurement
// holds a second mutex while it lives, so timings queue up but lookups and forgetting need not
// wait for them.
struct KeptLineWays {
    std::mutex mutex;
    std::map<LineWayKey, LineWay> ways;
    // Counts the times the ways were forgotten: a measurement that began
    // before keeps nothing.
    std::uint64_t generation = 0;
};

KeptLineWays& keptLineWays() {
    static KeptLineWays kept;
    return kept;
}

std::mutex& measuringTurn() {
    static std::mutex turn;
    return turn;
}

std::uint64_t currentGeneration() {
    KeptLineWays& kept = keptLineWays();
    const std::lock_guard<std::mutex> guard(kept.mutex);
    return kept.generation;
}

} // namespace

std::optional<LineWay> keptLineWay(const LineWayKey& key) {
    KeptLineWays& kept = keptLineWays();
    const std::lock_guard<std::mutex> guard(kept.mutex);
    const auto known = kept.ways.find(key);
    if (known == kept.ways.end())
        return std::nullopt;
    // Copied out under the lock, since a forget may clear the map right after.
    return known->second;
}

// Members initialize in declaration order, so the generation is read once the turn is held: a
// forget during the wait does not discard this measurement.
LineMeasurement::LineMeasurement(const LineWayKey& key)
    : key_(key), turn_(measuringTurn()), generation_(currentGeneration()) {}

void LineMeasurement::keep(const LineWay& way) {
    KeptLineWays& kept = keptLineWays();
    const std::lock_guard<std::mutex> guard(kept.mutex);
    // A measurement begun at generation 3 keeps nothing once a forget has made it 4; emplace
    // leaves a way already kept for the key unchanged.
    if (kept.generation == generation_)
        kept.ways.emplace(key_, way);
}

void forgetLineWays() {
    KeptLineWays& kept = keptLineWays();
    const std::lock_guard<std::mutex> guard(kept.mutex);
    kept.ways.clear();
    ++kept.generation;
}

} // namespace vek::fft::core

namespace vek {

std::size_t lineWaysKept() {
    auto& kept = fft::core::keptLineWays();
    const std::lock_guard<std::mutex> guard(kept.mutex);
    return kept.ways.size();
}

} // namespace vek
