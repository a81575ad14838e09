#pragma once

// What the benchmark records about the run beside its results: the machine,
// the software and the build, the OpenMP settings, the date. The table's
// header prints it and the CSV file begins with it, so that two runs can be
// compared.

#include <string>

namespace vek::bench {

/// "1 thread", "8 threads".
std::string counted(long long count, const char* noun);

std::string processorModel();

/// The system's load averages over 1, 5 and 15 minutes: other work on the
/// machine shows in the timings.
std::string loadAverage();

/// The variable's value, or "unset".
std::string environment(const char* name);

/// The OMP_ and KMP_ variables of the environment other than OMP_PROC_BIND
/// and OMP_PLACES, "NAME=value" joined by ", ", or "none".
std::string otherOpenMpVariables();

/// The file of the OpenMP runtime this process runs with, or "unknown".
std::string openMpRuntimeFile();

/// The compiler, the build type and the source revision the program was
/// built from: "clang 19.1.7 (3~deb12u1), Release, revision 65fb27d (2027-01-03)".
std::string buildDescription();

/// The local date and time, "2027-01-03 14:05:09 +0100".
std::string currentDate();

} // namespace vek::bench
