// Execute calls allocate nothing, in this library, in the core and inside
// FFTW: this program replaces the C allocation functions and every form of
// operator new, counts the allocations made while a window is open, on any
// thread, and requires none during execute calls over a table of plans of
// the parallel factory and of the core's serial factories. The OpenMP
// runtime's own allocations (teams, task records, thread starts) are left
// out: a C allocation that the runtime's code makes, itself or through the C
// library or the dynamic linker, is not counted.

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <omp.h>
#include <sys/auxv.h>
#include <unwind.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/element.hpp"
#include "factory/dispatch.hpp"
#include "support/configured_factory.hpp"
#include "support/layout.hpp"
#include "support/reference.hpp"
#include "support/settings.hpp"
#include "vek/fft/core.hpp"

// glibc's allocator under its own names, which the replacements forward to.
extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* p, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
void* __libc_valloc(std::size_t bytes);
void* __libc_pvalloc(std::size_t bytes);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> counted{0};
/// The OpenMP runtime's allocations inside the window, left out of `counted`.
std::atomic<std::int64_t> runtimeCounted{0};
/// Where the first counted allocations were called from, for the report.
constexpr std::size_t callersKept = 4;
std::array<std::atomic<std::uintptr_t>, callersKept> callers{};

/// The executable segments of one loaded object.
struct Code {
    static constexpr std::size_t maxRanges = 8;
    std::array<std::uintptr_t, 2 * maxRanges> bounds{};
    std::size_t ranges = 0;

    bool contains(std::uintptr_t address) const {
        for (std::size_t i = 0; i < ranges; ++i)
            if (address >= bounds[2 * i] && address < bounds[2 * i + 1])
                return true;
        return false;
    }
};

/// The runtime's code, and the C library's and the dynamic linker's, which
/// allocate on the runtime's behalf (a new thread's records, its stack
/// limits and affinity); found before the first window opens.
Code runtimeCode;
Code systemCode;

struct CodeSearch {
    std::uintptr_t known; ///< an address inside the object searched for
    Code* code;
    bool found = false;
};

int collectCode(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<CodeSearch*>(data);
    const auto segment = [&](int i, std::uintptr_t& begin, std::uintptr_t& end) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        begin = info->dlpi_addr + header.p_vaddr;
        end = begin + header.p_memsz;
        return header.p_type == PT_LOAD;
    };
    bool holdsKnown = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        if (segment(i, begin, end) && search.known >= begin && search.known < end)
            holdsKnown = true;
    }
    if (!holdsKnown)
        return 0;
    Code& code = *search.code;
    for (int i = 0; i < info->dlpi_phnum && code.ranges < Code::maxRanges; ++i) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        if (segment(i, begin, end) && (info->dlpi_phdr[i].p_flags & PF_X) != 0) {
            code.bounds[2 * code.ranges] = begin;
            code.bounds[2 * code.ranges + 1] = end;
            ++code.ranges;
        }
    }
    search.found = true;
    return 1;
}

bool collect(std::uintptr_t known, Code& code) {
    CodeSearch search{known, &code};
    dl_iterate_phdr(collectCode, &search);
    return search.found && code.ranges > 0;
}

/// Finds the objects' code once; false when one cannot be found.
bool findCode() {
    static const bool found =
        collect(reinterpret_cast<std::uintptr_t>(&omp_get_thread_num), runtimeCode) &&
        collect(reinterpret_cast<std::uintptr_t>(&__libc_malloc), systemCode) &&
        collect(getauxval(AT_BASE), systemCode);
    return found;
}

struct Walk {
    bool inSystem = false;
    std::uintptr_t origin = 0;
};

/// Walks out of the allocation function and then out of the C library and
/// the dynamic linker: the first frame past them is the origin.
_Unwind_Reason_Code visitFrame(_Unwind_Context* context, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    const std::uintptr_t ip = _Unwind_GetIP(context);
    if (ip == 0)
        return _URC_END_OF_STACK;
    if (systemCode.contains(ip)) {
        walk.inSystem = true;
        return _URC_NO_REASON;
    }
    if (!walk.inSystem)
        return _URC_NO_REASON;
    walk.origin = ip;
    return _URC_END_OF_STACK;
}

/// The code a C allocation was made for: its caller, or, when the C library
/// or the dynamic linker called it, the code that called them.
std::uintptr_t originOf(const void* caller) {
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    if (!systemCode.contains(address))
        return address;
    Walk walk;
    _Unwind_Backtrace(visitFrame, &walk);
    return walk.origin != 0 ? walk.origin : address;
}

/// Counts one allocation made in the window. C allocations made for the
/// runtime go to `runtimeCounted`; operator new is never called there.
void noteAllocation(const void* caller, bool cFunction) {
    if (!counting.load())
        return;
    const std::uintptr_t origin =
        cFunction ? originOf(caller) : reinterpret_cast<std::uintptr_t>(caller);
    if (cFunction && runtimeCode.contains(origin)) {
        runtimeCounted.fetch_add(1);
        return;
    }
    const auto index = static_cast<std::size_t>(counted.fetch_add(1));
    if (index < callersKept)
        callers[index].store(origin);
}

void* allocateNew(std::size_t bytes, const void* caller) {
    noteAllocation(caller, false);
    return __libc_malloc(bytes == 0 ? 1 : bytes);
}

void* allocateAlignedNew(std::size_t bytes, std::align_val_t alignment, const void* caller) {
    noteAllocation(caller, false);
    return __libc_memalign(static_cast<std::size_t>(alignment), bytes == 0 ? 1 : bytes);
}

void* orThrow(void* p) {
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

extern "C" {

void* malloc(std::size_t bytes) noexcept {
    noteAllocation(__builtin_return_address(0), true);
    return __libc_malloc(bytes);
}

void* calloc(std::size_t count, std::size_t bytes) noexcept {
    noteAllocation(__builtin_return_address(0), true);
    return __libc_calloc(count, bytes);
}

void* realloc(void* p, std::size_t bytes) noexcept {
    if (bytes != 0)
        noteAllocation(__builtin_return_address(0), true);
    return __libc_realloc(p, bytes);
}

void* reallocarray(void* p, std::size_t count, std::size_t bytes) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, bytes, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (total != 0)
        noteAllocation(__builtin_return_address(0), true);
    return __libc_realloc(p, total);
}

void* memalign(std::size_t alignment, std::size_t bytes) noexcept {
    noteAllocation(__builtin_return_address(0), true);
    return __libc_memalign(alignment, bytes);
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept {
    noteAllocation(__builtin_return_address(0), true);
    return __libc_memalign(alignment, bytes);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t bytes) noexcept {
    noteAllocation(__builtin_return_address(0), true);
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, bytes);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc(std::size_t bytes) noexcept {
    noteAllocation(__builtin_return_address(0), true);
    return __libc_valloc(bytes);
}

void* pvalloc(std::size_t bytes) noexcept {
    noteAllocation(__builtin_return_address(0), true);
    return __libc_pvalloc(bytes);
}

} // extern "C"

void* operator new(std::size_t bytes) {
    return orThrow(allocateNew(bytes, __builtin_return_address(0)));
}
void* operator new[](std::size_t bytes) {
    return orThrow(allocateNew(bytes, __builtin_return_address(0)));
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return allocateNew(bytes, __builtin_return_address(0));
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return allocateNew(bytes, __builtin_return_address(0));
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
    return orThrow(allocateAlignedNew(bytes, alignment, __builtin_return_address(0)));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
    return orThrow(allocateAlignedNew(bytes, alignment, __builtin_return_address(0)));
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAlignedNew(bytes, alignment, __builtin_return_address(0));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
    return allocateAlignedNew(bytes, alignment, __builtin_return_address(0));
}
// Every block comes from glibc's allocator, whose free the standard
// operators delete call.

namespace vek::fft {
namespace {

using test::GuardedBuffer;
using test::Kind;
using test::Layout;
using test::Request;
using test::Storage;

/// The allocations counted while `run` runs, and where the first ones were
/// called from.
struct Count {
    std::int64_t allocations = 0;
    std::int64_t runtimeAllocations = 0;
    std::string callersText;
};

std::string callerText(std::uintptr_t address) {
    void* caller = reinterpret_cast<void*>(address);
    Dl_info info{};
    std::ostringstream text;
    if (dladdr(caller, &info) != 0 && info.dli_fname != nullptr) {
        const std::string file = info.dli_fname;
        text << file.substr(file.find_last_of('/') + 1);
        if (info.dli_sname != nullptr)
            text << " " << info.dli_sname;
        text << "+0x" << std::hex
             << reinterpret_cast<std::uintptr_t>(caller) -
                    reinterpret_cast<std::uintptr_t>(info.dli_sname != nullptr ? info.dli_saddr
                                                                               : info.dli_fbase);
    } else {
        text << caller;
    }
    return text.str();
}

template <class Run>
Count countAllocations(const Run& run) {
    EXPECT_TRUE(findCode()) << "the OpenMP runtime's or the C library's code was not found";
    counted = 0;
    runtimeCounted = 0;
    for (auto& c : callers)
        c = 0;
    counting = true;
    run();
    counting = false;
    Count result;
    result.allocations = counted.load();
    result.runtimeAllocations = runtimeCounted.load();
    for (std::size_t i = 0; i < callersKept && i < static_cast<std::size_t>(result.allocations);
         ++i)
        result.callersText += (i == 0 ? "" : "; ") + callerText(callers[i].load());
    return result;
}

/// Calls through a pointer the compiler cannot see through, so that the
/// allocations in the self-test are made.
void* (*volatile allocateThrough)(std::size_t) = std::malloc;

TEST(AllocationCounter, CountsEveryAllocationFunction) {
    std::vector<void*> blocks(10, nullptr);
    const Count own = countAllocations([&] {
        blocks[0] = allocateThrough(24);
        blocks[1] = std::calloc(3, 8);
        blocks[2] = std::realloc(nullptr, 40);
        blocks[3] = std::aligned_alloc(64, 128);
        if (posix_memalign(&blocks[4], 64, 100) != 0)
            blocks[4] = nullptr;
        blocks[5] = memalign(32, 64);
        blocks[6] = ::operator new(16);
        blocks[7] = ::operator new(16, std::align_val_t{64});
        blocks[8] = ::operator new[](16, std::nothrow);
        // The C library's allocation for this program's call.
        blocks[9] = strdup("copied");
    });
    EXPECT_EQ(own.allocations, 10) << own.callersText;
    ::operator delete(blocks[6]);
    ::operator delete(blocks[7], std::align_val_t{64});
    ::operator delete[](blocks[8]);
    for (const int i : {0, 1, 2, 3, 4, 5, 9})
        std::free(blocks[i]);
}

// A worker thread's allocation counts; the runtime's for the region does not.
// The team exists before the window opens.
TEST(AllocationCounter, CountsWorkerThreads) {
    std::array<void*, 4> workerBlocks{};
    const auto allocateOnWorkers = [&] {
#pragma omp parallel num_threads(4)
        if (omp_get_thread_num() != 0)
            workerBlocks[static_cast<std::size_t>(omp_get_thread_num())] = allocateThrough(32);
    };
    allocateOnWorkers();
    for (void*& p : workerBlocks) {
        std::free(p);
        p = nullptr;
    }
    const Count workers = countAllocations(allocateOnWorkers);
    std::int64_t made = 0;
    for (void*& p : workerBlocks) {
        made += p != nullptr ? 1 : 0;
        std::free(p);
    }
    if (omp_get_thread_limit() > 1)
        EXPECT_GT(made, 0);
    EXPECT_EQ(workers.allocations, made) << workers.callersText;
}

// The first region of a thread the runtime has not seen registers the thread
// and builds its team, starting threads: the runtime allocates, and none of it
// counts. The thread starts before the window opens and waits for it.
TEST(AllocationCounter, LeavesTheRuntimesOwnOut) {
    std::atomic<int> stage{0};
    std::atomic<int> ran{0};
    std::thread newcomer([&] {
        stage.wait(0);
#pragma omp parallel num_threads(2)
        ran.fetch_add(1);
        stage = 2;
        stage.notify_all();
    });
    const Count region = countAllocations([&] {
        stage = 1;
        stage.notify_all();
        stage.wait(1);
    });
    newcomer.join();
    EXPECT_GE(ran.load(), 1);
    EXPECT_EQ(region.allocations, 0) << region.callersText;
    EXPECT_GT(region.runtimeAllocations, 0) << "the runtime allocated nothing for a new thread";
}

enum class Type { f32, f64, f16 };
enum class Planning { estimated, measured };

/// What a row asks for: the core's serial plan itself, or the parallel
/// factory's plan of a family (as its dispatcher chooses it).
enum class Family { serial, batch, lines, rank2, slab, large, rankN };

const char* nameOf(Family family) {
    switch (family) {
    case Family::serial:
        return "the core's serial plan";
    case Family::batch:
        return "whole transforms over one team";
    case Family::lines:
        return "strided or paired lines";
    case Family::rank2:
        return "rank 2";
    case Family::slab:
        return "rank 3 slab";
    case Family::large:
        return "large rank 3";
    case Family::rankN:
        return "rank 4 and more";
    }
    return "?";
}

Family familyOf(omp::PlanClass planClass) {
    const std::string_view name = omp::planClassName(planClass);
    const auto has = [&](std::string_view part) { return name.find(part) != name.npos; };
    if (has("Grouped") || has("Paired"))
        return Family::lines;
    if (has("Batch"))
        return Family::batch;
    if (has("2d"))
        return Family::rank2;
    if (has("Slab"))
        return Family::slab;
    if (has("Large"))
        return Family::large;
    return Family::rankN;
}

/// One request of the table, in both storages. In place takes the in-side
/// strides and distance.
struct Shape {
    const char* name;
    Family family;
    Kind kind;
    std::vector<Dim> dims;
    Batch batch;
    /// Rank 0 stands for dims.size(); lineRank for a request of lines.
    std::int64_t rank = 0;
    /// Level 2 cache of the parallel factory's settings: the slab plans are
    /// those whose planes fit half of it.
    std::int32_t l2KiB = 16;
    /// The types planned by measuring, beside estimated plans of every
    /// type. Measuring costs up to seconds a plan, so each row measures in
    /// one type at most, and the rows that measure are spread over the
    /// families, kinds, types and lengths.
    std::vector<Type> measured = {};
};

constexpr Kind cc = Kind::cc;
constexpr Kind rc = Kind::rc;

Dim dim(std::int64_t n, std::int64_t inStride = 0, std::int64_t outStride = 0) {
    return {n, inStride, outStride};
}
Batch many(std::int64_t howmany, std::int64_t inDistance = 0, std::int64_t outDistance = 0) {
    return {howmany, inDistance, outDistance};
}
Shape lines(Shape s) {
    s.rank = lineRank;
    return s;
}
Shape slabCache(Shape s) {
    s.l2KiB = 64;
    return s;
}
Shape measuredIn(Type type, Shape s) {
    s.measured = {type};
    return s;
}
constexpr Type f32 = Type::f32;
constexpr Type f64 = Type::f64;
constexpr Type f16 = Type::f16;

// The parallel factory's settings: 4 threads on 2 packages, so that rank-2
// batches and the large rank-3 plans run nested teams; caches small enough
// that these sizes reach every family.
constexpr std::int32_t threads = 4;
constexpr std::int32_t packages = 2;
constexpr std::int32_t l1KiB = 1;
constexpr std::int32_t l3KiB = 64;

// Lengths: powers of two, smooth (2700, 1800, 480), odd (45, 243), small
// primes (17, 37, 97), large primes (1021, 7919) and a large prime factor
// (2042 = 2 * 1021).
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> table = {
        // Batches of lines, contiguous, apart, strided.
        measuredIn(f32, {"cc1d_256_b16", Family::batch, cc, {dim(256)}, many(16)}),
        {"cc1d_2700_b8", Family::batch, cc, {dim(2700)}, many(8)},
        measuredIn(f64, {"cc1d_243_b24", Family::batch, cc, {dim(243)}, many(24)}),
        {"cc1d_97_b40", Family::batch, cc, {dim(97)}, many(40)},
        {"cc1d_7919_b4", Family::batch, cc, {dim(7919)}, many(4)},
        measuredIn(f16, {"cc1d_2042_b6", Family::batch, cc, {dim(2042)}, many(6)}),
        {"cc1d_480_b12_apart", Family::batch, cc, {dim(480)}, many(12, 966, 970)},
        {"cc1d_480_b64_strided", Family::lines, cc, {dim(480, 128, 128)}, many(64, 2, 2)},
        measuredIn(f32,
                   {"cc1d_37_b48_strided", Family::lines, cc, {dim(37, 96, 96)}, many(48, 2, 2)}),
        {"cc1d_1021_b16_strided", Family::lines, cc, {dim(1021, 32, 32)}, many(16, 2, 2)},
        {"cc1d_97_b32_strided_to_rows", Family::lines, cc, {dim(97, 64, 2)}, many(32, 2, 194)},
        {"rc1d_1800_b8", Family::batch, rc, {dim(1800)}, many(8)},
        measuredIn(f32, {"rc1d_2042_b6", Family::batch, rc, {dim(2042)}, many(6)}),
        {"rc1d_480_b10_apart", Family::batch, rc, {dim(480)}, many(10, 490, 500)},
        measuredIn(f32, {"rc1d_45_b64", Family::lines, rc, {dim(45)}, many(64)}),
        {"rc1d_1021_b8", Family::lines, rc, {dim(1021)}, many(8)},
        measuredIn(f64, {"rc1d_17_b200", Family::lines, rc, {dim(17)}, many(200)}),
        // Rank 2, single and batched.
        measuredIn(f32, {"cc2d_64x64", Family::rank2, cc, {dim(64), dim(64)}, many(1)}),
        {"cc2d_480x45", Family::rank2, cc, {dim(480), dim(45)}, many(1)},
        {"cc2d_97x37", Family::rank2, cc, {dim(97), dim(37)}, many(1)},
        {"cc2d_64x1021", Family::rank2, cc, {dim(64), dim(1021)}, many(1)},
        measuredIn(f32, {"cc2d_2042x16", Family::rank2, cc, {dim(2042), dim(16)}, many(1)}),
        {"cc2d_512x512", Family::rank2, cc, {dim(512), dim(512)}, many(1)},
        measuredIn(f16, {"cc2d_64x48_b4", Family::rank2, cc, {dim(64), dim(48)}, many(4)}),
        measuredIn(f64, {"cc2d_45x64_b3_padded",
                         Family::rank2,
                         cc,
                         {dim(45, 136, 136), dim(64)},
                         many(3, 6132, 6132)}),
        measuredIn(f64, {"rc2d_64x64", Family::rank2, rc, {dim(64), dim(64)}, many(1)}),
        measuredIn(f16, {"rc2d_45x243", Family::rank2, rc, {dim(45), dim(243)}, many(1)}),
        {"rc2d_37x1021", Family::rank2, rc, {dim(37), dim(1021)}, many(1)},
        {"rc2d_16x2700", Family::rank2, rc, {dim(16), dim(2700)}, many(1)},
        {"rc2d_48x90_b4", Family::rank2, rc, {dim(48), dim(90)}, many(4)},
        // Rank 3: planes that fit half the level 2 cache, and larger ones.
        measuredIn(
            f32,
            slabCache({"cc3d_16x32x32", Family::slab, cc, {dim(16), dim(32), dim(32)}, many(1)})),
        measuredIn(
            f64,
            slabCache({"cc3d_17x45x16", Family::slab, cc, {dim(17), dim(45), dim(16)}, many(1)})),
        measuredIn(f16, slabCache({"cc3d_8x24x32_padded",
                                   Family::slab,
                                   cc,
                                   {dim(8), dim(24, 72), dim(32)},
                                   many(1)})),
        measuredIn(
            f32,
            slabCache({"rc3d_20x36x30", Family::slab, rc, {dim(20), dim(36), dim(30)}, many(1)})),
        slabCache({"rc3d_9x37x45", Family::slab, rc, {dim(9), dim(37), dim(45)}, many(1)}),
        measuredIn(f16, {"cc3d_8x64x64", Family::large, cc, {dim(8), dim(64), dim(64)}, many(1)}),
        {"cc3d_6x97x48", Family::large, cc, {dim(6), dim(97), dim(48)}, many(1)},
        measuredIn(f32, {"rc3d_8x64x97", Family::large, rc, {dim(8), dim(64), dim(97)}, many(1)}),
        {"rc3d_5x45x128", Family::large, rc, {dim(5), dim(45), dim(128)}, many(1)},
        // Rank 4, packed and with a padded middle dimension.
        measuredIn(
            f64,
            {"cc4d_4x8x16x16", Family::rankN, cc, {dim(4), dim(8), dim(16), dim(16)}, many(1)}),
        measuredIn(f32, {"cc4d_3x4x9x37_padded",
                         Family::rankN,
                         cc,
                         {dim(3), dim(4), dim(9, 80, 80), dim(37)},
                         many(1)}),
        measuredIn(
            f16,
            {"rc4d_6x5x17x97", Family::rankN, rc, {dim(6), dim(5), dim(17), dim(97)}, many(1)}),
        // The core's serial plans, requests of lines among them.
        measuredIn(f32, {"core_cc1d_2700_b8", Family::serial, cc, {dim(2700)}, many(8)}),
        {"core_cc1d_7919_b2", Family::serial, cc, {dim(7919)}, many(2)},
        measuredIn(f32, {"core_cc1d_2042_b4", Family::serial, cc, {dim(2042)}, many(4)}),
        measuredIn(f64, {"core_cc1d_45_b16", Family::serial, cc, {dim(45)}, many(16)}),
        {"core_cc1d_2700_b8_strided", Family::serial, cc, {dim(2700, 16, 16)}, many(8, 2, 2)},
        measuredIn(f32,
                   lines({"core_lines_1021_b32", Family::serial, cc, {dim(1021)}, many(32, 2, 2)})),
        lines({"core_lines_256_b64", Family::serial, cc, {dim(256)}, many(64, 2, 2)}),
        lines({"core_lines_97_b40", Family::serial, cc, {dim(97, 88, 88)}, many(40, 2, 2)}),
        {"core_cc2d_37x1800", Family::serial, cc, {dim(37), dim(1800)}, many(1)},
        measuredIn(
            f16, {"core_cc3d_17x16x45", Family::serial, cc, {dim(17), dim(16), dim(45)}, many(1)}),
        {"core_rc1d_1800_b4", Family::serial, rc, {dim(1800)}, many(4)},
        measuredIn(f64, {"core_rc1d_1021_b4", Family::serial, rc, {dim(1021)}, many(4)}),
        {"core_rc2d_97x64", Family::serial, rc, {dim(97), dim(64)}, many(1)},
        measuredIn(f32,
                   {"core_rc3d_9x20x45", Family::serial, rc, {dim(9), dim(20), dim(45)}, many(1)}),
    };
    return table;
}

struct Case {
    std::size_t shape;
    Type type;
    Planning planning;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (std::size_t s = 0; s < shapes().size(); ++s) {
        for (const Type type : {f32, f64, f16})
            all.push_back({s, type, Planning::estimated});
        for (const Type type : shapes()[s].measured)
            all.push_back({s, type, Planning::measured});
    }
    return all;
}

std::string nameOf(const Case& c) {
    const char* type = c.type == f32 ? "float" : c.type == f64 ? "double" : "half";
    return std::string(shapes()[c.shape].name) + "_" + type + "_" +
           (c.planning == Planning::measured ? "measured" : "estimated");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return nameOf(info.param);
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << nameOf(c);
}

Request requestOf(const Shape& shape, Storage storage) {
    Request r;
    r.kind = shape.kind;
    r.storage = storage;
    r.rank = shape.rank != 0 ? shape.rank : static_cast<std::int64_t>(shape.dims.size());
    r.dims = shape.dims;
    r.batch = shape.batch;
    if (storage == Storage::inplace) {
        for (Dim& d : r.dims)
            d.outStride = 0;
        r.batch.outDistance = 0;
    }
    return r;
}

omp::Operation operationOf(const Request& r) {
    const bool inplace = r.storage == Storage::inplace;
    if (r.kind == Kind::cc)
        return inplace ? omp::Operation::inplaceCC : omp::Operation::ooplaceCC;
    return inplace ? omp::Operation::inplaceRC : omp::Operation::ooplaceRC;
}

/// The four execute forms of one plan, each on fresh data.
enum class Form { forward, backward, forwardAux, backwardAux };
constexpr std::array<Form, 4> forms = {Form::forward, Form::backward, Form::forwardAux,
                                       Form::backwardAux};

const char* nameOf(Form form) {
    switch (form) {
    case Form::forward:
        return "executeForward";
    case Form::backward:
        return "executeBackward";
    case Form::forwardAux:
        return "executeForwardAux";
    case Form::backwardAux:
        return "executeBackwardAux";
    }
    return "?";
}

bool isForward(Form form) {
    return form == Form::forward || form == Form::forwardAux;
}

const int auxMarker = 0;

/// Runs one plan's four forms once to warm it up, then counts each form's
/// allocations in a call of its own, on fresh data.
template <class T, class Plan>
void expectNoAllocations(const Plan& plan, const Request& request) {
    const Layout layout = test::resolveLayout(request);
    const bool inplace = request.storage == Storage::inplace;
    GuardedBuffer<T> first(
        inplace ? std::initializer_list<const test::SideLayout*>{&layout.in, &layout.out}
                : std::initializer_list<const test::SideLayout*>{&layout.in});
    GuardedBuffer<T> second({&layout.out});
    std::vector<T> work(static_cast<std::size_t>(plan.workspaceSize()) + 1);
    const void* aux = &auxMarker;
    const auto run = [&](Form form) {
        const bool forward = isForward(form);
        T* source = forward || inplace ? first.base() : second.base();
        T* destination = forward ? second.base() : first.base();
        if constexpr (std::is_same_v<Plan, InplacePlan<T>>) {
            if (form == Form::forward)
                plan.executeForward(source, work.data());
            else if (form == Form::backward)
                plan.executeBackward(source, work.data());
            else if (form == Form::forwardAux)
                plan.executeForwardAux(aux, source, work.data());
            else
                plan.executeBackwardAux(aux, source, work.data());
        } else {
            if (form == Form::forward)
                plan.executeForward(source, destination, work.data());
            else if (form == Form::backward)
                plan.executeBackward(source, destination, work.data());
            else if (form == Form::forwardAux)
                plan.executeForwardAux(aux, source, destination, work.data());
            else
                plan.executeBackwardAux(aux, source, destination, work.data());
        }
    };
    const auto refill = [&](Form form) {
        const bool forward = isForward(form);
        GuardedBuffer<T>& source = forward || inplace ? first : second;
        source.fillRandom(forward ? layout.in : layout.out, forward ? 1 : 2);
    };
    for (const Form form : forms) {
        refill(form);
        run(form);
    }
    for (const Form form : forms) {
        refill(form);
        const Count count = countAllocations([&] { run(form); });
        EXPECT_EQ(count.allocations, 0)
            << (inplace ? "in place " : "out of place ") << plan.describe() << " " << nameOf(form)
            << ": " << count.allocations << " allocations, the first called from "
            << count.callersText;
    }
}

template <class T, class F>
void expectNoAllocations(F& factory, const Shape& shape, Planning planning) {
    for (const Storage storage : {Storage::inplace, Storage::outOfPlace}) {
        const bool inplace = storage == Storage::inplace;
        SCOPED_TRACE(inplace ? "in place" : "out of place");
        const Request request = requestOf(shape, storage);
        if (shape.family != Family::serial) {
            const omp::DispatchLimits limits{omp::Element<T>::l1Threshold(l1KiB),
                                             omp::Element<T>::l2Threshold(shape.l2KiB), threads};
            const omp::Selection selection =
                omp::selectPlan<T>(operationOf(request), limits, request.rank, request.dims.data(),
                                   request.batch, false);
            ASSERT_EQ(selection.route, omp::Route::build);
            ASSERT_STREQ(nameOf(familyOf(selection.planClass)), nameOf(shape.family))
                << omp::planClassName(selection.planClass);
        }
        // One params value per dimension; a negative first one asks for
        // measured planning.
        const std::size_t values = shape.dims.size();
        const std::shared_ptr<T[]> params(new T[values]);
        for (std::size_t i = 0; i < values; ++i)
            params[i] = static_cast<T>(planning == Planning::measured ? -1 : 1);
        if (inplace) {
            const auto plan = factory.createInplace(request.rank, request.dims.data(),
                                                    request.batch, 0, nullptr, params);
            EXPECT_NE(plan, nullptr) << "no plan";
            if (plan)
                expectNoAllocations<T>(*plan, request);
        } else {
            const auto plan = factory.createOutOfPlace(request.rank, request.dims.data(),
                                                       request.batch, 0, nullptr, params);
            EXPECT_NE(plan, nullptr) << "no plan";
            if (plan)
                expectNoAllocations<T>(*plan, request);
        }
    }
}

template <class T>
void expectNoAllocations(const Shape& shape, Planning planning) {
    const test::NestingLevels levels(2);
    Configuration config = test::teamSettings(threads, l1KiB, shape.l2KiB, l3KiB);
    config.set(Parameter::packages, packages);
    if (shape.kind == Kind::cc) {
        std::unique_ptr<ComplexFactory<T>> factory = makeSerialComplexFactory<T>();
        if (shape.family != Family::serial)
            factory = test::configuredFactory(std::move(factory), config);
        ASSERT_NE(factory, nullptr);
        expectNoAllocations<T>(*factory, shape, planning);
    } else {
        std::unique_ptr<RealFactory<T>> factory = makeSerialRealFactory<T>();
        if (shape.family != Family::serial)
            factory = test::configuredFactory(std::move(factory), config);
        ASSERT_NE(factory, nullptr);
        expectNoAllocations<T>(*factory, shape, planning);
    }
}

class ExecuteAllocations : public ::testing::TestWithParam<Case> {};

TEST_P(ExecuteAllocations, NoneInAnyExecuteCall) {
    const Case& c = GetParam();
    const Shape& shape = shapes()[c.shape];
    switch (c.type) {
    case Type::f32:
        expectNoAllocations<float>(shape, c.planning);
        break;
    case Type::f64:
        expectNoAllocations<double>(shape, c.planning);
        break;
    case Type::f16:
        expectNoAllocations<_Float16>(shape, c.planning);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExecuteAllocations, ::testing::ValuesIn(cases()), caseName);

} // namespace
} // namespace vek::fft
