#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vek/fft/factory.hpp"

namespace vek::fft::omp {

/// The parallel factory: splits requests over thread teams and has the serial
/// factory `inner` compute the pieces. Its fields are set once by makeFactory.
template <class T, class In, class Out>
class FftOmpFactory final : public Factory<T, In, Out> {
public:
    using Serial = SerialFactory<T, In, Out>;

    FftOmpFactory() = default;
    ~FftOmpFactory() override = default;

    std::int64_t factoryOp2(std::int64_t a0, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return inner->factoryOp2(a0, a1, a2, a3, a4);
    }
    std::unique_ptr<InplacePlan<T>> createInplace(std::int64_t rank, const Dim* dims,
                                                  const Batch& batch, std::uint32_t flags,
                                                  const std::uint32_t* descr,
                                                  const std::shared_ptr<T[]>& params) override;
    std::int64_t factoryOp4(std::int64_t a0, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return inner->factoryOp4(a0, a1, a2, a3, a4);
    }
    std::unique_ptr<OutOfPlacePlan<T>>
    createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::uint32_t* descr, const std::shared_ptr<T[]>& params) override;
    std::int64_t factoryOp6(std::int64_t a0, std::int64_t a1) override {
        return inner->factoryOp6(a0, a1);
    }
    std::int64_t factoryOp7(std::int64_t a0, std::int64_t a1) override {
        return inner->factoryOp7(a0, a1);
    }
    std::int32_t threadCount() const override { return threads; }
    std::string name() const override { return "FftOmpFactory(" + inner->name() + ")"; }

    // Read by the create operations and the plan builders; set once by
    // makeFactory.
    std::unique_ptr<Serial> inner;
    std::int32_t threads = 2;
    std::int32_t packages = 1;
    std::uint32_t l1Size = 0;
    std::uint32_t l2Size = 0;
    std::uint32_t l3Size = 0;
};

template <class T>
using FftOmpComplexFactory = FftOmpFactory<T, std::complex<T>, std::complex<T>>;
template <class T>
using FftOmpRealFactory = FftOmpFactory<T, T, std::complex<T>>;

} // namespace vek::fft::omp
