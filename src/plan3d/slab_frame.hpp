#pragma once

// What every three-dimensional slab plan shares. A slab plan runs rank-3
// transforms whose planes fit half the level 2 cache on one thread team:
// each thread transforms the whole planes of its block of planes with serial
// rank-2 plans, and after a team barrier its share of the lines along
// dimension 0 (pencils) with serial line plans; real-to-complex backward
// passes run the two stages the other way round. One region is forked per
// call and the batch is looped inside it, with no barrier between
// transforms.
//
// Pencils come in two shapes. When the rows of a plane are packed, its
// pencils form one run of adjacent complex lines, dealt in groups of
// lineWidth (PackedPencils). Otherwise the pencils through one row are
// adjacent, and each thread takes a block of rows, one line-plan call per
// row (RowPencils).

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "common/describe.hpp"
#include "common/describe_family.hpp"
#include "common/element.hpp"
#include "common/line_partition.hpp"
#include "common/partition.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/thread_work.hpp"
#include "factory/fft_omp_factory.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp::slab {

/// Strides of one side of a transform, zeros replaced by the packed
/// defaults: a row takes `packedRow` scalars, a plane n1 rows, a transform
/// n0 planes.
struct SideStrides {
    std::int64_t row;
    std::int64_t plane;
    std::int64_t distance;
};

inline SideStrides resolveSide(std::int64_t n0, std::int64_t n1, std::int64_t rowStride,
                               std::int64_t planeStride, std::int64_t distance,
                               std::int64_t packedRow) {
    SideStrides s{};
    s.row = rowStride != 0 ? rowStride : packedRow;
    s.plane = planeStride != 0 ? planeStride : n1 * s.row;
    s.distance = distance != 0 ? distance : n0 * s.plane;
    return s;
}

inline SideStrides inSide(const Dim* dims, const Batch& batch, std::int64_t packedRow) {
    return resolveSide(dims[0].n, dims[1].n, dims[1].inStride, dims[0].inStride, batch.inDistance,
                       packedRow);
}

inline SideStrides outSide(const Dim* dims, const Batch& batch, std::int64_t packedRow) {
    return resolveSide(dims[0].n, dims[1].n, dims[1].outStride, dims[0].outStride,
                       batch.outDistance, packedRow);
}

/// Scalars of a packed complex row and of a row of n/2 + 1 complex values.
inline std::int64_t complexRow(const Dim* dims) {
    return 2 * dims[2].n;
}
inline std::int64_t halfSpectrumRow(const Dim* dims) {
    return (dims[2].n | 1) + 1;
}

/// The factory of the line sub-plans: the serial factory itself for complex
/// transforms, its companion complex factory (borrowed; null when it has
/// none) for real ones.
template <class T>
SerialComplexFactory<T>* lineFactory(SerialComplexFactory<T>& inner) {
    return &inner;
}
template <class T>
SerialComplexFactory<T>* lineFactory(SerialRealFactory<T>& inner) {
    return inner.complexFactory();
}

/// What one thread of the team knows.
template <class T>
struct SlabThread {
    std::int32_t thread;  ///< number in the granted team
    std::int32_t threads; ///< threads granted
    Range planes;         ///< its block of planes
    T* work;              ///< its workspace slice
    bool last() const { return thread == threads - 1; }
};

/// Forks one region of `threads` threads bound close and runs `body(thread)`
/// on each. Partitions follow the team granted; slices are placed from
/// `slices` with the stored size, so they stay inside threads · workPerThread
/// scalars whatever the runtime grants.
template <class T, class Body>
void runSlabTeam(std::int32_t threads, std::int64_t n0, T* slices, std::uint64_t workPerThread,
                 const Body& body) {
#pragma omp parallel num_threads(threads) proc_bind(close)
    {
        const std::int32_t t = omp_get_thread_num();
        const std::int32_t team = omp_get_num_threads();
        body(SlabThread<T>{t, team, blockPartition(n0, team, t),
                           threadWork(slices, t, workPerThread)});
    }
}

/// The pencils of a transform whose rows are packed: `count` adjacent complex
/// lines from the start of the transform, dealt in whole groups of lineWidth
/// (blocks of them, then single groups), the tail past the last group run by
/// the team's last thread.
template <class T>
struct PackedPencils {
    std::int64_t count = 0;
    StagePlans<InplacePlan<T>> plans; // blocks, groups of lineWidth, the tail

    Range share(std::int32_t threads, std::int32_t thread) const {
        return linePartition<T>(count, threads, thread);
    }
    template <Direction direction>
    void run(Range share, bool last, const void* const* aux, T* base, T* work) const {
        plans.run(share, Element<T>::lineWidth, last, fullLines<T>(count),
                  [&](const InplacePlan<T>& plan, std::int64_t first) {
                      runPlan<direction>(plan, aux, base + 2 * first, work);
                  });
    }
    /// The n1 · perRow pencils of packed rows (the row stride plays no
    /// part), requested in the order block, tail, group; `request(count)`
    /// gives a plan over `count` adjacent pencils.
    template <class Request>
    bool fill(std::int64_t n1, std::int64_t, std::int64_t perRow, std::int32_t threads,
              const Request& request) {
        count = n1 * perRow;
        return fillLineStage<T>(plans, count, threads, request);
    }
    /// The pencils of both sides of an out-of-place transform; the two
    /// sides' requests alternate, `a` first, for each count.
    template <class RequestA, class RequestB>
    static bool fillBoth(PackedPencils& a, PackedPencils& b, std::int64_t n1, std::int64_t,
                         std::int64_t, std::int64_t perRow, std::int32_t threads,
                         const RequestA& requestA, const RequestB& requestB) {
        constexpr std::int64_t width = Element<T>::lineWidth;
        a.count = b.count = n1 * perRow;
        const std::int64_t block = lineBlock<T>(a.count, threads);
        const std::int64_t tail = a.count % width;
        a.plans.chunk = b.plans.chunk = block;
        return keep(a.plans.chunkPlan, requestA(block)) &&
               keep(b.plans.chunkPlan, requestB(block)) &&
               (tail == 0 || (keep(a.plans.tailPlan, requestA(tail)) &&
                              keep(b.plans.tailPlan, requestB(tail)))) &&
               keep(a.plans.stepPlan, requestA(width)) && keep(b.plans.stepPlan, requestB(width));
    }
};

template <class T>
std::uint64_t workspaceOf(const PackedPencils<T>& p) {
    return omp::workspaceOf(p.plans);
}

/// The pencils of a transform whose rows lie `rowStride` apart: one plan
/// call for all pencils through a row, each thread a block of the n1 rows.
template <class T>
struct RowPencils {
    std::int64_t rows = 0;
    std::int64_t rowStride = 0;
    std::unique_ptr<InplacePlan<T>> plan;

    Range share(std::int32_t threads, std::int32_t thread) const {
        return blockPartition(rows, threads, thread);
    }
    template <Direction direction>
    void run(Range share, bool, const void* const* aux, T* base, T* work) const {
        for (std::int64_t row = share.begin; row < share.end(); ++row)
            runPlan<direction>(*plan, aux, base + row * rowStride, work);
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
    return omp::workspaceOf(p.plan);
}

/// The plan operations every slab plan answers the same way, and the plane
/// stage's sub-plans. `Interface` is InplacePlan<T> or OutOfPlacePlan<T>; the
/// plane sub-plans have the plan's own storage.
template <class T, class Interface>
class SlabPlan : public Interface {
public:
    std::uint64_t workspaceSize() const override {
        return scratchSize + static_cast<std::uint64_t>(threads) * workPerThread_;
    }
    std::int32_t threadCount() const override { return threads; }
    std::uint64_t workPerThread() const override { return workPerThread_; }
    void reserveWorkPerThread(std::uint64_t m) override {
        if (m > workPerThread_)
            workPerThread_ = m;
    }
    std::string describe() const override {
        return familyText<T>(family) + std::to_string(n0) + "x" +
               describeSizes(planes.chunkPlan->describe()) + "_b" + std::to_string(howmany) + "/" +
               std::to_string(threads) + ")";
    }

protected:
    /// The frame's values: a team of min(n0, the factory's threads).
    void setFrame(const char* familyName, std::int64_t planeCount, std::int64_t requestHowmany,
                  std::int32_t factoryThreads) {
        family = familyName;
        n0 = planeCount;
        howmany = std::max<std::int64_t>(requestHowmany, 1);
        threads = static_cast<std::int32_t>(std::min<std::int64_t>(n0, factoryThreads));
    }

    /// Requests planeChunk = max(n0 / threads, 2) planes, then one plane, by
    /// `request(count)`.
    template <class Request>
    bool fillPlanes(const Request& request) {
        return fillStage(planes, rowChunk(n0, threads), 0, 1, request);
    }

    /// The thread's planes of one transform: `call(plan, plane)`.
    template <class Call>
    void runPlanes(const SlabThread<T>& m, const Call& call) const {
        planes.run(m.planes, 1, m.last(), 0, call);
    }

    const char* family = "";
    std::int64_t n0 = 0;
    std::int64_t howmany = 1;
    std::int32_t threads = 1;
    std::uint64_t workPerThread_ = 0;
    std::uint64_t scratchSize = 0; // a scratch area in front of the slices
    StagePlans<Interface> planes;  // planeChunk planes at a time, then single planes
};

/// The execute operations of an in-place slab plan: each hands its
/// direction, at compile time, and the address of its aux (null without
/// one) to `Derived::run<direction>(aux, data, work)`.
template <class Derived, class T>
class SlabInplacePlan : public SlabPlan<T, InplacePlan<T>> {
public:
    void executeForward(T* data, T* work) const final {
        self().template run<Direction::forward>(nullptr, data, work);
    }
    void executeBackward(T* data, T* work) const final {
        self().template run<Direction::backward>(nullptr, data, work);
    }
    void executeForwardAux(const void* aux, T* data, T* work) const final {
        self().template run<Direction::forward>(&aux, data, work);
    }
    void executeBackwardAux(const void* aux, T* data, T* work) const final {
        self().template run<Direction::backward>(&aux, data, work);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

/// The same out of place: `Derived::run<direction>(aux, first, second, work)`.
template <class Derived, class T>
class SlabOutOfPlacePlan : public SlabPlan<T, OutOfPlacePlan<T>> {
public:
    void executeForward(const T* in, T* out, T* work) const final {
        self().template run<Direction::forward>(nullptr, in, out, work);
    }
    void executeBackward(const T* in, T* out, T* work) const final {
        self().template run<Direction::backward>(nullptr, in, out, work);
    }
    void executeForwardAux(const void* aux, const T* in, T* out, T* work) const final {
        self().template run<Direction::forward>(&aux, in, out, work);
    }
    void executeBackwardAux(const void* aux, const T* in, T* out, T* work) const final {
        self().template run<Direction::backward>(&aux, in, out, work);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

} // namespace vek::fft::omp::slab
