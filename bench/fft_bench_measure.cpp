#include "fft_bench_measure.hpp"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>

namespace vek::bench {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

Clock::time_point lastOpenMpRegionEnd = Clock::now();

} // namespace

RawBuffer::RawBuffer(std::size_t bytes) : bytes_(bytes) {
    if (bytes == 0)
        return;
    const std::size_t alignment = bytes >= hugePage ? hugePage : 4096;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    data_ = std::aligned_alloc(alignment, rounded);
    if (!data_)
        throw std::bad_alloc();
    if (alignment == hugePage)
        madvise(data_, rounded, MADV_HUGEPAGE); // a hint; failure leaves small pages
    std::memset(data_, 0, rounded);
}

RawBuffer::~RawBuffer() {
    std::free(data_);
}

double measureCopyBandwidth(int threads, std::size_t bytes) {
    Buffer<unsigned char> source(bytes);
    Buffer<unsigned char> destination(bytes);
    std::memset(source.data(), 1, bytes);
    double best = 0;
    for (int run = 0; run < 12; ++run) {
        const auto start = Clock::now();
#pragma omp parallel num_threads(threads)
        {
            const auto team = static_cast<std::size_t>(omp_get_num_threads());
            const auto me = static_cast<std::size_t>(omp_get_thread_num());
            const std::size_t begin = bytes * me / team;
            const std::size_t end = bytes * (me + 1) / team;
            std::memcpy(destination.data() + begin, source.data() + begin, end - begin);
        }
        const double seconds = secondsSince(start);
        noteOpenMpRegionEnd();
        if (run > 0) // the first run pays for waking the threads
            best = std::max(best, 2.0 * static_cast<double>(bytes) / seconds);
    }
    return best;
}

void noteOpenMpRegionEnd() {
    lastOpenMpRegionEnd = Clock::now();
}

void waitForIdleOpenMpWorkers() {
    // kmp_get_blocktime is the runtime's spin time in milliseconds (huge when
    // the user asked for active waiting: then a second is all we give); a few
    // milliseconds more cover the workers' last checks.
    const int blockTime = std::clamp(kmp_get_blocktime(), 0, 1000);
    const auto spin = std::chrono::milliseconds(blockTime + 5);
    std::this_thread::sleep_until(lastOpenMpRegionEnd + spin);
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

} // namespace vek::bench
