// Bluestein's algorithm over FFTW plans of a smooth length, for lengths whose
// FFTW plans would allocate on every call.

#include "bluestein_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#include "fftw_api.hpp"
#include "planner.hpp"

namespace vek::fft::core {
namespace {

// One packed, out-of-place complex transform of length m.
Geometry packedComplex(std::int64_t m) {
    Geometry g;
    g.kind = Kind::complex;
    g.inplace = false;
    g.dims = {{m, 2, 2}};
    g.loop = {1, 2 * m, 2 * m};
    return g;
}

// A smooth length is tried until FFTW plans one without allocating; past a
// few, the next ones would be refused for the same reason.
constexpr std::size_t smoothLengthsTried = 4;

// w_k = e^(-i pi k^2 / n) for k < n, interleaved. k^2 is taken modulo 2n (the
// chirp's period in k^2), kept as an integer, and moved into (-n, n], so the
// angle is exact before the cosine and sine round it once.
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

} // namespace

template <class R>
std::vector<std::int64_t> BluesteinEngine<R>::smoothLengthsFrom(std::int64_t least) {
    std::vector<std::int64_t> lengths;
    least = std::max<std::int64_t>(least, 1);
    const std::int64_t limit = 2 * least;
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
                                                               bool measured) {
    // Lengths past 2^60 leave no room for 2n - 1 and the convolution's length;
    // no memory holds their chirps anyway.
    if (geometry.dims.size() != 1 || geometry.dims[0].n < 1 ||
        geometry.dims[0].n > (std::int64_t{1} << 60))
        return nullptr;
    const std::int64_t n = geometry.dims[0].n;
    std::unique_ptr<BluesteinEngine> engine(new BluesteinEngine());
    engine->geometry_ = geometry;

    const std::vector<std::int64_t> lengths = smoothLengthsFrom(2 * n - 1);
    for (std::size_t i = 0; i < lengths.size() && i < smoothLengthsTried; ++i) {
        auto fft = FftwEngine<R>::create(packedComplex(lengths[i]), {measured, false, true});
        // A packed complex transform needs no workspace; ours has no room
        // for one.
        if (fft && fft->workspaceSize() == 0) {
            engine->fft_ = std::move(fft);
            engine->convolution_ = lengths[i];
            break;
        }
    }
    if (!engine->fft_)
        return nullptr;

    const std::vector<double> chirp = chirpOf(n);
    engine->chirp_.assign(chirp.begin(), chirp.end());
    engine->kernel_ = kernelOf<R>(chirp, engine->convolution_);
    if (engine->kernel_.empty())
        return nullptr;
    return engine;
}

template <class R>
void BluesteinEngine<R>::convolve(R* padded, R* spectrum) const {
    fft_->forward(padded, spectrum, nullptr);
    const R* const kernel = kernel_.data();
    for (std::int64_t k = 0; k < 2 * convolution_; k += 2) {
        const R re = spectrum[k], im = spectrum[k + 1];
        spectrum[k] = re * kernel[k] - im * kernel[k + 1];
        spectrum[k + 1] = re * kernel[k + 1] + im * kernel[k];
    }
    fft_->backward(spectrum, padded, nullptr);
}

// The backward transform is the conjugate of the forward transform of the
// conjugate: the same chirps and kernel serve both directions. Each
// transform is read whole into `work` before any of it is written, which is
// what the overlaid rows and spectra of in-place real layouts need.
template <class R>
template <bool Forward>
void BluesteinEngine<R>::run(const R* source, R* destination, R* work) const {
    const Axis& axis = geometry_.dims[0];
    const Axis& loop = geometry_.loop;
    const bool real = geometry_.kind == Kind::real;
    const std::int64_t n = axis.n;
    const std::int64_t half = n / 2 + 1; // values of a half spectrum
    const std::int64_t from = Forward ? axis.inStride : axis.outStride;
    const std::int64_t to = Forward ? axis.outStride : axis.inStride;
    const std::int64_t fromDistance = Forward ? loop.inStride : loop.outStride;
    const std::int64_t toDistance = Forward ? loop.outStride : loop.inStride;
    // The sign of the imaginary parts read and written.
    constexpr R flip = Forward ? R(1) : R(-1);
    const R* const w = chirp_.data();
    R* const padded = stagingBuffer(work);
    R* const spectrum = padded + areaPitch(convolution_);

    for (std::int64_t t = 0; t < loop.n; ++t) {
        const R* const x = source + t * fromDistance;
        R* const y = destination + t * toDistance;

        if (!real) {
            for (std::int64_t k = 0; k < n; ++k) {
                const R re = x[k * from], im = flip * x[k * from + 1];
                padded[2 * k] = re * w[2 * k] - im * w[2 * k + 1];
                padded[2 * k + 1] = re * w[2 * k + 1] + im * w[2 * k];
            }
        } else if (Forward) {
            for (std::int64_t k = 0; k < n; ++k) {
                const R re = x[k * from];
                padded[2 * k] = re * w[2 * k];
                padded[2 * k + 1] = re * w[2 * k + 1];
            }
        } else {
            // The conjugate of the Hermitian spectrum: conj(X_k) from the
            // half spectrum, X_(n-k) past it; the imaginary parts of the
            // terms that are their own conjugates count as zero.
            for (std::int64_t k = 0; k < n; ++k) {
                R re, im;
                if (k < half) {
                    re = x[k * from];
                    im = k == 0 || 2 * k == n ? R(0) : -x[k * from + 1];
                } else {
                    re = x[(n - k) * from];
                    im = x[(n - k) * from + 1];
                }
                padded[2 * k] = re * w[2 * k] - im * w[2 * k + 1];
                padded[2 * k + 1] = re * w[2 * k + 1] + im * w[2 * k];
            }
        }
        std::fill(padded + 2 * n, padded + 2 * convolution_, R(0));

        convolve(padded, spectrum);

        if (!real) {
            for (std::int64_t k = 0; k < n; ++k) {
                const R re = padded[2 * k], im = padded[2 * k + 1];
                y[k * to] = re * w[2 * k] - im * w[2 * k + 1];
                y[k * to + 1] = flip * (re * w[2 * k + 1] + im * w[2 * k]);
            }
        } else if (Forward) {
            for (std::int64_t k = 0; k < half; ++k) {
                const R re = padded[2 * k], im = padded[2 * k + 1];
                y[k * to] = re * w[2 * k] - im * w[2 * k + 1];
                y[k * to + 1] = re * w[2 * k + 1] + im * w[2 * k];
            }
        } else {
            for (std::int64_t k = 0; k < n; ++k)
                y[k * to] = padded[2 * k] * w[2 * k] - padded[2 * k + 1] * w[2 * k + 1];
        }
    }
}

template <class R>
void BluesteinEngine<R>::forward(const R* in, R* out, R* work) const {
    run<true>(in, out, work);
}

template <class R>
void BluesteinEngine<R>::backward(const R* first, R* second, R* work) const {
    run<false>(first, second, work);
}

template class BluesteinEngine<float>;
template class BluesteinEngine<double>;

} // namespace vek::fft::core
