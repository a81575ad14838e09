#include "vek/detect.hpp"
#include "vek/test_hooks.hpp"

#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "processors.hpp"

namespace vek {
namespace {

DetectionStandIn& standIn() {
    static DetectionStandIn instance;
    return instance;
}

// Frees a set made by CPU_ALLOC, also when the list cannot grow.
struct FreeSet {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using ProcessorSet = std::unique_ptr<cpu_set_t, FreeSet>;

// Reads the calling thread's affinity mask into a set large enough for any
// machine the kernel supports; null when it cannot be read. Allocates
// through the C library only: nothing here throws.
ProcessorSet threadMask(std::size_t& bytes, int& size) noexcept {
    for (size = 1024; size <= (1 << 16); size *= 4) {
        ProcessorSet set(CPU_ALLOC(size));
        if (!set)
            return nullptr;
        bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set.get());
        if (sched_getaffinity(0, bytes, set.get()) == 0)
            return set;
    }
    return nullptr;
}

// The processors of the calling thread's affinity mask, in ascending order.
std::vector<int> threadProcessors() {
    std::vector<int> processors;
    std::size_t bytes = 0;
    int size = 0;
    if (const ProcessorSet set = threadMask(bytes, size))
        for (int cpu = 0; cpu < size; ++cpu)
            if (CPU_ISSET_S(cpu, bytes, set.get()))
                processors.push_back(cpu);
    return processors;
}

// At load: the thread that loads the library (the main thread, for a
// library the program links) has not yet run an OpenMP region that could
// bind it.
[[maybe_unused]] const std::vector<int>& processorsAtLoad = processProcessors();

bool readLine(const std::string& path, std::string& line) {
    std::ifstream file(path);
    return static_cast<bool>(std::getline(file, line));
}

std::string cpuDirectory(int cpu) {
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
}

// "48K", "2048K", "32M" as the kernel prints cache sizes, in KiB.
std::uint32_t parseKiB(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    switch (std::toupper(static_cast<unsigned char>(*end))) {
    case 'M':
        return static_cast<std::uint32_t>(value * 1024);
    case 'G':
        return static_cast<std::uint32_t>(value * 1024 * 1024);
    case 'K':
        return static_cast<std::uint32_t>(value);
    default: // plain bytes
        return static_cast<std::uint32_t>(value / 1024);
    }
}

// Counts the processors of a list such as "0-3,8,10-11".
std::uint32_t countCpuList(const std::string& list) {
    std::uint32_t count = 0;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = list.substr(pos, comma - pos);
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (!item.empty())
                ++count;
        } else {
            const long first = std::strtol(item.c_str(), nullptr, 10);
            const long last = std::strtol(item.c_str() + dash + 1, nullptr, 10);
            if (last >= first)
                count += static_cast<std::uint32_t>(last - first + 1);
        }
        pos = comma + 1;
    }
    return count;
}

std::int32_t systemCores() {
    const std::size_t count = processProcessors().size();
    return count == 0 ? 1 : static_cast<std::int32_t>(count);
}

std::int32_t systemPackages() {
    std::set<std::string> packages;
    for (const int cpu : processProcessors()) {
        std::string id;
        if (readLine(cpuDirectory(cpu) + "/topology/physical_package_id", id))
            packages.insert(id);
    }
    return packages.empty() ? 1 : static_cast<std::int32_t>(packages.size());
}

CacheInfo listedDataCache(int level) {
    const std::vector<int>& processors = processProcessors();
    const int cpu = processors.empty() ? 0 : processors.front();
    const std::string base = cpuDirectory(cpu) + "/cache/index";
    for (int index = 0; index < 64; ++index) {
        const std::string dir = base + std::to_string(index);
        std::string levelText;
        if (!readLine(dir + "/level", levelText))
            break;
        std::string type;
        readLine(dir + "/type", type);
        if (std::atoi(levelText.c_str()) != level || (type != "Data" && type != "Unified"))
            continue;
        CacheInfo info{};
        std::string text;
        if (readLine(dir + "/size", text))
            info.size = parseKiB(text);
        if (readLine(dir + "/coherency_line_size", text))
            info.lineSize = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        if (readLine(dir + "/shared_cpu_list", text))
            info.sharedThreads = countCpuList(text);
        return info;
    }
    return CacheInfo{};
}

// What the C library reads from the processor itself (CPUID on x86): size and
// line size, not who shares the cache.
CacheInfo processorDataCache(int level) {
    int sizeName = 0, lineName = 0;
    switch (level) {
    case 1:
        sizeName = _SC_LEVEL1_DCACHE_SIZE;
        lineName = _SC_LEVEL1_DCACHE_LINESIZE;
        break;
    case 2:
        sizeName = _SC_LEVEL2_CACHE_SIZE;
        lineName = _SC_LEVEL2_CACHE_LINESIZE;
        break;
    case 3:
        sizeName = _SC_LEVEL3_CACHE_SIZE;
        lineName = _SC_LEVEL3_CACHE_LINESIZE;
        break;
    default:
        return CacheInfo{};
    }
    const long bytes = sysconf(sizeName);
    const long line = sysconf(lineName);
    if (bytes <= 0)
        return CacheInfo{};
    return CacheInfo{static_cast<std::uint32_t>(bytes / 1024),
                     line > 0 ? static_cast<std::uint32_t>(line) : 0u, 0};
}

// Sizes small enough for any current processor, for a machine that answers
// neither way: a size of 0 would send every request to the parallel plans.
CacheInfo assumedDataCache(int level) {
    switch (level) {
    case 1:
        return CacheInfo{32, 64, 0};
    case 2:
        return CacheInfo{256, 64, 0};
    case 3:
        return CacheInfo{8192, 64, 0};
    default:
        return CacheInfo{};
    }
}

// The first source that knows the machine's first-level data cache answers
// for every level, a missing level included (a processor without a third
// level stays without one).
CacheInfo systemDataCache(int level) {
    const auto& stand = standIn();
    const auto listed = stand.listedDataCache ? stand.listedDataCache : listedDataCache;
    const auto processor = stand.processorDataCache ? stand.processorDataCache : processorDataCache;
    for (const auto& source : {listed, processor})
        if (source(1).size != 0)
            return source(level);
    return assumedDataCache(level);
}

} // namespace

const std::vector<int>& processProcessors() {
    // Also here, for a detection made before this file's initialisation
    // (from another static initialiser).
    static const std::vector<int> processors = threadProcessors();
    return processors;
}

bool allowProcessProcessors() noexcept {
    const std::vector<int>& processors = processProcessors();
    if (processors.empty())
        return false;
    const int size = processors.back() + 1;
    const ProcessorSet set(CPU_ALLOC(size));
    if (!set)
        return false;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set.get());
    for (const int cpu : processors)
        CPU_SET_S(cpu, bytes, set.get());
    return sched_setaffinity(0, bytes, set.get()) == 0;
}

std::int32_t callingThreadProcessors() noexcept {
    std::size_t bytes = 0;
    int size = 0;
    const ProcessorSet set = threadMask(bytes, size);
    return set ? static_cast<std::int32_t>(CPU_COUNT_S(bytes, set.get())) : 0;
}

std::int32_t detectCores() {
    const auto& stand = standIn();
    return stand.cores ? stand.cores() : systemCores();
}

std::int32_t detectPackages() {
    const auto& stand = standIn();
    return stand.packages ? stand.packages() : systemPackages();
}

CacheInfo detectDataCache(int level) {
    const auto& stand = standIn();
    return stand.dataCache ? stand.dataCache(level) : systemDataCache(level);
}

void setDetectionStandIn(const DetectionStandIn& replacement) {
    standIn() = replacement;
}

} // namespace vek
