#pragma once

// What the plans of rank four and more share. Each treats one transform as n0
// slabs along dimension 0: a slab plan of one rank less, made by the parallel
// factory itself, transforms dimensions 1 … r−1 of all slabs as a batch, and
// the class's own sub-plans transform the lines along dimension 0. Here: the
// settlement of one workspace between the sub-plans and the description.

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/describe.hpp"

namespace vek::fft::omp {

/// What one sub-plan needs of a shared workspace: a parallel plan one slice
/// per thread (its own offsets place them), a serial plan its whole
/// workspace.
template <class P>
std::uint64_t workspaceNeed(const P& plan) {
    return plan.threadCount() > 1 ? plan.workPerThread() : plan.workspaceSize();
}

/// Settles one per-thread slice between `own` (the class's own stage) and
/// sub-plans that run one after the other: the largest need, reserved in
/// every parallel sub-plan, so that one workspace serves them all. Returns it.
template <class... Plans>
std::uint64_t settleWorkspace(std::uint64_t own, Plans&... plans) {
    const std::uint64_t m = std::max({own, workspaceNeed(plans)...});
    (
        [&] {
            if (plans.threadCount() >= 2)
                plans.reserveWorkPerThread(m);
        }(),
        ...);
    return m;
}

/// "<family><width>_t>(", the pencils' sizes, "x", the slab plan's sizes,
/// "_b<howmany>/<threads>)". Serial line plans end their sizes with "_v";
/// a batch plan of lines (the packed complex classes' pencils) with "_b".
template <class T>
std::string describeNd(const char* family, const std::string& slabText,
                       const std::string& pencilText, std::int64_t howmany, std::int32_t threads) {
    const bool lineText = pencilText.find("_v") != std::string::npos;
    return familyText<T>(family) + describeSizesBefore(pencilText, lineText ? "_v" : "_b") + "x" +
           describeSizesBefore(slabText, "_b") + "_b" + std::to_string(howmany == 0 ? 1 : howmany) +
           "/" + std::to_string(threads) + ")";
}

/// The same from the plans themselves; the slab plan is described first.
template <class T, class Slab, class Pencil>
std::string describeNdPlans(const char* family, const Slab& slab, const Pencil& pencil,
                            std::int64_t howmany, std::int32_t threads) {
    const std::string slabText = slab.describe();
    return describeNd<T>(family, slabText, pencil.describe(), howmany, threads);
}

} // namespace vek::fft::omp
