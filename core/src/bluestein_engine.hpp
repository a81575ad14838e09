#pragma once

// Transforms of any length over FFTW plans that run without allocating, with
// all their scratch in the caller's workspace: FFTW's own methods for lengths
// with large prime factors (and for many real lengths) take theirs from the
// heap on every call.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine.hpp"
#include "geometry.hpp"

namespace vek::fft::core {

/// The packed complex transform of n points (a real transform of odd length
/// n as a complex one; one of even length as a complex one of its n/2 pairs
/// of points), by FFTW's own plan of n where one runs without allocating and
/// n has no prime factor above 23 (real lengths whose real plans FFTW has
/// only allocating solvers for), else by Bluestein's algorithm: with the
/// chirp w_k = e^(-i pi k^2 / n), the DFT of x is w_k * sum_j (x_j w_j)
/// conj(w_(k-j)), a convolution, which runs as a circular one of a smooth
/// length m from 2n - 1 to the power of two at or above it (the one whose
/// FFTW plans should run fastest) through two FFTW transforms of length m.
/// The chirp and the transform of its circular extension are computed at
/// planning. Each call runs groups of transforms (a group of short ones
/// fills the first-level cache, long ones run alone) through two areas of
/// `work`, one FFTW call per group and pass. Serves rank-1 complex and real
/// geometries of any strides and distances, in place and out of place; the
/// source of an out-of-place call is only read.
template <class R>
class BluesteinEngine final : public Engine<R> {
public:
    /// Null for ranks other than 1 and when no FFTW plan that runs without
    /// allocating can be had. `alwaysConvolve`: Bluestein's algorithm even
    /// where FFTW's plan of length n would serve.
    static std::unique_ptr<BluesteinEngine> create(const Geometry& geometry, bool measured,
                                                   bool alwaysConvolve = false);

    void forward(const R* in, R* out, R* work) const override;
    void backward(const R* first, R* second, R* work) const override;
    /// Two areas of one full group on 64-byte boundaries, whatever the
    /// strides and the count.
    std::uint64_t workspaceSize() const override { return workspaceFor(length_); }

    /// The length of the circular convolution; 0 when the transforms run
    /// through FFTW's plan of their own length.
    std::int64_t convolutionLength() const { return chirped_ ? length_ : 0; }
    /// Scalars from one transform to the next in an area: `length` complex
    /// values rounded up to 64 bytes.
    static std::int64_t pitchFor(std::int64_t length) {
        constexpr std::int64_t boundary = 64 / sizeof(R);
        return (2 * length + boundary - 1) / boundary * boundary;
    }
    /// Transforms per FFTW call: as many as fill `stagingGroupBytes` in each
    /// area, at least one.
    static std::int64_t groupSizeFor(std::int64_t length) {
        const std::int64_t fit = stagingGroupBytes / (pitchFor(length) * std::int64_t{sizeof(R)});
        return fit > 1 ? fit : 1;
    }
    /// Scalars of `work` for FFTW transforms of `length` (m, or the points
    /// when they run directly): 2 * groupSizeFor(length) * pitchFor(length), and the
    /// room to move them to a 64-byte boundary.
    static std::uint64_t workspaceFor(std::int64_t length) {
        return stagingScalars<R>(
            static_cast<std::uint64_t>(2 * groupSizeFor(length) * pitchFor(length)));
    }
    /// The most workspaceSize() is for transforms of length n, whatever the
    /// layout, kind, count and planning: the convolution is never longer
    /// than the power of two at or above 2n - 1, and FFTW's plan of n runs
    /// no longer one.
    static std::uint64_t workspaceBound(std::int64_t n) {
        const std::int64_t area = std::max<std::int64_t>(
            stagingGroupBytes / std::int64_t{sizeof(R)}, pitchFor(powerOfTwoFrom(2 * n - 1)));
        return stagingScalars<R>(static_cast<std::uint64_t>(2 * area));
    }
    /// The lengths 2^a 3^b 5^c 7^d from `least` up to the power of two at or
    /// above it, ascending.
    static std::vector<std::int64_t> smoothLengthsFrom(std::int64_t least);
    /// The power of two at or above `least`.
    static constexpr std::int64_t powerOfTwoFrom(std::int64_t least) {
        std::int64_t power = 1;
        while (power < least)
            power *= 2;
        return power;
    }

private:
    BluesteinEngine() = default;
    template <bool Forward, bool Chirped>
    void run(const R* source, R* destination, R* work) const;
    /// One transform from the source's layout into `padded` (`length_`
    /// values), times the chirp.
    template <bool Forward, bool Chirped>
    void load(const R* x, std::int64_t stride, R* padded) const;
    /// One transformed (convolved) transform, times the chirp, into the
    /// destination's layout.
    template <bool Forward, bool Chirped>
    void store(const R* transformed, R* y, std::int64_t stride) const;
    const FftwEngine<R>& engineFor(std::int64_t members) const {
        return members == 1 ? *single_ : members == groupSize_ ? *group_ : *tail_;
    }

    Geometry geometry_;
    bool pairs_ = false;          // an even real transform, as n/2 complex points
    std::int64_t points_ = 0;     // complex points of the transform: n, or n/2 for pairs
    std::vector<R> pairTwiddles_; // e^(-2 pi i k / n), k <= n/2, for pairs
    bool chirped_ = false;        // Bluestein's algorithm, not FFTW's plan of n
    std::int64_t length_ = 0;     // of the FFTW transforms: m, or points_
    std::int64_t pitch_ = 0;      // pitchFor(length_)
    std::int64_t groupSize_ = 1;  // transforms per FFTW call
    std::vector<R> chirp_;        // w_k, k < points_, interleaved
    std::vector<R> kernel_;       // FFT of the conjugate chirp's circular extension, over m
    std::unique_ptr<FftwEngine<R>> single_; // one transform
    std::unique_ptr<FftwEngine<R>> group_;  // a full group; null when the count is below one
    std::unique_ptr<FftwEngine<R>> tail_;   // the last, smaller group; null without one
};

} // namespace vek::fft::core
