#pragma once

// The batch plans: the transforms of a batch dealt to one thread team, each
// thread's share handed to serial sub-plans through the stage engine. The
// plain classes deal whole transforms (chunks, then one at a time); the
// grouped and paired ones deal whole groups of lineWidth lines or pairs of
// lines, the transforms that fill no group going to the team's last thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/forking.hpp"
#include "common/partitions.hpp"
#include "common/stage_runs.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "common/workspace.hpp"
#include "plan/builders.hpp"
#include "plan/plan_request.hpp"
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

/// What the batch plans of both storages share: the stages over runs of
/// whole groups of `groupSize` transforms (1: single transforms), and how
/// they are built and described.
template <class P, std::int64_t groupSize>
struct BatchStages {
    StagePlans<P> plans;

    /// Forks the workspace's team; every granted thread calls
    /// `call(plan, first, slice)` over its run of whole groups, and the last
    /// one over the rest; then over calls of other threads' runs that
    /// nobody started (a thread that woke late), with its own slice.
    template <class T, class Call>
    void run(std::int64_t howmany, const WorkspaceLayout& workspace, T* work,
             const Call& call) const {
        forkTeam(workspace.shape().teamThreads, [&](const TeamThread& t) {
            T* const slice = workspace.slice(work, 0, t.thread);
            StageClaims claims = t.claims();
            plans.runClaimed(
                claims,
                [&](std::int32_t u) { return groupPartition(howmany, groupSize, t.threads, u); },
                groupSize, howmany - howmany % groupSize,
                [&](const P& plan, std::int64_t first) { call(plan, first, slice); });
        });
    }

    /// Requests the stages for `request` with `subRequest(count, params)`, on
    /// a team of about the request's grain per thread and at most
    /// `factoryThreads`; the team's workspace, or nothing when a sub-plan
    /// request yields nothing.
    template <class T, class Request>
    std::optional<WorkspaceLayout> build(const PlanRequest<T>& request, std::int32_t factoryThreads,
                                         const Request& subRequest) {
        const BatchSplit split = splitBatch(request.batch.howmany, request.grain, factoryThreads);
        if (!fill(split, request.params, subRequest))
            return std::nullopt;
        WorkspaceLayout workspace(oneTeam(split.threads));
        workspace.book(sliceCovering<T>(plans));
        return workspace;
    }

    std::string describe(std::int64_t howmany, const WorkspaceLayout& workspace) const {
        return describeBatch(describedPlan().describe(), howmany, workspace.shape().teamThreads);
    }

    /// A chunk of whole groups (a thread's share, at least two groups where
    /// the batch holds them), the rest (when there is one), then one group,
    /// requested by `request(count, params)` in that order; every request
    /// but the last holds its own reference to `params`. No sub-plan is
    /// requested for more transforms than it runs, nor one that never runs:
    /// a batch without a whole group has the rest's plan only, and a chunk of
    /// one group leaves no run to a single group.
    template <class T, class Request>
    bool fill(const BatchSplit& split, const std::shared_ptr<T[]>& params, const Request& request) {
        const std::int64_t rest = split.howmany % groupSize;
        const std::int64_t inGroups = split.howmany - rest;
        const std::int64_t share = split.howmany / split.threads / groupSize * groupSize;
        // Never 0, so that a run without whole groups takes no chunk.
        plans.chunk =
            std::max<std::int64_t>(std::min(std::max(share, 2 * groupSize), inGroups), groupSize);
        const bool chunked = inGroups != 0;
        const bool stepped = chunked && plans.chunk != groupSize;
        const bool tailed = rest != 0;
        // A copy of params lives for its own request only.
        auto ask = [&](std::unique_ptr<P>& field, std::int64_t count, bool last) {
            return last ? keep(field, request(count, params))
                        : keep(field, request(count, std::shared_ptr<T[]>(params)));
        };
        return (!chunked || ask(plans.chunkPlan, plans.chunk, !tailed && !stepped)) &&
               (!tailed || ask(plans.tailPlan, rest, !stepped)) &&
               (!stepped || ask(plans.stepPlan, groupSize, true));
    }

    /// The sub-plan whose text the batch's description is built from.
    const P& describedPlan() const { return plans.chunkPlan ? *plans.chunkPlan : *plans.tailPlan; }
};

template <class T, std::int64_t groupSize>
class BatchInplace : public InplaceTeamPlan<BatchInplace<T, groupSize>, T> {
public:
    using Stages = StagePlans<InplacePlan<T>>;

    /// Fills `plan` (of a class derived from this one) for `request`; null
    /// when a sub-plan request yields nothing.
    template <class Context>
    static std::unique_ptr<BatchInplace> build(const Context& context,
                                               const PlanRequest<T>& request,
                                               std::unique_ptr<BatchInplace> plan) {
        BatchInplace& p = *plan;
        p.howmany = request.layout.howmany;
        p.batchDistance_ = request.layout.inDistance;
        const auto workspace =
            p.stages_.build(request, context.settings.threads,
                            [&](std::int64_t count, const std::shared_ptr<T[]>& params) {
                                return context.inner.createInplace(
                                    request.rank, request.dims, Batch{count, p.batchDistance_, 0},
                                    0, request.descr, params);
                            });
        if (!workspace)
            return nullptr;
        p.workspace_ = *workspace;
        return plan;
    }

    std::string describe() const override {
        return stages_.describe(this->howmany, this->workspace_);
    }
    const Stages& stages() const { return stages_.plans; }

    template <Direction direction>
    void run(const void* const* aux, T* data, T* work) const {
        stages_.run(this->howmany, this->workspace_, work,
                    [&](const InplacePlan<T>& plan, std::int64_t k, T* slice) {
                        runPlan<direction>(plan, aux, data + k * batchDistance_, slice);
                    });
    }

protected:
    BatchInplace() = default;

private:
    std::int64_t batchDistance_ = 0;
    BatchStages<InplacePlan<T>, groupSize> stages_;
};

template <class T, std::int64_t groupSize>
class BatchOutOfPlace : public OutOfPlaceTeamPlan<BatchOutOfPlace<T, groupSize>, T> {
public:
    using Stages = StagePlans<OutOfPlacePlan<T>>;

    template <class Context>
    static std::unique_ptr<BatchOutOfPlace> build(const Context& context,
                                                  const PlanRequest<T>& request,
                                                  std::unique_ptr<BatchOutOfPlace> plan) {
        BatchOutOfPlace& p = *plan;
        p.howmany = request.layout.howmany;
        p.inDistance_ = request.layout.inDistance;
        p.outDistance_ = request.layout.outDistance;
        const auto workspace = p.stages_.build(
            request, context.settings.threads,
            [&](std::int64_t count, const std::shared_ptr<T[]>& params) {
                return context.inner.createOutOfPlace(request.rank, request.dims,
                                                      Batch{count, p.inDistance_, p.outDistance_},
                                                      0, request.descr, params);
            });
        if (!workspace)
            return nullptr;
        p.workspace_ = *workspace;
        return plan;
    }

    std::string describe() const override {
        return stages_.describe(this->howmany, this->workspace_);
    }
    std::int64_t inDistance() const { return inDistance_; }
    std::int64_t outDistance() const { return outDistance_; }
    const Stages& stages() const { return stages_.plans; }

    /// Backward passes read the out layout and write the in layout.
    template <Direction direction>
    void run(const void* const* aux, const T* first, T* second, T* work) const {
        constexpr bool forward = direction == Direction::forward;
        const std::int64_t sourceDistance = forward ? inDistance_ : outDistance_;
        const std::int64_t targetDistance = forward ? outDistance_ : inDistance_;
        stages_.run(this->howmany, this->workspace_, work,
                    [&](const OutOfPlacePlan<T>& plan, std::int64_t k, T* slice) {
                        runPlan<direction>(plan, aux, first + k * sourceDistance,
                                           second + k * targetDistance, slice);
                    });
    }

protected:
    BatchOutOfPlace() = default;

private:
    std::int64_t inDistance_ = 0;
    std::int64_t outDistance_ = 0;
    BatchStages<OutOfPlacePlan<T>, groupSize> stages_;
};

// The eight classes: complex and real batches share their engine and differ
// only in the group size and the serial factory the builders use.
#define VEK_BATCH_CLASS(name, base, groupSize)                                                     \
    template <class T>                                                                             \
    class name final : public base<T, groupSize> {                                                 \
    public:                                                                                        \
        name() = default;                                                                          \
        template <class Context>                                                                   \
        static auto build(const Context& context, const PlanRequest<T>& request) {                 \
            return base<T, groupSize>::build(context, request, std::make_unique<name>());          \
        }                                                                                          \
    };
VEK_BATCH_CLASS(OmpBatchInplaceCC, BatchInplace, 1)
VEK_BATCH_CLASS(OmpBatchOoplaceCC, BatchOutOfPlace, 1)
VEK_BATCH_CLASS(OmpBatchInplaceRC, BatchInplace, 1)
VEK_BATCH_CLASS(OmpBatchOoplaceRC, BatchOutOfPlace, 1)
VEK_BATCH_CLASS(OmpBatchGroupedInplaceCC, BatchInplace, Element<T>::lineWidth)
VEK_BATCH_CLASS(OmpBatchGroupedOoplaceCC, BatchOutOfPlace, Element<T>::lineWidth)
VEK_BATCH_CLASS(OmpBatchPairedInplaceRC, BatchInplace, 2)
VEK_BATCH_CLASS(OmpBatchPairedOoplaceRC, BatchOutOfPlace, 2)
#undef VEK_BATCH_CLASS

} // namespace vek::fft::omp
