#pragma once

// The serial plans: an engine behind each of the two plan interfaces.

#include <memory>
#include <string>

#include "engine.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::core {

/// What both serial plans hold and answer; each plan adapts only the execute
/// calls of its interface to the engine.
template <class Interface, class T>
class SerialPlan : public Interface {
public:
    SerialPlan(std::unique_ptr<Engine<T>> engine, std::string description)
        : engine_(std::move(engine)), description_(std::move(description)) {}

    std::uint64_t workspaceSize() const override { return engine_->workspaceSize(); }
    std::int32_t threadCount() const override { return 1; }
    std::string describe() const override { return description_; }
    std::uint64_t workPerThread() const override { return engine_->workspaceSize(); }
    // One thread: every call runs on the whole of its own workspace.
    void reserveWorkPerThread(std::uint64_t) override {}

protected:
    std::unique_ptr<Engine<T>> engine_;

private:
    std::string description_;
};

template <class T>
class SerialInplacePlan final : public SerialPlan<InplacePlan<T>, T> {
public:
    using SerialPlan<InplacePlan<T>, T>::SerialPlan;

    void executeForward(T* data, T* work) const override {
        this->engine_->forward(data, data, work);
    }
    void executeBackward(T* data, T* work) const override {
        this->engine_->backward(data, data, work);
    }
    void executeForwardAux(const void*, T* data, T* work) const override {
        this->engine_->forward(data, data, work);
    }
    void executeBackwardAux(const void*, T* data, T* work) const override {
        this->engine_->backward(data, data, work);
    }
};

template <class T>
class SerialOutOfPlacePlan final : public SerialPlan<OutOfPlacePlan<T>, T> {
public:
    using SerialPlan<OutOfPlacePlan<T>, T>::SerialPlan;

    void executeForward(const T* in, T* out, T* work) const override {
        this->engine_->forward(in, out, work);
    }
    void executeBackward(const T* in, T* out, T* work) const override {
        this->engine_->backward(in, out, work);
    }
    void executeForwardAux(const void*, const T* in, T* out, T* work) const override {
        this->engine_->forward(in, out, work);
    }
    void executeBackwardAux(const void*, const T* in, T* out, T* work) const override {
        this->engine_->backward(in, out, work);
    }
};

} // namespace vek::fft::core
