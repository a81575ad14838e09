#pragma once

// Sets of lines along an outer axis: the pencils a plan runs on its team once
// the inner dimensions are done, and the columns of a plane. They come in two
// shapes. When the rows are packed (and always for the columns of a plane),
// the lines form one run of adjacent complex lines, dealt in groups of
// lineWidth (PackedPencils). Otherwise the lines through one row are
// adjacent, and each thread takes a block of rows, one line-plan call per row
// (RowPencils). Both answer the same calls: share, subShare, runClaimed,
// fill and fillBoth; PackedPencils also runs a thread's share unclaimed.

#include <cstdint>
#include <memory>

#include "common/element.hpp"
#include "common/partitions.hpp"
#include "common/share_claims.hpp"
#include "common/stage_runs.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp {

/// The pencils of a transform whose rows are packed: `count` adjacent complex
/// lines from the start of the transform, dealt in whole groups of lineWidth
/// (blocks of them, then single groups), the tail past the last group run by
/// the team's last thread.
template <class T>
struct PackedPencils {
    std::int64_t count = 0;
    StagePlans<InplacePlan<T>> plans; // blocks, groups of lineWidth, the tail

    static constexpr bool packed = true;

    Range share(std::int32_t threads, std::int32_t thread) const {
        return linePartition<T>(count, threads, thread);
    }
    /// A thread's part of a team's share `of` the lines.
    static Range subShare(Range of, std::int32_t threads, std::int32_t thread) {
        Range part = linePartition<T>(of.count, threads, thread);
        part.begin += of.begin;
        return part;
    }
    /// The thread's share of the lines starting at `base`; `last` when it
    /// also runs the tail.
    template <Direction direction>
    void run(Range share, bool last, const void* const* aux, T* base, T* work) const {
        plans.run(share, Element<T>::lineWidth, last, fullLines<T>(count),
                  [&](const InplacePlan<T>& plan, std::int64_t first) {
                      runPlan<direction>(plan, aux, base + 2 * first, work);
                  });
    }
    /// The lines of a team's range `of`, claimed as StagePlans::runClaimed
    /// claims them: thread u's part is subShare(of, threads granted, u), the
    /// team's last thread also runs the tail when `withTail`, and every call
    /// gets the claiming thread's `work`.
    template <Direction direction>
    void runClaimed(StageClaims& claims, Range of, bool withTail, const void* const* aux, T* base,
                    T* work) const {
        plans.runClaimed(
            claims, [&](std::int32_t u) { return subShare(of, claims.threads(), u); },
            Element<T>::lineWidth, fullLines<T>(count),
            [&](const InplacePlan<T>& plan, std::int64_t first) {
                runPlan<direction>(plan, aux, base + 2 * first, work);
            },
            withTail);
    }
    /// All the lines on one team: thread u's share is share(threads
    /// granted, u).
    template <Direction direction>
    void runClaimed(StageClaims& claims, const void* const* aux, T* base, T* work) const {
        runClaimed<direction>(claims, Range{0, count}, true, aux, base, work);
    }
    /// The n1 · perRow pencils of packed rows (the row stride plays no
    /// part), requested in the order block, tail, group; `request(count)`
    /// gives a plan over `count` adjacent pencils.
    template <class Request>
    bool fill(std::int64_t n1, std::int64_t, std::int64_t perRow, std::int32_t threads,
              const Request& request) {
        return fillLines(n1 * perRow, threads, request);
    }
    /// `count` adjacent lines, `request(count)` giving a plan over that many.
    template <class Request>
    bool fillLines(std::int64_t count, std::int32_t threads, const Request& request) {
        this->count = count;
        return fillLineStage<T>(plans, count, threads, request);
    }
    /// The pencils of both sides of an out-of-place transform; the two
    /// sides' requests alternate, `a` first, for each count.
    template <class RequestA, class RequestB>
    static bool fillBoth(PackedPencils& a, PackedPencils& b, std::int64_t n1, std::int64_t,
                         std::int64_t, std::int64_t perRow, std::int32_t threads,
                         const RequestA& requestA, const RequestB& requestB) {
        return fillPair(a, n1 * perRow, b, n1 * perRow, threads, requestA, requestB);
    }
    /// `countA` and `countB` adjacent lines, the requests alternating for
    /// each count as fillLineStagePair asks them.
    template <class RequestA, class RequestB>
    static bool fillPair(PackedPencils& a, std::int64_t countA, PackedPencils& b,
                         std::int64_t countB, std::int32_t threads, const RequestA& requestA,
                         const RequestB& requestB, ChunkOrder chunks = ChunkOrder::aFirst) {
        a.count = countA;
        b.count = countB;
        return fillLineStagePair<T>(a.plans, countA, b.plans, countB, threads, requestA, requestB,
                                    chunks);
    }
};

template <class T>
std::uint64_t workspaceOf(const PackedPencils<T>& p) {
    return workspaceOf(p.plans);
}

/// The pencils of a transform whose rows lie `rowStride` apart: one plan
/// call for all pencils through a row, each thread a block of the n1 rows.
template <class T>
struct RowPencils {
    std::int64_t rows = 0;
    std::int64_t rowStride = 0;
    std::unique_ptr<InplacePlan<T>> plan;

    static constexpr bool packed = false;

    Range share(std::int32_t threads, std::int32_t thread) const {
        return blockPartition(rows, threads, thread);
    }
    /// A thread's part of a team's share `of` the rows.
    static Range subShare(Range of, std::int32_t threads, std::int32_t thread) {
        Range part = blockPartition(of.count, threads, thread);
        part.begin += of.begin;
        return part;
    }
    /// The rows of a team's range `of`, claimed one call per row: thread
    /// u's part is subShare(of, threads granted, u), and every call gets
    /// the claiming thread's `work`. Rows have no tail.
    template <Direction direction>
    void runClaimed(StageClaims& claims, Range of, bool, const void* const* aux, T* base,
                    T* work) const {
        claims.runStage([&](std::int32_t u) { return subShare(of, claims.threads(), u).count; },
                        [&](std::int32_t u, std::int64_t i) {
                            const std::int64_t row = subShare(of, claims.threads(), u).begin + i;
                            runPlan<direction>(*plan, aux, base + row * rowStride, work);
                        });
    }
    /// All the rows on one team: thread u's share is share(threads
    /// granted, u).
    template <Direction direction>
    void runClaimed(StageClaims& claims, const void* const* aux, T* base, T* work) const {
        runClaimed<direction>(claims, Range{0, rows}, true, aux, base, work);
    }
    /// `request(count)` gives a plan over `count` adjacent pencils: here
    /// the perRow pencils through one row.
    template <class Request>
    bool fill(std::int64_t n1, std::int64_t stride, std::int64_t perRow, std::int32_t,
              const Request& request) {
        rows = n1;
        rowStride = stride;
        return keep(plan, request(perRow));
    }
    template <class RequestA, class RequestB>
    static bool fillBoth(RowPencils& a, RowPencils& b, std::int64_t n1, std::int64_t strideA,
                         std::int64_t strideB, std::int64_t perRow, std::int32_t threads,
                         const RequestA& requestA, const RequestB& requestB) {
        return a.fill(n1, strideA, perRow, threads, requestA) &&
               b.fill(n1, strideB, perRow, threads, requestB);
    }
};

template <class T>
std::uint64_t workspaceOf(const RowPencils<T>& p) {
    return workspaceOf(p.plan);
}

} // namespace vek::fft::omp
