// The create operations' decision, request by request: hand-over, no plan,
// or the class and grain that is built, and whether the planner lock is
// taken. Most cases use float with a level-1 budget of 16384 scalars and a
// level-2 budget of 131072 (64 KiB and 1 MiB of cache) and 8 threads.

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "factory/dispatch.hpp"

namespace vek::fft::omp {
namespace {

// Picks the selectPlan instantiation that select() calls. The scalar type matters because real
// lines are paired up to 64 bytes: the table expects pairing at length 16 for f32, 8 for f64 and
// 32 for f16, and none at 18, 10 and 34.
enum class Type { f32, f64, f16 };

// The part of a Selection that the table checks. The defaults describe a request that builds
// nothing and takes no lock, so a refusal needs to name its route alone. The unit stride flag and
// the transform size have tests of their own at the end.
struct Expected {
    Route route;
    PlanClass planClass = PlanClass::none;
    // Zero means "not compared": DecisionTable skips the grain then, which suits the classes that
    // split a single transform rather than a batch.
    std::int64_t grain = 0;
    // Differs from the lock being requested: a refused request, or one handed over for its rank 0
    // or negative howmany, leaves the lock alone even when the caller asked for it.
    bool takesLock = false;
};

// Pass true just where the hand-over comes from a batch below the level-1 budget, since that path
// takes a requested lock. The early hand-overs keep the default.
Expected handedOver(bool takesLock = false) {
    return {Route::handOver, PlanClass::none, 0, takesLock};
}
// Has no lock parameter because a refusal must come before the lock is taken. Several refused
// cases are wrapped in lockCase to prove it.
Expected refused() {
    return {Route::null};
}
// Leave the grain at 0 for a class whose grain is not to be checked. To expect the lock, the grain
// has to be passed too, as in built(PC::OmpInplaceCC2d, 0, true).
Expected built(PlanClass planClass, std::int64_t grain = 0, bool takesLock = false) {
    return {Route::build, planClass, grain, takesLock};
}

// One row of the table. The rows are brace-initialized by position, so the first five fields must
// keep their order. The later fields have defaults and are changed through lockCase, withRank, as
// and limited, which can be nested.
struct Case {
    const char* label;
    Operation operation;
    std::vector<Dim> dims;
    Batch batch;
    Expected expected;
    bool lockRequested = false;
    // The sentinel is -2 so that -1 and the smallest 64-bit value remain usable as ranks under
    // test. A case cannot test rank -2 itself.
    std::int64_t rank = -2; ///< -2: dims.size()
    Type type = Type::f32;
    // Order: level-1 budget, level-2 budget, threads. Both budgets count scalars. The first is met
    // by the whole batch: 127 x 129 = 16383 is handed over, 128 x 128 = 16384 is built. The second
    // bounds one transform or plane: complex 256 x 256 is 2 * 65536 = 131072 and still runs as a
    // batch of 8, while 256 x 257 is split inside. For rank 3, a plane of exactly 131072 is still
    // a slab and a larger one goes to a large class.
    DispatchLimits limits = {16384, 131072, 8};
};

// An out stride counts even in place. In "cc 4d out stride on in place" it is 64, the packed value
// for rows of 32 complex points, and the strided class is still expected.
constexpr auto ccIn = Operation::inplaceCC;
constexpr auto ccOut = Operation::ooplaceCC;
// A packed row of n reals in place takes 2 * (n / 2 + 1) scalars. For n = 129 that is 130, and 32
// such rows make 4160, the strides spelled out in "rc in 4d packed". With 4159 the strided class
// is expected instead.
constexpr auto rcIn = Operation::inplaceRC;
// The last dimension is contiguous with stride 1 on the real side and 2 on the complex side. From
// rank 3 on, the expected classes are the strided ones for packed and padded layouts alike.
constexpr auto rcOut = Operation::ooplaceRC;
// Used to push sizes past 64 bits. A line of 64 complex points has 128 scalars, so int64Max / 128
// is the largest howmany whose total still fits, and int64Max itself must be refused.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// Strides count scalars, and 0 stands for the packed layout. For complex 4 x 256 x 256 the packed
// strides are 2, then 256 * 2 = 512, then 256 * 512 = 131072, and writing them out must select the
// same class as leaving them 0.
Dim dim(std::int64_t n, std::int64_t inStride = 0, std::int64_t outStride = 0) {
    return {n, inStride, outStride};
}
// Leaves both distances at 0, so the table varies the number of transforms but not the spacing
// between them.
Batch many(std::int64_t howmany) {
    return {howmany, 0, 0};
}

// Takes the case by value, as do the wrappers below, so a braced row converts to a Case right in
// the call and the changed copy is returned.
Case lockCase(Case c) {
    c.lockRequested = true;
    return c;
}
// Lets the rank disagree with dims. Both uses leave dims empty, so select() passes a null pointer
// and the refusal has to come without reading a record.
Case withRank(std::int64_t rank, Case c) {
    c.rank = rank;
    return c;
}
// Changes the scalar type but not the limits. The budgets are already in scalars, so a double case
// is measured against the same 16384 as a float one.
Case as(Type type, Case c) {
    c.type = type;
    return c;
}
// Replaces all three limits at once, so the thread count has to be repeated even when just the
// budgets change.
Case limited(DispatchLimits limits, Case c) {
    c.limits = limits;
    return c;
}

using PC = PlanClass;

/// Rank `rank` of lines of 1 point but the last of 2.
std::vector<Dim> pointRank(std::size_t rank) {
    // The rank must be at least 1, because back() on an empty vector is undefined.
    std::vector<Dim> dims(rank, dim(1));
    // A last length of 1 is refused from rank 2 on, which would hide the rank limit under test.
    // With 2 here, rank 64 holds two points and is handed over as a small batch, so the refusal at
    // rank 65 can be put down to the rank.
    dims.back() = dim(2);
    return dims;
}

// Both table tests walk these rows, so a new row is checked for its decision and also counts
// towards the classes reached. Keep labels distinct, as they are what identifies a failing row.
const std::vector<Case>& cases() {
    // Expected grains start from the level-1 budget over the scalars of one transform: 64 complex
    // points give 16384 / 128 = 128. A divisor of howmany slightly above replaces it, so 1050
    // lines expect 150, but 1000 lines keep 128, their next divisor being 200. Paired real lines
    // need an even grain: 16384 / 127 = 129 becomes 128, and for one line of 16385 the grain is 2.
    // At rank 2 nothing is paired and 129 stays. Built once, on the first call.
    static const std::vector<Case> table = {
        // Rank 0 and negative batches go to the serial factory, never
        // under the lock.
        lockCase({"rank 0", ccIn, {}, many(1), handedOver()}),
        lockCase({"howmany -1", ccIn, {dim(64)}, many(-1), handedOver()}),
        lockCase({"rc out howmany -1", rcOut, {dim(64)}, many(-1), handedOver()}),
        // A rank with its top bit set is refused before any record is read.
        lockCase(withRank(-1, {"rank -1", ccIn, {}, many(1), refused()})),
        withRank(int64Min, {"rank min", rcOut, {}, many(1), refused()}),

        // The last dimension must be contiguous (no lock either).
        lockCase({"cc in rank 2 last stride 4", ccIn, {dim(8), dim(64, 4)}, many(1), refused()}),
        {"cc in rank 2 last length 1", ccIn, {dim(8), dim(1)}, many(1), refused()},
        {"cc out rank 2 last out stride 4", ccOut, {dim(8), dim(64, 2, 4)}, many(1), refused()},
        {"cc in rank 2 last stride -2", ccIn, {dim(8), dim(64, -2)}, many(1), refused()},
        {"cc in rank 2 explicit unit strides",
         ccIn,
         {dim(8), dim(8, 2)},
         many(200),
         built(PC::OmpBatchInplaceCC, 128)},
        {"rc in rank 1 stride -1", rcIn, {dim(64, -1)}, many(1000), refused()},
        {"rc in rank 1 stride 2", rcIn, {dim(64, 2)}, many(1000), refused()},
        {"rc out rank 2 last out stride 1", rcOut, {dim(8), dim(64, 1, 1)}, many(1), refused()},
        {"rc in rank 2 last length 1", rcIn, {dim(8), dim(1)}, many(1), refused()},
        {"rc in rank 1 length 1 goes on",
         rcIn,
         {dim(1)},
         many(16384),
         built(PC::OmpBatchPairedInplaceRC, 16384)},

        // Negative lengths and sizes beyond 64 bits describe no data.
        {"negative line", ccIn, {dim(-5)}, many(1), refused()},
        lockCase({"two negative lengths", ccIn, {dim(-64), dim(-64), dim(64)}, many(1), refused()}),
        {"negative outer rc length", rcOut, {dim(-2), dim(300)}, many(100), refused()},
        {"transform size overflows",
         ccIn,
         {dim(std::int64_t{1} << 32), dim(std::int64_t{1} << 31)},
         many(1),
         refused()},
        {"batch size overflows",
         ccIn,
         {dim(std::int64_t{1} << 40)},
         many(std::int64_t{1} << 30),
         refused()},
        {"size times line cost overflows",
         ccIn,
         {dim(std::int64_t{1} << 59, 4)},
         many(1),
         refused()},
        {"plane overflows in an empty transform",
         ccIn,
         {dim(0), dim(std::int64_t{1} << 32), dim(std::int64_t{1} << 31)},
         many(1),
         refused()},
        {"packed rc row overflows", rcIn, {dim(0), dim(1), dim(int64Max)}, many(1), refused()},
        {"packed stride overflows",
         ccOut,
         {dim(0), dim(2), dim(std::int64_t{1} << 32), dim(std::int64_t{1} << 31)},
         many(1),
         refused()},
        {"howmany at the limit", ccIn, {dim(64, 4)}, many(int64Max), refused()},
        {"largest howmany of 64 points",
         ccIn,
         {dim(64, 4)},
         many(int64Max / 128),
         built(PC::OmpBatchGroupedInplaceCC, 16 * 8)},

        // A whole batch below the level-1 budget goes to the serial factory, under
        // the lock when one is asked for.
        {"batch size = l1 budget - 1", rcIn, {dim(127)}, many(129), handedOver()},
        lockCase(
            {"batch size = l1 budget - 1 locked", rcIn, {dim(16383)}, many(1), handedOver(true)}),
        {"batch size = l1 budget", rcIn, {dim(128)}, many(128), built(PC::OmpBatchInplaceRC, 128)},
        {"rc in 63 x 100", rcIn, {dim(63)}, many(100), handedOver()},
        {"empty line", ccIn, {dim(0)}, many(100), refused()},
        {"empty middle dimension", rcOut, {dim(4), dim(0), dim(8), dim(8)}, many(1), refused()},

        // Grain and divisor search.
        {"cc 64 x 1000", ccIn, {dim(64)}, many(1000), built(PC::OmpBatchInplaceCC, 128)},
        lockCase(
            {"cc 64 x 1050", ccIn, {dim(64)}, many(1050), built(PC::OmpBatchInplaceCC, 150, true)}),
        {"cc 64 x 0 counts as 1", ccIn, {dim(16384)}, many(0), built(PC::OmpBatchInplaceCC, 1)},
        {"strided 64 x 1440",
         ccIn,
         {dim(64, 4)},
         many(1440),
         built(PC::OmpBatchGroupedInplaceCC, 160)},
        {"strided 64 x 1000",
         ccIn,
         {dim(64, 4)},
         many(1000),
         built(PC::OmpBatchGroupedInplaceCC, 128)},
        {"strided out 64 x 1440",
         ccOut,
         {dim(64, 2, 6)},
         many(1440),
         built(PC::OmpBatchGroupedOoplaceCC, 160)},
        {"contiguous out", ccOut, {dim(64, 2, 2)}, many(1050), built(PC::OmpBatchOoplaceCC, 150)},
        {"strided line of length 1",
         ccIn,
         {dim(1, 2)},
         many(16384),
         built(PC::OmpBatchInplaceCC, 8192)},
        {"rc 63 x 1000", rcIn, {dim(63)}, many(1000), built(PC::OmpBatchPairedInplaceRC, 260)},
        {"rc 127 x 200 odd fix",
         rcIn,
         {dim(127)},
         many(200),
         built(PC::OmpBatchPairedInplaceRC, 128)},
        {"rc l1 budget + 1 x 1 odd fix to 2",
         rcIn,
         {dim(16385)},
         many(1),
         built(PC::OmpBatchPairedInplaceRC, 2)},
        {"rc out odd fix", rcOut, {dim(127)}, many(200), built(PC::OmpBatchPairedOoplaceRC, 128)},
        {"rc rank 2 no odd fix",
         rcIn,
         {dim(1), dim(127)},
         many(200),
         built(PC::OmpBatchInplaceRC, 129)},

        // Paired real lines at 64 bytes and at odd lengths.
        {"rc 16 x 2000", rcIn, {dim(16)}, many(2000), built(PC::OmpBatchPairedInplaceRC, 1024)},
        {"rc 17 x 2000", rcIn, {dim(17)}, many(2000), built(PC::OmpBatchPairedInplaceRC, 1000)},
        {"rc 18 x 2000", rcIn, {dim(18)}, many(2000), built(PC::OmpBatchInplaceRC, 1000)},
        {"rc out 18 x 2000",
         rcOut,
         {dim(18, 1, 2)},
         many(2000),
         built(PC::OmpBatchOoplaceRC, 1000)},
        as(Type::f64,
           {"double rc 8", rcIn, {dim(8)}, many(2048), built(PC::OmpBatchPairedInplaceRC, 2048)}),
        as(Type::f64,
           {"double rc 10", rcIn, {dim(10)}, many(2048), built(PC::OmpBatchInplaceRC, 1638)}),
        as(Type::f16,
           {"half rc 32", rcIn, {dim(32)}, many(512), built(PC::OmpBatchPairedInplaceRC, 512)}),
        as(Type::f16,
           {"half rc 34", rcOut, {dim(34)}, many(512), built(PC::OmpBatchOoplaceRC, 512)}),
        as(Type::f64, {"double strided 64 x 1440",
                       ccIn,
                       {dim(64, 4)},
                       many(1440),
                       built(PC::OmpBatchGroupedInplaceCC, 160)}),
        as(Type::f16, {"half strided 64 x 1440",
                       ccIn,
                       {dim(64, 4)},
                       many(1440),
                       built(PC::OmpBatchGroupedInplaceCC, 160)}),
        as(Type::f16, {"half strided 64 x 1000",
                       ccIn,
                       {dim(64, 4)},
                       many(1000),
                       built(PC::OmpBatchGroupedInplaceCC, 144)}),

        // Batches at rank 2: size below the l1 budget, size at the l2 budget, batch
        // at threads - 1 and threads, n0 = batch.
        {"small transforms", ccIn, {dim(8), dim(8)}, many(200), built(PC::OmpBatchInplaceCC, 128)},
        {"256 x 256 x 1", ccIn, {dim(256), dim(256)}, many(1), built(PC::OmpInplaceCC2d)},
        {"256 x 256 x 7", ccIn, {dim(256), dim(256)}, many(7), built(PC::OmpInplaceCC2d)},
        {"256 x 256 x 8", ccIn, {dim(256), dim(256)}, many(8), built(PC::OmpBatchInplaceCC, 1)},
        {"256 x 257 x 8", ccIn, {dim(256), dim(257)}, many(8), built(PC::OmpInplaceCC2d)},
        {"n0 = batch", ccOut, {dim(4), dim(16384)}, many(4), built(PC::OmpBatchOoplaceCC, 1)},
        {"n0 = batch + 1", ccOut, {dim(4), dim(16384)}, many(3), built(PC::OmpOoplaceCC2d)},
        {"rc in 2d", rcIn, {dim(512), dim(512)}, many(1), built(PC::OmpInplaceRC2d)},
        {"rc out 2d", rcOut, {dim(512), dim(512)}, many(1), built(PC::OmpOoplaceRC2d)},
        {"rc 2d batch at l2 budget",
         rcOut,
         {dim(256), dim(512)},
         many(8),
         built(PC::OmpBatchOoplaceRC, 1)},
        lockCase(
            {"2d locked", ccIn, {dim(256), dim(256)}, many(1), built(PC::OmpInplaceCC2d, 0, true)}),

        // Rank 3, plane at the l2 budget and layouts of the row dimension.
        {"4 x 256 x 256",
         ccIn,
         {dim(4), dim(256), dim(256)},
         many(1),
         built(PC::OmpInplaceCC3dSlab)},
        {"4 x 256 x 256 explicit",
         ccIn,
         {dim(4, 131072), dim(256, 512), dim(256, 2)},
         many(1),
         built(PC::OmpInplaceCC3dSlab)},
        {"4 x 256 x 256 row 520",
         ccIn,
         {dim(4), dim(256, 520), dim(256)},
         many(1),
         built(PC::OmpInplaceCC3dSlabStrided)},
        {"4 x 256 x 256 out stride 7",
         ccIn,
         {dim(4), dim(256, 0, 7), dim(256)},
         many(1),
         built(PC::OmpInplaceCC3dSlabStrided)},
        {"4 x 512 x 256",
         ccIn,
         {dim(4), dim(512), dim(256)},
         many(1),
         built(PC::OmpInplaceCC3dLarge)},
        {"4 x 512 x 256 strided",
         ccIn,
         {dim(4), dim(512, 513), dim(256)},
         many(1),
         built(PC::OmpInplaceCC3dLargeStrided)},
        {"cc out slab",
         ccOut,
         {dim(4), dim(256, 512, 0), dim(256)},
         many(1),
         built(PC::OmpOoplaceCC3dSlab)},
        {"cc out slab strided",
         ccOut,
         {dim(4), dim(256, 512, 514), dim(256)},
         many(1),
         built(PC::OmpOoplaceCC3dSlabStrided)},
        {"cc out large",
         ccOut,
         {dim(4), dim(512, 0, 512), dim(256)},
         many(1),
         built(PC::OmpOoplaceCC3dLarge)},
        {"cc out large strided",
         ccOut,
         {dim(4), dim(512, 600, 512), dim(256)},
         many(1),
         built(PC::OmpOoplaceCC3dLargeStrided)},
        {"rc 8 x 300 x 400",
         rcIn,
         {dim(8), dim(300), dim(400)},
         many(1),
         built(PC::OmpInplaceRC3dSlab)},
        {"cc 8 x 300 x 400",
         ccIn,
         {dim(8), dim(300), dim(400)},
         many(1),
         built(PC::OmpInplaceCC3dLarge)},
        {"rc plane at l2 budget",
         rcIn,
         {dim(4), dim(256), dim(512)},
         many(1),
         built(PC::OmpInplaceRC3dSlab)},
        {"rc plane above l2 budget",
         rcIn,
         {dim(4), dim(256), dim(513)},
         many(1),
         built(PC::OmpInplaceRC3dLarge)},
        {"rc odd row packed",
         rcIn,
         {dim(4), dim(256, 512), dim(511)},
         many(1),
         built(PC::OmpInplaceRC3dSlab)},
        {"rc odd row strided",
         rcIn,
         {dim(4), dim(256, 511), dim(511)},
         many(1),
         built(PC::OmpInplaceRC3dSlabStrided)},
        {"rc large strided",
         rcIn,
         {dim(4), dim(256, 0, 1), dim(513)},
         many(1),
         built(PC::OmpInplaceRC3dLargeStrided)},
        {"rc out slab",
         rcOut,
         {dim(4), dim(256), dim(512)},
         many(1),
         built(PC::OmpOoplaceRC3dSlabStrided)},
        {"rc out slab any layout",
         rcOut,
         {dim(4), dim(256, 7, 9), dim(512)},
         many(1),
         built(PC::OmpOoplaceRC3dSlabStrided)},
        {"rc out large",
         rcOut,
         {dim(4), dim(256, 7, 9), dim(513)},
         many(1),
         built(PC::OmpOoplaceRC3dLargeStrided)},

        // Rank 4 and more, middle strides packed or explicit.
        {"cc 4d packed",
         ccIn,
         {dim(4), dim(8), dim(16), dim(32)},
         many(1),
         built(PC::OmpInplaceCCNd)},
        {"cc 4d explicit packed",
         ccIn,
         {dim(4), dim(8, 1024), dim(16, 64), dim(32)},
         many(1),
         built(PC::OmpInplaceCCNd)},
        {"cc 4d row packed, plane not",
         ccIn,
         {dim(4), dim(8, 1000), dim(16, 64), dim(32)},
         many(1),
         built(PC::OmpInplaceCCNdStrided)},
        {"cc 4d out stride on in place",
         ccIn,
         {dim(4), dim(8), dim(16, 0, 64), dim(32)},
         many(1),
         built(PC::OmpInplaceCCNdStrided)},
        {"cc 4d outer stride not tested",
         ccIn,
         {dim(4, 99), dim(8), dim(16), dim(32)},
         many(1),
         built(PC::OmpInplaceCCNd)},
        {"cc 5d packed",
         ccIn,
         {dim(2), dim(4, 8192), dim(8, 1024), dim(16, 64), dim(32)},
         many(1),
         built(PC::OmpInplaceCCNd)},
        {"cc 5d last middle strided",
         ccIn,
         {dim(2), dim(4, 8192), dim(8, 1024), dim(16, 65), dim(32)},
         many(1),
         built(PC::OmpInplaceCCNdStrided)},
        {"cc out 4d packed",
         ccOut,
         {dim(4), dim(8, 1024, 1024), dim(16, 0, 64), dim(32)},
         many(1),
         built(PC::OmpOoplaceCCNd)},
        {"cc out 4d strided",
         ccOut,
         {dim(4), dim(8, 1024, 1026), dim(16), dim(32)},
         many(1),
         built(PC::OmpOoplaceCCNdStrided)},
        {"rc in 4d packed",
         rcIn,
         {dim(4), dim(8, 4160), dim(32, 130), dim(129)},
         many(1),
         built(PC::OmpInplaceRCNd)},
        {"rc in 4d strided",
         rcIn,
         {dim(4), dim(8, 4159), dim(32), dim(129)},
         many(1),
         built(PC::OmpInplaceRCNdStrided)},
        {"rc out 4d",
         rcOut,
         {dim(4), dim(8), dim(32), dim(129)},
         many(1),
         built(PC::OmpOoplaceRCNdStrided)},
        {"rc out 4d any layout",
         rcOut,
         {dim(4), dim(8, 3, 5), dim(32), dim(129)},
         many(1),
         built(PC::OmpOoplaceRCNdStrided)},
        {"highest rank", ccIn, pointRank(64), many(1), handedOver()},
        {"rank above the highest", ccIn, pointRank(65), many(1), refused()},
        {"4d batch",
         ccIn,
         {dim(4), dim(8), dim(16), dim(32)},
         many(8),
         built(PC::OmpBatchInplaceCC, 1)},

        // Detected caches of 0: thresholds of 0 send everything on.
        limited({0, 0, 8}, {"l1 budget 0 empty cc line", ccIn, {dim(0)}, many(100), refused()}),
        limited({0, 0, 8}, {"l1 budget 0 rc line of 1",
                            rcIn,
                            {dim(1)},
                            many(1),
                            built(PC::OmpBatchPairedInplaceRC, 2)}),
        limited({0, 0, 8},
                {"l1 budget 0 rank 2", ccIn, {dim(2), dim(2)}, many(1), built(PC::OmpInplaceCC2d)}),
    };
    return table;
}

// Turns a table row into the call under test, and is shared by both table tests so that they judge
// the same decisions.
Selection select(const Case& c) {
    const std::int64_t rank = c.rank == -2 ? static_cast<std::int64_t>(c.dims.size()) : c.rank;
    // data() of an empty vector may or may not be null, so null is passed explicitly. A decision
    // that read a record at rank 0 or a negative rank would then fault instead of passing by luck.
    const Dim* dims = c.dims.empty() ? nullptr : c.dims.data();
    // The scalar type is a template argument, so the runtime value has to be mapped to one of
    // three instantiations here. A new Type needs its own case, or it would fall through to the
    // empty Selection below.
    switch (c.type) {
    case Type::f32:
        return selectPlan<float>(c.operation, c.limits, rank, dims, c.batch, c.lockRequested);
    case Type::f64:
        return selectPlan<double>(c.operation, c.limits, rank, dims, c.batch, c.lockRequested);
    case Type::f16:
        return selectPlan<_Float16>(c.operation, c.limits, rank, dims, c.batch, c.lockRequested);
    }
    return {};
}

// Gives a failed comparison readable words instead of the enum's raw value.
const char* routeName(Route route) {
    switch (route) {
    case Route::handOver:
        return "handOver";
    case Route::null:
        return "null";
    case Route::build:
        return "build";
    }
    return "?";
}

// Uses EXPECT rather than ASSERT throughout, so one wrong row does not stop the rows after it from
// being checked.
TEST(FactorySelection, DecisionTable) {
    for (const Case& c : cases()) {
        // Adds the label to the failures of this iteration, since the source line is the same for
        // every row.
        SCOPED_TRACE(c.label);
        const Selection s = select(c);
        // STREQ compares the characters. EXPECT_EQ on two const char pointers would compare
        // addresses.
        EXPECT_STREQ(routeName(s.route), routeName(c.expected.route));
        EXPECT_EQ(planClassName(s.planClass), planClassName(c.expected.planClass));
        // The grain has a meaning for built batches alone, so it is not looked at on the other
        // routes or where the row left it at 0.
        if (c.expected.route == Route::build && c.expected.grain != 0)
            EXPECT_EQ(s.grain, c.expected.grain);
        EXPECT_EQ(s.takesLock, c.expected.takesLock);
    }
}

// Guards the table itself: it collects what selectPlan really answers, not what the rows expect,
// and fails when some class is not reached by any row.
TEST(FactorySelection, TableReachesEveryClass) {
    std::set<PlanClass> reached;
    for (const Case& c : cases())
        reached.insert(select(c).planClass);
    // Refused and handed-over rows put none into the set. It is not one of the counted classes, so
    // it has to go before the sizes are compared.
    reached.erase(PlanClass::none);
    EXPECT_EQ(static_cast<int>(reached.size()), planClassCount);
    // Pins the number on purpose: 8 batch classes, 4 for rank 2, 14 for rank 3 and 7 for higher
    // ranks. Adding a class means adding a row that reaches it and raising this number.
    EXPECT_EQ(planClassCount, 33);
}

// The flag is not part of Expected, so it is checked here for a strided complex, a contiguous
// complex and a real line, each with the lock requested.
TEST(FactorySelection, UnitStrideForTheLock) {
    const std::vector<Dim> strided = {dim(64, 4)};
    EXPECT_FALSE(selectPlan<float>(ccIn, {16384, 131072, 8}, 1, strided.data(), many(1440), true)
                     .unitStride);
    // Stride 2 is the unit stride of complex data, one real and one imaginary scalar per point.
    // The out stride stays 0 and must count as contiguous too.
    const std::vector<Dim> contiguous = {dim(64, 2)};
    EXPECT_TRUE(selectPlan<float>(ccOut, {16384, 131072, 8}, 1, contiguous.data(), many(1440), true)
                    .unitStride);
    // Strides of 0 must be reported as unit stride as well, and an odd length, which selects the
    // paired class, must not change that.
    const std::vector<Dim> real = {dim(63)};
    EXPECT_TRUE(
        selectPlan<float>(rcIn, {16384, 131072, 8}, 1, real.data(), many(1000), true).unitStride);
}

// The size is in scalars of one transform, whatever the scalar type: complex points count twice,
// real ones once.
TEST(FactorySelection, TransformSizeForTheBuilders) {
    const std::vector<Dim> cc = {dim(256), dim(256)};
    EXPECT_EQ(
        selectPlan<float>(ccIn, {16384, 131072, 8}, 2, cc.data(), many(1), false).transformSize,
        2 * 256 * 256);
    // The odd last length tells the plain count from the padded one: 512 * 511 real values are
    // expected, whereas rows padded to 511 / 2 + 1 = 256 complex values would give 512 * 512.
    const std::vector<Dim> rc = {dim(512), dim(511)};
    EXPECT_EQ(
        selectPlan<double>(rcOut, {16384, 131072, 8}, 2, rc.data(), many(1), false).transformSize,
        512 * 511);
}

} // namespace
} // namespace vek::fft::omp
