// Rank-2 complex plans: rows by serial row plans, a team barrier, then columns
// in blocks of adjacent lines, in both directions, on two levels of teams.

#include "plan/builders.hpp"
#include "plan2d/plane2d.hpp"

namespace vek::fft::omp {
namespace {

template <class T>
using OmpInplaceCC2d = Plane2d<T, Storage::inplace, RowKind::complex>;
template <class T>
using OmpOoplaceCC2d = Plane2d<T, Storage::outOfPlace, RowKind::complex>;

} // namespace

VEK_EXPOSE_BUILD(OmpInplaceCC2d)
VEK_EXPOSE_BUILD(OmpOoplaceCC2d)

} // namespace vek::fft::omp
