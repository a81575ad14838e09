#pragma once

// A process may hold an OpenMP runtime besides the one this library runs on
// (GCC's libgomp, brought by a library of the program's own that links the
// compiler's OpenMP target, or by -fopenmp at a link step). The library
// reads nesting from its own runtime alone, so a setting made through the
// other one never reaches its plans; the first plan of the process says so.

#include <string>

namespace vek::fft::omp {

/// The warning for an OpenMP runtime loaded besides the library's own, with
/// the nesting setting each of them holds; empty when the process holds no
/// other runtime. Reads the loaded objects; for create paths only.
std::string secondRuntimeReport();

/// Writes secondRuntimeReport() to standard error once in the process, on
/// the first call; the later calls do nothing.
void reportSecondRuntimeOnce() noexcept;

} // namespace vek::fft::omp
