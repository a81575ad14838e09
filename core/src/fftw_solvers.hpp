#pragma once

// FFTW's planner composes a plan of solvers, and some of them take memory
// from the heap on every call (their scratch, or a buffer for transforms they
// cannot run in place). A plan of ours must not: the printed plan names each
// solver, and these functions read it.

#include <cstddef>
#include <string_view>

namespace vek::fft::core {

/// Whether a plan as FFTW prints it runs a solver that allocates when the
/// plan is executed, for complex values of `complexBytes` bytes. Unknown
/// names count as safe; the names of solvers that allocate on every call
/// (buffered, Rader, Bluestein, the real generic and Hartley paths, the
/// transposes with scratch) count whatever their size, and the solvers that
/// buffer on the stack count once their buffer outgrows FFTW's stack limit.
bool printedPlanAllocates(std::string_view printed, std::size_t complexBytes);

} // namespace vek::fft::core
