#include "factory/second_runtime.hpp"

#include <dlfcn.h>
#include <link.h>
#include <omp.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <string_view>

namespace vek::fft::omp {

namespace {

/// Whether a loaded object's path names an OpenMP runtime, by its file name.
bool namesOpenMpRuntime(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    for (const std::string_view runtime : {"libgomp.", "libiomp", "libomp.", "libomp-"})
        if (name.starts_with(runtime))
            return true;
    return false;
}

struct RuntimeSearch {
    std::string_view own; ///< path of the runtime this library calls
    std::string other;    ///< path of the first other runtime found
};

int findOtherRuntime(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<RuntimeSearch*>(data);
    const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (path.empty() || path == search.own || !namesOpenMpRuntime(path))
        return 0;
    search.other = path;
    return 1;
}

/// The max-active-levels setting of the loaded runtime at `path`, or -1
/// when it cannot be read.
int maxActiveLevelsOf(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return -1;
    using Getter = int (*)();
    auto* const get = reinterpret_cast<Getter>(dlsym(handle, "omp_get_max_active_levels"));
    const int levels = get != nullptr ? get() : -1;
    dlclose(handle);
    return levels;
}

} // namespace

std::string secondRuntimeReport() {
    // The runtime whose omp_get_max_active_levels this library binds to.
    Dl_info own{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_max_active_levels), &own) == 0 ||
        own.dli_fname == nullptr)
        return {};
    RuntimeSearch search{own.dli_fname, {}};
    dl_iterate_phdr(findOtherRuntime, &search);
    if (search.other.empty())
        return {};

    const int ownLevels = omp_get_max_active_levels();
    const int otherLevels = maxActiveLevelsOf(search.other);
    std::string report = "vek_fft_omp: this process holds a second OpenMP runtime, " +
                         search.other + ", beside " + own.dli_fname +
                         ", the one the library runs on. The library reads nesting from its own "
                         "runtime alone (max active levels " +
                         std::to_string(ownLevels) + ")";
    if (otherLevels >= 0 && otherLevels != ownLevels)
        report += ", not the " + std::to_string(otherLevels) + " that " +
                  search.other.substr(search.other.rfind('/') + 1) +
                  " holds: calls of omp_set_max_active_levels bound to that runtime do not "
                  "reach the library";
    report += ". Link the library's runtime alone: with g++, no OpenMP::OpenMP_CXX and no "
              "-fopenmp at a link step, in the program's own libraries too.\n";
    return report;
}

void reportSecondRuntimeOnce() noexcept {
    static const bool reported = [] {
        try {
            const std::string report = secondRuntimeReport();
            if (!report.empty())
                std::fputs(report.c_str(), stderr);
        } catch (const std::exception&) {
            // Without memory for the text the plan is made all the same.
        }
        return true;
    }();
    static_cast<void>(reported);
}

} // namespace vek::fft::omp
