#pragma once

// How the multi-dimensional plans drive their sub-plans inside a stage: a
// thread's range of rows or lines goes to a chunk sub-plan while whole chunks
// remain, then to a smaller one, and the team's last thread runs what is left
// over (an odd row, a tail of lines).

#include <cstdint>
#include <memory>

#include "common/partition.hpp"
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

/// Sub-plans for a run of adjacent lines split by linePartition: `blockPlan`
/// for `block` lines (a multiple of lineWidth, at least two of it),
/// `linePlan` for lineWidth lines, `tailPlan` for the lines past the last
/// whole group (null when there are none).
template <class P>
struct LineStage {
    std::int64_t block = 0;
    std::unique_ptr<P> blockPlan;
    std::unique_ptr<P> linePlan;
    std::unique_ptr<P> tailPlan;

    /// Calls `call(plan, firstLine)` over the thread's share `lines`; the
    /// team's last thread then runs the tail at `full`.
    template <class Call>
    void run(Range lines, std::int64_t lineWidth, bool lastThread, std::int64_t full,
             const Call& call) const {
        std::int64_t line = lines.begin;
        const std::int64_t end = lines.end();
        for (; line + block <= end; line += block)
            call(*blockPlan, line);
        for (; line < end; line += lineWidth)
            call(*linePlan, line);
        if (lastThread && tailPlan)
            call(*tailPlan, full);
    }
};

/// Sub-plans (or split kernels) for a block of rows: `chunkPlan` for `chunk`
/// rows, `stepPlan` for the rows that follow, `step` at a time, and
/// `oddPlan`, when the row count is odd, for the last row, which the team's
/// last thread runs after its share.
template <class P>
struct RowStage {
    std::int64_t chunk = 0;
    std::unique_ptr<P> chunkPlan;
    std::unique_ptr<P> stepPlan;
    std::unique_ptr<P> oddPlan;

    template <class Call>
    void run(Range rows, std::int64_t step, bool lastThread, std::int64_t lastRow,
             const Call& call) const {
        std::int64_t row = rows.begin;
        const std::int64_t end = rows.end();
        for (; row + chunk <= end; row += chunk)
            call(*chunkPlan, row);
        for (; row < end; row += step)
            call(*stepPlan, row);
        if (lastThread && oddPlan)
            call(*oddPlan, lastRow);
    }
};

} // namespace vek::fft::omp
