// A tool for the OpenMP runtime's tool interface that records, for every
// parallel region, when each thread started its part, how long it waited at
// the barriers inside, and when it reached the region's closing barrier, and
// prints a summary at exit. Load it with OMP_TOOL_LIBRARIES=path/to/it.so
// beside any program (the benchmark with --filter for one problem): it shows
// whether slow calls are threads that start late, threads that run slowly, or
// waits at barriers. Events go to fixed per-thread buffers (pages are
// touched as they fill); a full buffer drops the rest.

#include <omp-tools.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

namespace {

enum Kind : std::uint8_t { regionBegin, regionEnd, taskBegin, taskEnd, waitBegin, waitEnd };

// The fields pack into 16 bytes (8 + 4 + 2 + 1 + 1), so a full buffer of 2^21 events takes 32 MiB.
struct Event {
    std::uint64_t time;
    std::uint32_t region;
    std::uint16_t thread; // index in the team
    Kind kind;
    std::uint8_t closing; // a wait of the region's closing barrier
};

constexpr std::size_t eventsPerThread = std::size_t{1} << 21;
constexpr int maxThreads = 256;

struct Buffer {
    Event* events = nullptr;
    std::size_t count = 0;
};

// Each slot is written by the one thread that claimed it, so recording needs no lock; being
// global, the slots outlive their threads and can be read at exit.
Buffer buffers[maxThreads];
std::atomic<int> nextBuffer{0};
// Ids start at 1, which leaves 0 to mean that no region is known.
std::atomic<std::uint32_t> nextRegion{1};
thread_local Buffer* mine = nullptr;
thread_local std::uint32_t currentRegion = 0; // of the implicit task this thread runs
// Kept from the start of the implicit task because the wait callback is not told the thread's
// index.
thread_local std::uint16_t currentIndex = 0;

// The monotonic clock is common to all threads, so times taken on different threads can be
// subtracted from each other.
std::uint64_t now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
}

// A thread claims its buffer at its first event. Beyond maxThreads it gets none and its events are
// dropped; if the allocation fails, count stays 0 and the summary never touches the null pointer.
void record(std::uint32_t region, std::uint16_t thread, Kind kind, bool closing = false) {
    if (!mine) {
        const int slot = nextBuffer.fetch_add(1);
        if (slot >= maxThreads)
            return;
        mine = &buffers[slot];
        mine->events = static_cast<Event*>(std::calloc(eventsPerThread, sizeof(Event)));
    }
    if (mine->events && mine->count < eventsPerThread)
        mine->events[mine->count++] = {now(), region, thread, kind, std::uint8_t(closing)};
}

void onParallelBegin(ompt_data_t*, const ompt_frame_t*, ompt_data_t* parallel, unsigned, int,
                     const void*) {
    // The runtime hands this same data word to the region's other callbacks, which is how their
    // events find the id.
    parallel->value = nextRegion.fetch_add(1);
    record(std::uint32_t(parallel->value), 0, regionBegin);
}

void onParallelEnd(ompt_data_t* parallel, ompt_data_t*, int, const void*) {
    record(std::uint32_t(parallel->value), 0, regionEnd);
}

void onImplicitTask(ompt_scope_endpoint_t endpoint, ompt_data_t* parallel, ompt_data_t* task,
                    unsigned, unsigned index, int flags) {
    // An initial task belongs to no forked team, so it has no start delay or closing barrier to
    // measure.
    if (flags & ompt_task_initial)
        return;
    if (endpoint == ompt_scope_begin) {
        // The id is copied into the task's own data because the runtime passes no parallel data
        // when an implicit task ends.
        task->value = parallel ? parallel->value : 0;
        currentRegion = std::uint32_t(task->value);
        currentIndex = std::uint16_t(index);
        record(currentRegion, currentIndex, taskBegin);
    } else {
        record(std::uint32_t(task->value), std::uint16_t(index), taskEnd);
    }
}

void onSyncWait(ompt_sync_region_t kind, ompt_scope_endpoint_t endpoint, ompt_data_t*,
                ompt_data_t* task, const void*) {
    // Every other kind of wait, such as an explicit barrier or a taskwait, counts as an inner
    // wait.
    const bool closing = kind == ompt_sync_region_barrier_implicit_parallel ||
                         kind == ompt_sync_region_barrier_implicit;
    const auto region = task ? std::uint32_t(task->value) : currentRegion;
    record(region, currentIndex, endpoint == ompt_scope_begin ? waitBegin : waitEnd, closing);
}

// Times are in nanoseconds, and 0 means that the event was not seen.
struct ThreadTrace {
    std::uint64_t begin = 0, end = 0, closingArrive = 0, innerWait = 0, waitStart = 0;
    bool closingOpen = false;
};

struct RegionTrace {
    std::uint64_t begin = 0, end = 0;
    std::map<int, ThreadTrace> threads;
};

double us(std::uint64_t ns) {
    return double(ns) / 1000.0;
}

// Takes a copy because it sorts. p runs from 0 to 1 and the index is rounded down: for four values
// the median is index 1 (0.5 * 3 = 1.5), and p = 1 gives the maximum. The empty check also keeps
// size() - 1 from wrapping.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(p * double(v.size() - 1))];
}

void summarise() {
    std::map<std::uint32_t, RegionTrace> regions;
    // The counter runs past maxThreads when threads were turned away, hence the clamp.
    const int used = std::min(nextBuffer.load(), maxThreads);
    for (int b = 0; b < used; ++b)
        for (std::size_t i = 0; i < buffers[b].count; ++i) {
            const Event& e = buffers[b].events[i];
            // A region's events are spread over several buffers and are joined here by id. No
            // sorting by time is needed, as a team thread's begin and end of a wait sit in order
            // in one buffer.
            RegionTrace& r = regions[e.region];
            switch (e.kind) {
            case regionBegin:
                r.begin = e.time;
                break;
            case regionEnd:
                r.end = e.time;
                break;
            case taskBegin:
                r.threads[e.thread].begin = e.time;
                break;
            case taskEnd:
                r.threads[e.thread].end = e.time;
                break;
            case waitBegin: {
                ThreadTrace& t = r.threads[e.thread];
                t.waitStart = e.time;
                // Only the first arrival counts, so a later closing wait cannot move the end of
                // the thread's work.
                if (e.closing && !t.closingArrive)
                    t.closingArrive = e.time;
                break;
            }
            case waitEnd: {
                ThreadTrace& t = r.threads[e.thread];
                if (!e.closing && t.waitStart)
                    t.innerWait += e.time - t.waitStart;
                break;
            }
            }
        }
    // Per team size: the region's time, the latest start, the longest own
    // work (start to closing barrier, less the inner waits), the inner
    // waits of the thread that waited most, and the spread of work.
    struct Sums {
        std::vector<double> total, lateStart, longestWork, medianWork, innerWait, afterClose;
    };
    std::map<int, Sums> bySize;
    std::size_t unfinished = 0;
    for (auto& [id, r] : regions) {
        // Regions with fewer than two threads seen are left out silently; only larger ones that
        // lack a begin or end, for instance through a full buffer, are counted as incomplete.
        if (!r.begin || !r.end || r.threads.size() < 2) {
            unfinished += r.threads.size() >= 2;
            continue;
        }
        std::vector<double> work;
        double late = 0, inner = 0, lastArrive = 0;
        // Example: the region begins at 1000 ns, a thread starts at 3000, waits 10000 inside and
        // reaches the closing barrier at 53000. Its start is 2 us late, its own work is 40 us and
        // its arrival is at 52 us; if the region ends at 55000, the total is 54 us and 2 us pass
        // after the last arrival.
        for (auto& [index, t] : r.threads) {
            if (!t.begin || !t.closingArrive)
                continue;
            late = std::max(late, us(t.begin - r.begin));
            work.push_back(us(t.closingArrive - t.begin - t.innerWait));
            inner = std::max(inner, us(t.innerWait));
            lastArrive = std::max(lastArrive, us(t.closingArrive - r.begin));
        }
        if (work.empty())
            continue;
        // Grouped by the threads that left events, not by the team size requested.
        Sums& s = bySize[int(r.threads.size())];
        s.total.push_back(us(r.end - r.begin));
        s.lateStart.push_back(late);
        s.longestWork.push_back(*std::max_element(work.begin(), work.end()));
        s.medianWork.push_back(percentile(work, 0.5));
        s.innerWait.push_back(inner);
        s.afterClose.push_back(us(r.end - r.begin) - lastArrive);
    }
    std::fprintf(stderr,
                 "\nregion timeline (microseconds; median / 90th percentile / max over "
                 "regions); %zu regions recorded, %zu of them incomplete\n",
                 regions.size(), unfinished);
    for (auto& [size, s] : bySize) {
        auto line = [&](const char* what, const std::vector<double>& v) {
            std::fprintf(stderr, "  %-34s %10.1f %10.1f %10.1f\n", what, percentile(v, 0.5),
                         percentile(v, 0.9), percentile(v, 1.0));
        };
        std::fprintf(stderr, "team of %d: %zu regions\n", size, s.total.size());
        line("region, fork to join", s.total);
        line("latest thread start", s.lateStart);
        line("longest own work", s.longestWork);
        line("median own work", s.medianWork);
        line("most waited at inner barriers", s.innerWait);
        line("last arrival to join", s.afterClose);
    }
}

int initialise(ompt_function_lookup_t lookup, int, ompt_data_t*) {
    auto setCallback = reinterpret_cast<ompt_set_callback_t>(lookup("ompt_set_callback"));
    setCallback(ompt_callback_parallel_begin, reinterpret_cast<ompt_callback_t>(&onParallelBegin));
    setCallback(ompt_callback_parallel_end, reinterpret_cast<ompt_callback_t>(&onParallelEnd));
    setCallback(ompt_callback_implicit_task, reinterpret_cast<ompt_callback_t>(&onImplicitTask));
    setCallback(ompt_callback_sync_region_wait, reinterpret_cast<ompt_callback_t>(&onSyncWait));
    // A nonzero result keeps the tool active; with 0 the runtime would drop it and finalise would
    // not run.
    return 1;
}

void finalise(ompt_data_t*) {
    summarise();
}

// Static because the runtime keeps using the pointer after ompt_start_tool has returned.
ompt_start_tool_result_t toolResult{&initialise, &finalise, {0}};

} // namespace

// The runtime finds this function by its unmangled name, hence the C linkage; returning a non-null
// result is what makes it call initialise.
extern "C" ompt_start_tool_result_t* ompt_start_tool(unsigned, const char*) {
    return &toolResult;
}
