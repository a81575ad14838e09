#pragma once

// The engine of the batch plans. A plan deals the transforms of a batch to one
// thread team and hands each thread's share to serial sub-plans; the plans
// differ in how the share is cut into sub-plan calls (the stages: plain runs
// with single transforms after them, or whole groups with a rest on the last
// thread) and in their storage (one array, or a source and a destination).

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/describe_stem.hpp"
#include "common/element.hpp"
#include "common/group_partition.hpp"
#include "common/partition.hpp"
#include "common/thread_work.hpp"
#include "vek/fft/plan.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp {

/// The transforms of a batch plan and the team that runs them.
struct BatchSplit {
    std::int64_t howmany;
    std::int32_t threads;
};

/// A request's count (0 meaning one transform) and a team of about `grain`
/// transforms per thread, at most the factory's threads.
inline BatchSplit splitBatch(std::int64_t requestHowmany, std::int64_t grain,
                             std::int32_t factoryThreads) {
    const std::int64_t howmany = std::max<std::int64_t>(requestHowmany, 1);
    const std::int64_t perThread = std::max<std::int64_t>(grain, 1);
    // A rounded-up quotient that cannot overflow for counts near the limit.
    const std::int64_t wanted = howmany / perThread + (howmany % perThread != 0 ? 1 : 0);
    const std::int64_t threads =
        std::min(wanted, std::max<std::int64_t>(std::int64_t{factoryThreads}, 1));
    return {howmany, static_cast<std::int32_t>(threads)};
}

/// The position of a thread's next transform in one array.
template <class T>
struct InplaceCursor {
    T* data;
    std::int64_t distance;
    void advance(std::int64_t transforms) { data += transforms * distance; }
};

/// The position of a thread's next transform in the array it reads and the
/// one it writes; backward passes read the out layout and write the in
/// layout, so the distances follow the direction.
template <class T>
struct OutOfPlaceCursor {
    const T* source;
    T* destination;
    std::int64_t sourceDistance;
    std::int64_t destinationDistance;
    void advance(std::int64_t transforms) {
        source += transforms * sourceDistance;
        destination += transforms * destinationDistance;
    }
};

/// A block of whole transforms per thread: runs of `chunk` by chunkPlan, the
/// remainder one by one by singlePlan.
template <class Plan>
struct PlainStages {
    std::int64_t chunk = 0;
    std::unique_ptr<Plan> chunkPlan;
    std::unique_ptr<Plan> singlePlan;

    /// Every sub-plan runs in the same slice, so it must fit the largest.
    std::uint64_t largestWorkspace() const {
        return std::max(chunkPlan->workspaceSize(), singlePlan->workspaceSize());
    }

    template <class Cursor, class Call>
    void runThread(std::int64_t howmany, std::int64_t team, std::int64_t thread, Cursor cursor,
                   auto* work, const Call& call) const {
        const Range block = blockPartition(howmany, team, thread);
        cursor.advance(block.begin);
        std::int64_t i = block.begin;
        for (; i + chunk <= block.end(); i += chunk) {
            call(*chunkPlan, cursor, work);
            cursor.advance(chunk);
        }
        for (; i < block.end(); ++i) {
            call(*singlePlan, cursor, work);
            cursor.advance(1);
        }
    }
};

/// A run of whole groups of `groupSize` transforms per thread: runs of `chunk`
/// (a multiple of the group) by chunkPlan, then group by group by groupPlan;
/// the transforms that fill no group go to restPlan on the last thread of the
/// team actually granted.
template <class Plan, std::int64_t groupSize>
struct GroupedStages {
    std::int64_t chunk = 0;
    std::unique_ptr<Plan> chunkPlan;
    std::unique_ptr<Plan> groupPlan;
    std::unique_ptr<Plan> restPlan; // null when the batch fills whole groups

    /// Every sub-plan runs in the same slice, so it must fit the largest.
    std::uint64_t largestWorkspace() const {
        const std::uint64_t whole =
            std::max(chunkPlan->workspaceSize(), groupPlan->workspaceSize());
        return restPlan ? std::max(whole, restPlan->workspaceSize()) : whole;
    }

    template <class Cursor, class Call>
    void runThread(std::int64_t howmany, std::int64_t team, std::int64_t thread, Cursor cursor,
                   auto* work, const Call& call) const {
        const Range run = groupPartition(howmany, groupSize, team, thread);
        cursor.advance(run.begin);
        std::int64_t i = run.begin;
        for (; i + chunk <= run.end(); i += chunk) {
            call(*chunkPlan, cursor, work);
            cursor.advance(chunk);
        }
        for (; i < run.end(); i += groupSize) {
            call(*groupPlan, cursor, work);
            cursor.advance(groupSize);
        }
        // The last run ends where the whole groups end, at the rest.
        if (thread == team - 1 && restPlan)
            call(*restPlan, cursor, work);
    }
};

/// "OmpBatch(", the stem of the chunk sub-plan's text, the count, ")/", the
/// threads, ")".
inline std::string describeBatch(const std::string& chunkText, std::int64_t howmany,
                                 std::int32_t threads) {
    std::string text = "OmpBatch(";
    text += describeStem(chunkText);
    text += std::to_string(howmany);
    text += ")/";
    text += std::to_string(threads);
    text += ")";
    return text;
}

/// What every batch plan shares: the team, the workspace slices and the
/// stages, whatever the storage.
template <class T, class Interface, class StagesType>
class BatchPlanBase : public Interface {
public:
    using Stages = StagesType;

    std::uint64_t workspaceSize() const override {
        return static_cast<std::uint64_t>(split_.threads) * workPerThread_;
    }
    std::int32_t threadCount() const override { return split_.threads; }
    std::string describe() const override {
        return describeBatch(stages_.chunkPlan->describe(), split_.howmany, split_.threads);
    }
    std::uint64_t workPerThread() const override { return workPerThread_; }
    void reserveWorkPerThread(std::uint64_t m) override {
        workPerThread_ = std::max(workPerThread_, m);
    }

    const Stages& stages() const { return stages_; }

protected:
    BatchPlanBase(const BatchSplit& split, std::uint64_t workPerThread, Stages stages)
        : split_(split), workPerThread_(workPerThread), stages_(std::move(stages)) {}

    /// Forks the team; each granted thread runs its share from `origin` (the
    /// first transform) in its own workspace slice. `call` makes one sub-plan
    /// call of the running operation.
    template <class Cursor, class Call>
    void runTeam(const Cursor& origin, T* work, const Call& call) const {
#pragma omp parallel num_threads(split_.threads) proc_bind(close)
        {
            const std::int64_t thread = omp_get_thread_num();
            stages_.runThread(split_.howmany, omp_get_num_threads(), thread, origin,
                              threadWork(work, thread, workPerThread_), call);
        }
    }

private:
    BatchSplit split_;
    std::uint64_t workPerThread_;
    Stages stages_;
};

/// Batch plan over one array.
template <class T, class Stages>
class BatchInplace : public BatchPlanBase<T, InplacePlan<T>, Stages> {
    using Base = BatchPlanBase<T, InplacePlan<T>, Stages>;
    using Cursor = InplaceCursor<T>;

public:
    struct Distances {
        std::int64_t batch;
    };

    BatchInplace(const BatchSplit& split, const Distances& distances, std::uint64_t workPerThread,
                 Stages stages)
        : Base(split, workPerThread, std::move(stages)), batchDistance_(distances.batch) {}

    void executeForward(T* data, T* work) const override {
        this->runTeam(Cursor{data, batchDistance_}, work,
                      [](const InplacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeForward(at.data, slice);
                      });
    }
    void executeBackward(T* data, T* work) const override {
        this->runTeam(Cursor{data, batchDistance_}, work,
                      [](const InplacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeBackward(at.data, slice);
                      });
    }
    void executeForwardAux(const void* aux, T* data, T* work) const override {
        this->runTeam(Cursor{data, batchDistance_}, work,
                      [aux](const InplacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeForwardAux(aux, at.data, slice);
                      });
    }
    void executeBackwardAux(const void* aux, T* data, T* work) const override {
        this->runTeam(Cursor{data, batchDistance_}, work,
                      [aux](const InplacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeBackwardAux(aux, at.data, slice);
                      });
    }

    std::int64_t batchDistance() const { return batchDistance_; }

private:
    std::int64_t batchDistance_;
};

/// Batch plan from one array into another.
template <class T, class Stages>
class BatchOoplace : public BatchPlanBase<T, OutOfPlacePlan<T>, Stages> {
    using Base = BatchPlanBase<T, OutOfPlacePlan<T>, Stages>;
    using Cursor = OutOfPlaceCursor<T>;

public:
    struct Distances {
        std::int64_t in;
        std::int64_t out;
    };

    BatchOoplace(const BatchSplit& split, const Distances& distances, std::uint64_t workPerThread,
                 Stages stages)
        : Base(split, workPerThread, std::move(stages)), inDistance_(distances.in),
          outDistance_(distances.out) {}

    void executeForward(const T* in, T* out, T* work) const override {
        this->runTeam(Cursor{in, out, inDistance_, outDistance_}, work,
                      [](const OutOfPlacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeForward(at.source, at.destination, slice);
                      });
    }
    void executeBackward(const T* in, T* out, T* work) const override {
        this->runTeam(Cursor{in, out, outDistance_, inDistance_}, work,
                      [](const OutOfPlacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeBackward(at.source, at.destination, slice);
                      });
    }
    void executeForwardAux(const void* aux, const T* in, T* out, T* work) const override {
        this->runTeam(Cursor{in, out, inDistance_, outDistance_}, work,
                      [aux](const OutOfPlacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeForwardAux(aux, at.source, at.destination, slice);
                      });
    }
    void executeBackwardAux(const void* aux, const T* in, T* out, T* work) const override {
        this->runTeam(Cursor{in, out, outDistance_, inDistance_}, work,
                      [aux](const OutOfPlacePlan<T>& plan, const Cursor& at, T* slice) {
                          plan.executeBackwardAux(aux, at.source, at.destination, slice);
                      });
    }

    std::int64_t inDistance() const { return inDistance_; }
    std::int64_t outDistance() const { return outDistance_; }

private:
    std::int64_t inDistance_;
    std::int64_t outDistance_;
};

template <class T>
using PlainInplaceStages = PlainStages<InplacePlan<T>>;
template <class T>
using PlainOoplaceStages = PlainStages<OutOfPlacePlan<T>>;
template <class T>
using GroupedInplaceStages = GroupedStages<InplacePlan<T>, Element<T>::lineWidth>;
template <class T>
using GroupedOoplaceStages = GroupedStages<OutOfPlacePlan<T>, Element<T>::lineWidth>;
template <class T>
using PairedInplaceStages = GroupedStages<InplacePlan<T>, 2>;
template <class T>
using PairedOoplaceStages = GroupedStages<OutOfPlacePlan<T>, 2>;

// The eight classes: complex and real batches share their engine and differ
// only in the distances and the serial factory the builders use.
template <class T>
class OmpBatchInplaceCC final : public BatchInplace<T, PlainInplaceStages<T>> {
public:
    using BatchInplace<T, PlainInplaceStages<T>>::BatchInplace;
};
template <class T>
class OmpBatchOoplaceCC final : public BatchOoplace<T, PlainOoplaceStages<T>> {
public:
    using BatchOoplace<T, PlainOoplaceStages<T>>::BatchOoplace;
};
template <class T>
class OmpBatchInplaceRC final : public BatchInplace<T, PlainInplaceStages<T>> {
public:
    using BatchInplace<T, PlainInplaceStages<T>>::BatchInplace;
};
template <class T>
class OmpBatchOoplaceRC final : public BatchOoplace<T, PlainOoplaceStages<T>> {
public:
    using BatchOoplace<T, PlainOoplaceStages<T>>::BatchOoplace;
};
template <class T>
class OmpBatchGroupedInplaceCC final : public BatchInplace<T, GroupedInplaceStages<T>> {
public:
    using BatchInplace<T, GroupedInplaceStages<T>>::BatchInplace;
};
template <class T>
class OmpBatchGroupedOoplaceCC final : public BatchOoplace<T, GroupedOoplaceStages<T>> {
public:
    using BatchOoplace<T, GroupedOoplaceStages<T>>::BatchOoplace;
};
template <class T>
class OmpBatchPairedInplaceRC final : public BatchInplace<T, PairedInplaceStages<T>> {
public:
    using BatchInplace<T, PairedInplaceStages<T>>::BatchInplace;
};
template <class T>
class OmpBatchPairedOoplaceRC final : public BatchOoplace<T, PairedOoplaceStages<T>> {
public:
    using BatchOoplace<T, PairedOoplaceStages<T>>::BatchOoplace;
};

} // namespace vek::fft::omp
