// Rank-2 in-place real-to-complex plan: real rows in pairs by serial row
// plans, a team barrier, then the complex columns of the half spectrum in
// blocks; the backward pass runs the two stages in the other order.

#include "plan/builders.hpp"
#include "plan2d/plane2d.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
using OmpInplaceRC2d = Plane2d<T, Storage::inplace, RowKind::real>;

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceRC2d)

} // namespace vek::fft::omp
