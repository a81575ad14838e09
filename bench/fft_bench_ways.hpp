#pragma once

// The ways the serial plans under a parallel plan keep for their strided
// lines ("blocked 64", "reading 64", "direct", "copying"), so that each row of the table
// shows which plan this run measured: the core remembers a measured way for
// the process, and two runs can keep different ones.
//
// A serial factory that forwards every call to the core's factory and, for
// each plan it hands out, notes the way its describe() names after " lines: ".
// The plans are the core's own, not wrapped: execute calls are untouched.

#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vek/fft/factory.hpp"
#include "vek/fft/plan.hpp"
#include "vek/fft/types.hpp"

namespace vek::bench {

/// The distinct ways noted since the last clear(), in the order first seen.
/// Plans may be made on several threads at once.
class LineWayRecord {
public:
    void clear() {
        std::lock_guard guard(mutex_);
        ways_.clear();
    }

    /// Notes the way a plan's description ends with, if it names one.
    void note(const std::string& description) {
        static const std::string marker = " lines: ";
        const auto at = description.rfind(marker);
        if (at == std::string::npos)
            return;
        std::string way = description.substr(at + marker.size());
        std::lock_guard guard(mutex_);
        for (const std::string& seen : ways_)
            if (seen == way)
                return;
        ways_.push_back(std::move(way));
    }

    std::vector<std::string> ways() const {
        std::lock_guard guard(mutex_);
        return ways_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> ways_;
};

/// The operations a complex and a real factory share.
template <class T, class In, class Out>
class WayNotingCommon : public vek::fft::SerialFactory<T, In, Out> {
public:
    using Serial = vek::fft::SerialFactory<T, In, Out>;
    using Dim = vek::fft::Dim;
    using Batch = vek::fft::Batch;

    std::int64_t factoryOp2(std::int64_t query, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return inner_->factoryOp2(query, a1, a2, a3, a4);
    }
    std::unique_ptr<vek::fft::InplacePlan<T>>
    createInplace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                  const std::uint32_t* descr, const std::shared_ptr<T[]>& params) override {
        return noted(inner_->createInplace(rank, dims, batch, flags, descr, params));
    }
    std::int64_t factoryOp4(std::int64_t storage, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return inner_->factoryOp4(storage, a1, a2, a3, a4);
    }
    std::unique_ptr<vek::fft::OutOfPlacePlan<T>>
    createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::uint32_t* descr, const std::shared_ptr<T[]>& params) override {
        return noted(inner_->createOutOfPlace(rank, dims, batch, flags, descr, params));
    }
    std::int64_t factoryOp6(std::int64_t effort, std::int64_t a1) override {
        return inner_->factoryOp6(effort, a1);
    }
    std::int64_t factoryOp7(std::int64_t what, std::int64_t a1) override {
        return inner_->factoryOp7(what, a1);
    }
    std::int32_t threadCount() const override { return inner_->threadCount(); }
    std::string name() const override { return inner_->name(); }
    std::int64_t paramCountInplace(std::int64_t rank, const Dim* dims,
                                   const std::uint32_t* segment) const override {
        return inner_->paramCountInplace(rank, dims, segment);
    }
    std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim* dims,
                                      const std::uint32_t* segment) const override {
        return inner_->paramCountOutOfPlace(rank, dims, segment);
    }
    vek::fft::PlannerLock lockPlanner(std::int64_t rank, const Dim* dims, bool unitStride,
                                      const std::shared_ptr<T[]>& params) override {
        return inner_->lockPlanner(rank, dims, unitStride, params);
    }

protected:
    WayNotingCommon(Serial& inner, std::shared_ptr<LineWayRecord> record)
        : inner_(&inner), record_(std::move(record)) {}

    template <class Plan>
    Plan noted(Plan plan) {
        if (plan)
            record_->note(plan->describe());
        return plan;
    }

    Serial* inner_;
    std::shared_ptr<LineWayRecord> record_;
};

/// The complex factory: owns the factory it forwards to, or, as a real
/// factory's companion, borrows it.
template <class T, class In, class Out>
class WayNotingFactory final : public WayNotingCommon<T, In, Out> {
    using Common = WayNotingCommon<T, In, Out>;

public:
    WayNotingFactory(std::unique_ptr<typename Common::Serial> inner,
                     std::shared_ptr<LineWayRecord> record)
        : Common(*inner, std::move(record)), owned_(std::move(inner)) {}
    WayNotingFactory(typename Common::Serial& inner, std::shared_ptr<LineWayRecord> record)
        : Common(inner, std::move(record)) {}

private:
    std::unique_ptr<typename Common::Serial> owned_;
};

/// The real factory: its split kernels pass through, and its companion
/// complex factory notes into the same record.
template <class T>
class WayNotingFactory<T, T, std::complex<T>> final
    : public WayNotingCommon<T, T, std::complex<T>> {
    using Common = WayNotingCommon<T, T, std::complex<T>>;
    using Companion = WayNotingFactory<T, std::complex<T>, std::complex<T>>;

public:
    WayNotingFactory(std::unique_ptr<typename Common::Serial> inner,
                     std::shared_ptr<LineWayRecord> record)
        : Common(*inner, record), owned_(std::move(inner)) {
        if (auto* complex = owned_->complexFactory())
            companion_ = std::make_unique<Companion>(*complex, std::move(record));
    }

    std::unique_ptr<vek::fft::SplitKernel<T>>
    createSplitKernel(std::int64_t rank, const vek::fft::Dim* dims, const vek::fft::Batch& batch,
                      const std::uint32_t* segment, const std::shared_ptr<T[]>& params) override {
        return owned_->createSplitKernel(rank, dims, batch, segment, params);
    }
    vek::fft::SerialFactory<T, std::complex<T>, std::complex<T>>* complexFactory() override {
        return companion_.get();
    }

private:
    std::unique_ptr<typename Common::Serial> owned_;
    std::unique_ptr<Companion> companion_;
};

/// The core's serial factory `inner`, noting into `record`; null when
/// `inner` is null.
template <class T, class In, class Out>
std::unique_ptr<vek::fft::SerialFactory<T, In, Out>>
noteLineWays(std::unique_ptr<vek::fft::SerialFactory<T, In, Out>> inner,
             std::shared_ptr<LineWayRecord> record) {
    if (!inner)
        return nullptr;
    return std::make_unique<WayNotingFactory<T, In, Out>>(std::move(inner), std::move(record));
}

} // namespace vek::bench
