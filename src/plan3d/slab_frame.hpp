#pragma once

// What every three-dimensional slab plan shares. A slab plan runs rank-3
// transforms whose planes fit half the level 2 cache on one thread team:
// each thread transforms the whole planes of its block of planes with serial
// rank-2 plans, and after a team barrier its share of the lines along
// dimension 0 (pencils) with serial line plans; real-to-complex backward
// passes run the two stages the other way round. One region is forked per
// call and the batch is looped inside it, with no barrier between
// transforms. Both stages are claimed call by call (share_claims.hpp): a
// thread done with its own planes or pencils takes over those nobody
// started.
//
// The pencils are a line set of common/line_sets.hpp: PackedPencils when the
// rows of a plane are packed, RowPencils otherwise.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "common/describe.hpp"
#include "common/element.hpp"
#include "common/forking.hpp"
#include "common/line_sets.hpp"
#include "common/partitions.hpp"
#include "common/request.hpp"
#include "common/stage_runs.hpp"
#include "common/sub_requests.hpp"
#include "common/team_plan.hpp"
#include "common/teams.hpp"
#include "plan/builders.hpp"
#include "vek/fft/plan.hpp"

namespace vek::fft::omp::slab {

/// What one thread of the team knows.
template <class T>
struct SlabThread {
    std::int32_t thread;  ///< number in the granted team
    std::int32_t threads; ///< threads granted
    Range planes;         ///< its block of planes
    T* work;              ///< its workspace slice
    TeamRegion* region;   ///< the region's cursors
    bool last() const { return thread == threads - 1; }
    /// This thread's side of the claimed stages of the region.
    StageClaims claims() const { return {&region->cursors, thread, threads}; }
};

/// Forks the plan's one team bound close and runs `body(thread)` on each
/// thread granted. Partitions follow the team granted; slices are placed by
/// the workspace layout, inside its size whatever the runtime grants.
template <class T, class Body>
void runSlabTeam(const WorkspaceLayout& workspace, std::int64_t n0, T* work, const Body& body) {
    forkTeam(workspace.shape().teamThreads, [&](const TeamThread& t) {
        body(SlabThread<T>{t.thread, t.threads, blockPartition(n0, t.threads, t.thread),
                           workspace.slice(work, 0, t.thread), t.region});
    });
}

/// What every slab plan holds and answers the same way: its planes, its
/// team of min(n0, the factory's threads), its description. `Base` is the
/// plan base of its storage and `Plane` the plane sub-plans' interface.
template <class T, class Base, class Plane>
class SlabPlan : public Base {
public:
    std::string describe() const override {
        return familyText<T>(family) + std::to_string(n0) + "x" +
               describeSizes(planes.chunkPlan->describe()) + "_b" + std::to_string(this->howmany) +
               "/" + std::to_string(threads) + ")";
    }

protected:
    template <class Context>
    void setFrame(const char* familyName, const Context& context, const PlanRequest<T>& request) {
        family = familyName;
        n0 = request.dims[0].n;
        this->howmany = request.layout.howmany;
        threads = static_cast<std::int32_t>(
            std::min<std::int64_t>(n0, std::int64_t{context.settings.threads}));
    }

    /// Slices params for the pencils along dimension 0 (first, since the
    /// slice's first value may be written), then requests planeChunk =
    /// max(n0 / threads, 2) planes and one plane: the caller's records of
    /// dimensions 1 and 2, segment 1 and params, planes as far apart as the
    /// layout puts them. False when a plane request yields nothing.
    template <class Serial>
    bool fillPlanes(Serial& inner, const PlanRequest<T>& r, std::shared_ptr<T[]>& pencilParams) {
        constexpr bool inplace = std::is_same_v<Plane, InplacePlan<T>>;
        pencilParams = sliceParams<inplace ? Storage::inplace : Storage::outOfPlace>(
            inner, 3, r.dims, r.descr, r.params);
        const std::uint32_t* segment = nextSegment(r.descr);
        const std::int64_t inPlane = r.layout.planeStride(Side::in);
        const std::int64_t outPlane = inplace ? 0 : r.layout.planeStride(Side::out);
        return fillStage(planes, rowChunk(n0, threads), 0, 1, [&](std::int64_t count) {
            const Batch loop{count, inPlane, outPlane};
            if constexpr (inplace)
                return inner.createInplace(2, r.dims + 1, loop, 0, segment, r.params);
            else
                return inner.createOutOfPlace(2, r.dims + 1, loop, 0, segment, r.params);
        });
    }

    /// One team, each thread's slice covering `perThread` scalars, and a
    /// scratch of `scratch` scalars in front of the slices.
    void bookWorkspace(std::uint64_t perThread, std::uint64_t scratch = 0) {
        this->workspace_ = WorkspaceLayout(oneTeam(threads));
        this->workspace_.book(perThread, 0, scratch, ScratchPlace::front);
    }

    template <class Body>
    void runTeam(T* work, const Body& body) const {
        runSlabTeam(this->workspace_, n0, work, body);
    }

    /// The thread's planes of one transform, and then planes of other
    /// threads' blocks that nobody started: `call(plan, plane)` on the
    /// claiming thread, which passes its own slice. Every thread of the
    /// region calls it for every transform, with its one `claims`.
    template <class Call>
    void runPlanes(const SlabThread<T>& m, StageClaims& claims, const Call& call) const {
        planes.runClaimed(
            claims, [&](std::int32_t u) { return blockPartition(n0, m.threads, u); }, 1, 0, call);
    }

    const char* family = "";
    std::int64_t n0 = 0;
    std::int32_t threads = 1;
    StagePlans<Plane> planes; // planeChunk planes at a time, then single planes
};

template <class Derived, class T>
using SlabInplacePlan = SlabPlan<T, InplaceTeamPlan<Derived, T>, InplacePlan<T>>;
template <class Derived, class T>
using SlabOutOfPlacePlan = SlabPlan<T, OutOfPlaceTeamPlan<Derived, T>, OutOfPlacePlan<T>>;

} // namespace vek::fft::omp::slab
