#pragma once

#include <cstdint>

#include "common/partition.hpp"

namespace vek::fft::omp {

/// The run of thread `thread` when `howmany` transforms are dealt to `team`
/// threads in whole groups of `groupSize`: blockPartition over the groups,
/// scaled to transforms. The runs cover the whole groups in thread order; the
/// howmany mod groupSize transforms after them belong to nobody's run.
inline Range groupPartition(std::int64_t howmany, std::int64_t groupSize, std::int64_t team,
                            std::int64_t thread) {
    const Range groups = blockPartition(howmany / groupSize, team, thread);
    return {groups.begin * groupSize, groups.count * groupSize};
}

} // namespace vek::fft::omp
