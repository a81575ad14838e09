#pragma once

// The arithmetic behind every serial plan: an engine runs one request's
// transforms in both directions; the plan classes only adapt it to the in
// place and out of place interfaces. Each engine has a source file of its
// own, named after it; makeEngine (engine_select.cpp) chooses among them.

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <type_traits>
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
    /// Scalars of `work` a call uses: the same for every stride, and never
    /// less for more transforms.
    virtual std::uint64_t workspaceSize() const = 0;
};

struct PlanOptions {
    bool measured = false;
    /// Either pass of an out-of-place real transform may overwrite its
    /// source (set only where the source is our own buffer, or the array an
    /// in-place call replaces anyway).
    bool destroySource = false;
    /// Every call passes pointers on FFTW's SIMD boundary (the engine's own
    /// staging buffers): no variants for pointers off it but the one for any
    /// pointer.
    bool boundaryCalls = false;
    /// Only the forward pass of a complex request, for any pointer and on
    /// the SIMD boundary: enough to time the plan, which is made whole if
    /// it is kept, at half the measuring.
    bool forwardOnly = false;
    /// Only the backward pass, for any pointer: for engines that run each
    /// direction through a plan of a layout of its own.
    bool backwardOnly = false;
    /// Only the forward pass, for any pointer (unlike `forwardOnly`, which
    /// serves timing on the SIMD boundary alone).
    bool forwardPassOnly = false;
};

/// Plans over FFTW's split guru interface, which takes strides in real units,
/// so every scalar stride and pointer offset is served as it is. FFTW's SIMD
/// plans run only on pointers that lie as far off its SIMD boundary as the
/// arrays they were made for, so each plan exists once for every pair of
/// such offsets that element-aligned pointers can have (complex values on
/// even scalars, real values on any), and once for any pointer; the call
/// picks one by where the pointers it is given lie. The first offset of a
/// pair is the in layout's, the second the out layout's (the packed
/// spectrum's in the copying backward pass).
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
    void planOffsetVariants(unsigned rigour, const Arrays& measuring);
    static void release(Variant& variant);
    /// Scalars `p` lies past FFTW's SIMD boundary; -1 off the scalar grid.
    static std::int64_t offsetOf(const R* p) {
        const int bytes = Api::alignmentOf(const_cast<R*>(p));
        return bytes % static_cast<int>(sizeof(R)) == 0 ? bytes / static_cast<int>(sizeof(R)) : -1;
    }
    /// The variant made for where `in` (in layout) and `out` (out layout)
    /// lie, or else the one for any pointer.
    const Variant& choose(const R* in, const R* out) const {
        const std::int64_t a = offsetOf(in);
        const std::int64_t b = offsetOf(out);
        if (a < 0 || b < 0 || a >= offsetsPerSide_ || b >= offsetsPerSide_)
            return anyPointer_;
        const Variant& v = offsetVariants_[static_cast<std::size_t>(a * offsetsPerSide_ + b)];
        return v.forward != nullptr || v.backward != nullptr ? v : anyPointer_;
    }

    Geometry geometry_;
    PlanOptions options_;
    Variant anyPointer_{};
    /// Indexed by in offset * offsetsPerSide_ + out offset; a variant left
    /// null (an offset pair no element-aligned pointers have, or one FFTW
    /// has no SIMD plan for) falls back to anyPointer_.
    std::vector<Variant> offsetVariants_;
    std::int64_t offsetsPerSide_ = 0;
    /// The backward pass of an out-of-place real transform copies each half
    /// spectrum into `work` first when FFTW cannot preserve its input.
    bool copyBackward_ = false;
    std::vector<GridAxis> spectrumGrid_; // caller's out layout, packed layout
    std::uint64_t workspace_ = 0;
};

/// The scalar type FFTW computes T in: single precision for half precision.
template <class T>
using ComputeType = std::conditional_t<sizeof(T) < sizeof(float), float, T>;

/// Scalars of T that a buffer of `computeScalars` scalars of ComputeType<T>
/// takes in `work`, with room to move it to a 64-byte boundary.
template <class T>
constexpr std::uint64_t stagingScalars(std::uint64_t computeScalars) {
    return computeScalars * (sizeof(ComputeType<T>) / sizeof(T)) + 64 / sizeof(T);
}

/// `work` moved up to the next 64-byte boundary, as ComputeType<T>.
template <class T>
ComputeType<T>* stagingBuffer(T* work) {
    const auto raw = reinterpret_cast<std::uintptr_t>(work);
    return reinterpret_cast<ComputeType<T>*>((raw + 63) & ~std::uintptr_t{63});
}

/// Bytes of packed transforms a staged call gathers for one FFTW call: enough
/// to make short transforms cheap, few enough to stay in the first-level cache.
inline constexpr std::int64_t stagingGroupBytes = 16 * 1024;

/// Bytes of the data caches that size the blocks of strided lines; each
/// serial factory reads them once, when it is made.
struct LineCaches {
    std::int64_t levelOne;
    std::int64_t levelTwo;
    std::int64_t lastLevel;
    static LineCaches detect();
    auto operator<=>(const LineCaches&) const = default;
};

/// How a staged engine brings a group of transforms into `work`.
enum class Staging : std::uint8_t {
    /// Copied (widened, for half precision) into the packed layout, then
    /// transformed out of place into a second packed buffer.
    gather,
    /// Transformed by FFTW straight from the caller's layout into the
    /// packed buffer: FFTW's own fast path for in-place lines does the same
    /// through a buffer it allocates on every call.
    read,
    /// Out of place, real: forward straight from the caller's layout into
    /// the destination's; backward each group's half spectra gathered into
    /// the packed buffer and transformed from there into the destination.
    /// FFTW's complex-to-real plans that must keep their input run slower
    /// than those that may overwrite it, which the buffer allows.
    copyIn,
};

/// Runs the transforms through `work` a group at a time, in the packed
/// layout, and scatters (narrows) each group into the destination. Serves
/// half precision, layouts with negative strides, which FFTW's planner does
/// not handle reliably, and in-place transforms of one dimension.
template <class T>
class StagedEngine final : public Engine<T> {
    using R = ComputeType<T>;

public:
    /// `Staging::read` and `Staging::copyIn` (real out of place) only for
    /// float and double of one dimension and no negative stride.
    static std::unique_ptr<StagedEngine> create(const Geometry& geometry, bool measured,
                                                const LineCaches& caches,
                                                Staging staging = Staging::gather);

    void forward(const T* in, T* out, T* work) const override;
    void backward(const T* first, T* second, T* work) const override;
    /// Full groups, whatever the count beyond one group, so that it never
    /// depends on it.
    std::uint64_t workspaceSize() const override { return workspace_; }

private:
    /// Walks of one group: caller's in (out) layout, packed in (out) layout.
    struct GroupGrids {
        std::vector<GridAxis> in;
        std::vector<GridAxis> out;
    };
    /// The plans of one group size: one for both directions when gathering,
    /// one for each when reading.
    struct GroupPlans {
        std::unique_ptr<Engine<R>> forward;
        std::unique_ptr<Engine<R>> backward; // null when `forward` runs both
        GroupGrids grids;
    };

    StagedEngine() = default;
    template <bool Forward>
    void runGroups(const T* source, T* destination, T* work) const;
    const GroupPlans& plansFor(std::int64_t members) const {
        return members == groupSize_ ? group_ : tail_;
    }

    Geometry geometry_;
    Staging staging_ = Staging::gather;
    std::int64_t packedScalars_ = 0; // one packed transform
    std::int64_t groupSize_ = 1;     // transforms per call of a group's plan
    std::int64_t bufferScalars_ = 0; // of R, one group's buffer, rounded to 64 bytes
    GroupPlans group_;               // null plans when the count is below one group
    GroupPlans tail_;                // the last, smaller group; null plans without one
    /// Copying in: the forward pass of every transform at once, straight
    /// from layout to layout.
    std::unique_ptr<FftwEngine<R>> forwardAll_;
    std::uint64_t workspace_ = 0;
};

/// Out-of-place complex lines that run across the transforms' distances (the
/// columns of an array): FFTW's out-of-place plans of them stride through
/// memory several times slower than its in-place plans of the same lines.
/// Each call copies the points into the destination's layout and transforms
/// them there in place; the source is only read.
template <class R>
class CopyInplaceEngine final : public Engine<R> {
public:
    /// Whether a geometry has that shape.
    static bool suits(const Geometry& geometry);
    /// `forwardOnly`: the forward pass alone, for timing.
    static std::unique_ptr<CopyInplaceEngine> create(const Geometry& geometry, bool measured,
                                                     bool forwardOnly = false);

    void forward(const R* in, R* out, R* work) const override;
    void backward(const R* first, R* second, R* work) const override;
    std::uint64_t workspaceSize() const override { return 0; }

private:
    CopyInplaceEngine() = default;

    std::vector<GridAxis> grid_;             // in layout, out layout; the loop innermost
    std::unique_ptr<FftwEngine<R>> outSide_; // forward, in place in the out layout
    std::unique_ptr<FftwEngine<R>> inSide_;  // backward, in place in the in layout
};

/// Whether any stride or distance of a geometry is negative.
bool hasNegativeStride(const Geometry& geometry);

/// Neighbouring complex lines whose points lie a large stride apart (the
/// columns of an array, the pencils of a volume). FFTW's strided plans of
/// them wait on memory for every point: each lies in a cache line, and often
/// a page, of its own, and for strides of a power of two all of them in one
/// cache set. Each call moves blocks of neighbouring lines through `work`
/// instead: a block is gathered row by row (the run of neighbouring values
/// of a row at a time, prefetched ahead) into contiguous lines, transformed
/// there as rows, and scattered back row by row. Serves positive and
/// negative strides, in place and out of place; the source is only read.
template <class T>
class BlockedLinesEngine final : public Engine<T> {
    using R = ComputeType<T>;

public:
    /// Whether a geometry has that shape and a block fits the level 2 cache.
    /// Line requests take it whatever their strides, so that their
    /// workspace never depends on the strides.
    static bool suits(const Geometry& geometry, const LineCaches& caches);
    /// Blocks of `width` lines (fewer when the count is smaller). `reading`:
    /// FFTW's plan of a block's lines reads them from the source into the
    /// buffered lines, in place of the gather and the transform there; only
    /// where `reads(geometry)`.
    static std::unique_ptr<BlockedLinesEngine> create(const Geometry& geometry,
                                                      const LineCaches& caches, bool measured,
                                                      std::int64_t width, bool reading = false);
    /// The longest lines FFTW transforms by a single codelet, in place
    /// without buffering, and reads from their strides loading the values
    /// of neighbouring lines together.
    static constexpr std::int64_t codeletLength = 64;
    /// The longest lines FFTW's plans read from their strides: up to twice
    /// a codelet's length that may still beat the gather.
    static constexpr std::int64_t readingLength = 2 * codeletLength;
    /// Whether FFTW can read the lines of a geometry's blocks straight from
    /// their strides: float and double lines of at most `readingLength`
    /// points, no negative stride.
    static bool reads(const Geometry& geometry) {
        return std::is_same_v<T, R> && geometry.dims[0].n <= readingLength &&
               !hasNegativeStride(geometry);
    }
    /// Lines per block that fill half the level 2 cache, at least two cache
    /// lines of neighbouring values, at most `count`.
    static std::int64_t fillingWidth(std::int64_t length, std::int64_t count,
                                     const LineCaches& caches);
    /// Bytes of the block of `width` buffered lines of `length` points.
    static std::int64_t blockBytes(std::int64_t length, std::int64_t width);
    /// Complex values of the compute type from one buffered line to the next.
    static std::int64_t pitchFor(std::int64_t length);
    /// The workspace of blocks of `width` lines of `length` points.
    static std::uint64_t workspaceFor(std::int64_t length, std::int64_t width);
    /// Lines transformed per call into the scratch lines: 64 KiB of them, at
    /// least one, at most `width`.
    static std::int64_t chunkFor(std::int64_t length, std::int64_t width);

    void forward(const T* in, T* out, T* work) const override;
    void backward(const T* first, T* second, T* work) const override;
    /// One full block, whatever the strides; non-decreasing in the count.
    std::uint64_t workspaceSize() const override { return workspaceFor(length_, width_); }

private:
    /// The walk of one side: points `stride` apart, lines `distance` apart;
    /// whether its rows are written past the caches.
    struct Side {
        std::int64_t stride;
        std::int64_t distance;
        bool stream;
    };

    BlockedLinesEngine() = default;
    template <bool Forward>
    void runBlocks(const T* source, Side from, T* destination, Side to, T* work) const;

    std::int64_t length_ = 0;   // points per line
    std::int64_t count_ = 0;    // lines
    std::int64_t width_ = 1;    // lines per block
    std::int64_t pitch_ = 0;    // complex values of R from one buffered line to the next
    Side inSide_{}, outSide_{}; // in layout, out layout
    std::int64_t chunk_ = 1;    // lines per call of a chunk's plan
    /// Lines short enough for FFTW's in-place codelets transform in the
    /// block itself, without the scratch lines.
    bool inBlock_ = false;
    /// Plans of `k` lines from the block into the scratch lines, by k; null
    /// for counts no block takes.
    std::vector<std::unique_ptr<Engine<R>>> chunkPlans_;
    /// Reading: the plans of a full block and of the last one from the in
    /// (out) layout into the buffered lines, forward (backward); empty
    /// otherwise. The tail's are null when every block is full.
    struct ReadingPlans {
        std::unique_ptr<FftwEngine<R>> forward;
        std::unique_ptr<FftwEngine<R>> backward;
    };
    std::array<ReadingPlans, 2> readingPlans_{};
    bool reading_ = false;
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

/// The engine of transforms between two packed buffers of ours on FFTW's
/// SIMD boundary (the groups of the staged engines, the blocks of lines):
/// FFTW's plan where it has one that allocates nothing, one of our own
/// otherwise. A real pass may overwrite its source.
template <class R>
std::unique_ptr<Engine<R>> makePackedEngine(const Geometry& geometry, bool measured,
                                            const LineCaches& caches);

/// Whether a length has a prime factor beyond those FFTW has codelets for:
/// FFTW's plans of it allocate, and our own method runs it.
bool hasLargePrimeFactor(std::int64_t length);

/// Scalars of R at most that the engine of packed lines of `length` points
/// made by `makePackedEngine` needs in `work`.
template <class R>
std::uint64_t packedScratchBound(std::int64_t length);

/// Forgets which of FFTW's plan of a whole transform of several dimensions
/// and passes of one dimension measured planning kept for each request.
void forgetWholeOrPasses();

/// The engine of a resolved request: the blocked lines where they suit
/// `caches`, FFTW's own plans where it has them, the staged engine
/// otherwise.
template <class T>
std::unique_ptr<Engine<T>> makeEngine(const Geometry& geometry, bool measured,
                                      const LineCaches& caches);

} // namespace vek::fft::core
