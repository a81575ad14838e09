/*
 * Gathers facts about the machine, the build and the moment as plain strings, read from /proc, the
 * environment, the dynamic loader, compiler macros and the clock. A source that cannot be read
 * yields a word such as "unknown" instead of an error, so callers can print the results without
 * checking them. The functions share no state and need no order.
 */
#include "fft_bench_context.hpp"

#include <dlfcn.h>
#include <omp.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>

// Written at build time from the source tree's git revision.
#include "fft_bench_revision.hpp"

extern char** environ;

namespace vek::bench {

std::string counted(long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string processorModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            // Skips the colon and the blank after it; the first matching line ends the search, so
            // one processor's model stands for the whole machine.
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown processor";
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    if (!(file >> one >> five >> fifteen))
        return "unknown";
    std::ostringstream text;
    text << one << ' ' << five << ' ' << fifteen;
    return text.str();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string, which stays distinct from "unset".
    return value ? value : "unset";
}

std::string otherOpenMpVariables() {
    std::string list;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable = *entry;
        if (variable.rfind("OMP_", 0) != 0 && variable.rfind("KMP_", 0) != 0)
            continue;
        // The "=" in the prefixes makes the match exact, so a longer name that starts with
        // OMP_PLACES is still listed.
        if (variable.rfind("OMP_PROC_BIND=", 0) == 0 || variable.rfind("OMP_PLACES=", 0) == 0)
            continue;
        list += (list.empty() ? "" : ", ") + std::string(variable);
    }
    return list.empty() ? "none" : list;
}

std::string openMpRuntimeFile() {
    Dl_info info{};
    // The address of a function inside the OpenMP runtime leads the loader to the file it was
    // loaded from.
    if (dladdr(reinterpret_cast<void*>(&omp_get_max_active_levels), &info) == 0 || !info.dli_fname)
        return "unknown";
    // With a null buffer realpath allocates the result, hence the free below, which accepts null
    // when resolving failed.
    char* resolved = realpath(info.dli_fname, nullptr);
    const std::string file = resolved ? resolved : info.dli_fname;
    std::free(resolved);
    return file;
}

std::string buildDescription() {
#if defined(__clang__)
    // Clang is tested first because it defines __GNUC__ too.
    std::string text = "clang " __clang_version__;
#elif defined(__GNUC__)
    std::string text = "gcc " __VERSION__;
#else
    std::string text = "unknown compiler";
#endif
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const std::string_view buildType = VEK_BENCH_BUILD_TYPE;
    text += ", " + (buildType.empty() ? std::string("no build type") : std::string(buildType));
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    text += " with a sanitizer";
#endif
#endif
    return text + ", revision " + VEK_BENCH_REVISION;
}

std::string currentDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified.
    if (!localtime_r(&now, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0)
        return "unknown";
    return text;
}

} // namespace vek::bench
