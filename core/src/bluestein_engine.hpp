#pragma once

// Transforms of any length over FFTW plans of a smooth one, with all their
// scratch in the caller's workspace: FFTW's own methods for lengths with
// large prime factors take their scratch from the heap on every call.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine.hpp"
#include "geometry.hpp"

namespace vek::fft::core {

/// Bluestein's algorithm: with the chirp w_k = e^(-i pi k^2 / n), the DFT of
/// x is w_k * sum_j (x_j w_j) conj(w_(k-j)), a convolution, which runs as a
/// circular one of a smooth length m >= 2n - 1 through two FFTW transforms
/// of length m. The chirp and the transform of its circular extension are
/// computed at planning; each call runs one transform at a time through two
/// areas of `work`. Serves rank-1 complex and real geometries of any
/// strides and distances, in place and out of place; the source of an
/// out-of-place call is only read.
template <class R>
class BluesteinEngine final : public Engine<R> {
public:
    /// Null for ranks other than 1 and when no FFTW plan of a smooth length
    /// that runs without allocating can be had.
    static std::unique_ptr<BluesteinEngine> create(const Geometry& geometry, bool measured);

    void forward(const R* in, R* out, R* work) const override;
    void backward(const R* first, R* second, R* work) const override;
    /// Two areas of m complex values on 64-byte boundaries, whatever the
    /// strides and the count.
    std::uint64_t workspaceSize() const override { return workspaceFor(convolution_); }

    /// The length of the circular convolution.
    std::int64_t convolutionLength() const { return convolution_; }
    /// Scalars of `work` for convolutions of length `m`.
    static std::uint64_t workspaceFor(std::int64_t m) {
        return stagingScalars<R>(static_cast<std::uint64_t>(areaPitch(m) + 2 * m));
    }
    /// The lengths 2^a 3^b 5^c 7^d from `least` up to twice it (where a power
    /// of two always lies), ascending.
    static std::vector<std::int64_t> smoothLengthsFrom(std::int64_t least);

private:
    BluesteinEngine() = default;
    /// Scalars from the first area of `work` to the second: m complex values
    /// rounded up to 64 bytes.
    static std::int64_t areaPitch(std::int64_t m) {
        constexpr std::int64_t boundary = 64 / sizeof(R);
        return (2 * m + boundary - 1) / boundary * boundary;
    }
    template <bool Forward>
    void run(const R* source, R* destination, R* work) const;
    /// The circular convolution of `padded` (m values) with the conjugate
    /// chirp, left in `padded`; `spectrum` is the other area.
    void convolve(R* padded, R* spectrum) const;

    Geometry geometry_;
    std::int64_t convolution_ = 0;       // m
    std::vector<R> chirp_;               // w_k, k < n, interleaved
    std::vector<R> kernel_;              // FFT of the conjugate chirp's circular extension, over m
    std::unique_ptr<FftwEngine<R>> fft_; // packed, out of place, length m
};

} // namespace vek::fft::core
