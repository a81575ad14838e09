// What the rank-2 builders ask of the serial factory, seen through the
// recording factory: the records, segments and params slices of every
// request in order, the copy of a negative first params value, a null descr,
// a null from any request giving a null plan, the order in which the plan
// releases its sub-plans, aux reaching only the first stage of each
// direction, and workspace slices that stay apart and inside workspaceSize().

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plan2d_cases.hpp"
#include "recording_cases.hpp"

namespace vek::fft::omp::test2d {
namespace {

using Expected = vek::test::ExpectedRequest;

constexpr std::ptrdiff_t seg0 = 0;
constexpr std::ptrdiff_t seg1 = 3; // descr[0] = 258: two more words
constexpr Op inplace = Op::createInplace;
constexpr Op outOfPlace = Op::createOutOfPlace;
constexpr Op kernel = Op::createSplitKernel;

struct RequestCase {
    const char* name;
    Request request;
    Teams teams;
    Op countOp; // the one parameter count, of dimension 1
    std::vector<Expected> requests;
    std::vector<int> destroyed; // requests in the order the plan releases them
};

// float: lineWidth 8. The core's parameter count of one dimension is 1, so
// the column slice starts one value into params.
const RequestCase requestCases[] = {
    {"cc in place, padded, tail of 3 columns, shares below a block",
     {Kind::cc, Storage::inplace, 2, {{5, 44, 0}, {19, 2, 0}}, {1, 230, 0}},
     {4, 2, 0}, // one team of 4: rowChunk 2, column shares of 8 or none: no block of 16
     Op::paramCountInplace,
     {{inplace, false, 1, {{19, 2, 0}}, {2, 44, 0}, seg1, 0},
      {inplace, false, 1, {{19, 2, 0}}, {1, 44, 0}, seg1, 0},
      {inplace, false, -1, {{5, 44, 0}}, {3, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 44, 0}}, {8, 2, 0}, seg0, 1}},
     {2, 3, 1, 0}},
    {"cc in place, packed, no tail, a first share of one block",
     {Kind::cc, Storage::inplace, 2, {{9, 0, 0}, {48, 0, 0}}, {0, 0, 0}},
     {4, 2, 0}, // rowChunk 2, columnBlock 8 rounded up to 16, shares of 16 and 8
     Op::paramCountInplace,
     {{inplace, false, 1, {{48, 2, 0}}, {2, 96, 0}, seg1, 0},
      {inplace, false, 1, {{48, 2, 0}}, {1, 96, 0}, seg1, 0},
      {inplace, false, -1, {{9, 96, 0}}, {16, 2, 0}, seg0, 1},
      {inplace, false, -1, {{9, 96, 0}}, {8, 2, 0}, seg0, 1}},
     {3, 2, 1, 0}},
    {"cc out of place, distinct strides, 3 teams of 2",
     {Kind::cc, Storage::outOfPlace, 2, {{5, 44, 40}, {19, 2, 2}}, {3, 230, 206}},
     {6, 3, 0}, // column shares of 8: no blocks
     Op::paramCountOutOfPlace,
     {{outOfPlace, false, 1, {{19, 2, 2}}, {2, 44, 40}, seg1, 0},
      {outOfPlace, false, 1, {{19, 2, 2}}, {1, 44, 40}, seg1, 0},
      {inplace, false, -1, {{5, 44, 0}}, {3, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 40, 0}}, {3, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 44, 0}}, {8, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 40, 0}}, {8, 2, 0}, seg0, 1}},
     {3, 5, 2, 4, 1, 0}},
    {"cc in place, one team of 2, a first share of one block",
     {Kind::cc, Storage::inplace, 2, {{5, 0, 0}, {24, 0, 0}}, {1, 0, 0}},
     {2, 1, 0}, // column shares of 16 and 8: a block of 16
     Op::paramCountInplace,
     {{inplace, false, 1, {{24, 2, 0}}, {2, 48, 0}, seg1, 0},
      {inplace, false, 1, {{24, 2, 0}}, {1, 48, 0}, seg1, 0},
      {inplace, false, -1, {{5, 48, 0}}, {16, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 48, 0}}, {8, 2, 0}, seg0, 1}},
     {3, 2, 1, 0}},
    {"cc out of place, one team of 2, shares above a block",
     {Kind::cc, Storage::outOfPlace, 2, {{5, 0, 0}, {41, 0, 0}}, {1, 0, 0}},
     {2, 1, 0}, // column shares of 24 and 16: blocks of 16 in both layouts
     Op::paramCountOutOfPlace,
     {{outOfPlace, false, 1, {{41, 2, 2}}, {2, 82, 82}, seg1, 0},
      {outOfPlace, false, 1, {{41, 2, 2}}, {1, 82, 82}, seg1, 0},
      {inplace, false, -1, {{5, 82, 0}}, {16, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 82, 0}}, {16, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 82, 0}}, {1, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 82, 0}}, {1, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 82, 0}}, {8, 2, 0}, seg0, 1},
      {inplace, false, -1, {{5, 82, 0}}, {8, 2, 0}, seg0, 1}},
     {5, 7, 3, 4, 6, 2, 1, 0}},
    {"rc in place, odd rows, no column tail",
     {Kind::rc, Storage::inplace, 2, {{7, 0, 0}, {30, 0, 0}}, {1, 0, 0}},
     {4, 2, 0}, // rowChunk 4, n1c 16 in shares of 8: no block, rows 32 scalars apart
     Op::paramCountInplace,
     {{inplace, false, 1, {{30, 1, 0}}, {4, 32, 0}, seg1, 0},
      {inplace, false, 1, {{30, 1, 0}}, {1, 32, 0}, seg1, 0},
      {inplace, false, 1, {{30, 1, 0}}, {2, 32, 0}, seg1, 0},
      {inplace, true, -1, {{7, 32, 0}}, {8, 2, 0}, seg0, 1}},
     {3, 1, 2, 0}},
    {"rc in place, even rows, column tail, padded",
     {Kind::rc, Storage::inplace, 2, {{12, 43, 0}, {37, 1, 0}}, {2, 600, 0}},
     {4, 2, 0}, // two teams of 2: rowChunk 6, n1c 19 in shares of 8: no block
     Op::paramCountInplace,
     {{inplace, false, 1, {{37, 1, 0}}, {6, 43, 0}, seg1, 0},
      {inplace, false, 1, {{37, 1, 0}}, {2, 43, 0}, seg1, 0},
      {inplace, true, -1, {{12, 43, 0}}, {3, 2, 0}, seg0, 1},
      {inplace, true, -1, {{12, 43, 0}}, {8, 2, 0}, seg0, 1}},
     {2, 3, 1, 0}},
    {"rc out of place, odd rows and length, both column tails",
     {Kind::rc, Storage::outOfPlace, 2, {{5, 0, 0}, {37, 0, 0}}, {2, 0, 0}},
     {4, 2, 0}, // two teams of 2: rowChunk 4, n1c 19 in shares of 8: no blocks, tails 3 and 2
     Op::paramCountOutOfPlace,
     {{outOfPlace, false, 1, {{37, 1, 2}}, {4, 37, 38}, seg1, 0},
      {outOfPlace, false, 1, {{37, 1, 2}}, {1, 37, 38}, seg1, 0},
      {outOfPlace, false, 1, {{37, 1, 2}}, {2, 37, 38}, seg1, 0},
      {inplace, true, -1, {{5, 38, 0}}, {3, 2, 0}, seg0, 1},
      {inplace, true, -1, {{5, 38, 0}}, {8, 2, 0}, seg0, 1},
      {outOfPlace, true, -1, {{5, 37, 38}}, {2, 2, 2}, seg0, 1},
      {outOfPlace, true, -1, {{5, 37, 38}}, {8, 2, 2}, seg0, 1},
      {outOfPlace, true, -1, {{5, 2, 38}}, {1, 2, 2}, seg0, 1},
      {kernel, false, 1, {{37, 1, 2}}, {4, 37, 2}, seg1, 0},
      {kernel, false, 1, {{37, 1, 2}}, {1, 37, 2}, seg1, 0},
      {kernel, false, 1, {{37, 1, 2}}, {2, 37, 2}, seg1, 0}},
     {7, 5, 6, 3, 4, 9, 10, 8, 1, 2, 0}},
    {"rc out of place, one team of 2, a block of the spectrum's columns only",
     {Kind::rc, Storage::outOfPlace, 2, {{5, 0, 0}, {46, 0, 0}}, {1, 0, 0}},
     {2, 1, 0}, // n1c 24 in shares of 16 and 8: a block; its first 23 in shares of 8: none
     Op::paramCountOutOfPlace,
     {{outOfPlace, false, 1, {{46, 1, 2}}, {4, 46, 48}, seg1, 0},
      {outOfPlace, false, 1, {{46, 1, 2}}, {1, 46, 48}, seg1, 0},
      {outOfPlace, false, 1, {{46, 1, 2}}, {2, 46, 48}, seg1, 0},
      {inplace, true, -1, {{5, 48, 0}}, {16, 2, 0}, seg0, 1},
      {inplace, true, -1, {{5, 48, 0}}, {8, 2, 0}, seg0, 1},
      {outOfPlace, true, -1, {{5, 46, 48}}, {7, 2, 2}, seg0, 1},
      {outOfPlace, true, -1, {{5, 46, 48}}, {8, 2, 2}, seg0, 1},
      {outOfPlace, true, -1, {{5, 2, 48}}, {1, 2, 2}, seg0, 1},
      {kernel, false, 1, {{46, 1, 2}}, {4, 46, 2}, seg1, 0},
      {kernel, false, 1, {{46, 1, 2}}, {1, 46, 2}, seg1, 0},
      {kernel, false, 1, {{46, 1, 2}}, {2, 46, 2}, seg1, 0}},
     {7, 5, 6, 4, 3, 9, 10, 8, 1, 2, 0}},
    {"rc out of place, even length, no split tail",
     {Kind::rc, Storage::outOfPlace, 2, {{6, 35, 42}, {32, 1, 2}}, {1, 220, 260}},
     {4, 2, 0}, // one team of 4: rowChunk 4, n1c 17 in shares of 8: no blocks
     Op::paramCountOutOfPlace,
     {{outOfPlace, false, 1, {{32, 1, 2}}, {4, 35, 42}, seg1, 0},
      {outOfPlace, false, 1, {{32, 1, 2}}, {2, 35, 42}, seg1, 0},
      {inplace, true, -1, {{6, 42, 0}}, {1, 2, 0}, seg0, 1},
      {inplace, true, -1, {{6, 42, 0}}, {8, 2, 0}, seg0, 1},
      {outOfPlace, true, -1, {{6, 35, 42}}, {8, 2, 2}, seg0, 1},
      {outOfPlace, true, -1, {{6, 2, 42}}, {1, 2, 2}, seg0, 1},
      {kernel, false, 1, {{32, 1, 2}}, {4, 35, 2}, seg1, 0},
      {kernel, false, 1, {{32, 1, 2}}, {2, 35, 2}, seg1, 0}},
     {5, 4, 2, 3, 7, 6, 1, 0}},
};

/// A parallel factory over a recording factory, and a plan built by the
/// request's builder with the given descr and params.
struct Built {
    std::unique_ptr<FftOmpComplexFactory<float>> complex;
    std::unique_ptr<FftOmpRealFactory<float>> real;
    std::shared_ptr<Recorder<float>> recorder;
    std::unique_ptr<InplacePlan<float>> inplace;
    std::unique_ptr<OutOfPlacePlan<float>> outOfPlace;
    bool made() const { return inplace != nullptr || outOfPlace != nullptr; }
};

Built build(const Request& r, Teams teams, const std::uint32_t* descr,
            const std::shared_ptr<float[]>& params, std::int64_t failAt = -1,
            std::uint64_t extraWorkspace = 0,
            const std::function<void(Recorder<float>&)>& setup = {}) {
    Built b;
    b.recorder = std::make_shared<Recorder<float>>();
    b.recorder->setDescrBase(descr);
    b.recorder->setParamsBase(params);
    b.recorder->setExtraWorkspace(extraWorkspace);
    if (failAt >= 0)
        b.recorder->failRequest(failAt);
    if (setup)
        setup(*b.recorder);
    if (r.kind == Kind::cc) {
        b.complex = parallelFactory<FftOmpComplexFactory<float>>(
            teams,
            std::make_unique<ComplexRecording>(makeSerialComplexFactory<float>(), b.recorder));
        if (r.storage == Storage::inplace)
            b.inplace = buildInplace<float>(*b.complex, r, descr, params);
        else
            b.outOfPlace = buildOutOfPlace<float>(*b.complex, r, descr, params);
    } else {
        b.real = parallelFactory<FftOmpRealFactory<float>>(
            teams, std::make_unique<RealRecording>(makeSerialRealFactory<float>(), b.recorder));
        if (r.storage == Storage::inplace)
            b.inplace = buildInplace<float>(*b.real, r, descr, params);
        else
            b.outOfPlace = buildOutOfPlace<float>(*b.real, r, descr, params);
    }
    return b;
}

TEST(Plan2dRequests, RecordsSegmentsAndParamsSlicesInOrder) {
    const NestingLevels levels(2);
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t descr[8] = {258, 7, 7, 0, 9, 9, 9, 9};
        std::shared_ptr<float[]> params(new float[4]{-1.0f, 5.0f, 6.0f, 7.0f});
        const Built b = build(c.request, c.teams, descr, params);
        ASSERT_TRUE(b.made());
        EXPECT_EQ(params[1], -1.0f) << "the negative first value is copied to the slice";

        const auto calls = b.recorder->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].op, c.countOp) << "the parameter count comes before any request";
        EXPECT_EQ(calls[0].rank, 1);
        ASSERT_EQ(calls[0].dims.size(), 1u);
        EXPECT_EQ(show(calls[0].dims[0]), show(c.request.dims[1]));
        EXPECT_EQ(calls[0].descrOffset, seg1);
        EXPECT_EQ(b.recorder->count(Op::paramCountInplace) +
                      b.recorder->count(Op::paramCountOutOfPlace),
                  1u);
        EXPECT_EQ(b.recorder->count(Op::complexFactory), c.request.kind == Kind::rc ? 1u : 0u);

        const auto requests = b.recorder->requests();
        vek::test::expectRequests(requests, c.requests);
        // The first request of each kind of line follows every row request;
        // complexFactory is asked just before the first line request.
        if (c.request.kind == Kind::rc) {
            auto first = std::find_if(calls.begin(), calls.end(),
                                      [](const Call<float>& x) { return x.companion; });
            ASSERT_NE(first, calls.begin());
            EXPECT_EQ(std::prev(first)->op, Op::complexFactory);
        }
    }
}

TEST(Plan2dRequests, NoCopyWithoutTheSegmentWordOrANegativeValue) {
    const NestingLevels levels(2);
    const Request r = requestCases[0].request;
    struct CopyCase {
        std::uint32_t firstWord;
        float firstValue;
        std::ptrdiff_t segment1;
    };
    for (const CopyCase& c : {CopyCase{1, -1.0f, 2}, CopyCase{0xffffff03u, -1.0f, 4},
                              CopyCase{258, -0.0f, 3}, CopyCase{258, 2.0f, 3}}) {
        const std::uint32_t descr[8] = {c.firstWord, 0, 0, 0, 0, 0, 0, 0};
        std::shared_ptr<float[]> params(new float[4]{c.firstValue, 5.0f, 6.0f, 7.0f});
        const Built b = build(r, requestCases[0].teams, descr, params);
        ASSERT_TRUE(b.made());
        EXPECT_EQ(params[1], 5.0f) << c.firstWord << " " << c.firstValue;
        EXPECT_EQ(b.recorder->requests()[0].descrOffset, c.segment1);
    }
}

TEST(Plan2dRequests, NullDescrAndNullParamsAreServed) {
    const NestingLevels levels(2);
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<float[]> params(new float[4]{-1.0f, 5.0f, 6.0f, 7.0f});
        Built b = build(c.request, c.teams, nullptr, params);
        ASSERT_TRUE(b.made());
        EXPECT_EQ(params[1], 5.0f) << "a null descr reads as first word 0: no copy";
        for (const auto& call : b.recorder->requests())
            EXPECT_EQ(call.descr, nullptr);
        if (b.inplace)
            checkPlan2d<float>(*b.inplace, c.request, 3);
        else
            checkPlan2d<float>(*b.outOfPlace, c.request, 3);

        b = build(c.request, c.teams, nullptr, {});
        ASSERT_TRUE(b.made());
        for (const auto& call : b.recorder->requests())
            EXPECT_EQ(call.params, nullptr);
    }
}

/// The plan releases its sub-plans and kernels in the reverse order of its
/// fields, which is not the order of the requests.
TEST(Plan2dRequests, SubPlansAreReleasedInReverseOrderOfTheFields) {
    const NestingLevels levels(2);
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        Built b = build(c.request, c.teams, nullptr, {});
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
/// plan, and what it made so far is released (the sanitizer build shows a
/// leak).
TEST(Plan2dRequests, ANullFromAnyRequestGivesANullPlan) {
    const NestingLevels levels(2);
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<float[]> params(new float[4]{-1.0f, 5.0f, 6.0f, 7.0f});
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(c.requests.size()); ++n) {
            const Built b = build(c.request, c.teams, nullptr, params, n);
            EXPECT_FALSE(b.made()) << "null from request " << n;
            const auto requests = b.recorder->requests();
            ASSERT_EQ(static_cast<std::int64_t>(requests.size()), n + 1)
                << "no request after the one that yielded nothing";
            EXPECT_TRUE(requests.back().injectedNull);
        }
        EXPECT_EQ(params.use_count(), 1) << "no sub-plan keeps params";
    }
}

/// Sub-plans whose plan ids receive aux in each direction: rows in both
/// directions for cc; rows forward and columns backward for rc (the stage
/// that runs first); never a split kernel.
std::set<std::uint64_t> firstStagePlans(const Built& b, const Request& r, Direction d) {
    std::set<std::uint64_t> ids;
    for (const auto& call : b.recorder->requests()) {
        const bool row = call.rank == 1 && call.op != Op::createSplitKernel;
        const bool line = call.rank == lineRank;
        const bool first = r.kind == Kind::cc || d == Direction::forward ? row : line;
        if (first)
            ids.insert(call.plan);
    }
    return ids;
}

TEST(Plan2dRequests, AuxReachesOnlyTheFirstStageOfEachDirection) {
    const NestingLevels levels(2);
    static const int token = 0;
    const void* aux = &token;
    for (const auto& c : requestCases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.request, c.teams, nullptr, {});
        ASSERT_TRUE(b.made());
        const Layout layout = vek::test::resolveLayout(c.request);
        GuardedBuffer<float> in({&layout.in, &layout.out});
        GuardedBuffer<float> out({&layout.out});
        in.fillRandom(layout.in, 5);
        std::vector<float> work(b.made() && b.inplace ? b.inplace->workspaceSize()
                                                      : b.outOfPlace->workspaceSize());
        const auto firstForward = firstStagePlans(b, c.request, Direction::forward);
        const auto firstBackward = firstStagePlans(b, c.request, Direction::backward);
        for (Direction d : {Direction::forward, Direction::backward}) {
            b.recorder->clear();
            if (b.inplace && d == Direction::forward)
                b.inplace->executeForwardAux(aux, in.base(), work.data());
            else if (b.inplace)
                b.inplace->executeBackwardAux(aux, in.base(), work.data());
            else if (d == Direction::forward)
                b.outOfPlace->executeForwardAux(aux, in.base(), out.base(), work.data());
            else
                b.outOfPlace->executeBackwardAux(aux, out.base(), in.base(), work.data());
            const auto& first = d == Direction::forward ? firstForward : firstBackward;
            const auto executions = b.recorder->executions();
            ASSERT_FALSE(executions.empty());
            std::set<std::uint64_t> reached;
            for (const auto& e : executions) {
                const bool wantAux = first.count(e.plan) != 0;
                EXPECT_EQ(e.auxForm, wantAux) << "plan " << e.plan;
                if (e.auxForm) {
                    EXPECT_EQ(e.aux, aux);
                    reached.insert(e.plan);
                }
                const bool forwardCall = e.what == ExecuteCall<float>::What::forward ||
                                         e.what == ExecuteCall<float>::What::forwardAux;
                if (e.what != ExecuteCall<float>::What::kernel)
                    EXPECT_EQ(forwardCall, d == Direction::forward);
                else
                    EXPECT_EQ(e.kind, 0);
            }
            EXPECT_FALSE(reached.empty());
        }
    }
}

std::uint64_t workspaceOf(const Built& b) {
    return b.inplace ? b.inplace->workspaceSize() : b.outOfPlace->workspaceSize();
}

/// Runs the plan once in `d` on guarded arrays with `work` (of
/// workspaceSize()); the log then holds that run's executions. Fails when a
/// sub-plan's call finds its claimed workspace overwritten or the plan writes
/// past workspaceSize().
void runGuarded(const Built& b, const Request& r, Direction d, GuardedWorkspace<float>& work) {
    const Layout layout = vek::test::resolveLayout(r);
    GuardedBuffer<float> in({&layout.in, &layout.out});
    GuardedBuffer<float> out({&layout.out});
    in.fillRandom(layout.in, 9);
    b.recorder->clear();
    if (b.inplace && d == Direction::forward)
        b.inplace->executeForward(in.base(), work.data());
    else if (b.inplace)
        b.inplace->executeBackward(in.base(), work.data());
    else if (d == Direction::forward)
        b.outOfPlace->executeForward(in.base(), out.base(), work.data());
    else
        b.outOfPlace->executeBackward(out.base(), in.base(), work.data());
    EXPECT_EQ(b.recorder->workspaceFailures(), 0);
    EXPECT_TRUE(work.marginsIntact());
}

/// Sub-plans claim extra workspace that each call fills and checks, so a
/// slice that overlaps another thread's, or runs past workspaceSize(), fails.
/// With several packages the outer team splits: more than one team runs.
TEST(Plan2dRequests, WorkspaceSlicesStayApartAndInsideTheWorkspace) {
    const NestingLevels levels(2);
    for (const auto& base : requestCases) {
        RequestCase c = base;
        c.request.batch.howmany = 4;
        c.teams = {6, 3, 0};
        SCOPED_TRACE(c.name);
        const Built b = build(c.request, c.teams, nullptr, {}, -1, 24);
        ASSERT_TRUE(b.made());
        const std::uint64_t size = workspaceOf(b);
        GuardedWorkspace<float> work(size);
        for (Direction d : {Direction::forward, Direction::backward}) {
            runGuarded(b, c.request, d, work);
            // Each thread of each team keeps one slice; slices of different
            // threads are disjoint and lie inside the workspace, and the
            // kernels' scratch values lie outside every slice.
            std::map<std::pair<int, int>, std::pair<std::uint64_t, std::uint64_t>> slices;
            std::set<int> teams;
            for (const auto& e : b.recorder->executions()) {
                const auto from = static_cast<std::uint64_t>(e.work - work.data());
                EXPECT_LE(from + e.workspace, size);
                auto& slice = slices[{e.ompOuter, e.ompThread}];
                slice = {from, std::max(slice.second, from + e.workspace)};
                teams.insert(e.ompOuter);
            }
            for (auto i = slices.begin(); i != slices.end(); ++i)
                for (auto j = std::next(i); j != slices.end(); ++j)
                    EXPECT_TRUE(i->second.second <= j->second.first ||
                                j->second.second <= i->second.first)
                        << "threads " << i->first.first << "/" << i->first.second << " and "
                        << j->first.first << "/" << j->first.second;
            for (const auto& e : b.recorder->executions())
                if (e.what == ExecuteCall<float>::What::kernel) {
                    const auto at = static_cast<std::uint64_t>(e.lastColumn - work.data());
                    EXPECT_LT(at, size);
                    for (const auto& [thread, slice] : slices)
                        EXPECT_TRUE(at >= slice.second || at < slice.first);
                }
            // The outer team splits over the packages, as far as the
            // runtime grants its threads.
            EXPECT_EQ(teams.size(), static_cast<std::size_t>(std::min(3, omp_get_thread_limit())));
        }
    }
}

/// A serial factory may give any of the sub-plans more workspace than the
/// others, also one that the build need not ask (a single row, a line group,
/// a tail, the out-layout columns, a pair kernel): the slices cover it.
TEST(Plan2dRequests, SlicesCoverTheLargestWorkspaceOfAnySubPlan) {
    const NestingLevels levels(2);
    for (const auto& base : requestCases) {
        RequestCase c = base;
        c.request.batch.howmany = 2;
        SCOPED_TRACE(c.name);
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(c.requests.size()); ++n) {
            SCOPED_TRACE("request " + std::to_string(n) + " claims more");
            // Only request n's plan claims 40 scalars more (set as each
            // request comes in, before its plan is wrapped).
            const Built b = build(c.request, c.teams, nullptr, {}, -1, 0, [n](Recorder<float>& r) {
                r.failWhen([&r, n](const Call<float>& call) {
                    r.setExtraWorkspace(call.request == n ? 40 : 0);
                    return false;
                });
            });
            ASSERT_TRUE(b.made());
            GuardedWorkspace<float> work(workspaceOf(b));
            for (Direction d : {Direction::forward, Direction::backward})
                runGuarded(b, c.request, d, work);
        }
    }
}

} // namespace
} // namespace vek::fft::omp::test2d
