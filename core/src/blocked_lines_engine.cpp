// The engine of neighbouring strided complex lines, moved in blocks through
// the workspace; its block sizes follow the data caches.

#include "engine.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "half_convert.hpp"
#include "vek/detect.hpp"

namespace vek::fft::core {

LineCaches LineCaches::detect() {
    // A level that is missing (size 0) takes the size the detection assumes
    // where it knows none; without a third level the second is the last.
    auto bytesOf = [](int level, std::int64_t missing) {
        const std::uint32_t kib = detectDataCache(level).size;
        return kib != 0 ? static_cast<std::int64_t>(kib) * 1024 : missing;
    };
    const std::int64_t levelTwo = bytesOf(2, 256 * 1024);
    return {bytesOf(1, 32 * 1024), levelTwo, bytesOf(3, levelTwo)};
}

namespace {

constexpr std::int64_t cacheLineBytes = 64;

// Complex values of R in one cache line.
template <class R>
constexpr std::int64_t valuesPerCacheLine() {
    return cacheLineBytes / static_cast<std::int64_t>(2 * sizeof(R));
}

// Complex values from one buffered line to the next: the length in whole
// cache lines and one more, so that the lines of a block start on cache
// line boundaries but fall in different cache sets even for lengths of a
// power of two.
template <class R>
std::int64_t bufferPitch(std::int64_t length) {
    constexpr std::int64_t values = valuesPerCacheLine<R>();
    return (length + values - 1) / values * values + values;
}

template <class R>
std::int64_t bufferedLineBytes(std::int64_t length) {
    return bufferPitch<R>(length) * 2 * static_cast<std::int64_t>(sizeof(R));
}

} // namespace

// As many whole cache lines of neighbouring values as let the buffered block
// fill half the level 2 cache (the other half holds the rows being gathered
// and scattered), but at least two cache lines: the processor fetches lines
// in pairs, and the second of a pair would be gone again before the next
// block came to it. At most the count; the row-by-row copies keep a cache
// line of every buffered line open, at most half the first-level cache of
// them.
template <class T>
std::int64_t BlockedLinesEngine<T>::fillingWidth(std::int64_t length, std::int64_t count,
                                                 const LineCaches& caches) {
    constexpr std::int64_t values = valuesPerCacheLine<R>();
    const std::int64_t open = caches.levelOne / 2 / cacheLineBytes;
    const std::int64_t fit =
        std::min(caches.levelTwo / 2 / bufferedLineBytes<R>(length), open) / values * values;
    return std::min(std::max(fit, 2 * values), count);
}

template <class T>
std::int64_t BlockedLinesEngine<T>::blockBytes(std::int64_t length, std::int64_t width) {
    return width * bufferedLineBytes<R>(length);
}

template <class T>
std::int64_t BlockedLinesEngine<T>::pitchFor(std::int64_t length) {
    return bufferPitch<R>(length);
}

template <class T>
std::uint64_t BlockedLinesEngine<T>::workspaceFor(std::int64_t length, std::int64_t width) {
    // The gathered block, the scratch lines its chunks are transformed into
    // (whole cache lines each) and what the chunks' plans need beyond them.
    const auto line = static_cast<std::uint64_t>(2 * bufferPitch<R>(length));
    const auto lines = static_cast<std::uint64_t>(width + chunkFor(length, width));
    return stagingScalars<T>(lines * line + packedScratchBound<R>(length));
}

template <class T>
std::int64_t BlockedLinesEngine<T>::chunkFor(std::int64_t length, std::int64_t width) {
    return std::clamp<std::int64_t>(64 * 1024 / bufferedLineBytes<R>(length), 1,
                                    std::max<std::int64_t>(width, 1));
}

namespace {

// Rows whose runs are prefetched ahead of the copy, whatever their width.
// With a team streaming memory beside it, a copy waits on the latency of
// memory, and only many misses in flight hide it: beside busy copies of a
// call, sixteen rows ahead cost about a tenth less than eight cache lines
// ahead (two rows of a block of eight cache lines), and about the same on
// one thread. Rows a power of two apart all fall in one set of the
// first-level cache, which then cannot hold them all, but those it drops
// are still in the second level when the copy comes to them.
constexpr std::int64_t prefetchRowsAhead = 16;

// The run of one row of a block: `lines` values `distance` scalars apart,
// from its lowest scalar on.
struct RowRun {
    std::int64_t low;
    std::int64_t bytes;
};

template <class R>
RowRun rowRun(std::int64_t lines, std::int64_t distance) {
    const std::int64_t span = (lines - 1) * (distance < 0 ? -distance : distance) + 2;
    return {distance < 0 ? (lines - 1) * distance : 0, span * static_cast<std::int64_t>(sizeof(R))};
}

template <bool Write, class R>
void prefetchRun(const R* row, const RowRun& run) {
    const auto first = reinterpret_cast<std::uintptr_t>(row + run.low);
    for (std::uintptr_t line = first & ~std::uintptr_t{cacheLineBytes - 1};
         line < first + static_cast<std::uintptr_t>(run.bytes); line += cacheLineBytes)
        __builtin_prefetch(reinterpret_cast<const void*>(line), Write ? 1 : 0, 3);
}

template <class R>
void copyValue(const R* from, R* to) {
    std::memcpy(to, from, 2 * sizeof(R));
}

// `count` complex values `fromStride` and `toStride` scalars apart, widened
// or narrowed where the types differ.
template <class From, class To>
void copyValues(const From* from, std::int64_t fromStride, To* to, std::int64_t toStride,
                std::int64_t count) {
    if constexpr (std::is_same_v<From, To>)
        for (std::int64_t b = 0; b < count; ++b)
            copyValue(from + b * fromStride, to + b * toStride);
    else
        convertPoints(from, fromStride, to, toStride, count, 2);
}

#if defined(__SSE2__)
constexpr bool canStream = true;

// Writes one row's run of whole cache lines past the caches: value b of the
// run comes from `column + b * pitch` (scalars). `to` is 64-byte aligned.
template <class R>
void streamRun(const R* column, std::int64_t pitch, std::int64_t lines, R* to) {
    if constexpr (sizeof(R) == sizeof(float)) {
        for (std::int64_t b = 0; b < lines; b += 2) {
            const __m128i low =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + b * pitch));
            const __m128i high =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + (b + 1) * pitch));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 2 * b), _mm_unpacklo_epi64(low, high));
        }
    } else {
        for (std::int64_t b = 0; b < lines; ++b)
            _mm_stream_pd(to + 2 * b, _mm_load_pd(column + b * pitch));
    }
}

void streamingDone() {
    _mm_sfence();
}
#else
constexpr bool canStream = false;
template <class R>
void streamRun(const R*, std::int64_t, std::int64_t, R*) {}
void streamingDone() {}
#endif

} // namespace

template <class T>
bool BlockedLinesEngine<T>::suits(const Geometry& g, const LineCaches& caches) {
    if (g.kind != Kind::complex || g.dims.size() != 1)
        return false;
    if (bufferedLineBytes<R>(g.dims[0].n) * valuesPerCacheLine<R>() > caches.levelTwo)
        return false;
    if (g.line)
        return true;
    // Otherwise only lines that lie side by side, each row of neighbouring
    // values apart from the next.

    auto apart = [&](std::int64_t stride, std::int64_t distance) {
        return distance != 0 && magnitude(distance) < magnitude(stride) &&
               magnitude(distance) * g.loop.n <= magnitude(stride);
    };
    const Axis& line = g.dims[0];
    return g.loop.n >= 2 && line.n >= 2 && apart(line.inStride, g.loop.inStride) &&
           apart(line.outStride, g.loop.outStride);
}

template <class T>
std::unique_ptr<BlockedLinesEngine<T>>
BlockedLinesEngine<T>::create(const Geometry& geometry, const LineCaches& caches, bool measured,
                              std::int64_t width, bool reading) {
    std::unique_ptr<BlockedLinesEngine> engine(new BlockedLinesEngine());
    BlockedLinesEngine& e = *engine;
    const Axis& line = geometry.dims[0];
    e.length_ = line.n;
    e.count_ = geometry.loop.n;
    e.width_ = std::clamp<std::int64_t>(width, 1, e.count_);
    e.pitch_ = bufferPitch<R>(line.n);
    // Rows that span more than the last-level cache are not there any more
    // when the next pass comes to them: whole cache lines of them are
    // written past the caches, saving the read for ownership.
    auto streams = [&](std::int64_t stride, std::int64_t distance) {
        // In unsigned 64 bits, where the magnitude of any stride fits: the
        // choice only decides how rows are written, never what.
        const std::uint64_t rowBytes = (stride < 0 ? 0 - static_cast<std::uint64_t>(stride)
                                                   : static_cast<std::uint64_t>(stride)) *
                                       sizeof(T);
        std::uint64_t spanBytes = 0;
        return canStream && std::is_same_v<T, R> && distance == 2 &&
               rowBytes % cacheLineBytes == 0 &&
               (__builtin_mul_overflow(static_cast<std::uint64_t>(e.length_), rowBytes,
                                       &spanBytes) ||
                spanBytes > static_cast<std::uint64_t>(caches.lastLevel));
    };
    e.inSide_ = {line.inStride, geometry.loop.inStride,
                 streams(line.inStride, geometry.loop.inStride)};
    e.outSide_ = {line.outStride, geometry.loop.outStride,
                  streams(line.outStride, geometry.loop.outStride)};
    if (reading) {
        if (!reads(geometry))
            return nullptr;
        // The block holds the lines point by point, each point's values of
        // the block's lines side by side, as they lie in the rows: FFTW's
        // codelets store the values of neighbouring lines together, and
        // each row of the block goes back as one run. It is the out
        // layout of the forward plan and the in layout of the backward
        // one, which reads the out layout.
        auto readingPlans = [&](std::int64_t lines) -> ReadingPlans {
            Geometry forward;
            forward.dims = {{line.n, line.inStride, 2 * e.width_}};
            forward.loop = {lines, geometry.loop.inStride, 2};
            Geometry backward;
            backward.dims = {{line.n, 2 * e.width_, line.outStride}};
            backward.loop = {lines, 2, geometry.loop.outStride};
            PlanOptions forwardOptions{};
            forwardOptions.measured = measured;
            forwardOptions.forwardPassOnly = true;
            PlanOptions backwardOptions{};
            backwardOptions.measured = measured;
            backwardOptions.backwardOnly = true;
            return {FftwEngine<R>::create(forward, forwardOptions),
                    FftwEngine<R>::create(backward, backwardOptions)};
        };
        // Every block full but perhaps the last.
        const std::int64_t tail = e.count_ % e.width_;
        for (const std::int64_t lines : {e.width_, tail}) {
            if (lines == 0)
                continue;
            ReadingPlans& plans = e.readingPlans_[lines == e.width_ ? 0 : 1];
            plans = readingPlans(lines);
            if (!plans.forward || !plans.backward)
                return nullptr;
        }
        e.reading_ = true;
        return engine;
    }
    // Each chunk of the block out of place into the scratch lines and copied
    // back: FFTW's in-place plans of such lines either buffer (and
    // allocate) or run slower, and a second whole block would crowd the
    // cache.
    auto planFor = [&](std::int64_t lines) -> std::unique_ptr<Engine<R>> {
        Geometry rows = packedInplace(Kind::complex, {line.n});
        rows.inplace = false;
        rows.loop = {lines, 2 * e.pitch_, 2 * e.pitch_};
        auto plan = makePackedEngine<R>(rows, measured, caches);
        if (plan && plan->workspaceSize() > packedScratchBound<R>(line.n))
            return nullptr;
        return plan;
    };
    // FFTW's codelets run such short lines in place without buffering:
    // those blocks need no scratch lines and no copy back.
    if (line.n <= codeletLength) {
        auto inPlace = [&](std::int64_t lines) -> std::unique_ptr<Engine<R>> {
            Geometry rows = packedInplace(Kind::complex, {line.n});
            rows.loop = {lines, 2 * e.pitch_, 2 * e.pitch_};
            return FftwEngine<R>::create(rows, {measured, false, true});
        };
        const std::int64_t tailLines = e.count_ % e.width_;
        e.chunk_ = e.width_;
        e.chunkPlans_.resize(static_cast<std::size_t>(e.width_ + 1));
        bool whole = true;
        for (const std::int64_t lines :
             {e.count_ >= e.width_ ? e.width_ : std::int64_t{0}, tailLines})
            if (lines != 0 && whole)
                whole = static_cast<bool>(e.chunkPlans_[static_cast<std::size_t>(lines)] =
                                              inPlace(lines));
        if (whole) {
            e.inBlock_ = true;
            return engine;
        }
        e.chunkPlans_.clear();
    }
    e.chunk_ = chunkFor(line.n, e.width_);
    e.chunkPlans_.resize(static_cast<std::size_t>(e.chunk_ + 1));
    const std::int64_t tail = e.count_ % e.width_;
    for (const std::int64_t lines : {e.count_ >= e.width_ ? e.width_ : std::int64_t{0}, tail}) {
        if (lines == 0)
            continue;
        for (const std::int64_t k : {std::min(e.chunk_, lines), lines % e.chunk_}) {
            auto& plan = e.chunkPlans_[static_cast<std::size_t>(k)];
            if (k != 0 && !plan && !(plan = planFor(k)))
                return nullptr;
        }
    }
    return engine;
}

// Gathers each block row by row into buffered lines, transforms them and
// scatters them row by row into the destination. Every row's run is read
// (written) once, whole, so that rows a power of two apart, which share one
// cache set, need not stay in the cache; the buffered lines take one value
// of each row, so the cache line of each of them stays open over several
// rows.
template <class T>
template <bool Forward>
void BlockedLinesEngine<T>::runBlocks(const T* source, Side from, T* destination, Side to,
                                      T* work) const {
    R* const buffer = stagingBuffer(work);
    const std::int64_t pitch = 2 * pitch_;
    R* const scratch = buffer + width_ * pitch;
    R* const planWork = scratch + chunk_ * pitch;
    const std::int64_t n = length_;
    constexpr std::int64_t values = valuesPerCacheLine<T>();
    bool streamed = false;
    for (std::int64_t first = 0; first < count_; first += width_) {
        const std::int64_t lines = std::min(width_, count_ - first);
        const T* const in = source + first * from.distance;
        T* const out = destination + first * to.distance;
        if constexpr (std::is_same_v<T, R>) {
            if (reading_) {
                const ReadingPlans& plans = readingPlans_[lines == width_ ? 0 : 1];
                if constexpr (Forward)
                    plans.forward->forward(in, buffer, nullptr);
                else
                    plans.backward->backward(in, buffer, nullptr);
                // The rows were just read: they are still in the cache, and
                // plain stores beat writing past it.
                for (std::int64_t j = 0; j < n; ++j) {
                    T* const row = out + j * to.stride;
                    const R* const values = buffer + 2 * j * width_;
                    if (to.distance == 2)
                        std::memcpy(row, values, static_cast<std::size_t>(2 * lines) * sizeof(R));
                    else
                        copyValues(values, 2, row, to.distance, lines);
                }
                continue;
            }
        }
        const RowRun inRun = rowRun<T>(lines, from.distance);
        const std::int64_t inAhead = prefetchRowsAhead;
        for (std::int64_t j = 0; j < std::min(inAhead, n); ++j)
            prefetchRun<false>(in + j * from.stride, inRun);
        for (std::int64_t j = 0; j < n; ++j) {
            if (j + inAhead < n)
                prefetchRun<false>(in + (j + inAhead) * from.stride, inRun);
            const T* const row = in + j * from.stride;
            R* const column = buffer + 2 * j;
            copyValues(row, from.distance, column, pitch, lines);
        }

        // A block that one chunk covers is scattered from the scratch lines
        // themselves, without the copy back.
        const bool oneChunk = !inBlock_ && lines <= chunk_;
        for (std::int64_t c = 0; c < lines; c += chunk_) {
            const std::int64_t k = std::min(chunk_, lines - c);
            const Engine<R>& plan = *chunkPlans_[static_cast<std::size_t>(k)];
            R* const chunk = buffer + c * pitch;
            R* const to = inBlock_ ? chunk : scratch;
            if constexpr (Forward)
                plan.forward(chunk, to, planWork);
            else
                plan.backward(chunk, to, planWork);
            if (!inBlock_ && !oneChunk)
                std::memcpy(chunk, scratch, static_cast<std::size_t>(k * pitch) * sizeof(R));
        }
        const R* const transformed = oneChunk ? scratch : buffer;

        // In place the rows were just read and are still in the caches,
        // where ordinary stores are faster than writing past them.
        const bool stream = to.stream && source != destination && lines % values == 0 &&
                            reinterpret_cast<std::uintptr_t>(out) % cacheLineBytes == 0;
        streamed = streamed || stream;
        const RowRun outRun = rowRun<T>(lines, to.distance);
        const std::int64_t outAhead = stream ? 0 : prefetchRowsAhead;
        for (std::int64_t j = 0; j < std::min(outAhead, n); ++j)
            prefetchRun<true>(out + j * to.stride, outRun);
        for (std::int64_t j = 0; j < n; ++j) {
            T* const row = out + j * to.stride;
            const R* const column = transformed + 2 * j;
            if constexpr (std::is_same_v<T, R>)
                if (stream) {
                    streamRun(column, pitch, lines, row);
                    continue;
                }
            if (j + outAhead < n)
                prefetchRun<true>(out + (j + outAhead) * to.stride, outRun);
            copyValues(column, pitch, row, to.distance, lines);
        }
    }
    if (streamed)
        streamingDone();
}

template <class T>
void BlockedLinesEngine<T>::forward(const T* in, T* out, T* work) const {
    runBlocks<true>(in, inSide_, out, outSide_, work);
}

template <class T>
void BlockedLinesEngine<T>::backward(const T* first, T* second, T* work) const {
    runBlocks<false>(first, outSide_, second, inSide_, work);
}

template class BlockedLinesEngine<float>;
template class BlockedLinesEngine<double>;
template class BlockedLinesEngine<_Float16>;

} // namespace vek::fft::core
