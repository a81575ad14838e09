// Transforms whose FFTW plans would allocate on every call: through FFTW's
// packed complex plan of their length where that one does not, else by
// Bluestein's algorithm over FFTW plans of a smooth length.

#include "bluestein_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "fftw_api.hpp"
#include "planner.hpp"

namespace vek::fft::core {
namespace {

// `count` packed, out-of-place complex transforms of length m, `pitch`
// scalars apart.
Geometry packedComplex(std::int64_t m, std::int64_t count, std::int64_t pitch) {
    Geometry g;
    g.kind = Kind::complex;
    g.inplace = false;
    g.dims = {{m, 2, 2}};
    g.loop = {count, pitch, pitch};
    return g;
}

// Smooth lengths are tried, fastest first, until FFTW plans one without
// allocating; each try costs a plan, and the first one nearly always serves.
constexpr std::size_t smoothLengthsTried = 4;

// w_k = e^(-i pi k^2 / n) for k < n, interleaved. k^2 is taken modulo 2n (the
// chirp's period in k^2) in integers and moved into (-n, n], so that the
// angle stays within pi however large k grows: no large product k^2 rounds
// away the digits that matter.
std::vector<double> chirpOf(std::int64_t n) {
    std::vector<double> chirp(static_cast<std::size_t>(2 * n));
    const std::int64_t period = 2 * n;
    std::int64_t square = 0; // k^2 mod 2n
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t reduced = square <= n ? square : square - period;
        const double angle =
            -std::numbers::pi * static_cast<double>(reduced) / static_cast<double>(n);
        chirp[static_cast<std::size_t>(2 * k)] = std::cos(angle);
        chirp[static_cast<std::size_t>(2 * k + 1)] = std::sin(angle);
        // (k+1)^2 = k^2 + 2k + 1, and 2k + 1 < 2n: one subtraction reduces it.
        square += 2 * k + 1;
        if (square >= period)
            square -= period;
    }
    return chirp;
}

// The conjugate chirp's circular extension of length m (conj(w_j) at j and at
// m - j), transformed and divided by m so that the inverse transform of the
// product needs no scaling. Computed in double whatever R, once, by an FFTW
// plan of its own: at planning any solver will do. Empty when FFTW has no
// plan.
template <class R>
std::vector<R> kernelOf(const std::vector<double>& chirp, std::int64_t m) {
    using Api = Fftw<double>;
    const std::int64_t n = static_cast<std::int64_t>(chirp.size() / 2);
    std::vector<double> extension(static_cast<std::size_t>(2 * m), 0.0);
    for (std::int64_t j = 0; j < n; ++j) {
        const double re = chirp[static_cast<std::size_t>(2 * j)];
        const double im = -chirp[static_cast<std::size_t>(2 * j + 1)];
        for (const std::int64_t at : {j, (m - j) % m}) {
            extension[static_cast<std::size_t>(2 * at)] = re;
            extension[static_cast<std::size_t>(2 * at + 1)] = im;
        }
    }
    std::vector<double> transformed(static_cast<std::size_t>(2 * m));
    double* const in = extension.data();
    double* const out = transformed.data();
    const Api::IoDim dim{m, 2, 2};
    const Api::IoDim loop{1, 2 * m, 2 * m};
    Api::Plan plan;
    {
        const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
        plan = Api::planDft(1, &dim, 1, &loop, in, in + 1, out, out + 1, FFTW_ESTIMATE);
    }
    if (plan == nullptr)
        return {};
    Api::executeDft(plan, in, in + 1, out, out + 1);
    {
        const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
        Api::destroy(plan);
    }
    std::vector<R> kernel(transformed.size());
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<R>(transformed[i] * scale);
    return kernel;
}

// e^(-2 pi i k / n) for k <= n/2, interleaved: they combine the transform of
// the even points and that of the odd points of an even real transform.
template <class R>
std::vector<R> pairTwiddlesOf(std::int64_t n) {
    const std::int64_t half = n / 2;
    std::vector<R> twiddles(static_cast<std::size_t>(2 * (half + 1)));
    for (std::int64_t k = 0; k <= half; ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        twiddles[static_cast<std::size_t>(2 * k)] = static_cast<R>(std::cos(angle));
        twiddles[static_cast<std::size_t>(2 * k + 1)] = static_cast<R>(std::sin(angle));
    }
    return twiddles;
}

// The time FFTW's plans of a smooth length take, in arbitrary units: m log m,
// scaled by how much slower its codelets run on lengths with few factors of
// two and with factors 5 and 7 (fitted to its estimated and measured plans of
// lengths 80 to 17280 here). Among the smooth lengths from 2n - 1 to the
// power of two at or above it, the shortest is often twice as slow as the
// fastest.
double estimatedCost(std::int64_t m) {
    std::int64_t odd = m;
    int twos = 0;
    for (; odd % 2 == 0; odd /= 2)
        ++twos;
    constexpr double fewTwos[] = {2.0, 1.6, 1.3, 1.1}; // 2^0 .. 2^3
    double factor = twos < 4 ? fewTwos[twos] : 1.0;
    double oddFactors = 1.0;
    for (const auto& [p, weight] : {std::pair{3, 0.1}, std::pair{5, 0.15}, std::pair{7, 0.25}})
        for (; odd % p == 0; odd /= p)
            oddFactors += weight;
    factor *= oddFactors;
    return static_cast<double>(m) * std::log2(static_cast<double>(m)) * factor;
}

// The largest prime factor of n for which FFTW's plan of n, without the
// solvers that allocate, beats the convolution: such factors run through its
// generic solver, whose time grows with the factor.
constexpr std::int64_t directPrimeLimit = 23;

std::int64_t largestPrimeFactor(std::int64_t n) {
    std::int64_t largest = 1;
    for (std::int64_t p = 2; p * p <= n; ++p)
        for (; n % p == 0; n /= p)
            largest = p;
    return n > 1 ? n : largest;
}

} // namespace

template <class R>
std::vector<std::int64_t> BluesteinEngine<R>::smoothLengthsFrom(std::int64_t least) {
    std::vector<std::int64_t> lengths;
    least = std::max<std::int64_t>(least, 1);
    const std::int64_t limit = powerOfTwoFrom(least);
    // Every odd smooth part, then the smallest power of two that lifts it to
    // `least`; the next power would pass `limit`.
    for (std::int64_t p7 = 1;; p7 *= 7) {
        for (std::int64_t p5 = p7;; p5 *= 5) {
            for (std::int64_t p3 = p5;; p3 *= 3) {
                std::int64_t length = p3;
                while (length < least)
                    length *= 2;
                if (length <= limit)
                    lengths.push_back(length);
                if (p3 > limit / 3)
                    break;
            }
            if (p5 > limit / 5)
                break;
        }
        if (p7 > limit / 7)
            break;
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

template <class R>
std::unique_ptr<BluesteinEngine<R>> BluesteinEngine<R>::create(const Geometry& geometry,
                                                               bool measured, bool alwaysConvolve) {
    // Lengths past 2^60 leave no room for 2n - 1 and the convolution's length;
    // no memory holds their chirps anyway.
    if (geometry.dims.size() != 1 || geometry.dims[0].n < 1 ||
        geometry.dims[0].n > (std::int64_t{1} << 60))
        return nullptr;
    const std::int64_t count = geometry.loop.n;
    std::unique_ptr<BluesteinEngine> engine(new BluesteinEngine());
    engine->geometry_ = geometry;
    // An even real transform is a complex one of half its length, over its
    // even and odd points as real and imaginary parts.
    engine->pairs_ = geometry.kind == Kind::real && geometry.dims[0].n % 2 == 0;
    const std::int64_t n = engine->pairs_ ? geometry.dims[0].n / 2 : geometry.dims[0].n;
    engine->points_ = n;
    if (engine->pairs_)
        engine->pairTwiddles_ = pairTwiddlesOf<R>(geometry.dims[0].n);

    // A packed complex transform needs no workspace; ours has no room for
    // one.
    auto planFor = [&](std::int64_t length, std::int64_t members) {
        auto fft = FftwEngine<R>::create(packedComplex(length, members, pitchFor(length)),
                                         {measured, false, true});
        if (fft && fft->workspaceSize() != 0)
            fft.reset();
        return fft;
    };
    // The length is chosen by the plan of one transform, whatever the count,
    // so that the workspace never shrinks for more transforms: n itself when
    // its prime factors are small enough, else the smooth lengths, fastest
    // first.
    std::vector<std::int64_t> lengths = smoothLengthsFrom(2 * n - 1);
    std::sort(lengths.begin(), lengths.end(), [](std::int64_t a, std::int64_t b) {
        const double ca = estimatedCost(a), cb = estimatedCost(b);
        return ca != cb ? ca < cb : a < b;
    });
    if (lengths.size() > smoothLengthsTried)
        lengths.resize(smoothLengthsTried);
    const bool direct = !alwaysConvolve && largestPrimeFactor(n) <= directPrimeLimit;
    if (direct)
        lengths.insert(lengths.begin(), n);
    for (std::size_t i = 0; i < lengths.size() && !engine->single_; ++i) {
        engine->single_ = planFor(lengths[i], 1);
        engine->length_ = lengths[i];
        engine->chirped_ = !direct || i > 0;
    }
    if (!engine->single_)
        return nullptr;
    const std::int64_t length = engine->length_;
    engine->pitch_ = pitchFor(length);

    // Groups where FFTW plans them without allocating; one transform at a
    // time otherwise.
    const std::int64_t size = groupSizeFor(length);
    const std::int64_t tail = count % size;
    if (count > 1 && size > 1) {
        engine->groupSize_ = size;
        if (count >= size)
            engine->group_ = planFor(length, size);
        if (tail > 1)
            engine->tail_ = planFor(length, tail);
        if ((count >= size && !engine->group_) || (tail > 1 && !engine->tail_)) {
            engine->groupSize_ = 1;
            engine->group_.reset();
            engine->tail_.reset();
        }
    }

    if (engine->chirped_) {
        const std::vector<double> chirp = chirpOf(n);
        engine->chirp_.assign(chirp.begin(), chirp.end());
        engine->kernel_ = kernelOf<R>(chirp, length);
        if (engine->kernel_.empty())
            return nullptr;
    }
    return engine;
}

namespace {

// (re, im) times w_k, for chirped transforms.
template <bool Chirped, class R>
inline void turn(const R* w, std::int64_t k, R& re, R& im) {
    if constexpr (Chirped) {
        const R turnedRe = re * w[2 * k] - im * w[2 * k + 1];
        im = re * w[2 * k + 1] + im * w[2 * k];
        re = turnedRe;
    }
}

} // namespace

// The backward transform is the conjugate of the forward transform of the
// conjugate: the same plans, chirps and kernel serve both directions.
template <class R>
template <bool Forward, bool Chirped>
void BluesteinEngine<R>::load(const R* x, std::int64_t stride, R* padded) const {
    const std::int64_t n = points_;
    const R* const w = chirp_.data();
    auto put = [&](std::int64_t k, R re, R im) {
        turn<Chirped>(w, k, re, im);
        padded[2 * k] = re;
        padded[2 * k + 1] = im;
    };
    if (geometry_.kind == Kind::complex) {
        constexpr R flip = Forward ? R(1) : R(-1);
        for (std::int64_t k = 0; k < n; ++k)
            put(k, x[k * stride], flip * x[k * stride + 1]);
    } else if (Forward && pairs_) {
        for (std::int64_t k = 0; k < n; ++k)
            put(k, x[2 * k * stride], x[(2 * k + 1) * stride]);
    } else if (Forward) {
        for (std::int64_t k = 0; k < n; ++k) {
            const R re = x[k * stride];
            padded[2 * k] = Chirped ? re * w[2 * k] : re;
            padded[2 * k + 1] = Chirped ? re * w[2 * k + 1] : R(0);
        }
    } else if (pairs_) {
        // The half-length spectrum whose inverse holds the even points in
        // its real parts and the odd ones in its imaginary parts:
        // (X_k + conj(X_(n-k))) + i e^(2 pi i k / 2n) (X_k - conj(X_(n-k)))
        // over the n/2 + 1 values of the half spectrum (here n counts the
        // pairs); the imaginary parts of X_0 and X_n count as zero.
        const R* const t = pairTwiddles_.data();
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int64_t j = n - k;
            const R ar = x[k * stride], ai = k == 0 ? R(0) : x[k * stride + 1];
            const R br = x[j * stride], bi = j == n ? R(0) : -x[j * stride + 1];
            const R sr = ar + br, si = ai + bi; // X_k + conj(X_(n-k))
            const R dr = ar - br, di = ai - bi; // X_k - conj(X_(n-k))
            // i conj(t_k) d
            const R tr = t[2 * k], ti = -t[2 * k + 1];
            const R pr = -(tr * di + ti * dr), pi = tr * dr - ti * di;
            put(k, sr + pr, -(si + pi)); // conjugated for the backward pass
        }
    } else {
        // The conjugate of the Hermitian spectrum: conj(X_k) from the half
        // spectrum, X_(n-k) past it; the imaginary parts of the terms that
        // are their own conjugates count as zero.
        const std::int64_t half = n / 2 + 1;
        for (std::int64_t k = 0; k < n; ++k) {
            if (k < half)
                put(k, x[k * stride], k == 0 || 2 * k == n ? R(0) : -x[k * stride + 1]);
            else
                put(k, x[(n - k) * stride], x[(n - k) * stride + 1]);
        }
    }
    std::fill(padded + 2 * n, padded + 2 * length_, R(0));
}

template <class R>
template <bool Forward, bool Chirped>
void BluesteinEngine<R>::store(const R* transformed, R* y, std::int64_t stride) const {
    const std::int64_t n = points_;
    const R* const w = chirp_.data();
    const R* const v = transformed;
    auto value = [&](std::int64_t k, R& re, R& im) {
        re = v[2 * k];
        im = v[2 * k + 1];
        turn<Chirped>(w, k, re, im);
    };
    if (geometry_.kind == Kind::complex) {
        constexpr R flip = Forward ? R(1) : R(-1);
        for (std::int64_t k = 0; k < n; ++k) {
            R re, im;
            value(k, re, im);
            y[k * stride] = re;
            y[k * stride + 1] = flip * im;
        }
    } else if (Forward && pairs_) {
        // Z the transform of the pairs: E_k = (Z_k + conj(Z_(n-k))) / 2 is
        // that of the even points, O_k = (Z_k - conj(Z_(n-k))) / 2i that of
        // the odd ones, and X_k = E_k + e^(-2 pi i k / 2n) O_k for k <= n.
        const R* const t = pairTwiddles_.data();
        for (std::int64_t k = 0; k <= n; ++k) {
            R ar, ai, br, bi;
            value(k == n ? 0 : k, ar, ai);
            value(k == 0 ? 0 : n - k, br, bi);
            bi = -bi;
            const R er = (ar + br) / 2, ei = (ai + bi) / 2;
            const R orr = (ai - bi) / 2, oi = (br - ar) / 2; // (a - b) / 2i
            const R tr = t[2 * k], ti = t[2 * k + 1];
            y[k * stride] = er + tr * orr - ti * oi;
            y[k * stride + 1] = ei + tr * oi + ti * orr;
        }
    } else if (Forward) {
        for (std::int64_t k = 0; k < n / 2 + 1; ++k) {
            R re, im;
            value(k, re, im);
            y[k * stride] = re;
            y[k * stride + 1] = im;
        }
    } else if (pairs_) {
        for (std::int64_t k = 0; k < n; ++k) {
            R re, im;
            value(k, re, im);
            y[2 * k * stride] = re;
            y[(2 * k + 1) * stride] = -im;
        }
    } else {
        for (std::int64_t k = 0; k < n; ++k)
            y[k * stride] = Chirped ? v[2 * k] * w[2 * k] - v[2 * k + 1] * w[2 * k + 1] : v[2 * k];
    }
}

// A group is read whole into `work` before any of it is written, which is
// what the overlaid rows and spectra of in-place real layouts need.
template <class R>
template <bool Forward, bool Chirped>
void BluesteinEngine<R>::run(const R* source, R* destination, R* work) const {
    const Axis& axis = geometry_.dims[0];
    const Axis& loop = geometry_.loop;
    const std::int64_t from = Forward ? axis.inStride : axis.outStride;
    const std::int64_t to = Forward ? axis.outStride : axis.inStride;
    const std::int64_t fromDistance = Forward ? loop.inStride : loop.outStride;
    const std::int64_t toDistance = Forward ? loop.outStride : loop.inStride;
    R* const padded = stagingBuffer(work);
    R* const spectrum = padded + groupSize_ * pitch_;
    const R* const kernel = kernel_.data();

    for (std::int64_t first = 0; first < loop.n; first += groupSize_) {
        const std::int64_t members = std::min(groupSize_, loop.n - first);
        for (std::int64_t j = 0; j < members; ++j)
            load<Forward, Chirped>(source + (first + j) * fromDistance, from, padded + j * pitch_);
        const FftwEngine<R>& fft = engineFor(members);
        fft.forward(padded, spectrum, nullptr);
        if constexpr (Chirped) {
            for (std::int64_t j = 0; j < members; ++j) {
                R* const s = spectrum + j * pitch_;
                for (std::int64_t k = 0; k < 2 * length_; k += 2) {
                    const R re = s[k], im = s[k + 1];
                    s[k] = re * kernel[k] - im * kernel[k + 1];
                    s[k + 1] = re * kernel[k + 1] + im * kernel[k];
                }
            }
            fft.backward(spectrum, padded, nullptr);
        }
        const R* const result = Chirped ? padded : spectrum;
        for (std::int64_t j = 0; j < members; ++j)
            store<Forward, Chirped>(result + j * pitch_, destination + (first + j) * toDistance,
                                    to);
    }
}

template <class R>
void BluesteinEngine<R>::forward(const R* in, R* out, R* work) const {
    chirped_ ? run<true, true>(in, out, work) : run<true, false>(in, out, work);
}

template <class R>
void BluesteinEngine<R>::backward(const R* first, R* second, R* work) const {
    chirped_ ? run<false, true>(first, second, work) : run<false, false>(first, second, work);
}

template class BluesteinEngine<float>;
template class BluesteinEngine<double>;

} // namespace vek::fft::core
