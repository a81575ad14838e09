#pragma once

// Transforms of several dimensions as passes of one dimension each, for the
// layouts where FFTW's plan of the whole would allocate on every call.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine.hpp"

namespace vek::fft::core {

/// Runs a transform of rank two or more one dimension at a time, each pass
/// through an engine of one dimension (FFTW's rows, the blocked lines, our
/// own prime lengths), whatever the layout. Complex forward passes go from
/// the in layout into the out layout along the last dimension, then in
/// place in the out layout along the others; backward passes mirror them.
/// Real transforms take the real dimension first forward and last backward;
/// out of place, each half spectrum is copied into `work` first, so that
/// the source stays unchanged.
template <class R>
class SeparableEngine final : public Engine<R> {
public:
    static std::unique_ptr<SeparableEngine> create(const Geometry& geometry, bool measured,
                                                   const LineCaches& caches);

    void forward(const R* in, R* out, R* work) const override;
    void backward(const R* first, R* second, R* work) const override;
    std::uint64_t workspaceSize() const override { return workspace_; }

private:
    /// One pass: an engine of lines along one dimension, run at every point
    /// of the grid of the dimensions it does not take (strides of the
    /// source side, then of the destination side).
    struct Pass {
        std::unique_ptr<Engine<R>> lines;
        std::vector<GridAxis> grid;
    };

    SeparableEngine() = default;
    /// Runs `pass` (forward or backward) from `source` into `destination`.
    static void run(const Pass& pass, bool forward, const R* source, R* destination, R* work);
    /// The backward passes of the transforms the passes were made for: one,
    /// or all of them.
    void backwardOne(const R* first, R* second, R* work) const;

    Geometry geometry_;
    std::vector<Pass> forward_;  // in order
    std::vector<Pass> backward_; // in order
    /// Real out of place: the packed half spectrum of one transform in
    /// `work`, walked from the caller's out layout.
    std::vector<GridAxis> spectrumGrid_;
    std::int64_t spectrumScalars_ = 0;
    /// The passes were made for one transform, and run for each in turn.
    bool oneByOne_ = false;
    std::uint64_t workspace_ = 0;
};

} // namespace vek::fft::core
