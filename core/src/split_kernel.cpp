#include "split_kernel.hpp"

#include <type_traits>
#include <vector>

#include "engine.hpp"
#include "grid.hpp"

namespace vek::fft::core {
namespace {

// Each call gathers one plane's (or line's) half spectrum into `work` in the
// packed layout and transforms it backward into the real rows in `data`;
// half precision goes through single precision in `work` and back.
template <class T>
class RealSplitKernel final : public SplitKernel<T> {
    static constexpr bool narrow = std::is_same_v<T, _Float16>;
    using R = std::conditional_t<narrow, float, T>;

public:
    static std::unique_ptr<RealSplitKernel> create(std::int64_t rank, const Dim* dims,
                                                   const Batch& batch, bool measured);

    void execute(std::int32_t, T* data, T* lastColumn, T* work) const override {
        R* const buffer = bufferOf(work);
        const std::int64_t pairs = 2 * (n_ / 2);
        for (std::int64_t b = 0; b < count_; ++b) {
            T* const plane = data + b * dataDistance_;
            const T* const last = lastColumn + b * lastDistance_;
            walkGrid(rowGrid_, [&](std::int64_t row, std::int64_t lastAt, std::int64_t packed) {
                for (std::int64_t j = 0; j < pairs; ++j)
                    buffer[packed + j] = static_cast<R>(plane[row + j * realStride_]);
                buffer[packed + pairs] = static_cast<R>(last[lastAt]);
                buffer[packed + pairs + 1] = static_cast<R>(last[lastAt + 1]);
            });
            if constexpr (narrow) {
                engine_->backward(buffer, buffer, nullptr);
                walkGrid(rowGrid_, [&](std::int64_t row, std::int64_t, std::int64_t packed) {
                    for (std::int64_t i = 0; i < n_; ++i)
                        plane[row + i * realStride_] = static_cast<T>(buffer[packed + i]);
                });
            } else {
                engine_->backward(buffer, plane, nullptr);
            }
        }
    }

    std::uint64_t workspaceSize() const override {
        return narrow ? 2 * packedScalars_ + HalfEngine::alignmentSlack : packedScalars_;
    }

private:
    static R* bufferOf(T* work) {
        if constexpr (narrow)
            return alignedFloats(work);
        else
            return work;
    }

    std::vector<GridAxis> rowGrid_; // rows: data, lastColumn, packed buffer
    std::int64_t n_ = 0;
    std::int64_t realStride_ = 1;
    std::int64_t count_ = 1;
    std::int64_t dataDistance_ = 0;
    std::int64_t lastDistance_ = 0;
    std::uint64_t packedScalars_ = 0;
    std::unique_ptr<FftwEngine<R>> engine_;
};

template <class T>
std::unique_ptr<RealSplitKernel<T>> RealSplitKernel<T>::create(std::int64_t rank, const Dim* dims,
                                                               const Batch& batch, bool measured) {
    if (rank < 1 || dims == nullptr || batch.howmany < 0)
        return nullptr;
    const auto r = static_cast<std::size_t>(rank);
    for (std::size_t k = 0; k < r; ++k)
        if (dims[k].n < 1)
            return nullptr;
    std::unique_ptr<RealSplitKernel> kernel(new RealSplitKernel());
    const std::int64_t n = dims[r - 1].n;
    kernel->n_ = n;
    kernel->realStride_ = dims[r - 1].inStride != 0 ? dims[r - 1].inStride : 1;

    // Strides of the outer dimensions in the real rows, in lastColumn and in
    // the packed buffer; zeros take the packed defaults.
    std::vector<std::int64_t> dataStride(r), lastStride(r), packedStride(r);
    dataStride[r - 1] = kernel->realStride_;
    lastStride[r - 1] = 0;
    packedStride[r - 1] = 2;
    std::int64_t dataRow = n, lastRow = 2, packedRow = 2 * (n / 2 + 1);
    for (std::size_t k = r - 1; k-- > 0;) {
        dataStride[k] = dims[k].inStride != 0 ? dims[k].inStride : dataRow;
        lastStride[k] = dims[k].outStride != 0 ? dims[k].outStride : lastRow;
        packedStride[k] = packedRow;
        dataRow = dims[k].n * dataStride[k];
        lastRow = dims[k].n * lastStride[k];
        packedRow = dims[k].n * packedStride[k];
    }
    for (std::size_t k = 0; k + 1 < r; ++k)
        kernel->rowGrid_.push_back({dims[k].n, {dataStride[k], lastStride[k], packedStride[k]}});
    kernel->packedScalars_ = static_cast<std::uint64_t>(packedRow);
    kernel->count_ = batch.howmany == 0 ? 1 : batch.howmany;
    kernel->dataDistance_ = batch.inDistance != 0 ? batch.inDistance : dataRow;
    kernel->lastDistance_ = batch.outDistance != 0 ? batch.outDistance : lastRow;

    std::vector<std::int64_t> lengths;
    for (std::size_t k = 0; k < r; ++k)
        lengths.push_back(dims[k].n);
    if constexpr (narrow) {
        kernel->engine_ =
            FftwEngine<float>::create(packedInplace(Kind::real, lengths), {measured, false});
    } else {
        Geometry g;
        g.kind = Kind::real;
        g.inplace = false;
        for (std::size_t k = 0; k < r; ++k)
            g.dims.push_back({dims[k].n, dataStride[k], packedStride[k]});
        g.loop = {1, 0, 0};
        kernel->engine_ = FftwEngine<R>::create(g, {measured, true});
    }
    if (!kernel->engine_)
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
