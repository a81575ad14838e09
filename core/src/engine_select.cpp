// The choice of engine for a resolved request.

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "bluestein_engine.hpp"
#include "engine.hpp"
#include "line_planner.hpp"
#include "planner.hpp"
#include "separable_engine.hpp"

namespace vek::fft::core {

bool hasLargePrimeFactor(std::int64_t length) {
    for (const std::int64_t p : {2, 3, 5, 7, 11, 13})
        while (length > 1 && length % p == 0)
            length /= p;
    return length > 1;
}

// Where FFTW's plans of the length would allocate, our own method runs it,
// in a workspace bounded by the length alone.
template <class R>
std::uint64_t packedScratchBound(std::int64_t length) {
    return hasLargePrimeFactor(length) ? BluesteinEngine<R>::workspaceBound(length) : 0;
}

template <class R>
std::unique_ptr<Engine<R>> makePackedEngine(const Geometry& geometry, bool measured,
                                            const LineCaches& caches) {
    if (auto fftw = FftwEngine<R>::create(geometry, {measured, true, true}))
        return fftw;
    if (geometry.dims.size() == 1)
        return BluesteinEngine<R>::create(geometry, measured);
    return SeparableEngine<R>::create(geometry, measured, caches);
}

// Whether the first of two engines of one geometry takes less time for a
// forward call than the second on one thread, on planning buffers of the
// request's layout (best of a few samples of a few calls); false when the
// buffers cannot be had.
template <class T>
bool fasterIsFirst(const Geometry& g, const Engine<T>& first, const Engine<T>& second) {
    try {
        PlanningBuffer inHolder, outHolder;
        const auto [in, out] = planningSides<T>(g, inHolder, outHolder);
        if (in == nullptr || out == nullptr)
            return false;
        std::vector<T> work(std::max(first.workspaceSize(), second.workspaceSize()) + 1);
        auto seconds = [&](const Engine<T>& engine) {
            engine.forward(in, out, work.data());
            double best = std::numeric_limits<double>::infinity();
            long calls = 1;
            for (int sample = 0; sample < 4; ++sample) {
                const auto start = std::chrono::steady_clock::now();
                for (long c = 0; c < calls; ++c)
                    engine.forward(in, out, work.data());
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                const double each = took.count() / static_cast<double>(calls);
                best = std::min(best, each);
                // Samples of about a millisecond.
                calls = static_cast<long>(std::clamp(1e-3 / std::max(each, 1e-9), 1.0, 1e4));
            }
            return best;
        };
        return seconds(first) < seconds(second);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Which of FFTW's plan of the whole and the passes measured planning kept,
// by request: the same request planned again, on any thread and at the same
// time too, runs the same way.
struct WholeOrPasses {
    std::mutex mutex; // held while a request is timed: one timing at a time
    std::map<std::pair<std::size_t, std::vector<std::int64_t>>, bool> wholeKept;
};

WholeOrPasses& wholeOrPasses() {
    static WholeOrPasses memory;
    return memory;
}

template <class T>
std::unique_ptr<Engine<T>> keptOrFaster(const Geometry& g, std::unique_ptr<Engine<T>> whole,
                                        std::unique_ptr<Engine<T>> passes) {
    std::vector<std::int64_t> request{static_cast<std::int64_t>(g.kind), g.inplace, g.loop.n,
                                      g.loop.inStride, g.loop.outStride};
    for (const Axis& axis : g.dims)
        request.insert(request.end(), {axis.n, axis.inStride, axis.outStride});
    const auto key = std::make_pair(sizeof(T), std::move(request));
    WholeOrPasses& memory = wholeOrPasses();
    bool wholeWins = false;
    {
        // The engine not kept is destroyed only after the lock is released:
        // its destruction takes FFTW's planner mutex, under which the
        // memory is forgotten.
        const std::lock_guard<std::mutex> guard(memory.mutex);
        const auto known = memory.wholeKept.find(key);
        wholeWins =
            known != memory.wholeKept.end() ? known->second : fasterIsFirst<T>(g, *whole, *passes);
        memory.wholeKept.emplace(key, wholeWins);
    }
    return wholeWins ? std::move(whole) : std::move(passes);
}

void forgetWholeOrPasses() {
    WholeOrPasses& memory = wholeOrPasses();
    const std::lock_guard<std::mutex> guard(memory.mutex);
    memory.wholeKept.clear();
}

template <class T>
std::unique_ptr<Engine<T>> makeEngine(const Geometry& geometry, bool measured,
                                      const LineCaches& caches) {
    if (geometry.dims.empty()) {
        // In place, a complex point stays as it is.
        return std::make_unique<RankZeroEngine<T>>(geometry);
    }
    const bool oneDimension = geometry.dims.size() == 1;
    if (geometry.kind == Kind::complex && oneDimension) {
        if (BlockedLinesEngine<T>::suits(geometry, caches))
            if (auto lines = planLines<T>(geometry, measured, caches))
                return lines;
    }
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        // FFTW's planner does not handle negative strides reliably: those
        // layouts run through the packed buffer.
        if (!hasNegativeStride(geometry)) {
            if (CopyInplaceEngine<T>::suits(geometry))
                if (auto copying = CopyInplaceEngine<T>::create(geometry, measured))
                    return copying;
            if (oneDimension && geometry.inplace) {
                // In place: FFTW's plans without its buffered solvers, or
                // ours that read into the workspace. Measured planning times
                // both; by estimate complex lines read (FFTW's unbuffered
                // in-place plans of them run slower), real ones take FFTW's.
                auto staged = StagedEngine<T>::create(geometry, measured, caches, Staging::read);
                if (staged && !measured && geometry.kind == Kind::complex)
                    return staged;
                if (auto whole = FftwEngine<T>::create(geometry, {measured, false}))
                    return staged && measured
                               ? keptOrFaster<T>(geometry, std::move(whole), std::move(staged))
                               : std::move(whole);
                if (staged)
                    return staged;
            } else if (oneDimension && geometry.kind == Kind::real) {
                if (auto staged =
                        StagedEngine<T>::create(geometry, measured, caches, Staging::copyIn))
                    return staged;
            }
            // Several dimensions: FFTW's plans of them without its buffered
            // solvers often run slower in place than passes of one
            // dimension, and its estimated ones several times slower either
            // way; yet for some transforms within the caches its plan of the
            // whole is the faster. Measured planning times both.
            if (!oneDimension) {
                auto passes = SeparableEngine<T>::create(geometry, measured, caches);
                if (measured || !passes)
                    if (auto whole = FftwEngine<T>::create(geometry, {measured, false}))
                        return passes
                                   ? keptOrFaster<T>(geometry, std::move(whole), std::move(passes))
                                   : std::move(whole);
                if (passes)
                    return passes;
            }
            if (auto direct = FftwEngine<T>::create(geometry, {measured, false}))
                return direct;
            if (oneDimension)
                if (auto own = BluesteinEngine<T>::create(geometry, measured))
                    return own;
        }
    }
    return StagedEngine<T>::create(geometry, measured, caches);
}

template std::uint64_t packedScratchBound<float>(std::int64_t);
template std::uint64_t packedScratchBound<double>(std::int64_t);
template std::unique_ptr<Engine<float>> makePackedEngine<float>(const Geometry&, bool,
                                                                const LineCaches&);
template std::unique_ptr<Engine<double>> makePackedEngine<double>(const Geometry&, bool,
                                                                  const LineCaches&);
template std::unique_ptr<Engine<float>> makeEngine<float>(const Geometry&, bool, const LineCaches&);
template std::unique_ptr<Engine<double>> makeEngine<double>(const Geometry&, bool,
                                                            const LineCaches&);
template std::unique_ptr<Engine<_Float16>> makeEngine<_Float16>(const Geometry&, bool,
                                                                const LineCaches&);

} // namespace vek::fft::core
