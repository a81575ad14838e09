/*
 * Each create call appends its request to a FakeLog and then returns a plan whose text is built
 * from the request's sizes and whose execute methods leave their buffers untouched. Test and
 * factory hold the log through a shared pointer, so the requests and the destruction count can be
 * read after the factory is gone. One template carries the operations for both the complex and the
 * real factory. The real one also owns a complex factory, which writes to a separate log.
 */
#pragma once

// A serial factory that computes nothing, for the tests of makeFactory and
// of the factory's own operations: it has a name of the test's choosing,
// answers the forwarded operations with values that show their arguments,
// counts its destruction and records the requests it gets. Its plans are
// empty shells.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fixed_plan.hpp"
#include "vek/fft/factory.hpp"

namespace vek::fft::testing {

// Owns a copy of the dimensions, so a request can be inspected after the caller's array has gone.
// The rank is kept as passed: a line requested with a negative rank keeps that rank beside a
// single entry in dims.
struct FakeRequest {
    bool inplace;
    std::int64_t rank;
    std::vector<Dim> dims;
    Batch batch;
    std::uint32_t flags;
};

/// What a fake factory saw; shared so that it outlives the factory.
struct FakeLog {
    // In call order, with both kinds of plan in one list; the inplace flag tells them apart.
    std::vector<FakeRequest> requests;
    int destroyed = 0;
};

template <class T>
class FakeInplacePlan final : public vek::test::FixedPlanBase<InplacePlan<T>> {
public:
    explicit FakeInplacePlan(std::string text)
        : vek::test::FixedPlanBase<InplacePlan<T>>(0, std::move(text)) {}
    void executeForward(T*, T*) const override {}
    void executeBackward(T*, T*) const override {}
    void executeForwardAux(const void*, T*, T*) const override {}
    void executeBackwardAux(const void*, T*, T*) const override {}
};

template <class T>
class FakeOutOfPlacePlan final : public vek::test::FixedPlanBase<OutOfPlacePlan<T>> {
public:
    explicit FakeOutOfPlacePlan(std::string text)
        : vek::test::FixedPlanBase<OutOfPlacePlan<T>>(0, std::move(text)) {}
    void executeForward(const T*, T*, T*) const override {}
    void executeBackward(const T*, T*, T*) const override {}
    void executeForwardAux(const void*, const T*, T*, T*) const override {}
    void executeBackwardAux(const void*, const T*, T*, T*) const override {}
};

/// The operations every serial factory has, over the interface `Base`.
template <class Base>
class FakeSerialCommon : public Base {
public:
    using T = typename Base::Scalar;

    // The log must not be null, since the destructor and the create calls write through it without
    // a check.
    FakeSerialCommon(std::shared_ptr<FakeLog> log, std::string name)
        : log_(std::move(log)), name_(std::move(name)) {}
    ~FakeSerialCommon() override { ++log_->destroyed; }

    // Each argument has its own weight, so passing them on in the wrong order shows in the result:
    // 1, 2, 3, 4, 5 give 2055, but 2054 with the last two swapped.
    std::int64_t factoryOp2(std::int64_t a0, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return 2000 + a0 + 2 * a1 + 3 * a2 + 4 * a3 + 5 * a4;
    }
    // Weighted as in factoryOp2 but with another base, so a call forwarded to the wrong operation
    // is seen too: 1, 2, 3, 4, 5 give 4055.
    std::int64_t factoryOp4(std::int64_t a0, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return 4000 + a0 + 2 * a1 + 3 * a2 + 4 * a3 + 5 * a4;
    }
    std::int64_t factoryOp6(std::int64_t a0, std::int64_t a1) override {
        return 6000 + a0 + 2 * a1;
    }
    std::int64_t factoryOp7(std::int64_t a0, std::int64_t a1) override {
        return 7000 + a0 + 2 * a1;
    }
    std::int32_t threadCount() const override { return 1; }
    std::string name() const override { return name_; }

    // The unnamed arguments are neither recorded nor used. Dimensions 8, 16, 24 with howmany 2
    // give the text "Fake(8x16x24_b2)".
    std::unique_ptr<InplacePlan<T>> createInplace(std::int64_t rank, const Dim* dims,
                                                  const Batch& batch, std::uint32_t flags,
                                                  const std::uint32_t*,
                                                  const std::shared_ptr<T[]>&) override {
        record(true, rank, dims, batch, flags);
        return std::make_unique<FakeInplacePlan<T>>("Fake(" + sizes(rank, dims, batch) + ")");
    }
    std::unique_ptr<OutOfPlacePlan<T>> createOutOfPlace(std::int64_t rank, const Dim* dims,
                                                        const Batch& batch, std::uint32_t flags,
                                                        const std::uint32_t*,
                                                        const std::shared_ptr<T[]>&) override {
        record(false, rank, dims, batch, flags);
        return std::make_unique<FakeOutOfPlacePlan<T>>("Fake(" + sizes(rank, dims, batch) + ")");
    }

    // Returns the rank unchanged, negative values included, so a test can tell that its argument
    // arrived.
    std::int64_t paramCountInplace(std::int64_t rank, const Dim*,
                                   const std::uint32_t*) const override {
        return rank;
    }
    std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim*,
                                      const std::uint32_t*) const override {
        return rank;
    }
    PlannerLock lockPlanner(std::int64_t, const Dim*, bool, const std::shared_ptr<T[]>&) override {
        return {};
    }

protected:
    std::shared_ptr<FakeLog> log_;

private:
    /// Dimension records of a request: one for a line (a negative rank).
    static std::int64_t records(std::int64_t rank) { return rank < 0 ? 1 : rank; }

    void record(bool inplace, std::int64_t rank, const Dim* dims, const Batch& batch,
                std::uint32_t flags) {
        std::vector<Dim> copy;
        // With null dims the request is still recorded, only with an empty list.
        if (dims != nullptr)
            copy.assign(dims, dims + records(rank));
        log_->requests.push_back({inplace, rank, copy, batch, flags});
    }

    // Reads records(rank) entries of dims, so a negative rank reads one. Only n enters the text;
    // strides do not.
    static std::string sizes(std::int64_t rank, const Dim* dims, const Batch& batch) {
        std::string text;
        for (std::int64_t k = 0; k < records(rank); ++k)
            text += (k == 0 ? "" : "x") + std::to_string(dims[k].n);
        return text + "_b" + std::to_string(batch.howmany);
    }

    std::string name_;
};

template <class T>
class FakeSerialComplex final : public FakeSerialCommon<SerialComplexFactory<T>> {
public:
    using FakeSerialCommon<SerialComplexFactory<T>>::FakeSerialCommon;
};

template <class T>
class FakeSerialReal final : public FakeSerialCommon<SerialRealFactory<T>> {
public:
    // The log and name are copied to the base, not moved, because the base is initialised first
    // and name is read again for the companion: "S" gives the companion the name "SC".
    FakeSerialReal(std::shared_ptr<FakeLog> log, std::string name)
        : FakeSerialCommon<SerialRealFactory<T>>(log, name),
          companion_(std::make_shared<FakeLog>(), name + "C") {}

    std::unique_ptr<SplitKernel<T>> createSplitKernel(std::int64_t, const Dim*, const Batch&,
                                                      const std::uint32_t*,
                                                      const std::shared_ptr<T[]>&) override {
        return nullptr;
    }
    // The pointer refers to a member, so it stays owned by this factory and is valid only while
    // the factory lives.
    SerialComplexFactory<T>* complexFactory() override { return &companion_; }

private:
    // Its own log keeps its requests and its destruction out of the test's log, so destroying one
    // real factory adds 1 there, not 2.
    FakeSerialComplex<T> companion_;
};

} // namespace vek::fft::testing
