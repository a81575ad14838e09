// The engine over FFTW's own plans of the caller's layout, and the
// planning buffers it measures in.

#include "engine.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <tuple>

#include "fftw_solvers.hpp"
#include "planner.hpp"

namespace vek::fft::core {
namespace {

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

// FFTW's buffered solvers allocate on every call; our engines buffer in the
// caller's workspace instead.
constexpr unsigned noBuffering = FFTW_NO_BUFFERING;

// A plan that would allocate when it runs is no plan for us: the printed
// plan names its solvers.
template <class R>
typename Fftw<R>::Plan refuseAllocating(typename Fftw<R>::Plan plan) {
    if (plan == nullptr)
        return nullptr;
    char* printed = Fftw<R>::sprint(plan);
    const bool allocates = printed == nullptr || printedPlanAllocates(printed, 2 * sizeof(R));
    std::free(printed);
    if (!allocates)
        return plan;
    Fftw<R>::destroy(plan);
    return nullptr;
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
    release(anyPointer_);
    for (Variant& variant : offsetVariants_)
        release(variant);
}

template <class R>
void FftwEngine<R>::release(Variant& variant) {
    for (auto* p : {&variant.forward, &variant.backward})
        if (*p != nullptr) {
            Api::destroy(*p);
            *p = nullptr;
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
        std::tie(arrays.in, arrays.out) = planningSides<R>(geometry, inBuffer, outBuffer);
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

    const unsigned rigour = (measured ? FFTW_MEASURE : FFTW_ESTIMATE) | noBuffering;
    const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
    // For any pointer FFTW's SIMD plans buffer into aligned storage, which
    // for large radices it allocates; the plain ones serve there instead.
    if (!engine->plan(engine->anyPointer_, rigour | FFTW_UNALIGNED, arrays)) {
        release(engine->anyPointer_);
        if (!engine->plan(engine->anyPointer_, rigour | FFTW_UNALIGNED | FFTW_NO_SIMD, arrays))
            return nullptr;
    }
    if (!pairsMayLeaveTheBoundary<R>(geometry))
        engine->planOffsetVariants(rigour, arrays);
    return engine;
}

// The pointers on the SIMD boundary get the caller's rigour and the measuring
// arrays; the other offsets are estimated, at the estimating addresses moved
// by them, which costs little next to the calls that run there without SIMD.
template <class R>
void FftwEngine<R>::planOffsetVariants(unsigned rigour, const Arrays& measuring) {
    const Geometry& g = geometry_;
    offsetsPerSide_ = options_.boundaryCalls || options_.forwardOnly
                          ? 1
                          : simdAlignment() / static_cast<std::int64_t>(sizeof(R));
    offsetVariants_.assign(static_cast<std::size_t>(offsetsPerSide_ * offsetsPerSide_), {});
    // A real in layout (out of place) has values on any scalar; complex
    // values and the padded rows of in-place real transforms on even ones.
    const std::int64_t inStep = g.kind == Kind::real && !g.inplace ? 1 : 2;
    const bool copying = copyBackward_;
    for (std::int64_t a = 0; a < offsetsPerSide_; a += inStep)
        for (std::int64_t b = 0; b < offsetsPerSide_; b += 2) {
            if (g.inplace && a != b)
                continue;
            const bool onBoundary = a == 0 && b == 0;
            R* const in = estimateAddress<R>(0) + a;
            const Arrays arrays = onBoundary
                                      ? measuring
                                      : Arrays{in, g.inplace ? in : estimateAddress<R>(1) + b,
                                               estimateAddress<R>(2) + b};
            Variant& variant = offsetVariants_[static_cast<std::size_t>(a * offsetsPerSide_ + b)];
            // A variant that would run the backward pass differently from
            // the one for any pointer is left out.
            if (!plan(variant, onBoundary ? rigour : FFTW_ESTIMATE | noBuffering, arrays) ||
                copyBackward_ != copying) {
                copyBackward_ = copying;
                release(variant);
            }
        }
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

    const bool forward = !options_.backwardOnly;
    const bool backward = !options_.forwardOnly && !options_.forwardPassOnly;
    if (g.kind == Kind::complex) {
        if (forward)
            variant.forward = refuseAllocating<R>(Api::planDft(
                rank, forwardDims.data(), 1, &forwardLoop, in, in + 1, out, out + 1, flags));
        // Exchanging real and imaginary parts on both sides turns the forward
        // transform into the backward one.
        if (backward)
            variant.backward = refuseAllocating<R>(Api::planDft(
                rank, backwardDims.data(), 1, &backwardLoop, out + 1, out, in + 1, in, flags));
        return (!forward || variant.forward != nullptr) &&
               (!backward || variant.backward != nullptr);
    }

    // Out of place FFTW's forward plans may use their input as scratch,
    // which only our own buffers (or an in-place caller's array) allow.
    const unsigned keepInput = options_.destroySource && !g.inplace ? 0u : FFTW_PRESERVE_INPUT;
    if (forward)
        variant.forward = refuseAllocating<R>(Api::planR2c(
            rank, forwardDims.data(), 1, &forwardLoop, in, out, out + 1, flags | keepInput));
    if (!backward)
        return variant.forward != nullptr;
    if (forward && variant.forward == nullptr)
        return false;
    if (g.inplace || options_.destroySource) {
        variant.backward = refuseAllocating<R>(
            Api::planC2r(rank, backwardDims.data(), 1, &backwardLoop, out, out + 1, in, flags));
    } else {
        if (!copyBackward_)
            variant.backward =
                refuseAllocating<R>(Api::planC2r(rank, backwardDims.data(), 1, &backwardLoop, out,
                                                 out + 1, in, flags | FFTW_PRESERVE_INPUT));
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
            variant.backward = refuseAllocating<R>(Api::planC2r(
                rank, copyDims.data(), 0, nullptr, arrays.work, arrays.work + 1, in, flags));
        }
    }
    return (!forward || variant.forward != nullptr) && variant.backward != nullptr;
}

template <class R>
void FftwEngine<R>::forward(const R* in, R* out, R*) const {
    const Variant& v = choose(in, out);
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
        const Variant& v = choose(second, first);
        Api::executeDft(v.backward, source + 1, source, second + 1, second);
        return;
    }
    if (!copyBackward_) {
        const Variant& v = choose(second, first);
        Api::executeC2r(v.backward, source, source + 1, second);
        return;
    }
    // One plan runs at every transform's offset, and an odd distance moves
    // every other one off the SIMD boundary: the variant is chosen per call.
    for (std::int64_t b = 0; b < geometry_.loop.n; ++b) {
        const R* spectrum = first + b * geometry_.loop.outStride;
        walkGrid(spectrumGrid_, [&](std::int64_t from, std::int64_t to, std::int64_t) {
            work[to] = spectrum[from];
            work[to + 1] = spectrum[from + 1];
        });
        R* const rows = second + b * geometry_.loop.inStride;
        Api::executeC2r(choose(rows, work).backward, work, work + 1, rows);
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

} // namespace vek::fft::core
