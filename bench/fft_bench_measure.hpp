#pragma once

// Memory, clocks and the machine's copy bandwidth for the benchmark.

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace vek::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Zeroed, page-aligned memory for `count` values, on transparent huge pages
/// where the kernel grants them (the same for every library timed).
class RawBuffer {
public:
    RawBuffer() = default;
    explicit RawBuffer(std::size_t bytes);
    RawBuffer(RawBuffer&& other) noexcept { swap(other); }
    RawBuffer& operator=(RawBuffer&& other) noexcept {
        swap(other);
        return *this;
    }
    RawBuffer(const RawBuffer&) = delete;
    RawBuffer& operator=(const RawBuffer&) = delete;
    ~RawBuffer();

    void* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }

private:
    void swap(RawBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
    }
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

template <class T>
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t count) : raw_(count * sizeof(T)), count_(count) {}

    T* data() const { return static_cast<T*>(raw_.data()); }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) const { return data()[i]; }
    /// Copies all of `other`, which has the same size.
    void assign(const Buffer& other) const {
        std::memcpy(data(), other.data(), count_ * sizeof(T));
    }

private:
    RawBuffer raw_;
    std::size_t count_ = 0;
};

/// Bytes read plus bytes written per second by a copy of `bytes` bytes split
/// evenly over `threads` OpenMP threads (the best of several runs).
double measureCopyBandwidth(int threads, std::size_t bytes);

/// Records that code which forks OpenMP regions has just returned.
void noteOpenMpRegionEnd();

/// Waits until the OpenMP worker threads of the last region noted have
/// stopped spinning (the runtime's block time after it ended), so that they
/// take no processor time from threads of another runtime timed next.
void waitForIdleOpenMpWorkers();

/// Median of the values (the mean of the middle two for an even count).
double median(std::vector<double> values);

} // namespace vek::bench
