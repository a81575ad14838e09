#pragma once

// A serial factory that computes nothing: it records every request it gets,
// checks whether its planner lock is held at that moment, and can fail or
// throw on a chosen request. Its plans are empty shells.

#include <complex>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "vek/fft/factory.hpp"

namespace vek::fft::testing {

struct FakeRequest {
    bool inplace;
    std::int64_t rank;
    std::vector<Dim> dims;
    Batch batch;
    std::uint32_t flags;
    bool lockHeld; ///< the planner lock could not be taken during the call
};

/// What a fake factory saw; shared so that it outlives the factory.
struct FakeLog {
    std::vector<FakeRequest> requests;
    int lockCalls = 0;
    bool lockUnitStride = false;
    int destroyed = 0;
    int selfUnlocks = 0;   ///< releases made by lockFree itself
    int failRequest = -1;  ///< this request (0-based) yields no plan
    int throwRequest = -1; ///< this request throws
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;

    /// Whether another party could take the planner lock right now.
    bool lockFree() {
        if (pthread_rwlock_trywrlock(&lock) != 0)
            return false;
        ++selfUnlocks;
        pthread_rwlock_unlock(&lock);
        return true;
    }
};

template <class T>
class FakeInplacePlan final : public InplacePlan<T> {
public:
    explicit FakeInplacePlan(std::string text) : text_(std::move(text)) {}
    void executeForward(T*, T*) const override {}
    void executeBackward(T*, T*) const override {}
    void executeForwardAux(const void*, T*, T*) const override {}
    void executeBackwardAux(const void*, T*, T*) const override {}
    std::uint64_t workspaceSize() const override { return 0; }
    std::int32_t threadCount() const override { return 1; }
    std::string describe() const override { return text_; }
    std::uint64_t workPerThread() const override { return 0; }
    void reserveWorkPerThread(std::uint64_t) override {}

private:
    std::string text_;
};

template <class T>
class FakeOutOfPlacePlan final : public OutOfPlacePlan<T> {
public:
    explicit FakeOutOfPlacePlan(std::string text) : text_(std::move(text)) {}
    void executeForward(const T*, T*, T*) const override {}
    void executeBackward(const T*, T*, T*) const override {}
    void executeForwardAux(const void*, const T*, T*, T*) const override {}
    void executeBackwardAux(const void*, const T*, T*, T*) const override {}
    std::uint64_t workspaceSize() const override { return 0; }
    std::int32_t threadCount() const override { return 1; }
    std::string describe() const override { return text_; }
    std::uint64_t workPerThread() const override { return 0; }
    void reserveWorkPerThread(std::uint64_t) override {}

private:
    std::string text_;
};

/// The operations every serial factory has, over the interface `Base`.
template <class Base>
class FakeSerialCommon : public Base {
public:
    using T = typename Base::Scalar;

    FakeSerialCommon(std::shared_ptr<FakeLog> log, std::string name)
        : log_(std::move(log)), name_(std::move(name)) {}
    ~FakeSerialCommon() override { ++log_->destroyed; }

    std::int64_t factoryOp2(std::int64_t a0, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return 2000 + a0 + 2 * a1 + 3 * a2 + 4 * a3 + 5 * a4;
    }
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

    std::unique_ptr<InplacePlan<T>> createInplace(std::int64_t rank, const Dim* dims,
                                                  const Batch& batch, std::uint32_t flags,
                                                  const std::uint32_t*,
                                                  const std::shared_ptr<T[]>&) override {
        if (!record(true, rank, dims, batch, flags))
            return nullptr;
        return std::make_unique<FakeInplacePlan<T>>("Fake(" + sizes(rank, dims, batch) + ")");
    }
    std::unique_ptr<OutOfPlacePlan<T>> createOutOfPlace(std::int64_t rank, const Dim* dims,
                                                        const Batch& batch, std::uint32_t flags,
                                                        const std::uint32_t*,
                                                        const std::shared_ptr<T[]>&) override {
        if (!record(false, rank, dims, batch, flags))
            return nullptr;
        return std::make_unique<FakeOutOfPlacePlan<T>>("Fake(" + sizes(rank, dims, batch) + ")");
    }

    std::int64_t paramCountInplace(std::int64_t rank, const Dim*,
                                   const std::uint32_t*) const override {
        return rank;
    }
    std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim*,
                                      const std::uint32_t*) const override {
        return rank;
    }
    PlannerLock lockPlanner(std::int64_t, const Dim*, bool unitStride,
                            const std::shared_ptr<T[]>&) override {
        ++log_->lockCalls;
        log_->lockUnitStride = unitStride;
        pthread_rwlock_wrlock(&log_->lock);
        return {&log_->lock, true};
    }

protected:
    std::shared_ptr<FakeLog> log_;

private:
    /// False when this request is to yield no plan.
    bool record(bool inplace, std::int64_t rank, const Dim* dims, const Batch& batch,
                std::uint32_t flags) {
        const int index = static_cast<int>(log_->requests.size());
        std::vector<Dim> copy;
        const std::int64_t count = rank < 0 ? 1 : rank;
        if (dims != nullptr)
            copy.assign(dims, dims + count);
        log_->requests.push_back({inplace, rank, copy, batch, flags, !log_->lockFree()});
        if (index == log_->throwRequest)
            throw std::runtime_error("fake serial factory failure");
        return index != log_->failRequest;
    }

    static std::string sizes(std::int64_t rank, const Dim* dims, const Batch& batch) {
        std::string text;
        const std::int64_t count = rank < 0 ? 1 : rank;
        for (std::int64_t k = 0; k < count; ++k)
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
    FakeSerialReal(std::shared_ptr<FakeLog> log, std::string name)
        : FakeSerialCommon<SerialRealFactory<T>>(log, name),
          companion_(std::make_shared<FakeLog>(), name + "C") {}

    std::unique_ptr<SplitKernel<T>> createSplitKernel(std::int64_t, const Dim*, const Batch&,
                                                      const std::uint32_t*,
                                                      const std::shared_ptr<T[]>&) override {
        return nullptr;
    }
    SerialComplexFactory<T>* complexFactory() override { return &companion_; }

private:
    FakeSerialComplex<T> companion_;
};

} // namespace vek::fft::testing
