#include "engine.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>

#include "half_convert.hpp"
#include "planner.hpp"
#include "vek/detect.hpp"

namespace vek::fft::core {
namespace {

template <class R>
bool isAligned(const R* p) {
    return Fftw<R>::alignmentOf(const_cast<R*>(p)) == 0;
}

// Packed complex strides of one half spectrum (or complex transform).
std::vector<std::int64_t> packedOutStrides(const Geometry& g) {
    std::vector<std::int64_t> strides(g.dims.size());
    std::int64_t stride = 2;
    for (std::size_t k = g.dims.size(); k-- > 0;) {
        strides[k] = stride;
        stride *= g.outCount(k);
    }
    return strides;
}

std::uint64_t packedOutScalars(const Geometry& g) {
    std::uint64_t scalars = 2;
    for (std::size_t k = 0; k < g.dims.size(); ++k)
        scalars *= static_cast<std::uint64_t>(g.outCount(k));
    return scalars;
}

// A buffer for measured planning that covers an extent, with the point of
// offset 0 on a 64-byte boundary; null when it cannot be had.
template <class R>
R* planningBase(const Extent& extent, PlanningBuffer& holder) {
    // Both ends fit in signed 64 bits, so their distance fits unsigned.
    const std::uint64_t scalars =
        static_cast<std::uint64_t>(extent.high) - static_cast<std::uint64_t>(extent.low) + 1;
    if (scalars > planningRangeLimit / sizeof(R))
        return nullptr;
    holder = allocatePlanningBuffer(scalars * sizeof(R) + 64);
    if (!holder)
        return nullptr;
    const auto raw = reinterpret_cast<std::uintptr_t>(holder.get());
    const std::uintptr_t origin = (raw - extent.low * sizeof(R) + 63) & ~std::uintptr_t{63};
    return reinterpret_cast<R*>(origin);
}

// FFTW's single-precision SIMD plans that take two transforms per vector
// (one side's transforms adjacent) store the other side a pair of values at
// a time, also where its points lie off the 16-byte boundary the plan was
// made for (for instance every other transform of a distance that is an odd
// number of pairs): run on aligned arrays they fault. Such layouts get only
// the plans for any pointer.
template <class R>
bool pairsMayLeaveTheBoundary(const Geometry& g) {
    if (sizeof(R) != sizeof(float) || g.kind != Kind::complex || g.inplace)
        return false;
    auto offBoundary = [](std::int64_t stride) { return stride != 2 && stride % 4 != 0; };
    auto risky = [&](const Axis& a) {
        return (a.inStride == 2 && offBoundary(a.outStride)) ||
               (a.outStride == 2 && offBoundary(a.inStride));
    };
    if (g.loop.n > 1 && risky(g.loop))
        return true;
    for (const Axis& axis : g.dims)
        if (axis.n > 1 && risky(axis))
            return true;
    return false;
}

} // namespace

template <class R>
struct FftwEngine<R>::Arrays {
    R* in;   // in layout
    R* out;  // out layout
    R* work; // packed half spectrum of the copying backward pass
};

template <class R>
FftwEngine<R>::FftwEngine(const Geometry& geometry, const PlanOptions& options)
    : geometry_(geometry), options_(options) {}

template <class R>
FftwEngine<R>::~FftwEngine() {
    const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
    for (Variant& variant : variants_) {
        if (variant.forward != nullptr)
            Api::destroy(variant.forward);
        if (variant.backward != nullptr)
            Api::destroy(variant.backward);
    }
}

template <class R>
std::unique_ptr<FftwEngine<R>> FftwEngine<R>::create(const Geometry& geometry,
                                                     const PlanOptions& options) {
    std::unique_ptr<FftwEngine> engine(new FftwEngine(geometry, options));
    const bool realOutOfPlace = geometry.kind == Kind::real && !geometry.inplace;
    if (realOutOfPlace && !options.destroySource)
        engine->workspace_ = packedOutScalars(geometry);

    Arrays arrays{};
    PlanningBuffer inBuffer, outBuffer, workBuffer;
    bool measured = options.measured;
    if (measured) {
        if (geometry.inplace) {
            const Extent a = inExtent(geometry), b = outExtent(geometry);
            arrays.in =
                planningBase<R>({std::min(a.low, b.low), std::max(a.high, b.high)}, inBuffer);
            arrays.out = arrays.in;
        } else {
            arrays.in = planningBase<R>(inExtent(geometry), inBuffer);
            arrays.out = planningBase<R>(outExtent(geometry), outBuffer);
        }
        if (realOutOfPlace)
            arrays.work = planningBase<R>(
                {0, static_cast<std::int64_t>(packedOutScalars(geometry))}, workBuffer);
        // A layout too wide to map is planned by estimate instead.
        measured =
            arrays.in != nullptr && arrays.out != nullptr && (!realOutOfPlace || arrays.work);
    }
    if (!measured) {
        // The estimating planner never touches the arrays; it only looks at
        // where they lie and whether they coincide.
        arrays.in = estimateAddress<R>(0);
        arrays.out = geometry.inplace ? arrays.in : estimateAddress<R>(1);
        arrays.work = estimateAddress<R>(2);
    }

    const unsigned rigour = measured ? FFTW_MEASURE : FFTW_ESTIMATE;
    const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
    if (!engine->plan(engine->variants_[1], rigour | FFTW_UNALIGNED, arrays))
        return nullptr;
    // Without a SIMD variant every call runs the variant for any pointer;
    // so also when the two would run the backward pass differently.
    const bool copying = engine->copyBackward_;
    if (pairsMayLeaveTheBoundary<R>(geometry) ||
        !engine->plan(engine->variants_[0], rigour, arrays) || engine->copyBackward_ != copying) {
        engine->copyBackward_ = copying;
        for (auto* p : {&engine->variants_[0].forward, &engine->variants_[0].backward})
            if (*p != nullptr) {
                Api::destroy(*p);
                *p = nullptr;
            }
    }
    return engine;
}

template <class R>
bool FftwEngine<R>::plan(Variant& variant, unsigned flags, const Arrays& arrays) {
    const Geometry& g = geometry_;
    using IoDim = typename Api::IoDim;
    const int rank = static_cast<int>(g.dims.size());
    std::vector<IoDim> forwardDims, backwardDims;
    for (const Axis& axis : g.dims) {
        forwardDims.push_back({axis.n, axis.inStride, axis.outStride});
        backwardDims.push_back({axis.n, axis.outStride, axis.inStride});
    }
    const IoDim forwardLoop{g.loop.n, g.loop.inStride, g.loop.outStride};
    const IoDim backwardLoop{g.loop.n, g.loop.outStride, g.loop.inStride};
    R* const in = arrays.in;
    R* const out = arrays.out;

    if (g.kind == Kind::complex) {
        variant.forward = Api::planDft(rank, forwardDims.data(), 1, &forwardLoop, in, in + 1, out,
                                       out + 1, flags);
        // Exchanging real and imaginary parts on both sides turns the forward
        // transform into the backward one.
        variant.backward = Api::planDft(rank, backwardDims.data(), 1, &backwardLoop, out + 1, out,
                                        in + 1, in, flags);
        return variant.forward != nullptr && variant.backward != nullptr;
    }

    variant.forward = Api::planR2c(rank, forwardDims.data(), 1, &forwardLoop, in, out, out + 1,
                                   flags | FFTW_PRESERVE_INPUT);
    if (g.inplace || options_.destroySource) {
        variant.backward =
            Api::planC2r(rank, backwardDims.data(), 1, &backwardLoop, out, out + 1, in, flags);
    } else {
        if (!copyBackward_)
            variant.backward = Api::planC2r(rank, backwardDims.data(), 1, &backwardLoop, out,
                                            out + 1, in, flags | FFTW_PRESERVE_INPUT);
        if (variant.backward == nullptr) {
            // FFTW preserves the input of one-dimensional transforms only:
            // the others run one transform at a time from a copy in `work`,
            // and so do both variants once one of them has to.
            copyBackward_ = true;
            const std::vector<std::int64_t> packed = packedOutStrides(g);
            std::vector<IoDim> copyDims;
            spectrumGrid_.clear();
            for (std::size_t k = 0; k < g.dims.size(); ++k) {
                copyDims.push_back({g.dims[k].n, packed[k], g.dims[k].inStride});
                spectrumGrid_.push_back({g.outCount(k), {g.dims[k].outStride, packed[k], 0}});
            }
            variant.backward = Api::planC2r(rank, copyDims.data(), 0, nullptr, arrays.work,
                                            arrays.work + 1, in, flags);
        }
    }
    return variant.forward != nullptr && variant.backward != nullptr;
}

template <class R>
void FftwEngine<R>::forward(const R* in, R* out, R*) const {
    const Variant& v = choose(isAligned(in) && isAligned(out));
    R* const source = const_cast<R*>(in); // FFTW reads it only
    if (geometry_.kind == Kind::complex)
        Api::executeDft(v.forward, source, source + 1, out, out + 1);
    else
        Api::executeR2c(v.forward, source, out, out + 1);
}

template <class R>
void FftwEngine<R>::backward(const R* first, R* second, R* work) const {
    R* const source = const_cast<R*>(first); // written only by in-place plans
    if (geometry_.kind == Kind::complex) {
        const Variant& v = choose(isAligned(first) && isAligned(second));
        Api::executeDft(v.backward, source + 1, source, second + 1, second);
        return;
    }
    if (!copyBackward_) {
        const Variant& v = choose(isAligned(first) && isAligned(second));
        Api::executeC2r(v.backward, source, source + 1, second);
        return;
    }
    // One plan runs at every transform's offset, and an odd distance moves
    // every other one off the SIMD boundary: the variant is chosen per call.
    const bool workAligned = isAligned(work);
    for (std::int64_t b = 0; b < geometry_.loop.n; ++b) {
        const R* spectrum = first + b * geometry_.loop.outStride;
        walkGrid(spectrumGrid_, [&](std::int64_t from, std::int64_t to, std::int64_t) {
            work[to] = spectrum[from];
            work[to + 1] = spectrum[from + 1];
        });
        R* const rows = second + b * geometry_.loop.inStride;
        Api::executeC2r(choose(workAligned && isAligned(rows)).backward, work, work + 1, rows);
    }
}

template class FftwEngine<float>;
template class FftwEngine<double>;

bool hasNegativeStride(const Geometry& geometry) {
    auto negative = [](const Axis& a) { return a.inStride < 0 || a.outStride < 0; };
    if (negative(geometry.loop) && geometry.loop.n > 1)
        return true;
    for (const Axis& axis : geometry.dims)
        if (negative(axis) && axis.n > 1)
            return true;
    return false;
}

namespace {

// Gathering copies points from the layout of each axis's stride[0] into that
// of its stride[1]; scattering copies them back. Each run along the innermost
// axis moves (and widens or narrows) as a whole.
template <class From, class To>
void gatherPoints(const std::vector<GridAxis>& grid, int pointScalars, const From* from, To* to) {
    const GridAxis& run = grid.back();
    auto visit = [&](std::int64_t a, std::int64_t b, std::int64_t) {
        convertPoints(from + a, run.stride[0], to + b, run.stride[1], run.n, pointScalars);
    };
    walkGrid(grid.data(), grid.size() - 1, 0, 0, 0, visit);
}

template <class From, class To>
void scatterPoints(const std::vector<GridAxis>& grid, int pointScalars, const From* from, To* to) {
    const GridAxis& run = grid.back();
    auto visit = [&](std::int64_t a, std::int64_t b, std::int64_t) {
        convertPoints(from + b, run.stride[1], to + a, run.stride[0], run.n, pointScalars);
    };
    walkGrid(grid.data(), grid.size() - 1, 0, 0, 0, visit);
}

} // namespace

template <class R>
bool CopyInplaceEngine<R>::suits(const Geometry& g) {
    auto magnitude = [](std::int64_t v) { return v < 0 ? -v : v; };
    if (g.kind != Kind::complex || g.inplace || g.dims.size() != 1 || g.loop.n < 2)
        return false;
    const Axis& line = g.dims[0];
    return magnitude(g.loop.inStride) < magnitude(line.inStride) &&
           magnitude(g.loop.outStride) < magnitude(line.outStride);
}

template <class R>
std::unique_ptr<CopyInplaceEngine<R>> CopyInplaceEngine<R>::create(const Geometry& geometry,
                                                                   bool measured) {
    std::unique_ptr<CopyInplaceEngine> engine(new CopyInplaceEngine());
    const Axis& line = geometry.dims[0];
    const Axis& loop = geometry.loop;
    auto inplaceOn = [&](std::int64_t stride, std::int64_t distance) {
        Geometry g = geometry;
        g.inplace = true;
        g.dims[0] = {line.n, stride, stride};
        g.loop = {loop.n, distance, distance};
        return FftwEngine<R>::create(g, {measured, false});
    };
    engine->outSide_ = inplaceOn(line.outStride, loop.outStride);
    engine->inSide_ = inplaceOn(line.inStride, loop.inStride);
    if (!engine->outSide_ || !engine->inSide_)
        return nullptr;
    // Neighbouring lines lie closest together: they make the inner runs.
    engine->grid_ = {{line.n, {line.inStride, line.outStride, 0}},
                     {loop.n, {loop.inStride, loop.outStride, 0}}};
    return engine;
}

template <class R>
void CopyInplaceEngine<R>::forward(const R* in, R* out, R* work) const {
    gatherPoints(grid_, 2, in, out);
    outSide_->forward(out, out, work);
}

template <class R>
void CopyInplaceEngine<R>::backward(const R* first, R* second, R* work) const {
    scatterPoints(grid_, 2, first, second);
    inSide_->backward(second, second, work);
}

template class CopyInplaceEngine<float>;
template class CopyInplaceEngine<double>;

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

// Lines per block: as many whole cache lines of neighbouring values as let
// the buffered block fill half the level 2 cache (the other half holds the
// rows being gathered and scattered), but at least two cache lines: the
// processor fetches lines in pairs, and the second of a pair would be gone
// again before the next block came to it. At most the count; the row-by-row
// copies keep a cache line of every buffered line open, at most half the
// first-level cache of them.
template <class R>
std::int64_t blockWidth(std::int64_t length, std::int64_t count, const LineCaches& caches) {
    constexpr std::int64_t values = valuesPerCacheLine<R>();
    const std::int64_t open = caches.levelOne / 2 / cacheLineBytes;
    const std::int64_t fit =
        std::min(caches.levelTwo / 2 / bufferedLineBytes<R>(length), open) / values * values;
    return std::min(std::max(fit, 2 * values), count);
}

// Rows whose runs are prefetched ahead of the copy: about as many cache
// lines as a set of the first-level cache holds, since rows a power of two
// apart all fall in one set; at least two rows.
constexpr std::int64_t prefetchLines = 8;

inline std::int64_t prefetchRows(std::int64_t runBytes) {
    return std::max<std::int64_t>(2, prefetchLines * cacheLineBytes /
                                         std::max<std::int64_t>(runBytes, 1));
}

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
    auto magnitude = [](std::int64_t v) { return v < 0 ? -v : v; };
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
BlockedLinesEngine<T>::create(const Geometry& geometry, const LineCaches& caches, bool measured) {
    std::unique_ptr<BlockedLinesEngine> engine(new BlockedLinesEngine());
    BlockedLinesEngine& e = *engine;
    const Axis& line = geometry.dims[0];
    e.length_ = line.n;
    e.count_ = geometry.loop.n;
    e.width_ = blockWidth<R>(line.n, e.count_, caches);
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
    auto planFor = [&](std::int64_t lines) {
        Geometry rows = packedInplace(Kind::complex, {line.n});
        rows.loop = {lines, 2 * e.pitch_, 2 * e.pitch_};
        return FftwEngine<R>::create(rows, {measured, false});
    };
    const std::int64_t tail = e.count_ % e.width_;
    if (e.count_ >= e.width_ && !(e.block_ = planFor(e.width_)))
        return nullptr;
    if (tail != 0 && !(e.tail_ = planFor(tail)))
        return nullptr;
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
    const std::int64_t n = length_;
    constexpr std::int64_t values = valuesPerCacheLine<T>();
    bool streamed = false;
    for (std::int64_t first = 0; first < count_; first += width_) {
        const std::int64_t lines = std::min(width_, count_ - first);
        const T* const in = source + first * from.distance;
        T* const out = destination + first * to.distance;
        const RowRun inRun = rowRun<T>(lines, from.distance);
        const std::int64_t inAhead = prefetchRows(inRun.bytes);
        for (std::int64_t j = 0; j < std::min(inAhead, n); ++j)
            prefetchRun<false>(in + j * from.stride, inRun);
        for (std::int64_t j = 0; j < n; ++j) {
            if (j + inAhead < n)
                prefetchRun<false>(in + (j + inAhead) * from.stride, inRun);
            const T* const row = in + j * from.stride;
            R* const column = buffer + 2 * j;
            copyValues(row, from.distance, column, pitch, lines);
        }

        const FftwEngine<R>& plan = lines == width_ ? *block_ : *tail_;
        if constexpr (Forward)
            plan.forward(buffer, buffer, nullptr);
        else
            plan.backward(buffer, buffer, nullptr);

        const bool stream = to.stream && lines % values == 0 &&
                            reinterpret_cast<std::uintptr_t>(out) % cacheLineBytes == 0;
        streamed = streamed || stream;
        const RowRun outRun = rowRun<T>(lines, to.distance);
        const std::int64_t outAhead = stream ? 0 : prefetchRows(outRun.bytes);
        for (std::int64_t j = 0; j < std::min(outAhead, n); ++j)
            prefetchRun<true>(out + j * to.stride, outRun);
        for (std::int64_t j = 0; j < n; ++j) {
            T* const row = out + j * to.stride;
            const R* const column = buffer + 2 * j;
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

namespace {

// The walk over a group of transforms: `transforms` outside the axes of one,
// with neighbouring axes merged wherever both arrays step evenly across them,
// so that short transforms stored back to back move as one run.
std::vector<GridAxis> groupGrid(const std::vector<GridAxis>& transform,
                                const GridAxis& transforms) {
    std::vector<GridAxis> axes{transforms};
    axes.insert(axes.end(), transform.begin(), transform.end());
    std::vector<GridAxis> merged{axes.back()};
    for (std::size_t k = axes.size() - 1; k-- > 0;) {
        GridAxis& inner = merged.front();
        const GridAxis& outer = axes[k];
        // An axis whose steps span most of the offset range has no product
        // to match (and none to form).
        std::int64_t step[2];
        if (!__builtin_mul_overflow(inner.n, inner.stride[0], &step[0]) &&
            !__builtin_mul_overflow(inner.n, inner.stride[1], &step[1]) &&
            outer.stride[0] == step[0] && outer.stride[1] == step[1])
            inner.n *= outer.n;
        else
            merged.insert(merged.begin(), outer);
    }
    return merged;
}

} // namespace

template <class T>
std::unique_ptr<StagedEngine<T>> StagedEngine<T>::create(const Geometry& geometry, bool measured) {
    std::unique_ptr<StagedEngine> engine(new StagedEngine());
    engine->geometry_ = geometry;
    std::vector<std::int64_t> lengths;
    for (const Axis& axis : geometry.dims)
        lengths.push_back(axis.n);
    const Geometry packed = packedInplace(geometry.kind, lengths);
    engine->packedScalars_ = packed.loop.inStride;
    const std::int64_t fit =
        stagingGroupBytes / static_cast<std::int64_t>(sizeof(R) * engine->packedScalars_);
    engine->groupSize_ = std::max<std::int64_t>(fit, 1);
    auto planFor = [&](std::int64_t members) {
        Geometry group = packed;
        group.loop.n = members;
        return FftwEngine<R>::create(group, {measured, false});
    };
    const std::int64_t count = geometry.loop.n;
    const std::int64_t tail = count % engine->groupSize_;
    if (count >= engine->groupSize_ && !(engine->group_ = planFor(engine->groupSize_)))
        return nullptr;
    if (tail != 0 && !(engine->tail_ = planFor(tail)))
        return nullptr;
    std::vector<GridAxis> inGrid, outGrid;
    for (std::size_t k = 0; k < geometry.dims.size(); ++k) {
        const Axis& axis = geometry.dims[k];
        inGrid.push_back({axis.n, {axis.inStride, packed.dims[k].inStride, 0}});
        outGrid.push_back({geometry.outCount(k), {axis.outStride, packed.dims[k].outStride, 0}});
    }
    const Axis& loop = geometry.loop;
    auto gridsOf = [&](std::int64_t members) {
        const std::int64_t distance = engine->packedScalars_;
        return GroupGrids{groupGrid(inGrid, {members, {loop.inStride, distance, 0}}),
                          groupGrid(outGrid, {members, {loop.outStride, distance, 0}})};
    };
    engine->groupGrids_ = gridsOf(engine->groupSize_);
    engine->tailGrids_ = gridsOf(tail);
    return engine;
}

// Both directions gather a group from the source's layout into the packed
// buffer, transform it there and scatter it into the destination's layout.
template <class T>
template <bool Forward>
void StagedEngine<T>::runGroups(const T* source, T* destination, T* work) const {
    R* const buffer = stagingBuffer(work);
    const Axis& loop = geometry_.loop;
    const std::int64_t sourceDistance = Forward ? loop.inStride : loop.outStride;
    const std::int64_t destinationDistance = Forward ? loop.outStride : loop.inStride;
    const int sourceScalars = Forward ? geometry_.inScalars() : 2;
    const int destinationScalars = Forward ? 2 : geometry_.inScalars();
    for (std::int64_t first = 0; first < loop.n; first += groupSize_) {
        const std::int64_t members = std::min(groupSize_, loop.n - first);
        const GroupGrids& grids = gridsFor(members);
        gatherPoints(Forward ? grids.in : grids.out, sourceScalars, source + first * sourceDistance,
                     buffer);
        if constexpr (Forward)
            engineFor(members).forward(buffer, buffer, nullptr);
        else
            engineFor(members).backward(buffer, buffer, nullptr);
        scatterPoints(Forward ? grids.out : grids.in, destinationScalars, buffer,
                      destination + first * destinationDistance);
    }
}

template <class T>
void StagedEngine<T>::forward(const T* in, T* out, T* work) const {
    runGroups<true>(in, out, work);
}

template <class T>
void StagedEngine<T>::backward(const T* first, T* second, T* work) const {
    runGroups<false>(first, second, work);
}

template class StagedEngine<float>;
template class StagedEngine<double>;
template class StagedEngine<_Float16>;

template <class T>
void RankZeroEngine<T>::forward(const T* in, T* out, T*) const {
    const Geometry& g = geometry_;
    for (std::int64_t b = 0; b < g.loop.n; ++b) {
        const T* from = in + b * g.loop.inStride;
        T* to = out + b * g.loop.outStride;
        const T real = from[0];
        const T imag = g.kind == Kind::complex ? from[1] : T(0);
        to[0] = real;
        to[1] = imag;
    }
}

template <class T>
void RankZeroEngine<T>::backward(const T* first, T* second, T*) const {
    const Geometry& g = geometry_;
    for (std::int64_t b = 0; b < g.loop.n; ++b) {
        const T* from = first + b * g.loop.outStride;
        T* to = second + b * g.loop.inStride;
        to[0] = from[0];
        if (g.kind == Kind::complex)
            to[1] = from[1];
    }
}

template class RankZeroEngine<float>;
template class RankZeroEngine<double>;
template class RankZeroEngine<_Float16>;

template <class T>
std::unique_ptr<Engine<T>> makeEngine(const Geometry& geometry, bool measured) {
    if (geometry.dims.empty()) {
        // In place, a complex point stays as it is.
        return std::make_unique<RankZeroEngine<T>>(geometry);
    }
    if (geometry.kind == Kind::complex && geometry.dims.size() == 1) {
        const LineCaches caches = LineCaches::detect();
        if (BlockedLinesEngine<T>::suits(geometry, caches))
            if (auto blocked = BlockedLinesEngine<T>::create(geometry, caches, measured))
                return blocked;
    }
    if constexpr (std::is_same_v<T, ComputeType<T>>) {
        // A layout FFTW has no plan for (an in-place overlay it cannot
        // schedule) still runs through the packed buffer.
        if (!hasNegativeStride(geometry)) {
            if (CopyInplaceEngine<T>::suits(geometry))
                if (auto copying = CopyInplaceEngine<T>::create(geometry, measured))
                    return copying;
            if (auto direct = FftwEngine<T>::create(geometry, {measured, false}))
                return direct;
        }
    }
    return StagedEngine<T>::create(geometry, measured);
}

template std::unique_ptr<Engine<float>> makeEngine<float>(const Geometry&, bool);
template std::unique_ptr<Engine<double>> makeEngine<double>(const Geometry&, bool);
template std::unique_ptr<Engine<_Float16>> makeEngine<_Float16>(const Geometry&, bool);

} // namespace vek::fft::core
