#pragma once

// The arithmetic behind every serial plan: an engine runs one request's
// transforms in both directions; the plan classes only adapt it to the in
// place and out of place interfaces.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fftw_api.hpp"
#include "geometry.hpp"
#include "grid.hpp"

namespace vek::fft::core {

template <class T>
class Engine {
public:
    virtual ~Engine() = default;
    /// Reads the in layout from `in`, writes the out layout to `out`.
    virtual void forward(const T* in, T* out, T* work) const = 0;
    /// Reads the out layout from `first`, writes the in layout to `second`.
    virtual void backward(const T* first, T* second, T* work) const = 0;
    /// Scalars of `work` a call uses; the same for every stride and count.
    virtual std::uint64_t workspaceSize() const = 0;
};

struct PlanOptions {
    bool measured = false;
    /// The backward pass of an out-of-place real transform may overwrite its
    /// source (set only where the source is our own buffer).
    bool destroySource = false;
};

/// Plans over FFTW's split guru interface, which takes strides in real units,
/// so every scalar stride and pointer offset is served as it is. Each plan
/// exists twice: for SIMD-aligned pointers and for any pointer; the call
/// picks one by the alignment of the pointers it is given.
template <class R>
class FftwEngine final : public Engine<R> {
public:
    static std::unique_ptr<FftwEngine> create(const Geometry& geometry, const PlanOptions& options);
    ~FftwEngine() override;
    FftwEngine(const FftwEngine&) = delete;
    FftwEngine& operator=(const FftwEngine&) = delete;

    void forward(const R* in, R* out, R* work) const override;
    void backward(const R* first, R* second, R* work) const override;
    std::uint64_t workspaceSize() const override { return workspace_; }

private:
    using Api = Fftw<R>;
    struct Variant {
        typename Api::Plan forward = nullptr;
        typename Api::Plan backward = nullptr;
    };
    struct Arrays;

    FftwEngine(const Geometry& geometry, const PlanOptions& options);
    bool plan(Variant& variant, unsigned flags, const Arrays& arrays);
    const Variant& choose(bool aligned) const {
        return aligned && variants_[0].backward != nullptr ? variants_[0] : variants_[1];
    }

    Geometry geometry_;
    PlanOptions options_;
    std::array<Variant, 2> variants_{}; // SIMD-aligned pointers, any pointer
    /// The backward pass of an out-of-place real transform copies each half
    /// spectrum into `work` first when FFTW cannot preserve its input.
    bool copyBackward_ = false;
    std::vector<GridAxis> spectrumGrid_; // caller's out layout, packed layout
    std::uint64_t workspace_ = 0;
};

/// Half precision: each transform is widened into `work`, transformed there in
/// single precision in the packed in-place layout, and narrowed back.
class HalfEngine final : public Engine<_Float16> {
public:
    static std::unique_ptr<HalfEngine> create(const Geometry& geometry, bool measured);

    void forward(const _Float16* in, _Float16* out, _Float16* work) const override;
    void backward(const _Float16* first, _Float16* second, _Float16* work) const override;
    std::uint64_t workspaceSize() const override { return 2 * floats_ + alignmentSlack; }

    /// Half scalars that let `work` be moved to a 64-byte boundary.
    static constexpr std::uint64_t alignmentSlack = 32;

private:
    HalfEngine() = default;

    Geometry geometry_;
    std::unique_ptr<FftwEngine<float>> single_;
    std::vector<GridAxis> inGrid_;  // caller's in layout, packed in layout
    std::vector<GridAxis> outGrid_; // caller's out layout, packed out layout
    std::uint64_t floats_ = 0;
};

/// Rank 0: each transform is the identity on one point (a real point becomes
/// a complex value with zero imaginary part).
template <class T>
class RankZeroEngine final : public Engine<T> {
public:
    explicit RankZeroEngine(const Geometry& geometry) : geometry_(geometry) {}
    void forward(const T* in, T* out, T* work) const override;
    void backward(const T* first, T* second, T* work) const override;
    std::uint64_t workspaceSize() const override { return 0; }

private:
    Geometry geometry_;
};

/// Moves a pointer into `work` up to the next 64-byte boundary as floats.
float* alignedFloats(_Float16* work);

template <class T>
std::unique_ptr<Engine<T>> makeEngine(const Geometry& geometry, bool measured);

} // namespace vek::fft::core
