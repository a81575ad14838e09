#pragma once

// How the multi-dimensional plans fill and drive their sub-plans inside a
// stage: a thread's range of rows or lines goes to a chunk sub-plan while
// whole chunks remain, then to a smaller one, and the team's last thread runs
// what is left over (an odd row, a tail of lines).

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/element.hpp"
#include "common/partitions.hpp"
#include "common/share_claims.hpp"
#include "common/sub_requests.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

enum class Direction { forward, backward };

/// Runs one direction of a sub-plan; `aux` is the address of the caller's aux
/// value for the sub-plans of a first stage, null for all others.
template <Direction direction, class T>
void runPlan(const InplacePlan<T>& plan, const void* const* aux, T* data, T* work) {
    if constexpr (direction == Direction::forward) {
        if (aux != nullptr)
            plan.executeForwardAux(*aux, data, work);
        else
            plan.executeForward(data, work);
    } else {
        if (aux != nullptr)
            plan.executeBackwardAux(*aux, data, work);
        else
            plan.executeBackward(data, work);
    }
}

template <Direction direction, class T>
void runPlan(const OutOfPlacePlan<T>& plan, const void* const* aux, const T* first, T* second,
             T* work) {
    if constexpr (direction == Direction::forward) {
        if (aux != nullptr)
            plan.executeForwardAux(*aux, first, second, work);
        else
            plan.executeForward(first, second, work);
    } else {
        if (aux != nullptr)
            plan.executeBackwardAux(*aux, first, second, work);
        else
            plan.executeBackward(first, second, work);
    }
}

/// The sub-plans (or split kernels) of one stage over a run of rows or of
/// adjacent lines: `chunkPlan` for `chunk` of them at a time while whole
/// chunks remain in the thread's share (null when no share holds a chunk),
/// `stepPlan` for what follows, a step at a time, and `tailPlan` for what
/// lies past the last whole step of the run (an odd last row, the lines past
/// the last group of lineWidth; null when there is none), which the team's
/// last thread runs after its share.
template <class P>
struct StagePlans {
    // The plans release their sub-plans in reverse order of declaration:
    // tail, step, chunk.
    std::int64_t chunk = 0;
    std::unique_ptr<P> chunkPlan;
    std::unique_ptr<P> stepPlan;
    std::unique_ptr<P> tailPlan;

    /// Calls `call(plan, first)` over the thread's share `part`; the team's
    /// last thread then runs the tail at `tailStart`.
    template <class Call>
    void run(Range part, std::int64_t step, bool lastThread, std::int64_t tailStart,
             const Call& call) const {
        const std::int64_t calls = callsIn(part, step, lastThread);
        for (std::int64_t i = 0; i < calls; ++i)
            runCall(part, step, tailStart, i, call);
    }

    /// The same calls, each share's claimed one at a time: thread u's share
    /// is `shareOf(u)`, the tail (unless `withTail` is false: another
    /// team's) is the last call of the last granted thread's, and a thread
    /// done with its own share takes over calls of others that nobody
    /// started. `call` runs on the claiming thread, which passes its own
    /// workspace.
    template <class ShareOf, class Call>
    void runClaimed(StageClaims& claims, const ShareOf& shareOf, std::int64_t step,
                    std::int64_t tailStart, const Call& call, bool withTail = true) const {
        const std::int32_t lastThread = withTail ? claims.threads() - 1 : -1;
        claims.runStage(
            [&](std::int32_t u) { return callsIn(shareOf(u), step, u == lastThread); },
            [&](std::int32_t u, std::int64_t i) { runCall(shareOf(u), step, tailStart, i, call); });
    }

private:
    std::int64_t chunksIn(Range part) const { return chunkPlan ? part.count / chunk : 0; }

    /// The calls over `part`: whole chunks, then steps, then the tail on the
    /// team's last thread.
    std::int64_t callsIn(Range part, std::int64_t step, bool lastThread) const {
        const std::int64_t rest = part.count - chunksIn(part) * chunk;
        return chunksIn(part) + (rest + step - 1) / step + (lastThread && tailPlan ? 1 : 0);
    }

    /// Call `i` of those, with its plan at its position.
    template <class Call>
    void runCall(Range part, std::int64_t step, std::int64_t tailStart, std::int64_t i,
                 const Call& call) const {
        const std::int64_t chunks = chunksIn(part);
        if (i < chunks) {
            call(*chunkPlan, part.begin + i * chunk);
            return;
        }
        const std::int64_t first = part.begin + chunks * chunk + (i - chunks) * step;
        if (first < part.end())
            call(*stepPlan, first);
        else
            call(*tailPlan, tailStart);
    }
};

/// Requests a stage's sub-plans in the order chunk (only when `chunk` is not
/// 0), tail (only when `tailCount` is not 0), step, by `request(count)`;
/// false as soon as one yields nothing, so that the builder can give up.
template <class P, class Request>
bool fillStage(StagePlans<P>& stage, std::int64_t chunk, std::int64_t tailCount, std::int64_t step,
               const Request& request) {
    stage.chunk = chunk;
    return (chunk == 0 || keep(stage.chunkPlan, request(chunk))) &&
           (tailCount == 0 || keep(stage.tailPlan, request(tailCount))) &&
           keep(stage.stepPlan, request(step));
}

/// A stage over `lines` adjacent lines: blocks of lineBlock lines (none when
/// no thread's share holds a block), the tail past the last group of
/// lineWidth, groups of lineWidth.
template <class T, class P, class Request>
bool fillLineStage(StagePlans<P>& stage, std::int64_t lines, std::int32_t teamThreads,
                   const Request& request) {
    constexpr std::int64_t width = Element<T>::lineWidth;
    return fillStage(stage, runningLineBlock<T>(lines, teamThreads), lines % width, width, request);
}

/// Which side's block is requested first when two line stages are filled
/// together (the tails and groups always go `a` first).
enum class ChunkOrder { aFirst, bFirst };

/// Two line stages, over `linesA` and `linesB` adjacent lines (the two sides
/// of an out-of-place transform): the requests of the two alternate, `a`'s
/// first (for the blocks as `chunks` says), for each count in fillLineStage's
/// order.
template <class T, class P, class RequestA, class RequestB>
bool fillLineStagePair(StagePlans<P>& a, std::int64_t linesA, StagePlans<P>& b, std::int64_t linesB,
                       std::int32_t teamThreads, const RequestA& requestA, const RequestB& requestB,
                       ChunkOrder chunks = ChunkOrder::aFirst) {
    constexpr std::int64_t width = Element<T>::lineWidth;
    const std::int64_t tailA = linesA % width;
    const std::int64_t tailB = linesB % width;
    a.chunk = runningLineBlock<T>(linesA, teamThreads);
    b.chunk = runningLineBlock<T>(linesB, teamThreads);
    auto chunkA = [&] { return a.chunk == 0 || keep(a.chunkPlan, requestA(a.chunk)); };
    auto chunkB = [&] { return b.chunk == 0 || keep(b.chunkPlan, requestB(b.chunk)); };
    const bool blocks = chunks == ChunkOrder::aFirst ? chunkA() && chunkB() : chunkB() && chunkA();
    return blocks && (tailA == 0 || keep(a.tailPlan, requestA(tailA))) &&
           (tailB == 0 || keep(b.tailPlan, requestB(tailB))) && keep(a.stepPlan, requestA(width)) &&
           keep(b.stepPlan, requestB(width));
}

/// The largest workspace of a stage's sub-plans.
template <class P>
std::uint64_t workspaceOf(const StagePlans<P>& stage) {
    return std::max(
        {workspaceOf(stage.chunkPlan), workspaceOf(stage.stepPlan), workspaceOf(stage.tailPlan)});
}

/// The per-thread slice that covers every part (a stage or a single sub-plan
/// or kernel): the largest workspace, rounded up to whole 64 bytes.
template <class T, class... Parts>
std::uint64_t sliceCovering(const Parts&... parts) {
    return Element<T>::roundUp64B(std::max({std::uint64_t{0}, workspaceOf(parts)...}));
}

} // namespace vek::fft::omp
