// What the slab builders ask of the serial factory, seen through the
// recording factory: the records, segments and params slices of every
// request in order, one parameter count before them, the companion complex
// factory asked just before the first line request of a real plan; a null
// from any request giving a null plan with nothing kept; the order in which
// the plan releases its sub-plans; aux reaching only the first stage of each
// direction; and workspace slices that stay apart, cover the largest
// workspace of any sub-plan or kernel, and keep the last-column scratch in
// front of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/element.hpp"
#include "common/last_column.hpp"
#include "factory/class_table.hpp"
#include "plan2d_cases.hpp"
#include "recording_cases.hpp"

namespace vek::fft::omp::test2d {
namespace {

using Expected = vek::test::ExpectedRequest;

// descr = {258, 7, 7, 0, 9, ...}: segment 1 starts 3 words in, segment 2 4.
constexpr std::ptrdiff_t seg0 = 0;
constexpr std::ptrdiff_t seg1 = 3;
constexpr std::ptrdiff_t seg2 = 4;
constexpr Op inplace = Op::createInplace;
constexpr Op outOfPlace = Op::createOutOfPlace;
constexpr Op kernel = Op::createSplitKernel;

struct RequestCase {
    const char* name;
    PlanClass slab;
    Request request;
    std::int64_t countRank; // the one parameter count: rank 2 from dimension 1, or 1 from 2
    std::vector<Expected> requests;
    std::vector<int> destroyed; // requests in the order the plan releases them
};

// float: lineWidth 8, a team of min(n0, 4). The core counts one params value
// per dimension, so the pencils' slice starts 2 values in (1 when n0 = n1).
const RequestCase requestCases[] = {
    {"cc in place, packed, pencil tail of 5, shares below a block",
     PlanClass::OmpInplaceCC3dSlab,
     {Kind::cc, Storage::inplace, 3, {{5, 0, 0}, {3, 0, 0}, {7, 0, 0}}, {1, 0, 0}},
     2,
     {{inplace, false, 2, {{3, 0, 0}, {7, 0, 0}}, {2, 42, 0}, seg1, 0},
      {inplace, false, 2, {{3, 0, 0}, {7, 0, 0}}, {1, 42, 0}, seg1, 0},
      {inplace, false, -1, {{5, 42, 0}}, {5, 2, 0}, seg0, 2},
      {inplace, false, -1, {{5, 42, 0}}, {8, 2, 0}, seg0, 2}},
     {2, 3, 1, 0}},
    {"cc in place, packed, a first share of one block",
     PlanClass::OmpInplaceCC3dSlab,
     {Kind::cc, Storage::inplace, 3, {{4, 0, 0}, {5, 0, 0}, {8, 0, 0}}, {1, 0, 0}},
     2, // 40 pencils in shares of 16, 8, 8 and 8
     {{inplace, false, 2, {{5, 0, 0}, {8, 0, 0}}, {2, 80, 0}, seg1, 0},
      {inplace, false, 2, {{5, 0, 0}, {8, 0, 0}}, {1, 80, 0}, seg1, 0},
      {inplace, false, -1, {{4, 80, 0}}, {16, 2, 0}, seg0, 2},
      {inplace, false, -1, {{4, 80, 0}}, {8, 2, 0}, seg0, 2}},
     {3, 2, 1, 0}},
    {"cc in place, strided rows, n0 = n1",
     PlanClass::OmpInplaceCC3dSlabStrided,
     {Kind::cc, Storage::inplace, 3, {{6, 0, 0}, {6, 20, 0}, {5, 0, 0}}, {2, 0, 0}},
     1,
     {{inplace, false, 2, {{6, 20, 0}, {5, 0, 0}}, {2, 120, 0}, seg1, 0},
      {inplace, false, 2, {{6, 20, 0}, {5, 0, 0}}, {1, 120, 0}, seg1, 0},
      {inplace, false, -1, {{6, 120, 0}}, {5, 2, 0}, seg0, 1}},
     {2, 1, 0}},
    {"cc out of place, packed rows, padded planes, shares below a block",
     PlanClass::OmpOoplaceCC3dSlab,
     {Kind::cc, Storage::outOfPlace, 3, {{4, 50, 60}, {2, 0, 16}, {8, 0, 0}}, {3, 0, 0}},
     2, // 16 pencils in shares of 8: no blocks
     {{outOfPlace, false, 2, {{2, 0, 16}, {8, 0, 0}}, {2, 50, 60}, seg1, 0},
      {outOfPlace, false, 2, {{2, 0, 16}, {8, 0, 0}}, {1, 50, 60}, seg1, 0},
      {inplace, false, -1, {{4, 50, 0}}, {8, 2, 0}, seg0, 2},
      {inplace, false, -1, {{4, 60, 0}}, {8, 2, 0}, seg0, 2}},
     {3, 2, 1, 0}},
    {"cc out of place, packed, shares above a block",
     PlanClass::OmpOoplaceCC3dSlab,
     {Kind::cc, Storage::outOfPlace, 3, {{4, 0, 0}, {10, 0, 0}, {8, 0, 0}}, {1, 0, 0}},
     2, // 80 pencils in shares of 24, 24, 16 and 16
     {{outOfPlace, false, 2, {{10, 0, 0}, {8, 0, 0}}, {2, 160, 160}, seg1, 0},
      {outOfPlace, false, 2, {{10, 0, 0}, {8, 0, 0}}, {1, 160, 160}, seg1, 0},
      {inplace, false, -1, {{4, 160, 0}}, {16, 2, 0}, seg0, 2},
      {inplace, false, -1, {{4, 160, 0}}, {16, 2, 0}, seg0, 2},
      {inplace, false, -1, {{4, 160, 0}}, {8, 2, 0}, seg0, 2},
      {inplace, false, -1, {{4, 160, 0}}, {8, 2, 0}, seg0, 2}},
     {5, 3, 4, 2, 1, 0}},
    {"cc out of place, strided rows, team of n0",
     PlanClass::OmpOoplaceCC3dSlabStrided,
     {Kind::cc, Storage::outOfPlace, 3, {{3, 0, 0}, {4, 20, 18}, {7, 2, 2}}, {1, 0, 0}},
     2,
     {{outOfPlace, false, 2, {{4, 20, 18}, {7, 2, 2}}, {2, 80, 72}, seg1, 0},
      {outOfPlace, false, 2, {{4, 20, 18}, {7, 2, 2}}, {1, 80, 72}, seg1, 0},
      {inplace, false, -1, {{3, 80, 0}}, {7, 2, 0}, seg0, 2},
      {inplace, false, -1, {{3, 72, 0}}, {7, 2, 0}, seg0, 2}},
     {3, 2, 1, 0}},
    {"rc in place, packed, pencil tail of 2, shares below a block",
     PlanClass::OmpInplaceRC3dSlab,
     {Kind::rc, Storage::inplace, 3, {{9, 0, 0}, {3, 0, 0}, {10, 0, 0}}, {1, 0, 0}},
     2,
     {{inplace, false, 2, {{3, 0, 0}, {10, 0, 0}}, {2, 36, 0}, seg1, 0},
      {inplace, false, 2, {{3, 0, 0}, {10, 0, 0}}, {1, 36, 0}, seg1, 0},
      {inplace, true, -1, {{9, 36, 0}}, {2, 2, 0}, seg0, 2},
      {inplace, true, -1, {{9, 36, 0}}, {8, 2, 0}, seg0, 2}},
     {2, 3, 1, 0}},
    {"rc in place, strided rows",
     PlanClass::OmpInplaceRC3dSlabStrided,
     {Kind::rc, Storage::inplace, 3, {{5, 0, 0}, {4, 15, 0}, {9, 1, 0}}, {1, 0, 0}},
     2,
     {{inplace, false, 2, {{4, 15, 0}, {9, 1, 0}}, {2, 60, 0}, seg1, 0},
      {inplace, false, 2, {{4, 15, 0}, {9, 1, 0}}, {1, 60, 0}, seg1, 0},
      {inplace, true, -1, {{5, 60, 0}}, {5, 2, 0}, seg0, 2}},
     {2, 1, 0}},
    {"rc out of place, packed, odd last length",
     PlanClass::OmpOoplaceRC3dSlabStrided,
     {Kind::rc, Storage::outOfPlace, 3, {{6, 0, 0}, {3, 0, 0}, {7, 0, 0}}, {3, 0, 0}},
     2,
     {{outOfPlace, false, 2, {{3, 0, 0}, {7, 0, 0}}, {2, 21, 24}, seg1, 0},
      {outOfPlace, false, 2, {{3, 0, 0}, {7, 0, 0}}, {1, 21, 24}, seg1, 0},
      {kernel, false, 2, {{3, 7, 12}, {7, 1, 2}}, {2, 21, 2}, seg1, 0},
      {kernel, false, 2, {{3, 7, 12}, {7, 1, 1}}, {1, 21, 2}, seg1, 0},
      {inplace, true, -1, {{6, 24, 0}}, {4, 2, 0}, seg0, 2},
      {outOfPlace, true, -1, {{6, 21, 24}}, {3, 2, 2}, seg0, 2},
      {outOfPlace, true, -1, {{6, 2, 24}}, {1, 2, 2}, seg0, 2}},
     {6, 5, 4, 3, 2, 1, 0}},
    {"rc out of place, strided, n0 = n1",
     PlanClass::OmpOoplaceRC3dSlabStrided,
     {Kind::rc, Storage::outOfPlace, 3, {{4, 70, 90}, {4, 16, 20}, {8, 1, 2}}, {2, 300, 400}},
     1,
     {{outOfPlace, false, 2, {{4, 16, 20}, {8, 1, 2}}, {2, 70, 90}, seg1, 0},
      {outOfPlace, false, 2, {{4, 16, 20}, {8, 1, 2}}, {1, 70, 90}, seg1, 0},
      {kernel, false, 2, {{4, 16, 8}, {8, 1, 2}}, {2, 70, 2}, seg1, 0},
      {kernel, false, 2, {{4, 16, 8}, {8, 1, 1}}, {1, 70, 2}, seg1, 0},
      {inplace, true, -1, {{4, 90, 0}}, {5, 2, 0}, seg0, 1},
      {outOfPlace, true, -1, {{4, 70, 90}}, {4, 2, 2}, seg0, 1},
      {outOfPlace, true, -1, {{4, 2, 90}}, {1, 2, 2}, seg0, 1}},
     {6, 5, 4, 3, 2, 1, 0}},
};

/// A parallel factory over a recording factory, and a plan built by the
/// class's builder with the given descr and params.
struct Built {
    std::unique_ptr<FftOmpComplexFactory<float>> complex;
    std::unique_ptr<FftOmpRealFactory<float>> real;
    std::shared_ptr<Recorder<float>> recorder;
    std::unique_ptr<InplacePlan<float>> inplace;
    std::unique_ptr<OutOfPlacePlan<float>> outOfPlace;
    bool made() const { return inplace != nullptr || outOfPlace != nullptr; }
    std::uint64_t workspaceSize() const {
        return inplace ? inplace->workspaceSize() : outOfPlace->workspaceSize();
    }
};

/// The class's builder from its operation's class table, called with what
/// the dispatcher hands it.
template <Operation operation, class Factory>
auto buildFromTable(Factory& factory, const RequestCase& c, const std::uint32_t* descr,
                    const std::shared_ptr<float[]>& params) {
    auto* const builder = builderOf<operation, float>(c.slab);
    EXPECT_NE(builder, nullptr) << planClassName(c.slab);
    return builder(factory.buildContext(), planRequest(operation, c.request, descr, params));
}

Built build(const RequestCase& c, const std::uint32_t* descr,
            const std::shared_ptr<float[]>& params, std::int64_t failAt = -1,
            std::uint64_t extraWorkspace = 0,
            const std::function<void(Recorder<float>&)>& setup = {}) {
    const Teams teams{4, 1, 0};
    Built b;
    b.recorder = std::make_shared<Recorder<float>>();
    b.recorder->setDescrBase(descr);
    b.recorder->setParamsBase(params);
    b.recorder->setExtraWorkspace(extraWorkspace);
    if (failAt >= 0)
        b.recorder->failRequest(failAt);
    if (setup)
        setup(*b.recorder);
    const bool inplace = c.request.storage == Storage::inplace;
    if (c.request.kind == Kind::cc) {
        b.complex = parallelFactory<FftOmpComplexFactory<float>>(
            teams,
            std::make_unique<ComplexRecording>(makeSerialComplexFactory<float>(), b.recorder));
        if (inplace)
            b.inplace = buildFromTable<Operation::inplaceCC>(*b.complex, c, descr, params);
        else
            b.outOfPlace = buildFromTable<Operation::ooplaceCC>(*b.complex, c, descr, params);
    } else {
        b.real = parallelFactory<FftOmpRealFactory<float>>(
            teams, std::make_unique<RealRecording>(makeSerialRealFactory<float>(), b.recorder));
        if (inplace)
            b.inplace = buildFromTable<Operation::inplaceRC>(*b.real, c, descr, params);
        else
            b.outOfPlace = buildFromTable<Operation::ooplaceRC>(*b.real, c, descr, params);
    }
    return b;
}

TEST(SlabRequests, RecordsSegmentsAndParamsSlicesInOrder) {
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t descr[8] = {258, 7, 7, 0, 9, 9, 9, 9};
        std::shared_ptr<float[]> params(new float[4]{-1.0f, 5.0f, 6.0f, 7.0f});
        const Built b = build(c, descr, params);
        ASSERT_TRUE(b.made());
        EXPECT_EQ(params[c.countRank], -1.0f) << "the negative first value is copied to the slice";

        const auto calls = b.recorder->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(calls[0].op == Op::paramCountInplace || calls[0].op == Op::paramCountOutOfPlace)
            << "the parameter count comes before any request";
        EXPECT_EQ(calls[0].op == Op::paramCountInplace, c.request.storage == Storage::inplace);
        EXPECT_EQ(calls[0].rank, c.countRank);
        ASSERT_EQ(calls[0].dims.size(), static_cast<std::size_t>(c.countRank));
        EXPECT_EQ(show(calls[0].dims[0]), show(c.request.dims[3 - c.countRank]));
        EXPECT_EQ(calls[0].descrOffset, c.countRank == 2 ? seg1 : seg2);
        EXPECT_EQ(b.recorder->count(Op::paramCountInplace) +
                      b.recorder->count(Op::paramCountOutOfPlace),
                  1u);
        EXPECT_EQ(b.recorder->count(Op::complexFactory), c.request.kind == Kind::rc ? 1u : 0u);

        vek::test::expectRequests(b.recorder->requests(), c.requests);
        if (c.request.kind == Kind::rc) {
            auto first = std::find_if(calls.begin(), calls.end(),
                                      [](const Call<float>& x) { return x.companion; });
            ASSERT_NE(first, calls.begin());
            EXPECT_EQ(std::prev(first)->op, Op::complexFactory);
        }
    }
}

/// The plan releases its sub-plans and kernels in the reverse order of its
/// fields.
TEST(SlabRequests, SubPlansAreReleasedInReverseOrderOfTheFields) {
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        Built b = build(c, nullptr, {});
        ASSERT_TRUE(b.made());
        const auto requests = b.recorder->requests();
        ASSERT_EQ(requests.size(), c.destroyed.size());
        std::vector<std::uint64_t> expected;
        for (int i : c.destroyed)
            expected.push_back(requests[static_cast<std::size_t>(i)].plan);
        b.recorder->clear();
        b.inplace.reset();
        b.outOfPlace.reset();
        EXPECT_EQ(b.recorder->destroyed(), expected);
    }
}

/// Every request of every class yields null in turn: the build gives no
/// plan, asks nothing more, and releases what it made (the sanitizer build
/// shows a leak).
TEST(SlabRequests, ANullFromAnyRequestGivesANullPlan) {
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<float[]> params(new float[4]{-1.0f, 5.0f, 6.0f, 7.0f});
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(c.requests.size()); ++n) {
            const Built b = build(c, nullptr, params, n);
            EXPECT_FALSE(b.made()) << "null from request " << n;
            const auto requests = b.recorder->requests();
            ASSERT_EQ(static_cast<std::int64_t>(requests.size()), n + 1)
                << "no request after the one that yielded nothing";
            EXPECT_TRUE(requests.back().injectedNull);
        }
        EXPECT_EQ(params.use_count(), 1) << "no sub-plan keeps params";
    }
}

/// The sub-plans of the stage that runs first in direction d: the planes,
/// but for the backward passes of real plans, whose first stage is the
/// pencils (out of place the split and last pencils, not the forward
/// pencils); never a kernel.
std::set<std::uint64_t> firstStagePlans(const Built& b, const RequestCase& c, Direction d) {
    std::set<std::uint64_t> ids;
    const bool pencilsFirst = c.request.kind == Kind::rc && d == Direction::backward;
    for (const auto& call : b.recorder->requests()) {
        const bool plane = call.rank == 2 && call.op != Op::createSplitKernel;
        const bool pencil = call.rank == lineRank && (c.request.storage == Storage::inplace ||
                                                      call.op == Op::createOutOfPlace);
        if (pencilsFirst ? pencil : plane)
            ids.insert(call.plan);
    }
    return ids;
}

/// Runs the plan once in `d` with `work` on guarded arrays, through the Aux
/// form when `aux` is given; the log then holds that run's executions.
void runOnce(const Built& b, const Request& r, Direction d, float* work,
             const void* aux = nullptr) {
    const Layout layout = vek::test::resolveLayout(r);
    GuardedBuffer<float> in({&layout.in, &layout.out});
    GuardedBuffer<float> out({&layout.out});
    in.fillRandom(layout.in, 9);
    if (d == Direction::backward && b.outOfPlace)
        out.fillRandom(layout.out, 10);
    b.recorder->clear();
    const bool useAux = aux != nullptr;
    if (b.inplace)
        vek::test::executePlan(*b.inplace, d, useAux, aux, in.base(), work);
    else if (d == Direction::forward)
        vek::test::executePlan(*b.outOfPlace, d, useAux, aux, in.base(), out.base(), work);
    else
        vek::test::executePlan(*b.outOfPlace, d, useAux, aux, out.base(), in.base(), work);
}

TEST(SlabRequests, AuxReachesOnlyTheFirstStageOfEachDirection) {
    static const int token = 0;
    const void* aux = &token;
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c, nullptr, {});
        ASSERT_TRUE(b.made());
        std::vector<float> work(b.workspaceSize());
        const auto firstForward = firstStagePlans(b, c, Direction::forward);
        const auto firstBackward = firstStagePlans(b, c, Direction::backward);
        for (Direction d : {Direction::forward, Direction::backward}) {
            const auto& first = d == Direction::forward ? firstForward : firstBackward;
            runOnce(b, c.request, d, work.data(), aux);
            std::set<std::uint64_t> reached;
            for (const auto& e : b.recorder->executions()) {
                EXPECT_EQ(e.auxForm, first.count(e.plan) != 0) << "plan " << e.plan;
                if (e.auxForm) {
                    EXPECT_EQ(e.aux, aux);
                    reached.insert(e.plan);
                }
                const bool forwardCall = e.what == ExecuteCall<float>::What::forward ||
                                         e.what == ExecuteCall<float>::What::forwardAux;
                if (e.what == ExecuteCall<float>::What::kernel)
                    EXPECT_EQ(e.kind, 2);
                else
                    EXPECT_EQ(forwardCall, d == Direction::forward);
            }
            EXPECT_FALSE(reached.empty());
        }
    }
}

/// Sub-plans claim extra workspace that each call fills and checks, so a
/// slice that overlaps another thread's, or runs past workspaceSize(),
/// fails. Out of place real, the slices start after the scratch, which holds
/// every kernel's last column, also after the slices were raised by
/// reserveWorkPerThread.
TEST(SlabRequests, WorkspaceSlicesStayApartAndBehindTheScratch) {
    for (const auto& base : requestCases) {
        RequestCase c = base;
        c.request.batch.howmany = 3;
        c.request.batch.inDistance = c.request.batch.outDistance = 0;
        SCOPED_TRACE(c.name);
        Built b = build(c, nullptr, {}, -1, 24);
        ASSERT_TRUE(b.made());
        for (const std::uint64_t raise : {std::uint64_t{0}, std::uint64_t{100}}) {
            if (raise != 0) {
                const std::uint64_t before = b.workspaceSize();
                const std::uint64_t slice =
                    b.inplace ? b.inplace->workPerThread() : b.outOfPlace->workPerThread();
                b.inplace ? b.inplace->reserveWorkPerThread(slice + raise)
                          : b.outOfPlace->reserveWorkPerThread(slice + raise);
                const std::int32_t threads =
                    b.inplace ? b.inplace->threadCount() : b.outOfPlace->threadCount();
                EXPECT_EQ(b.workspaceSize(), before + static_cast<std::uint64_t>(threads) * raise);
            }
            const std::uint64_t size = b.workspaceSize();
            const std::uint64_t scratch =
                c.slab == PlanClass::OmpOoplaceRC3dSlabStrided
                    ? Element<float>::roundUp64B(
                          static_cast<std::uint64_t>(2 * c.request.dims[0].n * c.request.dims[1].n))
                    : 0;
            GuardedWorkspace<float> work(size);
            for (Direction d : {Direction::forward, Direction::backward}) {
                runOnce(b, c.request, d, work.data());
                EXPECT_EQ(b.recorder->workspaceFailures(), 0);
                EXPECT_TRUE(work.marginsIntact());
                std::map<int, std::pair<std::uint64_t, std::uint64_t>> slices;
                for (const auto& e : b.recorder->executions()) {
                    const auto from = static_cast<std::uint64_t>(e.work - work.data());
                    EXPECT_GE(from, scratch);
                    EXPECT_LE(from + e.workspace, size);
                    auto& slice = slices[e.ompThread];
                    slice = {from, std::max(slice.second, from + e.workspace)};
                    if (e.what == ExecuteCall<float>::What::kernel)
                        EXPECT_LT(static_cast<std::uint64_t>(e.lastColumn - work.data()), scratch);
                }
                for (auto i = slices.begin(); i != slices.end(); ++i)
                    for (auto j = std::next(i); j != slices.end(); ++j)
                        EXPECT_TRUE(i->second.second <= j->second.first ||
                                    j->second.second <= i->second.first)
                            << "threads " << i->first << " and " << j->first;
            }
        }
    }
}

/// A serial factory may give any sub-plan or kernel more workspace than the
/// others, also one that the Parts' sizing would not ask (a single plane, a
/// line group, a tail, the out-layout pencils, a kernel): the slices cover
/// it.
TEST(SlabRequests, SlicesCoverTheLargestWorkspaceOfAnySubPlan) {
    for (const auto& base : requestCases) {
        RequestCase c = base;
        c.request.batch.howmany = 2;
        c.request.batch.inDistance = c.request.batch.outDistance = 0;
        SCOPED_TRACE(c.name);
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(c.requests.size()); ++n) {
            SCOPED_TRACE("request " + std::to_string(n) + " claims more");
            const Built b = build(c, nullptr, {}, -1, 0, [n](Recorder<float>& r) {
                r.failWhen([&r, n](const Call<float>& call) {
                    r.setExtraWorkspace(call.request == n ? 40 : 0);
                    return false;
                });
            });
            ASSERT_TRUE(b.made());
            GuardedWorkspace<float> work(b.workspaceSize());
            for (Direction d : {Direction::forward, Direction::backward}) {
                runOnce(b, c.request, d, work.data());
                EXPECT_EQ(b.recorder->workspaceFailures(), 0);
                EXPECT_TRUE(work.marginsIntact());
            }
        }
    }
}

/// The scratch and kernel records that the out-of-place real plans of rank 3
/// and more share: one scratch row of n0 values per line along dimension 0,
/// rows numbered row-major over the middle dimensions.
TEST(LastColumnScratch, SizesAndKernelRecords) {
    EXPECT_EQ(lastColumnScratchSize<float>(3, 5), 32u);
    EXPECT_EQ(lastColumnScratchSize<double>(3, 5), 32u);
    EXPECT_EQ(lastColumnScratchSize<_Float16>(3, 5), 32u);
    EXPECT_EQ(lastColumnScratchSize<double>(4, 5), 40u);

    const SplitKernelRecords planes = splitKernelRecords({{5, 9, 0}, {8, 1, 0}}, 3, 2, 50);
    EXPECT_EQ(show(planes.dims), show(std::vector<Dim>{{5, 9, 6}, {8, 1, 2}}));
    EXPECT_EQ(show(planes.batch), show(Batch{2, 50, 2}));
    // Rank 4: slabs of 3 x 4 rows; scratch row of line (i1, i2) at
    // 2 * n0 * (4 * i1 + i2).
    const SplitKernelRecords slabs =
        splitKernelRecords({{3, 40, 0}, {4, 10, 0}, {6, 1, 0}}, 2, 1, 130);
    EXPECT_EQ(show(slabs.dims), show(std::vector<Dim>{{3, 40, 16}, {4, 10, 4}, {6, 1, 1}}));
    EXPECT_EQ(show(slabs.batch), show(Batch{1, 130, 2}));
}

} // namespace
} // namespace vek::fft::omp::test2d
