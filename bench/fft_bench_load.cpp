/*
 * Occupies processors with spinning threads and turns two samples of /proc/stat into percentages.
 * A BusyThreads object carries its load from construction to destruction, with one atomic flag
 * shared by its workers. cpuShares needs a sample from each end of an interval, since the kernel's
 * counters accumulate from boot.
 */
#include "fft_bench_load.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vek::bench {

BusyThreads::BusyThreads(int count) {
    for (int i = 0; i < count; ++i)
        threads_.emplace_back([this, i] {
            std::uint64_t x = static_cast<std::uint64_t>(i) + 1;
            while (!stop_.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 4096; ++k)
                    x = x * 6364136223846793005u + 1442695040888963407u;
                // Keeps the loop from being folded away.
                asm volatile("" : "+r"(x));
            }
        });
}

// The flag must be set before the joins, because a worker leaves its loop only on seeing it.
// Relaxed order is enough, as the flag announces no other data.
BusyThreads::~BusyThreads() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& thread : threads_)
        thread.join();
}

CpuTimes readCpuTimes() {
    std::ifstream file("/proc/stat");
    std::string label;
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                  steal = 0;
    CpuTimes times;
    if (!(file >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq) ||
        label != "cpu")
        return times;
    // Kernels before 2.6.11 have no steal column.
    if (!(file >> steal))
        steal = 0;
    times.user = user + nice;
    times.system = system + irq + softirq;
    times.idle = idle + iowait;
    times.steal = steal;
    times.valid = true;
    return times;
}

std::string cpuShares(const CpuTimes& before, const CpuTimes& after) {
    // Equal totals would mean a division by zero, and a smaller later total would wrap in the
    // unsigned subtraction.
    if (!before.valid || !after.valid || after.total() <= before.total())
        return "unknown";
    const double total = static_cast<double>(after.total() - before.total());
    // A counter that grew by 50 ticks out of 200 gives "25.0 %".
    const auto share = [&](std::uint64_t a, std::uint64_t b) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(b - a) / total);
        return std::string(text);
    };
    std::ostringstream text;
    text << "user " << share(before.user, after.user) << ", system "
         << share(before.system, after.system) << ", idle " << share(before.idle, after.idle)
         << ", steal " << share(before.steal, after.steal);
    return text.str();
}

} // namespace vek::bench
