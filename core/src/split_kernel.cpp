#include "split_kernel.hpp"

#include <algorithm>
#include <vector>

#include "engine.hpp"
#include "grid.hpp"
#include "half_convert.hpp"

namespace vek::fft::core {
namespace {

// Bytes of packed half spectra gathered for one FFTW call: enough lines to
// make short rows cheap, few enough to stay in cache.
constexpr std::int64_t groupBytes = 64 * 1024;

// Each call gathers the half spectra of a group of lines (or planes, slabs)
// into `work` in the packed layout and transforms them backward into the
// real rows in `data`; half precision and negative strides transform in
// place in `work` and copy the rows out.
template <class T>
class RealSplitKernel final : public SplitKernel<T> {
    using R = ComputeType<T>;

public:
    static std::unique_ptr<RealSplitKernel> create(std::int64_t rank, const Dim* dims,
                                                   const Batch& batch, bool measured);

    void execute(std::int32_t, T* data, T* lastColumn, T* work) const override {
        R* const buffer = direct_ ? reinterpret_cast<R*>(work) : stagingBuffer(work);
        const std::int64_t pairs = 2 * (n_ / 2);
        for (std::int64_t first = 0; first < count_; first += group_) {
            const std::int64_t members = std::min(group_, count_ - first);
            for (std::int64_t m = 0; m < members; ++m) {
                const T* const plane = data + (first + m) * dataDistance_;
                const T* const last = lastColumn + (first + m) * lastDistance_;
                R* const packedPlane = buffer + m * packedScalars_;
                walkGrid(rowGrid_, [&](std::int64_t row, std::int64_t lastAt, std::int64_t at) {
                    convertPoints(plane + row, realStride_, packedPlane + at, 1, pairs, 1);
                    convertPoints(last + lastAt, 2, packedPlane + at + pairs, 2, 1, 2);
                });
            }
            const Engine<R>& engine = members == group_ ? *groupEngine_ : *tailEngine_;
            T* const rows = data + first * dataDistance_;
            R* const engineWork = stagingBuffer(work + areaScalars());
            if (direct_) {
                engine.backward(buffer, reinterpret_cast<R*>(rows), engineWork);
                continue;
            }
            engine.backward(buffer, buffer, engineWork);
            for (std::int64_t m = 0; m < members; ++m) {
                T* const plane = rows + m * dataDistance_;
                const R* const packedPlane = buffer + m * packedScalars_;
                walkGrid(rowGrid_, [&](std::int64_t row, std::int64_t, std::int64_t at) {
                    convertPoints(packedPlane + at, 1, plane + row, realStride_, n_, 1);
                });
            }
        }
    }

    std::uint64_t workspaceSize() const override {
        return areaScalars() + (engineWork_ == 0 ? 0 : stagingScalars<T>(engineWork_));
    }

private:
    /// Scalars of T of the packed half spectra at the start of `work`.
    std::uint64_t areaScalars() const {
        const auto scalars = static_cast<std::uint64_t>(group_ * packedScalars_);
        return direct_ ? scalars : stagingScalars<T>(scalars);
    }

    /// Transforms straight from `work` into the rows; otherwise in place in
    /// `work`, then copied out.
    bool direct_ = false;
    std::vector<GridAxis> rowGrid_; // rows: data, lastColumn, packed buffer
    std::int64_t n_ = 0;
    std::int64_t realStride_ = 1;
    std::int64_t count_ = 1;
    std::int64_t group_ = 1; // lines, planes or slabs per FFTW call
    std::int64_t dataDistance_ = 0;
    std::int64_t lastDistance_ = 0;
    std::int64_t packedScalars_ = 0; // one packed half spectrum
    std::unique_ptr<Engine<R>> groupEngine_;
    std::unique_ptr<Engine<R>> tailEngine_; // the last, smaller group; null without one
    std::uint64_t engineWork_ = 0;          // scalars of R the engines need after the spectra
};

template <class T>
std::unique_ptr<RealSplitKernel<T>> RealSplitKernel<T>::create(std::int64_t rank, const Dim* dims,
                                                               const Batch& batch, bool measured) {
    if (rank < 1 || rank > maxRank || dims == nullptr || batch.howmany < 0)
        return nullptr;
    const auto r = static_cast<std::size_t>(rank);
    for (std::size_t k = 0; k < r; ++k)
        if (dims[k].n < 1)
            return nullptr;
    const std::int64_t n = dims[r - 1].n;
    // One packed half-spectrum row lives in the workspace: it must fit an
    // allocation, which also keeps 2 * (n / 2 + 1) and its byte count in range.
    if (static_cast<std::uint64_t>(n / 2 + 1) > addressableBytes / (2 * sizeof(R)))
        return nullptr;
    std::unique_ptr<RealSplitKernel> kernel(new RealSplitKernel());
    kernel->n_ = n;
    kernel->realStride_ = dims[r - 1].inStride != 0 ? dims[r - 1].inStride : 1;

    // Strides of the outer dimensions in the real rows, in lastColumn and in
    // the packed buffer; zeros take the packed defaults.
    std::vector<std::int64_t> dataStride(r), lastStride(r), packedStride(r);
    dataStride[r - 1] = kernel->realStride_;
    lastStride[r - 1] = 0;
    packedStride[r - 1] = 2;
    std::int64_t dataRow = n, lastRow = 2, packedRow = 2 * (n / 2 + 1);
    auto span = [](std::int64_t count, std::int64_t stride, std::int64_t& row) {
        return !__builtin_mul_overflow(count, stride, &row);
    };
    for (std::size_t k = r - 1; k-- > 0;) {
        dataStride[k] = dims[k].inStride != 0 ? dims[k].inStride : dataRow;
        lastStride[k] = dims[k].outStride != 0 ? dims[k].outStride : lastRow;
        packedStride[k] = packedRow;
        if (!span(dims[k].n, dataStride[k], dataRow) || !span(dims[k].n, lastStride[k], lastRow) ||
            !span(dims[k].n, packedStride[k], packedRow))
            return nullptr;
    }
    for (std::size_t k = 0; k + 1 < r; ++k)
        kernel->rowGrid_.push_back({dims[k].n, {dataStride[k], lastStride[k], packedStride[k]}});
    kernel->packedScalars_ = packedRow;
    kernel->count_ = batch.howmany == 0 ? 1 : batch.howmany;
    kernel->dataDistance_ = batch.inDistance != 0 ? batch.inDistance : dataRow;
    kernel->lastDistance_ = batch.outDistance != 0 ? batch.outDistance : lastRow;
    const std::int64_t fit = groupBytes / static_cast<std::int64_t>(sizeof(R) * packedRow);
    kernel->group_ = std::clamp<std::int64_t>(fit, 1, kernel->count_);

    // One plan for a whole group and one for the remainder, both straight
    // into the rows unless FFTW needs the staged form.
    auto geometryFor = [&](std::int64_t members) {
        Geometry g;
        g.kind = Kind::real;
        g.inplace = false;
        for (std::size_t k = 0; k < r; ++k)
            g.dims.push_back({dims[k].n, dataStride[k], packedStride[k]});
        g.loop = {members, kernel->dataDistance_, packedRow};
        return g;
    };
    // Every offset of the rows and of lastColumn fits in signed 64 bits.
    Geometry lastColumns;
    for (std::size_t k = 0; k + 1 < r; ++k)
        lastColumns.dims.push_back({dims[k].n, lastStride[k], 0});
    lastColumns.loop = {kernel->count_, kernel->lastDistance_, 0};
    if (!checkedExtent(geometryFor(kernel->count_), true) || !checkedExtent(lastColumns, true))
        return nullptr;
    kernel->direct_ = std::is_same_v<T, R> && !hasNegativeStride(geometryFor(kernel->count_));
    std::vector<Dim> packed;
    for (std::size_t k = 0; k < r; ++k)
        packed.push_back({dims[k].n, 0, 0});
    // FFTW's plan where it has one that allocates nothing; ours otherwise.
    const LineCaches caches = LineCaches::detect();
    auto planFor = [&](std::int64_t members) -> std::unique_ptr<Engine<R>> {
        const Geometry g = kernel->direct_ ? geometryFor(members)
                                           : *resolveRequest(Kind::real, true, rank, packed.data(),
                                                             {members, packedRow, 0});
        std::unique_ptr<Engine<R>> engine =
            FftwEngine<R>::create(g, {measured, kernel->direct_, !kernel->direct_});
        if (!engine)
            engine = makeEngine<R>(g, measured, caches);
        if (engine)
            kernel->engineWork_ = std::max(kernel->engineWork_, engine->workspaceSize());
        return engine;
    };
    kernel->groupEngine_ = planFor(kernel->group_);
    if (!kernel->groupEngine_)
        return nullptr;
    const std::int64_t tail = kernel->count_ % kernel->group_;
    if (tail != 0 && !(kernel->tailEngine_ = planFor(tail)))
        return nullptr;
    return kernel;
}

} // namespace

template <class T>
std::unique_ptr<SplitKernel<T>> makeSplitKernel(std::int64_t rank, const Dim* dims,
                                                const Batch& batch, bool measured) {
    return RealSplitKernel<T>::create(rank, dims, batch, measured);
}

template std::unique_ptr<SplitKernel<float>> makeSplitKernel<float>(std::int64_t, const Dim*,
                                                                    const Batch&, bool);
template std::unique_ptr<SplitKernel<double>> makeSplitKernel<double>(std::int64_t, const Dim*,
                                                                      const Batch&, bool);
template std::unique_ptr<SplitKernel<_Float16>> makeSplitKernel<_Float16>(std::int64_t, const Dim*,
                                                                          const Batch&, bool);

} // namespace vek::fft::core
