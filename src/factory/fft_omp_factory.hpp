/*
 * Wraps a serial FFT factory behind the same factory interface, so callers can use either one. It
 * takes over plan creation and answers the thread count from its own settings, while the numbered
 * operations go to the wrapped factory unchanged. Plan builders reach the wrapped factory, this
 * object and the settings through a context of references, so a context must not outlive the
 * factory that gave it.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "plan/plan_request.hpp"
#include "vek/fft/factory.hpp"

namespace vek::fft::omp {

/// The parallel factory: splits requests over thread teams and has the serial
/// factory `inner` compute the pieces. Its settings are fixed when it is made.
template <class T, class In, class Out>
class FftOmpFactory final : public Factory<T, In, Out> {
public:
    using Serial = SerialFactory<T, In, Out>;

    // Takes ownership of inner, which must not be null: name() and the forwarding operations
    // dereference it without a test.
    FftOmpFactory(std::unique_ptr<Serial> inner, const FactorySettings& settings)
        : inner_(std::move(inner)), settings_(settings) {}
    ~FftOmpFactory() override = default;

    std::int64_t factoryOp2(std::int64_t a0, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return inner_->factoryOp2(a0, a1, a2, a3, a4);
    }
    std::unique_ptr<InplacePlan<T>> createInplace(std::int64_t rank, const Dim* dims,
                                                  const Batch& batch, std::uint32_t flags,
                                                  const std::uint32_t* descr,
                                                  const std::shared_ptr<T[]>& params) override;
    std::int64_t factoryOp4(std::int64_t a0, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return inner_->factoryOp4(a0, a1, a2, a3, a4);
    }
    std::unique_ptr<OutOfPlacePlan<T>>
    createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::uint32_t* descr, const std::shared_ptr<T[]>& params) override;
    std::int64_t factoryOp6(std::int64_t a0, std::int64_t a1) override {
        return inner_->factoryOp6(a0, a1);
    }
    std::int64_t factoryOp7(std::int64_t a0, std::int64_t a1) override {
        return inner_->factoryOp7(a0, a1);
    }
    std::int32_t threadCount() const override { return settings_.threads; }
    // Nests the wrapped name: an inner name of "X" gives "FftOmpFactory(X)".
    std::string name() const override { return "FftOmpFactory(" + inner_->name() + ")"; }

    const FactorySettings& settings() const { return settings_; }
    Serial& serial() const { return *inner_; }
    /// What the plan builders read.
    BuildContext<T, In, Out> buildContext() { return {*inner_, *this, settings_}; }

private:
    // Ownership stays here; serial() and buildContext() only lend references to it.
    std::unique_ptr<Serial> inner_;
    FactorySettings settings_;
};

template <class T>
using FftOmpComplexFactory = FftOmpFactory<T, std::complex<T>, std::complex<T>>;
// With T = float, In is float and Out is std::complex<float>; the complex alias has
// std::complex<float> on both sides.
template <class T>
using FftOmpRealFactory = FftOmpFactory<T, T, std::complex<T>>;

} // namespace vek::fft::omp
