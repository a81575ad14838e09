// Running out of memory inside the calls that make factories, plans and
// split kernels, in both libraries: this program's operator new fails every
// allocation from the n-th one of a call on, for n = 0, 1, ... until the call
// makes fewer. A create call then answers null, never an exception, and
// plans again once memory is back; makeFactory hands back a factory.

#include <atomic>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/configured_factory.hpp"
#include "support/settings.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace {

// Allocations that still succeed; 0: every further one fails; below 0: none
// fails.
std::atomic<std::int64_t> allocationsLeft{-1};
std::atomic<bool> allocationFailed{false};

bool allocationFails() {
    std::int64_t left = allocationsLeft.load();
    while (left > 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 0)
        return false;
    allocationFailed = true;
    return true;
}

} // namespace

void* operator new(std::size_t bytes) {
    void* p = allocationFails() ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
    const auto a = static_cast<std::size_t>(alignment);
    void* p = allocationFails() ? nullptr : std::aligned_alloc(a, (bytes + a) / a * a);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace vek::fft {
namespace {

enum class Answer { result, null, threw };

const char* nameOf(Answer answer) {
    switch (answer) {
    case Answer::result:
        return "a result";
    case Answer::null:
        return "null";
    case Answer::threw:
        return "an exception";
    }
    return "?";
}

/// Runs `call` (true for a result, false for null) with every allocation
/// from the n-th on failing, for n = 0, 1, ... until a call makes fewer
/// allocations than n, which must give a result; each call before it must
/// answer `underFailure`. `prepare` runs before each call, with memory. A
/// first call with memory does the one-time initialisations that are not
/// the libraries' own (the OpenMP runtime's, its tools included, which do
/// not survive an exception).
void expectWhileMemoryRunsOut(
    const std::function<bool()>& call, Answer underFailure,
    const std::function<void()>& prepare = [] {}) {
    prepare();
    ASSERT_TRUE(call()) << "with memory";
    for (std::int64_t n = 0; n < 100000; ++n) {
        prepare();
        Answer answer = Answer::threw;
        allocationFailed = false;
        allocationsLeft = n;
        try {
            answer = call() ? Answer::result : Answer::null;
        } catch (...) {
        }
        allocationsLeft = -1;
        if (!allocationFailed) {
            EXPECT_STREQ(nameOf(answer), nameOf(Answer::result)) << "with every allocation served";
            return;
        }
        if (answer != underFailure) {
            ADD_FAILURE() << "failing from allocation " << n << ": " << nameOf(answer);
            return;
        }
    }
    ADD_FAILURE() << "more than 100000 allocations";
}

struct CreateCase {
    const char* label;
    std::function<bool()> create;
};

TEST(AllocationFailure, CoreCreateCallsAnswerNull) {
    auto real = makeSerialRealFactory<float>();
    auto* complex = real->complexFactory();
    auto half = makeSerialRealFactory<_Float16>();
    const Dim line{64, 64, 0};
    const std::vector<Dim> plane = {{16, 0, 0}, {12, 0, 0}};
    const std::vector<Dim> kernelPlane = {{4, 9, 6}, {8, 1, 1}};
    const std::vector<CreateCase> cases = {
        {"line request",
         [&] {
             return complex->createInplace(lineRank, &line, {16, 2, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
        {"cc rank 2 out of place",
         [&] {
             return complex->createOutOfPlace(2, plane.data(), {3, 0, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
        {"rc rank 2 in place",
         [&] {
             return real->createInplace(2, plane.data(), {2, 0, 0}, 0, nullptr, nullptr) != nullptr;
         }},
        {"half rc rank 2 out of place",
         [&] {
             return half->createOutOfPlace(2, plane.data(), {1, 0, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
        {"split kernel",
         [&] {
             return real->createSplitKernel(2, kernelPlane.data(), {5, 40, 2}, nullptr, nullptr) !=
                    nullptr;
         }},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.label);
        expectWhileMemoryRunsOut(c.create, Answer::null);
    }
}

TEST(AllocationFailure, ParallelCreateCallsAnswerNull) {
    const Configuration settings = test::teamSettings(4, 1, 4, 64);
    auto complex =
        test::configuredFactory<ComplexFactory<float>>(makeSerialComplexFactory<float>(), settings);
    auto real =
        test::configuredFactory<RealFactory<float>>(makeSerialRealFactory<float>(), settings);
    ASSERT_GT(complex->threadCount(), 1);
    const std::vector<Dim> lines = {{16, 0, 0}};
    const std::vector<Dim> plane = {{16, 0, 0}, {16, 0, 0}};
    const std::vector<Dim> realPlane = {{16, 0, 0}, {40, 0, 0}};
    const std::vector<Dim> slab = {{4, 0, 0}, {8, 0, 0}, {9, 0, 0}};
    const std::vector<Dim> large = {{4, 0, 0}, {16, 0, 0}, {20, 0, 0}};
    const std::vector<Dim> rank4 = {{2, 0, 0}, {4, 0, 0}, {4, 0, 0}, {9, 0, 0}};
    const std::shared_ptr<float[]> measured(new float[2]{-1, -1});
    const std::vector<CreateCase> cases = {
        {"batch of lines",
         [&] {
             return complex->createInplace(1, lines.data(), {40, 0, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
        {"cc rank 2",
         [&] {
             return complex->createInplace(2, plane.data(), {1, 0, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
        {"cc rank 2 measured under the planner lock",
         [&] {
             return complex->createOutOfPlace(2, plane.data(), {1, 0, 0}, flagMayLockPlanner,
                                              nullptr, measured) != nullptr;
         }},
        {"rc rank 2 out of place",
         [&] {
             return real->createOutOfPlace(2, realPlane.data(), {1, 0, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
        {"rc rank 3 slab",
         [&] {
             return real->createInplace(3, slab.data(), {1, 0, 0}, 0, nullptr, nullptr) != nullptr;
         }},
        {"cc rank 3 large",
         [&] {
             return complex->createInplace(3, large.data(), {1, 0, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
        {"rc rank 4 out of place",
         [&] {
             return real->createOutOfPlace(4, rank4.data(), {1, 0, 0}, 0, nullptr, nullptr) !=
                    nullptr;
         }},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.label);
        expectWhileMemoryRunsOut(c.create, Answer::null);
    }
}

TEST(AllocationFailure, FactoriesComeBackOrNull) {
    {
        SCOPED_TRACE("serial factories");
        expectWhileMemoryRunsOut([] { return makeSerialComplexFactory<double>() != nullptr; },
                                 Answer::null);
        expectWhileMemoryRunsOut([] { return makeSerialRealFactory<double>() != nullptr; },
                                 Answer::null);
    }
    // Without memory for the parallel factory, makeFactory hands back the
    // serial one it was given.
    SCOPED_TRACE("makeFactory");
    Configuration config;
    config.set(Parameter::threads, 4);
    std::unique_ptr<RealFactory<double>> serial;
    expectWhileMemoryRunsOut([&] { return omp::makeFactory(std::move(serial), config) != nullptr; },
                             Answer::result, [&] { serial = makeSerialRealFactory<double>(); });
}

} // namespace
} // namespace vek::fft
