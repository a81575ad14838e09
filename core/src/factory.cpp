/*
 * Turns callers' transform requests into plans that run on one thread. A request is resolved to a
 * geometry, checked, given an engine by makeEngine and wrapped in an in-place or out-of-place plan
 * with a text description. The complex and real factories share this path through one base class,
 * and the real one also carries a complex companion. Planning effort comes from the request's
 * params when there are any, otherwise from a setting kept in the factory. Failures reported as
 * standard exceptions reach the caller as null.
 */
#include <atomic>
#include <exception>
#include <mutex>
#include <type_traits>

#include "engine.hpp"
#include "fftw_api.hpp"
#include "line_memory.hpp"
#include "line_planner.hpp"
#include "params.hpp"
#include "planner.hpp"
#include "plans.hpp"
#include "split_kernel.hpp"
#include "vek/fft/factory.hpp"

namespace vek::fft {
namespace core {
namespace {

// What the complex and the real factories share: resolving and planning a
// request, the planning effort, the plan counts and the queries.
template <class Interface>
class SerialFactoryCommon : public Interface {
    using T = typename Interface::Scalar;

public:
    // The finished name, such as SerialCC< followed by the element name and >, also goes into the
    // description of each plan the factory makes.
    SerialFactoryCommon(Kind kind, const char* family) : kind_(kind), name_(family) {
        name_ += "<";
        name_ += elementName<T>();
        name_ += ">";
    }

    std::int64_t factoryOp2(std::int64_t query, std::int64_t, std::int64_t, std::int64_t,
                            std::int64_t) const override {
        // Query 0 gives the scalar's width in bits, so float gives 8 * 4 = 32 and _Float16 gives
        // 16. An unknown query gives 0, which query 1 also returns for a complex factory.
        switch (query) {
        case 0:
            return 8 * static_cast<std::int64_t>(sizeof(T));
        case 1:
            return kind_ == Kind::real ? 1 : 0;
        case 2:
            return simdAlignment();
        default:
            return 0;
        }
    }
    std::unique_ptr<InplacePlan<T>> createInplace(std::int64_t rank, const Dim* dims,
                                                  const Batch& batch, std::uint32_t flags,
                                                  const std::uint32_t*,
                                                  const std::shared_ptr<T[]>& params) override {
        return create<true>(rank, dims, batch, flags, params);
    }
    std::int64_t factoryOp4(std::int64_t storage, std::int64_t, std::int64_t, std::int64_t,
                            std::int64_t) const override {
        // Storage 0 counts in-place plans and 1 out-of-place ones; another value gives their sum.
        // The two loads are separate, so a plan finished between them may be missing from the
        // total.
        if (storage == 0 || storage == 1)
            return made_[storage].load();
        return made_[0].load() + made_[1].load();
    }
    std::unique_ptr<OutOfPlacePlan<T>>
    createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::uint32_t*, const std::shared_ptr<T[]>& params) override {
        return create<false>(rank, dims, batch, flags, params);
    }
    std::int64_t factoryOp6(std::int64_t effort, std::int64_t) override {
        // Returns the effort that was set before. Values other than 1 are stored as 0: after an
        // effort of 1, passing 7 returns 1 and leaves 0.
        return effort_.exchange(effort == 1 ? 1 : 0);
    }
    std::int64_t factoryOp7(std::int64_t what, std::int64_t) override {
        if (what != 1)
            return 0;
        // FFTW's wisdom is shared by the whole process and may not change while a plan is being
        // made. forgetWholeOrPasses takes its own mutex inside this one, so code holding that
        // mutex must not wait for the planner mutex.
        const std::lock_guard<std::mutex> guard(fftwPlannerMutex());
        Fftw<double>::forgetWisdom();
        Fftw<float>::forgetWisdom();
        forgetLineWays();
        forgetWholeOrPasses();
        return 1;
    }
    std::int32_t threadCount() const override { return 1; }
    std::string name() const override { return name_; }

    std::int64_t paramCountInplace(std::int64_t rank, const Dim*,
                                   const std::uint32_t*) const override {
        return paramCount(rank);
    }
    std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim*,
                                      const std::uint32_t*) const override {
        return paramCount(rank);
    }
    PlannerLock lockPlanner(std::int64_t, const Dim*, bool,
                            const std::shared_ptr<T[]>& params) override {
        // Params alone decide whether to lock; effort_ is not consulted. The returned object
        // carries the write lock just taken.
        if (!asksMeasured(params))
            return {};
        pthread_rwlock_wrlock(plannerLock());
        return {plannerLock(), true};
    }

protected:
    // Params, when given, override the factory's effort even if they ask for less; effort_ counts
    // only when they are null.
    bool measured(const std::shared_ptr<T[]>& params) const {
        return params ? asksMeasured(params) : effort_.load() == 1;
    }

private:
    // A request whose plan cannot be had, for want of memory too, gets null.
    template <bool Inplace>
    auto create(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                const std::shared_ptr<T[]>& params) {
        using Plan = std::conditional_t<Inplace, SerialInplacePlan<T>, SerialOutOfPlacePlan<T>>;
        using Result = std::conditional_t<Inplace, InplacePlan<T>, OutOfPlacePlan<T>>;
        try {
            const auto geometry = resolveRequest(kind_, Inplace, rank, dims, batch);
            // The test for a resolved geometry has to stay first, because the checks after it
            // dereference the result.
            if (!geometry || !valuesFitInMemory(*geometry, sizeof(T)) ||
                !spectrumValuesApart(*geometry) || writtenPointsShared(*geometry))
                return std::unique_ptr<Result>();
            const bool measuredByParams = asksMeasured(params);
            // Taken only if the caller's flag permits it and the params ask for measuring. The
            // guard lives to the end of the try block, so it spans both planning and description.
            const PlannerLockGuard lock((flags & flagMayLockPlanner) != 0 && measuredByParams);
            auto engine = makeEngine<T>(*geometry, measured(params), lineCaches_);
            if (!engine)
                return std::unique_ptr<Result>();
            std::string description = describeRequest(name_, *geometry);
            // Which way strided lines run, so that a reader can tell one
            // process's measured plan from another's.
            if (const LineWay* way = lineWayOf(*engine))
                description += " lines: " + way->name();
            // The engine is moved away here, so whatever the description needs from it must be
            // read above.
            std::unique_ptr<Result> plan(new Plan(std::move(engine), std::move(description)));
            // Counted only once the plan exists, so refused or failed requests leave the counts
            // alone.
            ++made_[Inplace ? 0 : 1];
            return plan;
        } catch (const std::exception&) {
            return std::unique_ptr<Result>();
        }
    }

    static std::int64_t paramCount(std::int64_t rank) {
        // lineRank is compared before the sign is looked at, so it gives 1 whatever its value.
        // Otherwise rank 3 gives 3, and zero or a negative rank gives 0.
        return rank == lineRank ? 1 : (rank > 0 ? rank : 0);
    }

    Kind kind_;
    std::string name_;
    // Read once, when the factory is made: the line engines of every plan it
    // makes are sized by the same caches.
    const LineCaches lineCaches_ = LineCaches::detect();
    // Atomic because factoryOp6 may change it while other threads create plans; a change affects
    // later requests only.
    std::atomic<std::int64_t> effort_{0};
    // Plans made so far, in place at index 0 and out of place at 1. Destroying a plan does not
    // lower them.
    std::atomic<std::int64_t> made_[2]{};
};

template <class T>
class SerialComplex final : public SerialFactoryCommon<SerialComplexFactory<T>> {
public:
    SerialComplex() : SerialFactoryCommon<SerialComplexFactory<T>>(Kind::complex, "SerialCC") {}
};

template <class T>
class SerialReal final : public SerialFactoryCommon<SerialRealFactory<T>> {
    using Common = SerialFactoryCommon<SerialRealFactory<T>>;

public:
    SerialReal() : Common(Kind::real, "SerialRC") {}

    // The companion plans with the same effort.
    std::int64_t factoryOp6(std::int64_t effort, std::int64_t) override {
        // The companion's previous effort is dropped; the caller gets this factory's own.
        companion_.factoryOp6(effort, 0);
        return Common::factoryOp6(effort, 0);
    }
    std::unique_ptr<SplitKernel<T>> createSplitKernel(std::int64_t rank, const Dim* dims,
                                                      const Batch& batch, const std::uint32_t*,
                                                      const std::shared_ptr<T[]>& params) override {
        try {
            // Bypasses create, so a split kernel is not counted in made_ and takes no planner lock
            // here. The base class depends on T, hence the explicit this.
            return makeSplitKernel<T>(rank, dims, batch, this->measured(params));
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    // The pointer stays owned by this factory and dies with it. Plans made through it are counted
    // by the companion, not here.
    SerialComplexFactory<T>* complexFactory() override { return &companion_; }

private:
    SerialComplex<T> companion_;
};

} // namespace
} // namespace core

template <class T>
std::unique_ptr<SerialComplexFactory<T>> makeSerialComplexFactory() {
    // Building the name can throw for want of memory; the caller then gets null.
    try {
        return std::make_unique<core::SerialComplex<T>>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

template <class T>
std::unique_ptr<SerialRealFactory<T>> makeSerialRealFactory() {
    try {
        return std::make_unique<core::SerialReal<T>>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The templates are defined in this source file, so other files can link only against the scalar
// types instantiated here.
template VEK_CORE_API std::unique_ptr<SerialComplexFactory<float>>
makeSerialComplexFactory<float>();
template VEK_CORE_API std::unique_ptr<SerialComplexFactory<double>>
makeSerialComplexFactory<double>();
template VEK_CORE_API std::unique_ptr<SerialComplexFactory<_Float16>>
makeSerialComplexFactory<_Float16>();
template VEK_CORE_API std::unique_ptr<SerialRealFactory<float>> makeSerialRealFactory<float>();
template VEK_CORE_API std::unique_ptr<SerialRealFactory<double>> makeSerialRealFactory<double>();
template VEK_CORE_API std::unique_ptr<SerialRealFactory<_Float16>>
makeSerialRealFactory<_Float16>();

} // namespace vek::fft
