// Builders of the batch plans.

#include "batch/batch_plans.hpp"

#include <memory>

#include "plan/builders.hpp"

namespace vek::fft::omp {

// Applies VEK_EXPOSE_BUILD once to each of the eight batch classes, plain, grouped and paired; a
// class missing from this list gets no expansion here.
VEK_EXPOSE_BUILD(OmpBatchInplaceCC)
VEK_EXPOSE_BUILD(OmpBatchOoplaceCC)
VEK_EXPOSE_BUILD(OmpBatchInplaceRC)
VEK_EXPOSE_BUILD(OmpBatchOoplaceRC)
VEK_EXPOSE_BUILD(OmpBatchGroupedInplaceCC)
VEK_EXPOSE_BUILD(OmpBatchGroupedOoplaceCC)
VEK_EXPOSE_BUILD(OmpBatchPairedInplaceRC)
VEK_EXPOSE_BUILD(OmpBatchPairedOoplaceRC)

} // namespace vek::fft::omp
