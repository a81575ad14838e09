#pragma once

// Running the benchmark beside load of its own, and what the processors did
// meanwhile (/proc/stat): time taken by other guests of the host (steal) shows
// up in the timings like load does.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vek::bench {

/// Threads that spin on register arithmetic until destroyed: as many busy
/// processors as threads, placed by the system and touching no memory.
class BusyThreads {
public:
    explicit BusyThreads(int count);
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;
    ~BusyThreads();

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

/// The processors' time counters of the "cpu" line of /proc/stat, in ticks,
/// summed over all processors.
struct CpuTimes {
    std::uint64_t user = 0;   ///< user and nice
    std::uint64_t system = 0; ///< system, irq and softirq
    std::uint64_t idle = 0;   ///< idle and iowait
    std::uint64_t steal = 0;  ///< taken by the host for other guests
    bool valid = false;
    std::uint64_t total() const { return user + system + idle + steal; }
};

CpuTimes readCpuTimes();

/// "user U %, system S %, idle I %, steal T %" of the time between `before`
/// and `after`, or "unknown".
std::string cpuShares(const CpuTimes& before, const CpuTimes& after);

} // namespace vek::bench
