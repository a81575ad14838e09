// What the plans of rank four and more ask of the serial factory, seen
// through the recording factory: the parameter count of the dimensions after
// the run of dimension 0's length with its segment found by walking the
// segments, the copy of a negative first params value, the records of the
// lines along dimension 0 and of the split kernels; a null from any request
// giving a null plan with every sub-plan released; aux reaching only the
// first stage of each direction; thread slices that stay apart.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/configured_factory.hpp"
#include "support/plan_check.hpp"
#include "support/recording_factory.hpp"
#include "support/settings.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

using test::Call;
using test::Direction;
using test::ExecuteCall;
using test::Kind;
using test::Op;
using test::Request;
using test::Storage;

constexpr std::int32_t threads = 4;
constexpr std::int64_t width = 8; // lineWidth of float

// Segments of different sizes: 3 words, 2, 1, 4, 1. The first word 2 asks
// for the copy of a negative first params value.
const std::vector<std::uint32_t> descrWords = {2, 7, 7, 1, 9, 0, 3, 5, 5, 5, 0};
constexpr std::ptrdiff_t segmentAt[] = {0, 3, 5, 6, 10};

struct Line {
    Op op;
    Dim dim;
    Batch batch;
};

struct Case {
    const char* label;
    Request request;
    std::int64_t runLength; ///< d: dimensions counted out of the params slice
    /// The class's own requests along dimension 0 (segment 0), split kernels
    /// (segment 1) included, for a plan of `teamThreads` threads.
    std::vector<Line> (*lines)(std::int32_t teamThreads);
};

Request make(Kind kind, Storage storage, std::vector<Dim> dims, std::int64_t howmany = 1) {
    Request r;
    r.kind = kind;
    r.storage = storage;
    r.rank = static_cast<std::int64_t>(dims.size());
    r.dims = std::move(dims);
    r.batch = {howmany, 0, 0};
    return r;
}

constexpr Op inplace = Op::createInplace;
constexpr Op outOfPlace = Op::createOutOfPlace;
constexpr Op kernel = Op::createSplitKernel;

/// The pencils per call of the block plan over `pencils` adjacent lines on
/// a team of `teamThreads`: a share in whole groups, at least two groups; 0
/// (no block plan) when even the largest share, the first thread's, holds
/// fewer.
std::int64_t pencilBlock(std::int64_t pencils, std::int32_t teamThreads) {
    const std::int64_t block =
        std::max<std::int64_t>(2 * width, pencils / teamThreads / width * width);
    const std::int64_t groups = pencils / width;
    const std::int64_t largestShare = (groups + teamThreads - 1) / teamThreads * width;
    return largestShare >= block ? block : 0;
}

/// The requests of a packed real pencil stage: the block (when a share holds
/// one), the tail past the last group, one group.
std::vector<Line> packedPencilLines(std::int64_t pencils, std::int64_t planeStride,
                                    std::int32_t teamThreads) {
    std::vector<Line> lines;
    if (const std::int64_t block = pencilBlock(pencils, teamThreads); block != 0)
        lines.push_back({inplace, {4, planeStride, 0}, {block, 2, 0}});
    if (pencils % width != 0)
        lines.push_back({inplace, {4, planeStride, 0}, {pencils % width, 2, 0}});
    lines.push_back({inplace, {4, planeStride, 0}, {width, 2, 0}});
    return lines;
}

const std::vector<Case> cases = {
    // The packed complex classes hand their lines to a batch plan of the
    // parallel factory: only the slice is checked.
    {"cc in packed, n0 = n1 = n2",
     make(Kind::cc, Storage::inplace, {{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {5, 0, 0}}), 3, nullptr},
    {"cc out packed",
     make(Kind::cc, Storage::outOfPlace, {{4, 0, 0}, {4, 0, 0}, {3, 0, 0}, {5, 0, 0}}), 2, nullptr},
    {"cc in strided",
     make(Kind::cc, Storage::inplace, {{4, 0, 0}, {3, 0, 0}, {5, 16, 0}, {6, 0, 0}}), 1,
     [](std::int32_t) { return std::vector<Line>{{inplace, {4, 240, 0}, {6, 2, 0}}}; }},
    {"cc out strided",
     make(Kind::cc, Storage::outOfPlace, {{4, 0, 0}, {3, 110, 0}, {5, 0, 20}, {6, 0, 0}}), 1,
     [](std::int32_t) {
         return std::vector<Line>{{inplace, {4, 330, 0}, {6, 2, 0}},
                                  {inplace, {4, 300, 0}, {6, 2, 0}}};
     }},
    {"rc in packed, 60 pencils",
     make(Kind::rc, Storage::inplace, {{4, 0, 0}, {3, 0, 0}, {5, 0, 0}, {6, 0, 0}}), 1,
     [](std::int32_t t) { return packedPencilLines(60, 120, t); }},
    {"rc in strided",
     make(Kind::rc, Storage::inplace, {{4, 0, 0}, {3, 0, 0}, {5, 10, 0}, {7, 0, 0}}), 1,
     [](std::int32_t) { return std::vector<Line>{{inplace, {4, 150, 0}, {4, 2, 0}}}; }},
    // Rank 5: the slab plan is a plan of rank 4 of the same family, whose
    // own requests use the segments from 1 on.
    {"cc in packed, rank 5",
     make(Kind::cc, Storage::inplace, {{3, 0, 0}, {4, 0, 0}, {3, 0, 0}, {2, 0, 0}, {6, 0, 0}}), 1,
     nullptr},
    {"rc out, rank 5",
     make(Kind::rc, Storage::outOfPlace, {{3, 0, 0}, {4, 0, 0}, {2, 0, 0}, {4, 0, 0}, {8, 0, 0}}),
     1, nullptr},
    {"rc out, n0 = 10",
     make(Kind::rc, Storage::outOfPlace, {{10, 0, 0}, {3, 0, 0}, {2, 0, 0}, {7, 0, 0}}), 1,
     [](std::int32_t t) {
         const std::int64_t block = std::max<std::int64_t>(10 / t, 2);
         return std::vector<Line>{{kernel, {}, {block, 42, 2}},
                                  {kernel, {}, {1, 42, 2}},
                                  {inplace, {10, 48, 0}, {4, 2, 0}},
                                  {outOfPlace, {10, 42, 48}, {3, 2, 2}},
                                  {outOfPlace, {10, 2, 48}, {1, 2, 2}}};
     }},
};

template <class Factory>
struct Recorded {
    std::unique_ptr<Factory> parallel;
    std::shared_ptr<test::Recorder<float>> recorder;
};

template <class F>
Recorded<F> recordedFactory() {
    if constexpr (std::is_same_v<F, ComplexFactory<float>>) {
        auto recording = test::makeRecordingComplexFactory<float>();
        auto recorder = recording->sharedRecorder();
        return {
            test::configuredFactory<F>(std::move(recording), test::teamSettings(threads, 1, 1, 64)),
            recorder};
    } else {
        auto recording = test::makeRecordingRealFactory<float>();
        auto recorder = recording->sharedRecorder();
        return {
            test::configuredFactory<F>(std::move(recording), test::teamSettings(threads, 1, 1, 64)),
            recorder};
    }
}

template <class F>
auto create(F& factory, const Request& r, const std::uint32_t* descr,
            const std::shared_ptr<float[]>& params) {
    if (r.storage == Storage::inplace)
        return std::pair(factory.createInplace(r.rank, r.dimsData(), r.batch, 0, descr, params),
                         std::unique_ptr<OutOfPlacePlan<float>>());
    return std::pair(std::unique_ptr<InplacePlan<float>>(),
                     factory.createOutOfPlace(r.rank, r.dimsData(), r.batch, 0, descr, params));
}

std::shared_ptr<float[]> negativeParams() {
    std::shared_ptr<float[]> params(new float[32]);
    for (int i = 0; i < 32; ++i)
        params[i] = 0.25f * static_cast<float>(i + 1);
    params[0] = -1.5f;
    return params;
}

template <class F>
void checkRequests(const Case& c) {
    auto [parallel, recorder] = recordedFactory<F>();
    const Request& r = c.request;
    const auto params = negativeParams();
    recorder->setDescrBase(descrWords.data());
    recorder->setParamsBase(params);
    auto [inplacePlan, outOfPlacePlan] = create(*parallel, r, descrWords.data(), params);
    ASSERT_TRUE(inplacePlan || outOfPlacePlan);
    const std::int32_t teamThreads =
        inplacePlan ? inplacePlan->threadCount() : outOfPlacePlan->threadCount();

    const auto calls = recorder->calls();
    const std::int64_t d = c.runLength;
    const Op countOp =
        r.storage == Storage::inplace ? Op::paramCountInplace : Op::paramCountOutOfPlace;
    ASSERT_FALSE(calls.empty());
    // The class's count comes first, before the slab plan's requests.
    EXPECT_EQ(calls.front().op, countOp);
    EXPECT_EQ(calls.front().rank, r.rank - d);
    ASSERT_EQ(calls.front().dims.size(), static_cast<std::size_t>(r.rank - d));
    EXPECT_EQ(calls.front().dims[0].n, r.dims[static_cast<std::size_t>(d)].n);
    EXPECT_EQ(calls.front().descrOffset, segmentAt[d]);
    const std::int64_t offset = calls.front().result;
    EXPECT_EQ(params[offset], -1.5f) << "the negative first value is copied to the slice";

    std::vector<Call<float>> own;
    for (const auto& call : recorder->requests()) {
        if (call.descrOffset == segmentAt[0]) {
            EXPECT_EQ(call.paramsOffset, offset) << "lines along dimension 0 get the slice";
            if (call.rank == lineRank)
                own.push_back(call);
        } else if (call.op == kernel && call.rank == r.rank - 1) {
            EXPECT_EQ(call.descrOffset, segmentAt[1]);
            EXPECT_EQ(call.paramsOffset, 0);
            own.push_back(call);
        } else {
            EXPECT_GE(call.descrOffset, segmentAt[1]) << "the slab plan's requests";
        }
    }
    if (c.lines == nullptr)
        return;
    // Kernels: records of rank 3, the middle dimensions with their in
    // strides and scratch distances, then the last with the slab count.
    const std::int64_t n0 = r.dims[0].n;
    std::vector<test::ExpectedRequest> expected;
    for (const auto& line : c.lines(teamThreads)) {
        if (line.op == kernel)
            expected.push_back({kernel,
                                std::nullopt,
                                3,
                                {{3, 14, 2 * n0 * 2}, {2, 7, 2 * n0}, {7, 1, line.batch.howmany}},
                                line.batch,
                                std::nullopt});
        else
            expected.push_back(
                {line.op, r.kind == Kind::rc, lineRank, {line.dim}, line.batch, std::nullopt});
    }
    test::expectRequests(own, expected);
}

TEST(PlanNdRequests, SliceSegmentsAndRecordsAlongDimensionZero) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.request.kind == Kind::cc)
            checkRequests<ComplexFactory<float>>(c);
        else
            checkRequests<RealFactory<float>>(c);
    }
}

template <class F>
void checkNullFromEveryRequest(const Case& c) {
    auto [parallel, recorder] = recordedFactory<F>();
    const Request& r = c.request;
    auto [a, b] = create(*parallel, r, nullptr, nullptr);
    ASSERT_TRUE(a || b);
    const std::int64_t requests = recorder->requestCount();
    for (std::int64_t n = 0; n < requests; ++n) {
        SCOPED_TRACE("null from request " + std::to_string(n));
        recorder->clear();
        recorder->clearFailures();
        recorder->failRequest(n);
        auto [p, q] = create(*parallel, r, nullptr, nullptr);
        EXPECT_FALSE(p || q);
        std::set<std::uint64_t> made;
        for (const auto& call : recorder->requests())
            if (call.plan != 0)
                made.insert(call.plan);
        const auto destroyed = recorder->destroyed();
        EXPECT_EQ(made, std::set<std::uint64_t>(destroyed.begin(), destroyed.end()));
    }
}

TEST(PlanNdRequests, NullFromAnyRequestGivesNoPlanAndReleasesTheRest) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.request.kind == Kind::cc)
            checkNullFromEveryRequest<ComplexFactory<float>>(c);
        else
            checkNullFromEveryRequest<RealFactory<float>>(c);
    }
}

/// Runs both Aux forms with claimed extra workspace and checks where `aux`
/// went: the lines along dimension 0 (made with segment 0) see it only where
/// they run first (backward in the real classes), split kernels never; the
/// slab plan's sub-plans see it only where the slab plan runs first, and
/// never when it runs second.
template <class F>
void checkAux(const Case& c) {
    auto [parallel, recorder] = recordedFactory<F>();
    recorder->setExtraWorkspace(24);
    const Request& r = c.request;
    // First word 0: no copy, no params needed.
    const std::vector<std::uint32_t> descr(8, 0);
    recorder->setDescrBase(descr.data());
    auto [inplacePlan, outOfPlacePlan] = create(*parallel, r, descr.data(), nullptr);
    ASSERT_TRUE(inplacePlan || outOfPlacePlan);
    std::set<std::uint64_t> lineStage;
    for (const auto& call : recorder->requests())
        if (call.descrOffset == 0 || (call.op == kernel && call.rank == r.rank - 1))
            lineStage.insert(call.plan);
    static const int marker = 0;
    for (const Direction direction : {Direction::forward, Direction::backward}) {
        SCOPED_TRACE(direction == Direction::forward ? "forward" : "backward");
        recorder->clear();
        test::CheckOptions<float> options;
        options.useAux = true;
        options.aux = &marker;
        options.toleranceFactor = 8;
        if (inplacePlan)
            EXPECT_TRUE(test::checkPlan(*inplacePlan, r, direction, options));
        else
            EXPECT_TRUE(test::checkPlan(*outOfPlacePlan, r, direction, options));
        const bool linesFirst = r.kind == Kind::rc && direction == Direction::backward;
        bool slabSawAux = false;
        for (const ExecuteCall<float>& e : recorder->executions()) {
            if (lineStage.count(e.plan) != 0) {
                const bool kernelCall = e.what == ExecuteCall<float>::What::kernel;
                EXPECT_EQ(e.auxForm, linesFirst && !kernelCall);
                if (e.auxForm)
                    EXPECT_EQ(e.aux, &marker);
            } else {
                EXPECT_TRUE(!e.auxForm || !linesFirst) << "the slab plan runs second";
                slabSawAux = slabSawAux || e.auxForm;
            }
        }
        const bool slabRuns = !(r.kind == Kind::rc && r.storage == Storage::outOfPlace &&
                                direction == Direction::backward);
        if (slabRuns && !linesFirst)
            EXPECT_TRUE(slabSawAux) << "aux reaches the slab plan";
    }
    EXPECT_EQ(recorder->workspaceFailures(), 0);
}

TEST(PlanNdRequests, AuxReachesTheFirstStageOnly) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.request.kind == Kind::cc)
            checkAux<ComplexFactory<float>>(c);
        else
            checkAux<RealFactory<float>>(c);
    }
}

} // namespace
} // namespace vek::fft::omp
