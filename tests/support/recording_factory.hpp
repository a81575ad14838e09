#pragma once

// A serial factory that wraps another one, passes every operation on and logs
// it, so that tests can see what a parallel plan asks of its serial factory:
// the records of every request, whether the planner lock was held meanwhile,
// how often the lock was released, every execute call of the plans it made
// and the order in which they are destroyed. It can make chosen requests yield null, and its plans
// can claim extra workspace that each call fills with a pattern of its own and checks on the way
// out, so that overlapping or short workspace slices fail the test.
//
//   auto recording = vek::test::makeRecordingRealFactory<float>();
//   auto recorder = recording->sharedRecorder(); // outlives the factory
//   recorder->setExtraWorkspace(32);
//   recorder->failRequest(2);                    // the third request yields null
//   std::unique_ptr<vek::fft::RealFactory<float>> serial = std::move(recording);
//   auto parallel = vek::fft::omp::makeFactory(std::move(serial), configuration);
//   auto plan = parallel->createInplace(...);
//   for (const auto& call : recorder->requests()) ... call.dims, call.lockHeld ...
//   EXPECT_EQ(recorder->unlockCount(), 1);
//   EXPECT_TRUE(recorder->plannerLockFree());

#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vek/fft/factory.hpp"
#include "vek/fft/plan.hpp"
#include "vek/fft/types.hpp"

namespace vek::test {

/// Operations of a serial factory, in the order of its interface, then the
/// release of the planner lock.
enum class Op {
    factoryOp2,
    createInplace,
    factoryOp4,
    createOutOfPlace,
    factoryOp6,
    factoryOp7,
    threadCount,
    name,
    paramCountInplace,
    paramCountOutOfPlace,
    lockPlanner,
    createSplitKernel,
    complexFactory,
    unlock, ///< pthread_rwlock_unlock of the planner lock, by anyone
};

const char* toString(Op op);

/// Whether a create or split-kernel request.
inline bool isRequest(Op op) {
    return op == Op::createInplace || op == Op::createOutOfPlace || op == Op::createSplitKernel;
}

/// One logged call with copies of its arguments.
template <class T>
struct Call {
    std::uint64_t sequence = 0; ///< position in the log
    Op op = Op::name;
    bool companion = false; ///< made of the rc factory's complex companion
    std::thread::id thread;

    std::int64_t rank = 0;
    std::vector<vek::fft::Dim> dims; ///< rank records (one for a line request)
    vek::fft::Batch batch{};
    std::uint32_t flags = 0;
    const std::uint32_t* descr = nullptr;      ///< descr or the segment passed
    std::optional<std::ptrdiff_t> descrOffset; ///< words past the registered descr base
    const T* params = nullptr;
    std::optional<std::ptrdiff_t> paramsOffset; ///< scalars past the registered params array
    bool paramsShareOwnership = false;          ///< shares ownership with the registered array
    std::optional<long double> paramsFirst;     ///< params[0] when the call came in
    bool unitStride = false;                    ///< lockPlanner's argument

    std::array<std::int64_t, 5> args{}; ///< factoryOp arguments
    std::int64_t result = 0;            ///< integer results (factoryOp, paramCount, threadCount)
    std::string text;                   ///< name()
    vek::fft::PlannerLock lock{};       ///< lockPlanner's answer

    /// Whether the planner lock was held when a create, split-kernel or
    /// paramCount call came in; empty when the inner factory hands out none.
    std::optional<bool> lockHeld;
    std::int64_t request = -1; ///< index among the requests, from 0
    bool injectedNull = false; ///< the recorder made it yield null (inner not asked)
    bool yieldedNull = false;  ///< the result was null
    std::uint64_t plan = 0;    ///< id of the plan or kernel made, 0 for none
};

/// Expects `call` to be the request `op` with exactly this rank, these
/// dimension records and this batch.
template <class T>
void expectRequest(const Call<T>& call, Op op, std::int64_t rank,
                   const std::vector<vek::fft::Dim>& dims, const vek::fft::Batch& batch) {
    EXPECT_EQ(call.op, op);
    EXPECT_EQ(call.rank, rank);
    ASSERT_EQ(call.dims.size(), dims.size());
    for (std::size_t k = 0; k < dims.size(); ++k) {
        EXPECT_EQ(call.dims[k].n, dims[k].n);
        EXPECT_EQ(call.dims[k].inStride, dims[k].inStride);
        EXPECT_EQ(call.dims[k].outStride, dims[k].outStride);
    }
    EXPECT_EQ(call.batch.howmany, batch.howmany);
    EXPECT_EQ(call.batch.inDistance, batch.inDistance);
    EXPECT_EQ(call.batch.outDistance, batch.outDistance);
}

/// One expected request: its operation, whether it goes to the companion
/// complex factory, its rank and records, the descr segment (words past
/// descr) and the params slice (values past params). What a test leaves
/// unset goes unchecked.
struct ExpectedRequest {
    Op op;
    std::optional<bool> companion;
    std::int64_t rank;
    std::vector<vek::fft::Dim> dims;
    vek::fft::Batch batch;
    std::optional<std::ptrdiff_t> segment;
    std::optional<std::ptrdiff_t> paramsOffset = std::nullopt;
};

/// Expects `calls` to be the requests `expected`, in that order, each with
/// no flags; a request whose params slice is stated shares the ownership of
/// the caller's params.
template <class T>
void expectRequests(const std::vector<Call<T>>& calls,
                    const std::vector<ExpectedRequest>& expected) {
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const ExpectedRequest& want = expected[i];
        const Call<T>& got = calls[i];
        expectRequest(got, want.op, want.rank, want.dims, want.batch);
        EXPECT_EQ(got.flags, 0u);
        if (want.companion)
            EXPECT_EQ(got.companion, *want.companion);
        if (want.segment)
            EXPECT_EQ(got.descrOffset, *want.segment);
        if (want.paramsOffset) {
            EXPECT_EQ(got.paramsOffset, want.paramsOffset);
            EXPECT_TRUE(got.paramsShareOwnership);
        }
    }
}

/// One execute call of a recording plan or kernel.
template <class T>
struct ExecuteCall {
    enum class What { forward, backward, forwardAux, backwardAux, kernel };
    std::uint64_t plan = 0; ///< the id in the Call that made it
    What what = What::forward;
    bool auxForm = false;
    const void* aux = nullptr;
    const T* source = nullptr; ///< in place and kernels: the data
    T* destination = nullptr;
    T* work = nullptr;
    std::uint64_t workspace = 0; ///< scalars the plan claims (inner + extra)
    std::int32_t kind = 0;       ///< kernels
    T* lastColumn = nullptr;     ///< kernels
    std::thread::id thread;
    int ompLevel = 0;  ///< omp_get_level()
    int ompOuter = 0;  ///< omp_get_ancestor_thread_num(1), the outer team member
    int ompThread = 0; ///< omp_get_thread_num()
};

/// Sees every pthread_rwlock_unlock of a lock made in this process.
class UnlockObserver {
public:
    virtual void onUnlock() = 0;

protected:
    ~UnlockObserver() = default;
};

/// Registers an observer for the unlocks of `lock`; every unlock of it made
/// anywhere in the process (the interposed pthread_rwlock_unlock) calls it.
void watchUnlocks(pthread_rwlock_t* lock, UnlockObserver* observer);
void unwatchUnlocks(UnlockObserver* observer);

/// Whether `lock` is held by anyone (trywrlock fails). Probes that take the
/// lock release it without being counted as unlocks.
bool lockHeld(pthread_rwlock_t* lock);

/// Unlocks `lock` without the unlock being counted or logged.
void releaseUncounted(pthread_rwlock_t* lock);

/// The state the recording factories of one test share: the log, the
/// failure rules and the workspace settings. Thread-safe.
template <class T>
class Recorder final : public UnlockObserver {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() { unwatchUnlocks(this); }

    /// Copies of the log.
    std::vector<Call<T>> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    /// Only the create and split-kernel requests, in order.
    std::vector<Call<T>> requests() const {
        std::lock_guard guard(mutex_);
        std::vector<Call<T>> out;
        for (const auto& c : calls_)
            if (isRequest(c.op))
                out.push_back(c);
        return out;
    }
    std::size_t count(Op op) const {
        std::lock_guard guard(mutex_);
        std::size_t n = 0;
        for (const auto& c : calls_)
            n += c.op == op;
        return n;
    }
    std::vector<ExecuteCall<T>> executions() const {
        std::lock_guard guard(mutex_);
        return executions_;
    }
    /// Requests made since the last clear().
    std::int64_t requestCount() const { return requestCount_.load(); }
    /// Ids of the plans and kernels destroyed since the last clear(), in the
    /// order of their destruction.
    std::vector<std::uint64_t> destroyed() const {
        std::lock_guard guard(mutex_);
        return destroyed_;
    }

    /// Forgets the log, the executions and the request count (not the rules).
    void clear() {
        std::lock_guard guard(mutex_);
        calls_.clear();
        executions_.clear();
        destroyed_.clear();
        requestCount_ = 0;
        unlocks_ = 0;
    }

    /// The request with this index (counted from 0 since the last clear())
    /// yields null without reaching the inner factory.
    void failRequest(std::int64_t index) {
        std::lock_guard guard(mutex_);
        failIndices_.push_back(index);
    }
    /// Every request for which the predicate holds yields null.
    void failWhen(std::function<bool(const Call<T>&)> predicate) {
        std::lock_guard guard(mutex_);
        failPredicates_.push_back(std::move(predicate));
    }
    void clearFailures() {
        std::lock_guard guard(mutex_);
        failIndices_.clear();
        failPredicates_.clear();
    }

    /// Scalars of workspace that plans and kernels made from now on claim
    /// beyond their inner plan's need, filled and checked by every call.
    void setExtraWorkspace(std::uint64_t scalars) { extraWorkspace_ = scalars; }
    std::uint64_t extraWorkspace() const { return extraWorkspace_.load(); }
    /// Calls that found their pattern overwritten (each also ADD_FAILURE).
    std::int64_t workspaceFailures() const { return workspaceFailures_.load(); }

    /// Bases the offsets of `descr` and `params` are measured from.
    void setDescrBase(const std::uint32_t* base) {
        std::lock_guard guard(mutex_);
        descrBase_ = base;
    }
    void setParamsBase(const std::shared_ptr<T[]>& base) {
        std::lock_guard guard(mutex_);
        paramsBase_ = base;
        paramsBaseAddress_ = base.get();
    }

    /// The planner lock the wrapped factory hands out (found when the first
    /// recording factory was made), or null.
    pthread_rwlock_t* plannerLock() const { return plannerLock_.load(); }
    /// Whether the planner lock is free now (it can be taken for writing).
    bool plannerLockFree() const {
        pthread_rwlock_t* lock = plannerLock_.load();
        return lock != nullptr && !lockHeld(lock);
    }
    /// Unlocks of the planner lock since the last clear(), by anyone.
    std::int64_t unlockCount() const { return unlocks_.load(); }

    // --- used by the recording factories and plans ---

    void setPlannerLock(pthread_rwlock_t* lock) {
        pthread_rwlock_t* none = nullptr;
        if (lock != nullptr && plannerLock_.compare_exchange_strong(none, lock))
            watchUnlocks(lock, this);
    }
    std::optional<bool> probeLock() const {
        pthread_rwlock_t* lock = plannerLock_.load();
        if (lock == nullptr)
            return std::nullopt;
        return lockHeld(lock);
    }

    /// Fills the common fields and appends; returns the slot to update.
    std::size_t append(Call<T> call) {
        call.thread = std::this_thread::get_id();
        std::lock_guard guard(mutex_);
        if (call.descr != nullptr && descrBase_ != nullptr)
            call.descrOffset = call.descr - descrBase_;
        if (call.params != nullptr && paramsBaseAddress_ != nullptr) {
            call.paramsOffset = call.params - paramsBaseAddress_;
        }
        call.sequence = sequence_++;
        calls_.push_back(std::move(call));
        return calls_.size() - 1;
    }
    template <class F>
    void update(std::size_t slot, F&& f) {
        std::lock_guard guard(mutex_);
        f(calls_[slot]);
    }
    /// Whether the params pointer shares ownership with the registered array.
    bool sharesParamsOwnership(const std::shared_ptr<T[]>& params) const {
        std::lock_guard guard(mutex_);
        const auto base = paramsBase_.lock();
        return params && base && !params.owner_before(base) && !base.owner_before(params);
    }

    /// Numbers the request and says whether it must yield null.
    bool takeRequest(Call<T>& call) {
        std::vector<std::function<bool(const Call<T>&)>> predicates;
        bool fail = false;
        {
            std::lock_guard guard(mutex_);
            call.request = requestCount_++;
            for (auto index : failIndices_)
                fail = fail || index == call.request;
            predicates = failPredicates_;
        }
        for (const auto& p : predicates)
            fail = fail || p(call);
        return fail;
    }

    std::uint64_t newPlanId() { return ++planIds_; }
    std::uint64_t newCallId() { return ++callIds_; }
    void recordExecution(const ExecuteCall<T>& call) {
        std::lock_guard guard(mutex_);
        executions_.push_back(call);
    }
    void workspaceFailure() { ++workspaceFailures_; }
    void recordDestruction(std::uint64_t id) {
        std::lock_guard guard(mutex_);
        destroyed_.push_back(id);
    }

    void onUnlock() override {
        ++unlocks_;
        Call<T> call;
        call.op = Op::unlock;
        append(std::move(call));
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call<T>> calls_;
    std::vector<ExecuteCall<T>> executions_;
    std::vector<std::uint64_t> destroyed_;
    std::uint64_t sequence_ = 0;
    std::atomic<std::int64_t> requestCount_{0};
    std::vector<std::int64_t> failIndices_;
    std::vector<std::function<bool(const Call<T>&)>> failPredicates_;
    std::atomic<std::uint64_t> extraWorkspace_{0};
    std::atomic<std::int64_t> workspaceFailures_{0};
    std::atomic<std::int64_t> unlocks_{0};
    std::atomic<std::uint64_t> planIds_{0};
    std::atomic<std::uint64_t> callIds_{0};
    const std::uint32_t* descrBase_ = nullptr;
    std::weak_ptr<T[]> paramsBase_;
    const T* paramsBaseAddress_ = nullptr;
    std::atomic<pthread_rwlock_t*> plannerLock_{nullptr};
};

namespace detail {

/// The bits of pattern scalar i of call `id`.
template <class T>
T patternAt(std::uint64_t id, std::uint64_t i) {
    std::uint64_t h = (id * 0x9E3779B97F4A7C15ull) ^ (i * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    T value;
    std::memcpy(&value, &h, sizeof(T));
    return value;
}

/// Runs `body` with the region of `work` past `innerSize` filled with a
/// pattern unique to this call, then checks the pattern survived: a neighbour
/// whose slice overlaps ours, or a slice shorter than we claimed, shows here.
/// `describe` names the caller in failure messages; it runs only on failure,
/// so that a passing call builds no text.
template <class T, class Describe, class Body>
void withGuardedExtra(Recorder<T>& recorder, const char* what, const Describe& describe, T* work,
                      std::uint64_t innerSize, std::uint64_t extra, Body&& body) {
    if (extra == 0) {
        body();
        return;
    }
    if (work == nullptr) {
        recorder.workspaceFailure();
        ADD_FAILURE() << what << " of " << describe() << " received no workspace";
        body();
        return;
    }
    const std::uint64_t id = recorder.newCallId();
    T* region = work + innerSize;
    for (std::uint64_t i = 0; i < extra; ++i)
        region[i] = patternAt<T>(id, i);
    body();
    std::uint64_t changed = 0, firstChanged = 0;
    for (std::uint64_t i = 0; i < extra; ++i) {
        const T expected = patternAt<T>(id, i);
        if (std::memcmp(&region[i], &expected, sizeof(T)) != 0 && changed++ == 0)
            firstChanged = i;
    }
    if (changed != 0) {
        recorder.workspaceFailure();
        ADD_FAILURE() << what << " of " << describe() << ": " << changed << " of " << extra
                      << " scalars of its workspace were overwritten during the call (first at "
                      << innerSize + firstChanged
                      << "): workspace slices overlap or are shorter than workspaceSize()";
    }
}

template <class T>
ExecuteCall<T> executeRecord(std::uint64_t plan, typename ExecuteCall<T>::What what,
                             const void* aux, const T* source, T* destination, T* work,
                             std::uint64_t workspace) {
    ExecuteCall<T> e;
    e.plan = plan;
    e.what = what;
    e.auxForm =
        what == ExecuteCall<T>::What::forwardAux || what == ExecuteCall<T>::What::backwardAux;
    e.aux = aux;
    e.source = source;
    e.destination = destination;
    e.work = work;
    e.workspace = workspace;
    e.thread = std::this_thread::get_id();
    e.ompLevel = omp_get_level();
    e.ompOuter = e.ompLevel >= 1 ? omp_get_ancestor_thread_num(1) : 0;
    e.ompThread = omp_get_thread_num();
    return e;
}

} // namespace detail

/// What the recording plans of both storages share: the wrapped plan, the log
/// and the extra workspace they guard past the inner plan's own.
template <class T, class Interface>
class RecordingPlanBase : public Interface {
public:
    using What = typename ExecuteCall<T>::What;
    ~RecordingPlanBase() override { recorder_->recordDestruction(id_); }

    std::uint64_t workspaceSize() const override { return inner_->workspaceSize() + extra_; }
    std::int32_t threadCount() const override { return inner_->threadCount(); }
    std::string describe() const override { return inner_->describe(); }
    std::uint64_t workPerThread() const override { return inner_->workPerThread() + extra_; }
    void reserveWorkPerThread(std::uint64_t m) override {
        if (m > extra_)
            inner_->reserveWorkPerThread(m - extra_);
    }

    std::uint64_t id() const { return id_; }
    Interface& inner() const { return *inner_; }

protected:
    RecordingPlanBase(std::unique_ptr<Interface> inner, std::shared_ptr<Recorder<T>> recorder,
                      std::uint64_t id, std::uint64_t extra)
        : inner_(std::move(inner)), recorder_(std::move(recorder)), id_(id), extra_(extra) {}

    /// Logs the call, then runs `body` (the inner plan's call) with the extra
    /// workspace guarded.
    template <class Body>
    void run(What what, const void* aux, const T* source, T* destination, T* work,
             Body&& body) const {
        const std::uint64_t innerSize = inner_->workspaceSize();
        recorder_->recordExecution(detail::executeRecord<T>(id_, what, aux, source, destination,
                                                            work, innerSize + extra_));
        detail::withGuardedExtra(
            *recorder_, "execute", [this] { return this->describe(); }, work, innerSize, extra_,
            body);
    }

    std::unique_ptr<Interface> inner_;

private:
    std::shared_ptr<Recorder<T>> recorder_;
    std::uint64_t id_;
    std::uint64_t extra_;
};

/// An in-place plan that runs its inner plan and records every call.
template <class T>
class RecordingInplacePlan final : public RecordingPlanBase<T, vek::fft::InplacePlan<T>> {
    using Base = RecordingPlanBase<T, vek::fft::InplacePlan<T>>;
    using Base::inner_;
    using Base::run;

public:
    using What = typename Base::What;
    RecordingInplacePlan(std::unique_ptr<vek::fft::InplacePlan<T>> inner,
                         std::shared_ptr<Recorder<T>> recorder, std::uint64_t id,
                         std::uint64_t extra)
        : Base(std::move(inner), std::move(recorder), id, extra) {}

    void executeForward(T* data, T* work) const override {
        run(What::forward, nullptr, data, data, work, [&] { inner_->executeForward(data, work); });
    }
    void executeBackward(T* data, T* work) const override {
        run(What::backward, nullptr, data, data, work,
            [&] { inner_->executeBackward(data, work); });
    }
    void executeForwardAux(const void* aux, T* data, T* work) const override {
        run(What::forwardAux, aux, data, data, work,
            [&] { inner_->executeForwardAux(aux, data, work); });
    }
    void executeBackwardAux(const void* aux, T* data, T* work) const override {
        run(What::backwardAux, aux, data, data, work,
            [&] { inner_->executeBackwardAux(aux, data, work); });
    }
};

/// An out-of-place plan that runs its inner plan and records every call.
template <class T>
class RecordingOutOfPlacePlan final : public RecordingPlanBase<T, vek::fft::OutOfPlacePlan<T>> {
    using Base = RecordingPlanBase<T, vek::fft::OutOfPlacePlan<T>>;
    using Base::inner_;
    using Base::run;

public:
    using What = typename Base::What;
    RecordingOutOfPlacePlan(std::unique_ptr<vek::fft::OutOfPlacePlan<T>> inner,
                            std::shared_ptr<Recorder<T>> recorder, std::uint64_t id,
                            std::uint64_t extra)
        : Base(std::move(inner), std::move(recorder), id, extra) {}

    void executeForward(const T* in, T* out, T* work) const override {
        run(What::forward, nullptr, in, out, work, [&] { inner_->executeForward(in, out, work); });
    }
    void executeBackward(const T* in, T* out, T* work) const override {
        run(What::backward, nullptr, in, out, work,
            [&] { inner_->executeBackward(in, out, work); });
    }
    void executeForwardAux(const void* aux, const T* in, T* out, T* work) const override {
        run(What::forwardAux, aux, in, out, work,
            [&] { inner_->executeForwardAux(aux, in, out, work); });
    }
    void executeBackwardAux(const void* aux, const T* in, T* out, T* work) const override {
        run(What::backwardAux, aux, in, out, work,
            [&] { inner_->executeBackwardAux(aux, in, out, work); });
    }
};

/// A split kernel that runs its inner kernel and records every call.
template <class T>
class RecordingSplitKernel final : public vek::fft::SplitKernel<T> {
public:
    RecordingSplitKernel(std::unique_ptr<vek::fft::SplitKernel<T>> inner,
                         std::shared_ptr<Recorder<T>> recorder, std::uint64_t id,
                         std::uint64_t extra)
        : inner_(std::move(inner)), recorder_(std::move(recorder)), id_(id), extra_(extra) {}
    ~RecordingSplitKernel() override { recorder_->recordDestruction(id_); }

    void execute(std::int32_t kind, T* data, T* lastColumn, T* work) const override {
        const std::uint64_t innerSize = inner_->workspaceSize();
        auto e = detail::executeRecord<T>(id_, ExecuteCall<T>::What::kernel, nullptr, data, data,
                                          work, innerSize + extra_);
        e.kind = kind;
        e.lastColumn = lastColumn;
        recorder_->recordExecution(e);
        detail::withGuardedExtra(
            *recorder_, "split kernel", [this] { return "kernel " + std::to_string(id_); }, work,
            innerSize, extra_, [&] { inner_->execute(kind, data, lastColumn, work); });
    }
    std::uint64_t workspaceSize() const override { return inner_->workspaceSize() + extra_; }

    std::uint64_t id() const { return id_; }

private:
    std::unique_ptr<vek::fft::SplitKernel<T>> inner_;
    std::shared_ptr<Recorder<T>> recorder_;
    std::uint64_t id_;
    std::uint64_t extra_;
};

/// The operations common to cc and rc recording factories.
template <class T, class In, class Out>
class RecordingFactoryCommon : public vek::fft::SerialFactory<T, In, Out> {
public:
    using Serial = vek::fft::SerialFactory<T, In, Out>;
    using Dim = vek::fft::Dim;
    using Batch = vek::fft::Batch;

    std::int64_t factoryOp2(std::int64_t query, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return recordOp(Op::factoryOp2, {query, a1, a2, a3, a4},
                        [&] { return inner_->factoryOp2(query, a1, a2, a3, a4); });
    }
    std::unique_ptr<vek::fft::InplacePlan<T>>
    createInplace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                  const std::uint32_t* descr, const std::shared_ptr<T[]>& params) override {
        return recordCreate<RecordingInplacePlan<T>>(
            Op::createInplace, rank, dims, &batch, flags, descr, params,
            [&] { return inner_->createInplace(rank, dims, batch, flags, descr, params); });
    }
    std::int64_t factoryOp4(std::int64_t storage, std::int64_t a1, std::int64_t a2, std::int64_t a3,
                            std::int64_t a4) const override {
        return recordOp(Op::factoryOp4, {storage, a1, a2, a3, a4},
                        [&] { return inner_->factoryOp4(storage, a1, a2, a3, a4); });
    }
    std::unique_ptr<vek::fft::OutOfPlacePlan<T>>
    createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::uint32_t* descr, const std::shared_ptr<T[]>& params) override {
        return recordCreate<RecordingOutOfPlacePlan<T>>(
            Op::createOutOfPlace, rank, dims, &batch, flags, descr, params,
            [&] { return inner_->createOutOfPlace(rank, dims, batch, flags, descr, params); });
    }
    std::int64_t factoryOp6(std::int64_t effort, std::int64_t a1) override {
        return recordOp(Op::factoryOp6, {effort, a1, 0, 0, 0},
                        [&] { return inner_->factoryOp6(effort, a1); });
    }
    std::int64_t factoryOp7(std::int64_t what, std::int64_t a1) override {
        return recordOp(Op::factoryOp7, {what, a1, 0, 0, 0},
                        [&] { return inner_->factoryOp7(what, a1); });
    }
    std::int32_t threadCount() const override {
        return static_cast<std::int32_t>(
            recordOp(Op::threadCount, {}, [&] { return std::int64_t{inner_->threadCount()}; }));
    }
    std::string name() const override {
        std::string text = inner_->name();
        Call<T> call = base(Op::name);
        call.text = text;
        recorder_->append(std::move(call));
        return text;
    }
    std::int64_t paramCountInplace(std::int64_t rank, const Dim* dims,
                                   const std::uint32_t* segment) const override {
        return recordCount(Op::paramCountInplace, rank, dims, segment,
                           [&] { return inner_->paramCountInplace(rank, dims, segment); });
    }
    std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim* dims,
                                      const std::uint32_t* segment) const override {
        return recordCount(Op::paramCountOutOfPlace, rank, dims, segment,
                           [&] { return inner_->paramCountOutOfPlace(rank, dims, segment); });
    }
    vek::fft::PlannerLock lockPlanner(std::int64_t rank, const Dim* dims, bool unitStride,
                                      const std::shared_ptr<T[]>& params) override {
        Call<T> call = base(Op::lockPlanner);
        fillRequest(call, rank, dims, nullptr, 0, nullptr, params);
        call.unitStride = unitStride;
        const std::size_t slot = recorder_->append(std::move(call));
        const vek::fft::PlannerLock lock = inner_->lockPlanner(rank, dims, unitStride, params);
        recorder_->setPlannerLock(lock.mutex);
        recorder_->update(slot, [&](Call<T>& c) { c.lock = lock; });
        return lock;
    }

    Serial& inner() const { return *inner_; }
    Recorder<T>& recorder() const { return *recorder_; }
    const std::shared_ptr<Recorder<T>>& sharedRecorder() const { return recorder_; }

protected:
    RecordingFactoryCommon(std::unique_ptr<Serial> owned, Serial* borrowed,
                           std::shared_ptr<Recorder<T>> recorder, bool companion)
        : owned_(std::move(owned)), inner_(owned_ ? owned_.get() : borrowed),
          recorder_(recorder ? std::move(recorder) : std::make_shared<Recorder<T>>()),
          companion_(companion) {
        if (inner_ == nullptr)
            throw std::invalid_argument("a recording factory needs a factory to wrap");
        if (!companion_)
            findPlannerLock();
    }

    Call<T> base(Op op) const {
        Call<T> call;
        call.op = op;
        call.companion = companion_;
        return call;
    }

    void fillRequest(Call<T>& call, std::int64_t rank, const Dim* dims, const Batch* batch,
                     std::uint32_t flags, const std::uint32_t* descr,
                     const std::shared_ptr<T[]>& params) const {
        call.rank = rank;
        const std::int64_t records =
            rank == vek::fft::lineRank ? 1 : (rank > 0 && rank <= 64 ? rank : 0);
        if (dims != nullptr)
            call.dims.assign(dims, dims + records);
        if (batch != nullptr)
            call.batch = *batch;
        call.flags = flags;
        call.descr = descr;
        call.params = params.get();
        call.paramsShareOwnership = recorder_->sharesParamsOwnership(params);
        if (params)
            call.paramsFirst = static_cast<long double>(params[0]);
    }

    /// Logs a request, lets the failure rules veto it, asks the inner factory
    /// and wraps what comes back.
    template <class Wrapper, class Make>
    auto recordCreate(Op op, std::int64_t rank, const Dim* dims, const Batch* batch,
                      std::uint32_t flags, const std::uint32_t* descr,
                      const std::shared_ptr<T[]>& params, Make&& make) {
        Call<T> call = base(op);
        fillRequest(call, rank, dims, batch, flags, descr, params);
        call.lockHeld = recorder_->probeLock();
        const bool fail = recorder_->takeRequest(call);
        call.injectedNull = fail;
        const std::size_t slot = recorder_->append(call);
        decltype(make()) made;
        if (!fail)
            made = make();
        std::uint64_t id = 0;
        decltype(made) result;
        if (made) {
            id = recorder_->newPlanId();
            result = std::make_unique<Wrapper>(std::move(made), recorder_, id,
                                               recorder_->extraWorkspace());
        }
        recorder_->update(slot, [&](Call<T>& c) {
            c.yieldedNull = !result;
            c.plan = id;
        });
        return result;
    }

    template <class F>
    std::int64_t recordOp(Op op, std::array<std::int64_t, 5> args, F&& f) const {
        Call<T> call = base(op);
        call.args = args;
        return recordResult(std::move(call), f);
    }

    template <class F>
    std::int64_t recordCount(Op op, std::int64_t rank, const Dim* dims,
                             const std::uint32_t* segment, F&& f) const {
        Call<T> call = base(op);
        fillRequest(call, rank, dims, nullptr, 0, segment, nullptr);
        call.lockHeld = recorder_->probeLock();
        return recordResult(std::move(call), f);
    }

    /// Logs `call` before `f` runs, so that calls `f` makes come after it,
    /// then fills in what `f` returned.
    template <class F>
    std::int64_t recordResult(Call<T> call, F& f) const {
        const std::size_t slot = recorder_->append(std::move(call));
        const std::int64_t result = f();
        recorder_->update(slot, [&](Call<T>& c) { c.result = result; });
        return result;
    }

    std::unique_ptr<Serial> owned_;
    Serial* inner_;
    std::shared_ptr<Recorder<T>> recorder_;
    bool companion_;

private:
    // Learns which lock the inner factory hands out for measured planning,
    // taking it once and giving it back (neither is logged or counted).
    void findPlannerLock() {
        if (recorder_->plannerLock() != nullptr)
            return;
        const Dim one{1, 0, 0};
        std::shared_ptr<T[]> measure(new T[1]{T(-1)});
        vek::fft::PlannerLock lock = inner_->lockPlanner(1, &one, true, measure);
        if (lock.mutex != nullptr && lock.owns)
            releaseUncounted(lock.mutex);
        recorder_->setPlannerLock(lock.mutex);
    }
};

/// The recording factory of complex-to-complex transforms.
template <class T, class In, class Out>
class RecordingFactory final : public RecordingFactoryCommon<T, In, Out> {
    using Common = RecordingFactoryCommon<T, In, Out>;

public:
    /// Owns the factory it wraps.
    explicit RecordingFactory(std::unique_ptr<typename Common::Serial> inner,
                              std::shared_ptr<Recorder<T>> recorder = nullptr,
                              bool companion = false)
        : Common(std::move(inner), nullptr, std::move(recorder), companion) {}
    /// Borrows the factory it wraps.
    explicit RecordingFactory(typename Common::Serial* inner,
                              std::shared_ptr<Recorder<T>> recorder = nullptr,
                              bool companion = false)
        : Common(nullptr, inner, std::move(recorder), companion) {}
};

/// The recording factory of real-to-complex transforms: also records split
/// kernels, and its complexFactory() is a recording factory over the inner
/// factory's companion that writes into the same log.
template <class T>
class RecordingFactory<T, T, std::complex<T>> final
    : public RecordingFactoryCommon<T, T, std::complex<T>> {
    using Common = RecordingFactoryCommon<T, T, std::complex<T>>;
    using Companion = RecordingFactory<T, std::complex<T>, std::complex<T>>;

public:
    explicit RecordingFactory(std::unique_ptr<typename Common::Serial> inner,
                              std::shared_ptr<Recorder<T>> recorder = nullptr)
        : Common(std::move(inner), nullptr, std::move(recorder), false) {
        makeCompanion();
    }
    explicit RecordingFactory(typename Common::Serial* inner,
                              std::shared_ptr<Recorder<T>> recorder = nullptr)
        : Common(nullptr, inner, std::move(recorder), false) {
        makeCompanion();
    }

    std::unique_ptr<vek::fft::SplitKernel<T>>
    createSplitKernel(std::int64_t rank, const vek::fft::Dim* dims, const vek::fft::Batch& batch,
                      const std::uint32_t* segment, const std::shared_ptr<T[]>& params) override {
        return this->template recordCreate<RecordingSplitKernel<T>>(
            Op::createSplitKernel, rank, dims, &batch, 0, segment, params,
            [&] { return this->inner_->createSplitKernel(rank, dims, batch, segment, params); });
    }

    vek::fft::SerialFactory<T, std::complex<T>, std::complex<T>>* complexFactory() override {
        Call<T> call = this->base(Op::complexFactory);
        this->recorder_->append(std::move(call));
        return companion_.get();
    }

    Companion* companion() const { return companion_.get(); }

private:
    void makeCompanion() {
        if (auto* inner = this->inner_->complexFactory())
            companion_ = std::make_unique<Companion>(inner, this->recorder_, true);
    }

    std::unique_ptr<Companion> companion_;
};

template <class T>
using RecordingComplexFactory = RecordingFactory<T, std::complex<T>, std::complex<T>>;
template <class T>
using RecordingRealFactory = RecordingFactory<T, T, std::complex<T>>;

/// Recording factories over the core library's serial factories.
template <class T>
std::unique_ptr<RecordingComplexFactory<T>> makeRecordingComplexFactory() {
    return std::make_unique<RecordingComplexFactory<T>>(vek::fft::makeSerialComplexFactory<T>());
}
template <class T>
std::unique_ptr<RecordingRealFactory<T>> makeRecordingRealFactory() {
    return std::make_unique<RecordingRealFactory<T>>(vek::fft::makeSerialRealFactory<T>());
}

/// The first pair of execute calls, made from different team positions
/// (level, outer member, thread), whose workspace ranges
/// [work, work + workspace) overlap; empty when there is none. Meant for the
/// calls of one execute of a parent plan from one caller thread (clear the
/// log before it).
template <class T>
std::optional<std::pair<ExecuteCall<T>, ExecuteCall<T>>>
findOverlappingWork(const std::vector<ExecuteCall<T>>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i)
        for (std::size_t j = i + 1; j < calls.size(); ++j) {
            const auto& a = calls[i];
            const auto& b = calls[j];
            const bool samePosition =
                a.ompLevel == b.ompLevel && a.ompOuter == b.ompOuter && a.ompThread == b.ompThread;
            if (samePosition || a.workspace == 0 || b.workspace == 0)
                continue;
            const auto aBegin = reinterpret_cast<std::uintptr_t>(a.work);
            const auto bBegin = reinterpret_cast<std::uintptr_t>(b.work);
            if (aBegin < bBegin + b.workspace * sizeof(T) &&
                bBegin < aBegin + a.workspace * sizeof(T))
                return std::pair{a, b};
        }
    return std::nullopt;
}

} // namespace vek::test
