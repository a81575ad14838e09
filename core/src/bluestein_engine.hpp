#pragma once

// Placeholder until the prime-length engine lands.

#include <cstdint>
#include <memory>

#include "engine.hpp"

namespace vek::fft::core {

template <class R>
class BluesteinEngine final : public Engine<R> {
public:
    static std::unique_ptr<BluesteinEngine> create(const Geometry&, bool) { return nullptr; }
    void forward(const R*, R*, R*) const override {}
    void backward(const R*, R*, R*) const override {}
    std::uint64_t workspaceSize() const override { return 0; }
};

} // namespace vek::fft::core
