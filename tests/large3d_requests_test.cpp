// What the large rank-3 plans ask of their serial factories and how they run
// what they got, seen through the recording factory: the records, order,
// descr segments and params slices of every request; aux reaching only the
// sub-plans of the stage that runs first in each direction; workspace slices
// that do not overlap and are as large as every sub-plan claims; and no plan
// (and nothing left behind) when any one request yields nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/configured_factory.hpp"
#include "support/recording_factory.hpp"
#include "support/settings.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

using vek::test::Call;
using vek::test::NestingLevels;
using vek::test::Op;
using vek::test::Recorder;

Configuration settings(std::int32_t threads, std::int32_t packages, std::int32_t l2KiB,
                       std::int32_t l3KiB) {
    Configuration config = vek::test::teamSettings(threads, 1, l2KiB, l3KiB);
    config.set(Parameter::packages, packages);
    return config;
}

/// A parallel factory over a recording one, both kinds.
template <class T, bool complex>
struct Recorded {
    using Serial = std::conditional_t<complex, ComplexFactory<T>, RealFactory<T>>;
    std::shared_ptr<Recorder<T>> recorder;
    std::unique_ptr<Serial> parallel;

    explicit Recorded(const Configuration& config) {
        std::unique_ptr<Serial> serial;
        if constexpr (complex) {
            auto recording = vek::test::makeRecordingComplexFactory<T>();
            recorder = recording->sharedRecorder();
            serial = std::move(recording);
        } else {
            auto recording = vek::test::makeRecordingRealFactory<T>();
            recorder = recording->sharedRecorder();
            serial = std::move(recording);
        }
        parallel = vek::test::configuredFactory<Serial>(std::move(serial), config);
    }
};

// Three segments: segment 0 with two words after its first, segment 1 with
// one, segment 2 with none.
const std::uint32_t descr[] = {2, 11, 12, 1, 13, 0};
constexpr std::ptrdiff_t seg0 = 0, seg1 = 3, seg2 = 5;

using Expected = vek::test::ExpectedRequest;
using vek::test::expectRequests;

TEST(Large3dRequests, InplaceComplexAsWorkedOut) {
    // 40 threads on 2 packages with 8 MiB of level 3 cache: 20 teams of 2.
    const NestingLevels levels(2);
    Recorded<float, true> f(settings(40, 2, 1024, 8192));
    f.recorder->setDescrBase(descr);
    const Dim dims[] = {{90, 0, 0}, {300, 0, 0}, {300, 0, 0}};
    auto plan = f.parallel->createInplace(3, dims, Batch{1, 0, 0}, 0, descr, nullptr);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->describe(), "OmpInplaceCC<float32_t>(90x300x300_b1/20/2)");
    const Op in = Op::createInplace;
    expectRequests(f.recorder->requests(),
                   {
                       {in, false, 1, {{300, 2, 0}}, {150, 600, 0}, seg2},
                       {in, false, 1, {{300, 2, 0}}, {1, 600, 0}, seg2},
                       {in, false, lineRank, {{300, 600, 0}}, {144, 2, 0}, seg1},
                       {in, false, lineRank, {{300, 600, 0}}, {4, 2, 0}, seg1},
                       {in, false, lineRank, {{300, 600, 0}}, {8, 2, 0}, seg1},
                       {in, false, lineRank, {{90, 180000, 0}}, {2248, 2, 0}, seg0},
                       {in, false, lineRank, {{90, 180000, 0}}, {8, 2, 0}, seg0},
                   });
    EXPECT_EQ(plan->threadCount(), 40);
    EXPECT_EQ(plan->workspaceSize(), 40 * plan->workPerThread());
}

TEST(Large3dRequests, InplaceRealAsWorkedOut) {
    const NestingLevels levels(2);
    // One team per package: no plane fits a level 3 cache of 1 KiB.
    for (const std::int64_t n1 : {512, 511}) {
        SCOPED_TRACE("n1 " + std::to_string(n1));
        Recorded<float, false> f(settings(16, 2, 1024, 1));
        f.recorder->setDescrBase(descr);
        const Dim dims[] = {{64, 0, 0}, {n1, 0, 0}, {1000, 0, 0}};
        auto plan = f.parallel->createInplace(3, dims, Batch{3, 0, 0}, 0, descr, nullptr);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->describe(),
                  "OmpInplaceRC<float32_t>(64x" + std::to_string(n1) + "x1000_b3/2/8)");
        const Op in = Op::createInplace;
        // Rows of 501 complex values (1002 scalars), chunks of n1 / 8 rounded
        // down to even, the odd last row second; 501 columns in blocks of 56,
        // a tail of 5; n1 * 501 pencils in blocks of a sixteenth.
        const std::int64_t pencils = n1 * 501;
        const std::int64_t plane = n1 * 1002;
        std::vector<Expected> expected = {
            {in, false, 1, {{1000, 1, 0}}, {64 - n1 % 2 * 2, 1002, 0}, seg2}};
        if (n1 % 2 == 1)
            expected.push_back({in, false, 1, {{1000, 1, 0}}, {1, 1002, 0}, seg2});
        expected.push_back({in, false, 1, {{1000, 1, 0}}, {2, 1002, 0}, seg2});
        expected.push_back({in, true, lineRank, {{n1, 1002, 0}}, {56, 2, 0}, seg1});
        expected.push_back({in, true, lineRank, {{n1, 1002, 0}}, {5, 2, 0}, seg1});
        expected.push_back({in, true, lineRank, {{n1, 1002, 0}}, {8, 2, 0}, seg1});
        expected.push_back(
            {in, true, lineRank, {{64, plane, 0}}, {pencils / 16 / 8 * 8, 2, 0}, seg0});
        if (pencils % 8 != 0)
            expected.push_back({in, true, lineRank, {{64, plane, 0}}, {pencils % 8, 2, 0}, seg0});
        expected.push_back({in, true, lineRank, {{64, plane, 0}}, {8, 2, 0}, seg0});
        expectRequests(f.recorder->requests(), expected);
        EXPECT_EQ(f.recorder->count(Op::complexFactory), 1u);
    }
}

/// One small request per further class, 4 threads in one team: rows in
/// chunks of 2 (real: 4), 20 columns in shares of 8 (so no block of 16) with
/// a tail of 4, 120 pencils in blocks of 24.
struct ClassCase {
    const char* label;
    bool complex;
    bool inplace;
    Dim dims[3];
    const char* description;
    std::vector<Expected> requests;
};

const Op in = Op::createInplace, out = Op::createOutOfPlace;
const ClassCase classCases[] = {
    {"packed rows out of place, planes of their own stride",
     true,
     false,
     {{5, 250, 260}, {6, 0, 0}, {20, 0, 0}},
     "OmpOoplaceCC<float32_t>(5x6x20_b1/1/4)",
     {
         {out, false, 1, {{20, 2, 2}}, {2, 40, 40}, seg2},
         {out, false, 1, {{20, 2, 2}}, {1, 40, 40}, seg2},
         {in, false, lineRank, {{6, 40, 0}}, {4, 2, 0}, seg1},
         {in, false, lineRank, {{6, 40, 0}}, {8, 2, 0}, seg1},
         {in, false, lineRank, {{5, 250, 0}}, {24, 2, 0}, seg0},
         {in, false, lineRank, {{5, 260, 0}}, {24, 2, 0}, seg0},
         {in, false, lineRank, {{5, 250, 0}}, {8, 2, 0}, seg0},
         {in, false, lineRank, {{5, 260, 0}}, {8, 2, 0}, seg0},
     }},
    {"padded rows in place",
     true,
     true,
     {{5, 0, 0}, {6, 44, 0}, {20, 0, 0}},
     "OmpInplaceCC<float32_t>(5x6x20_b1/1/4)",
     {
         {in, false, 1, {{20, 2, 0}}, {2, 44, 0}, seg2},
         {in, false, 1, {{20, 2, 0}}, {1, 44, 0}, seg2},
         {in, false, lineRank, {{6, 44, 0}}, {4, 2, 0}, seg1},
         {in, false, lineRank, {{6, 44, 0}}, {8, 2, 0}, seg1},
         {in, false, lineRank, {{5, 264, 0}}, {20, 2, 0}, seg0},
     }},
    {"padded rows out of place",
     true,
     false,
     {{5, 0, 0}, {6, 44, 42}, {20, 0, 0}},
     "OmpOoplaceCC<float32_t>(5x6x20_b1/1/4)",
     {
         {out, false, 1, {{20, 2, 2}}, {2, 44, 42}, seg2},
         {out, false, 1, {{20, 2, 2}}, {1, 44, 42}, seg2},
         {in, false, lineRank, {{6, 44, 0}}, {4, 2, 0}, seg1},
         {in, false, lineRank, {{6, 42, 0}}, {4, 2, 0}, seg1},
         {in, false, lineRank, {{6, 44, 0}}, {8, 2, 0}, seg1},
         {in, false, lineRank, {{6, 42, 0}}, {8, 2, 0}, seg1},
         {in, false, lineRank, {{5, 264, 0}}, {20, 2, 0}, seg0},
         {in, false, lineRank, {{5, 252, 0}}, {20, 2, 0}, seg0},
     }},
    // 40 columns in shares of 16, 8, 8 and 8: blocks of 16, out layout first.
    {"padded rows out of place, a first column share of one block",
     true,
     false,
     {{5, 0, 0}, {6, 84, 82}, {40, 0, 0}},
     "OmpOoplaceCC<float32_t>(5x6x40_b1/1/4)",
     {
         {out, false, 1, {{40, 2, 2}}, {2, 84, 82}, seg2},
         {out, false, 1, {{40, 2, 2}}, {1, 84, 82}, seg2},
         {in, false, lineRank, {{6, 82, 0}}, {16, 2, 0}, seg1},
         {in, false, lineRank, {{6, 84, 0}}, {16, 2, 0}, seg1},
         {in, false, lineRank, {{6, 84, 0}}, {8, 2, 0}, seg1},
         {in, false, lineRank, {{6, 82, 0}}, {8, 2, 0}, seg1},
         {in, false, lineRank, {{5, 504, 0}}, {40, 2, 0}, seg0},
         {in, false, lineRank, {{5, 492, 0}}, {40, 2, 0}, seg0},
     }},
    // 13 complex values per row in rows of 30 scalars; n1 odd.
    {"padded real rows in place",
     false,
     true,
     {{5, 0, 0}, {7, 30, 0}, {24, 0, 0}},
     "OmpInplaceRC<float32_t>(5x7x24_b1/1/4)",
     {
         {in, false, 1, {{24, 1, 0}}, {4, 30, 0}, seg2},
         {in, false, 1, {{24, 1, 0}}, {1, 30, 0}, seg2},
         {in, false, 1, {{24, 1, 0}}, {2, 30, 0}, seg2},
         {in, true, lineRank, {{7, 30, 0}}, {5, 2, 0}, seg1},
         {in, true, lineRank, {{7, 30, 0}}, {8, 2, 0}, seg1},
         {in, true, lineRank, {{5, 210, 0}}, {13, 2, 0}, seg0},
     }},
};

template <bool complex>
void expectClassRequests(const ClassCase& c) {
    Recorded<float, complex> f(settings(4, 1, 1, 1));
    f.recorder->setDescrBase(descr);
    if (c.inplace) {
        auto plan = f.parallel->createInplace(3, c.dims, Batch{1, 0, 0}, 0, descr, nullptr);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->describe(), c.description);
    } else {
        auto plan = f.parallel->createOutOfPlace(3, c.dims, Batch{1, 0, 0}, 0, descr, nullptr);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->describe(), c.description);
    }
    expectRequests(f.recorder->requests(), c.requests);
}

TEST(Large3dRequests, EachClassAsksForItsSubPlansInOrder) {
    const NestingLevels levels(2);
    for (const ClassCase& c : classCases) {
        SCOPED_TRACE(c.label);
        if (c.complex)
            expectClassRequests<true>(c);
        else
            expectClassRequests<false>(c);
    }
}

TEST(Large3dRequests, OutOfPlaceRealAsksForPlansAndKernelsInOrder) {
    // 16 planes of 30 rows of 64 reals, 4 threads in one team: rows in chunks
    // of 6 and pairs (no odd row), 33 spectrum columns with a tail of 1 and
    // 32 real-side columns without one, both in shares of 8 (so no blocks of
    // 16), scratch rows of 32 scalars.
    const NestingLevels levels(2);
    const Op in = Op::createInplace, out = Op::createOutOfPlace, kernel = Op::createSplitKernel;
    Recorded<float, false> f(settings(4, 1, 1, 1));
    f.recorder->setDescrBase(descr);
    const Dim dims[] = {{16, 0, 0}, {30, 0, 0}, {64, 0, 0}};
    auto plan = f.parallel->createOutOfPlace(3, dims, Batch{1, 0, 0}, 0, descr, nullptr);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->describe(), "OmpOoplaceRC<float32_t>(16x30x64_b1/1/4)");
    expectRequests(f.recorder->requests(),
                   {
                       {out, false, 1, {{64, 1, 2}}, {6, 64, 66}, seg2},
                       {kernel, false, 1, {{64, 1, 2}}, {6, 64, 32}, seg2},
                       {kernel, false, 1, {{64, 1, 2}}, {2, 64, 32}, seg2},
                       {out, false, 1, {{64, 1, 2}}, {2, 64, 66}, seg2},
                       {in, true, lineRank, {{30, 66, 0}}, {1, 2, 0}, seg1},
                       {in, true, lineRank, {{30, 66, 0}}, {8, 2, 0}, seg1},
                       {in, true, lineRank, {{30, 64, 0}}, {8, 2, 0}, seg1},
                       {in, true, lineRank, {{30, 32, 0}}, {8, 2, 0}, seg1},
                       {in, true, lineRank, {{30, 32, 0}}, {1, 2, 0}, seg1},
                       {in, true, lineRank, {{16, 1980, 0}}, {33, 2, 0}, seg0},
                       {out, true, lineRank, {{16, 1920, 1980}}, {32, 2, 2}, seg0},
                       {out, true, lineRank, {{16, 2, 1980}}, {1, 2, 2}, seg0},
                   });
    // The scratch of one value per row and plane comes first.
    EXPECT_EQ(plan->workspaceSize(), 960 + 4 * plan->workPerThread());
}

/// The params offsets the rows, columns and pencils receive, from the core's
/// counts (rank values for rank 1 and 2), and whether params[0] was copied.
template <bool complex>
void expectParamsSlices(std::int64_t n0, std::int64_t n1) {
    SCOPED_TRACE("n0 " + std::to_string(n0) + " n1 " + std::to_string(n1));
    const NestingLevels levels(2);
    Recorded<float, complex> f(settings(4, 1, 1, 1));
    std::shared_ptr<float[]> params(new float[8]{-0.5f, 7, 7, 7, 7, 7, 7, 7});
    f.recorder->setParamsBase(params);
    f.recorder->setDescrBase(descr);
    const Dim dims[] = {{n0, 0, 0}, {n1, 0, 0}, {24, 0, 0}};
    auto plan = f.parallel->createInplace(3, dims, Batch{1, 0, 0}, 0, descr, params);
    ASSERT_TRUE(plan);
    // Segment 1 starts with 1: the columns' slice keeps its value; segment 0
    // with 2: the pencils' slice starts with params[0].
    const std::ptrdiff_t pencilOffset = n0 == n1 ? 1 : 2;
    EXPECT_EQ(f.recorder->count(Op::paramCountInplace), n0 == n1 ? 1u : 2u);
    EXPECT_EQ(params[pencilOffset], -0.5f);
    if (n0 != n1)
        EXPECT_EQ(params[1], 7.0f);
    for (const auto& call : f.recorder->requests()) {
        SCOPED_TRACE("request " + std::to_string(call.request));
        EXPECT_TRUE(call.paramsShareOwnership);
        const std::ptrdiff_t expected = call.descrOffset == seg2   ? 0
                                        : call.descrOffset == seg1 ? 1
                                                                   : pencilOffset;
        EXPECT_EQ(call.paramsOffset, expected);
    }
}

TEST(Large3dRequests, ParamsSlicesPerDimension) {
    for (const std::int64_t n0 : {3, 6}) {
        expectParamsSlices<true>(n0, 6);
        expectParamsSlices<false>(n0, 6);
    }
}

/// Builds a plan of either storage.
template <bool inplace, class Factory>
auto createPlan(Factory& parallel, const Dim* dims, std::int64_t howmany,
                const std::uint32_t* segments) {
    if constexpr (inplace)
        return parallel.createInplace(3, dims, Batch{howmany, 0, 0}, 0, segments, nullptr);
    else
        return parallel.createOutOfPlace(3, dims, Batch{howmany, 0, 0}, 0, segments, nullptr);
}

/// Runs a built plan both ways through the Aux forms and checks that aux
/// reached exactly the sub-plans of the first stage of each direction, and
/// that no two threads' workspace ranges overlapped while every sub-plan
/// used all the workspace it claims: all of them 24 scalars beyond their
/// own, or only the plan of request `claiming` 64 (so a slice sized from
/// some sub-plans only shows). Answers the number of requests.
template <class T, bool complex, bool inplace = true>
std::size_t checkAuxAndSlices(const Dim* dims, std::int64_t howmany, std::int64_t claiming = -1) {
    SCOPED_TRACE(std::string(complex ? "cc" : "rc") + (inplace ? " in place" : " out of place") +
                 " row stride " + std::to_string(dims[1].inStride) + ", claiming request " +
                 std::to_string(claiming));
    const NestingLevels levels(2);
    Recorded<T, complex> f(settings(8, 2, 1, 4));
    f.recorder->setDescrBase(descr);
    if (claiming < 0) {
        f.recorder->setExtraWorkspace(24);
    } else {
        Recorder<T>* recorder = f.recorder.get();
        f.recorder->failWhen([recorder, claiming](const Call<T>& call) {
            recorder->setExtraWorkspace(call.request == claiming ? 64 : 0);
            return false;
        });
    }
    auto plan = createPlan<inplace>(*f.parallel, dims, howmany, descr);
    EXPECT_TRUE(plan);
    if (!plan)
        return 0;
    const std::size_t requests = f.recorder->requests().size();
    // Plans by the dimension their lines run along: rows get segment 2.
    std::set<std::uint64_t> rows, pencils;
    for (const auto& call : f.recorder->requests()) {
        if (call.descrOffset == seg2)
            rows.insert(call.plan);
        if (call.descrOffset == seg0)
            pencils.insert(call.plan);
    }
    // Room for every layout the cases use.
    const auto span = static_cast<std::size_t>(howmany * (dims[0].n + 1) * (dims[1].n + 1) *
                                               (2 * dims[2].n + 16));
    std::vector<T> first(span), second(span);
    std::vector<T> work(plan->workspaceSize());
    const int marker = 7;
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        f.recorder->clear();
        if constexpr (inplace) {
            if (forward)
                plan->executeForwardAux(&marker, first.data(), work.data());
            else
                plan->executeBackwardAux(&marker, first.data(), work.data());
        } else {
            if (forward)
                plan->executeForwardAux(&marker, first.data(), second.data(), work.data());
            else
                plan->executeBackwardAux(&marker, first.data(), second.data(), work.data());
        }
        const auto& firstStage = forward || complex ? rows : pencils;
        const auto calls = f.recorder->executions();
        EXPECT_FALSE(calls.empty());
        for (const auto& e : calls) {
            EXPECT_EQ(e.auxForm, firstStage.count(e.plan) != 0) << "plan " << e.plan;
            if (e.auxForm)
                EXPECT_EQ(e.aux, &marker);
        }
        EXPECT_FALSE(vek::test::findOverlappingWork(calls).has_value());
        EXPECT_EQ(f.recorder->workspaceFailures(), 0);
    }
    return requests;
}

/// The same, then with each request's plan alone claiming more workspace
/// (one transform).
template <class T, bool complex, bool inplace = true>
void checkEverySubPlanFitsItsSlice(const Dim* dims, std::int64_t howmany) {
    const std::size_t requests = checkAuxAndSlices<T, complex, inplace>(dims, howmany);
    for (std::size_t k = 0; k < requests; ++k)
        checkAuxAndSlices<T, complex, inplace>(dims, 1, static_cast<std::int64_t>(k));
}

TEST(Large3dRequests, AuxReachesTheFirstStageAndSlicesStayApart) {
    const Dim complexDims[] = {{5, 0, 0}, {6, 0, 0}, {21, 0, 0}};
    checkEverySubPlanFitsItsSlice<float, true>(complexDims, 2);
    checkAuxAndSlices<double, true>(complexDims, 1);
    checkEverySubPlanFitsItsSlice<float, true, false>(complexDims, 2);
    const Dim complexStrided[] = {{5, 0, 0}, {6, 46, 44}, {21, 0, 0}};
    checkEverySubPlanFitsItsSlice<float, true>(complexStrided, 2);
    checkEverySubPlanFitsItsSlice<float, true, false>(complexStrided, 2);
    const Dim realDims[] = {{5, 0, 0}, {7, 0, 0}, {40, 0, 0}};
    checkEverySubPlanFitsItsSlice<float, false>(realDims, 2);
    checkAuxAndSlices<_Float16, false>(realDims, 1);
    const Dim realStrided[] = {{5, 0, 0}, {7, 44, 0}, {40, 0, 0}};
    checkEverySubPlanFitsItsSlice<float, false>(realStrided, 2);
    checkEverySubPlanFitsItsSlice<float, false, false>(realDims, 3);
    const Dim realOutOfPlace[] = {{5, 0, 0}, {7, 44, 46}, {40, 0, 0}};
    checkAuxAndSlices<double, false, false>(realOutOfPlace, 2);
}

/// Makes the n-th request yield nothing for every n: no plan comes back and
/// every sub-plan made before is released.
template <bool complex, bool inplace = true>
void checkEveryRequestFailing(const Dim* dims) {
    SCOPED_TRACE(std::string(complex ? "cc" : "rc") + (inplace ? " in place" : " out of place") +
                 " row stride " + std::to_string(dims[1].inStride));
    const NestingLevels levels(2);
    for (std::int64_t n = 0;; ++n) {
        SCOPED_TRACE("failing request " + std::to_string(n));
        Recorded<float, complex> f(settings(8, 2, 1, 4));
        f.recorder->failRequest(n);
        auto plan = createPlan<inplace>(*f.parallel, dims, 1, nullptr);
        const auto requests = f.recorder->requests();
        if (n >= static_cast<std::int64_t>(requests.size())) {
            EXPECT_TRUE(plan);
            EXPECT_GE(n, 5);
            return;
        }
        EXPECT_FALSE(plan);
        EXPECT_EQ(requests.size(), static_cast<std::size_t>(n + 1));
        EXPECT_EQ(f.recorder->destroyed().size(), static_cast<std::size_t>(n));
    }
}

TEST(Large3dRequests, AnyRequestYieldingNothingGivesNoPlan) {
    const Dim complexDims[] = {{5, 0, 0}, {7, 0, 0}, {21, 0, 0}};
    checkEveryRequestFailing<true>(complexDims);
    checkEveryRequestFailing<true, false>(complexDims);
    const Dim complexStrided[] = {{5, 0, 0}, {7, 46, 44}, {21, 0, 0}};
    checkEveryRequestFailing<true>(complexStrided);
    checkEveryRequestFailing<true, false>(complexStrided);
    const Dim realDims[] = {{5, 0, 0}, {7, 0, 0}, {40, 0, 0}};
    checkEveryRequestFailing<false>(realDims);
    const Dim realStrided[] = {{5, 0, 0}, {7, 44, 0}, {40, 0, 0}};
    checkEveryRequestFailing<false>(realStrided);
    checkEveryRequestFailing<false, false>(realDims);
}

} // namespace
} // namespace vek::fft::omp
