// The large rank-3 plans against the reference DFT, in place and out of
// place, rows packed or padded, reached through the parallel factory's create
// operations with caches configured so small that every plane counts as
// large: tails of columns and pencils, fewer rows than team threads, fewer
// planes than teams, odd rows of real transforms, padded planes and batches, in and out layouts
// that differ, nesting on and off at build and run time, fewer threads
// granted than asked and several callers running one plan. The class is
// checked by its description, whose team sizes each case states, with nested
// regions and without.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "common/element.hpp"
#include "support/configured_factory.hpp"
#include "support/plan_check.hpp"
#include "support/recording_factory.hpp"
#include "support/reference.hpp"
#include "support/settings.hpp"
#include "support/types.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

using vek::test::CheckOptions;
using vek::test::Direction;
using vek::test::Kind;
using vek::test::NestingLevels;
using vek::test::Request;
using vek::test::Storage;

/// The parallel factory's settings. Level 1 and 2 caches of 1 KiB make every
/// plane above 128 floats (64 doubles, 256 halves) large; the level 3 cache
/// steers how many teams the threads form.
struct Teams {
    std::int32_t threads;
    std::int32_t packages;
    std::int32_t l3KiB;
};

Configuration settingsOf(Teams teams) {
    Configuration config = vek::test::teamSettings(teams.threads, 1, 1, teams.l3KiB);
    config.set(Parameter::packages, teams.packages);
    return config;
}

struct Run {
    int buildLevels;
    int runLevels;
    int callers;
};

// {2, 2, 2}: the callers' region takes the first level, so each call's inner
// regions get one thread; {2, 1, 2}: each call's outer region gets one.
const Run runs[] = {{2, 2, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 2}, {2, 1, 2}};

/// The sizes and teams of one case; the layouts of each class are made
/// from them.
/// Teams and threads per team a plan is described with.
struct TeamsSeen {
    std::int32_t count;
    std::int32_t threads;
};

struct Shape {
    std::int64_t n0, n1, n2;
    std::int64_t howmany;
    Teams teams;
    TeamsSeen nested; ///< built with two active levels
    TeamsSeen flat;   ///< built with one: a single team
};

struct Case {
    Request request;
    Teams teams;
    TeamsSeen nested;
    TeamsSeen flat;
};

enum class Rows { packed, paddedPlanes, strided };

/// A request of `shape` in one of three layouts: packed; rows packed (their
/// stride written out) in planes and transforms padded beyond them; rows
/// padded, so the strided classes serve it. Out of place the two sides are
/// laid out differently.
Request layoutOf(Kind kind, Storage storage, Rows rows, const Shape& shape) {
    const bool cc = kind == Kind::cc;
    const std::int64_t n0 = shape.n0, n1 = shape.n1, n2 = shape.n2;
    const std::int64_t unit = cc ? 2 : 1;
    Request r{kind, storage, 3, {{n0, 0, 0}, {n1, 0, 0}, {n2, 0, 0}}, {shape.howmany, 0, 0}};
    if (rows == Rows::packed)
        return r;
    // Packed rows: 2 n2 scalars, or a half spectrum's room for real rows in
    // place; out of place real rows take n2.
    const std::int64_t spectrumRow = cc ? 2 * n2 : 2 * (n2 / 2 + 1);
    const std::int64_t inRow = storage == Storage::inplace || cc ? spectrumRow : n2;
    const bool strided = rows == Rows::strided;
    const std::int64_t inRowStride = inRow + (strided ? 6 : 0);
    const std::int64_t outRowStride = spectrumRow + (strided ? 2 : 0);
    const std::int64_t inPlane = n1 * inRowStride + 6;
    const std::int64_t outPlane = n1 * outRowStride + 2;
    if (storage == Storage::inplace) {
        r.dims = {{n0, inPlane, 0}, {n1, inRowStride, 0}, {n2, unit, 0}};
        r.batch = {shape.howmany, n0 * inPlane + 10, 0};
    } else {
        r.dims = {{n0, inPlane, outPlane}, {n1, inRowStride, outRowStride}, {n2, unit, 2}};
        r.batch = {shape.howmany, n0 * inPlane + 14, n0 * outPlane + 6};
    }
    return r;
}

template <class T>
std::vector<Shape> complexShapes() {
    constexpr std::int64_t L = Element<T>::lineWidth;
    // Planes above 256 scalars whatever T; sizes keep the reference quick.
    return {
        // Column and pencil tails, fewer planes than teams.
        {3, 9, L + 1, 1, {8, 2, 64}, {8, 1}, {1, 8}},
        // All columns in the tail; 2 teams of 4 threads.
        {5, 3 * L, L - 1, 1, {8, 2, 1}, {2, 4}, {1, 8}},
        // Fewer rows than team threads, n2 a multiple of lineWidth.
        {4, 3, 4 * L, 1, {8, 1, 1}, {1, 8}, {1, 8}},
        // Several transforms; 5 threads on 2 packages.
        {3, 8, 2 * L + 3, 3, {5, 2, 1}, {2, 2}, {1, 4}},
        {6, 7, 2 * L + 5, 2, {6, 1, 64}, {6, 1}, {1, 6}},
        // Four planes fit the level 3 budget, raised to n0 = 5: five teams
        // of one thread, where four planes would leave one team of five.
        {5, 24, L, 1, {5, 1, 8}, {5, 1}, {1, 5}},
    };
}

template <class T>
std::vector<Shape> realShapes() {
    constexpr std::int64_t L = Element<T>::lineWidth;
    std::vector<Shape> all = {
        // Odd n1 and odd n2; 4 threads in one team: n1 = 3 leaves two
        // threads without rows and the last one the odd row.
        {4, 3, 16 * L + 1, 1, {4, 1, 1}, {1, 4}, {1, 4}},
        {3, 9, 2 * L + 3, 1, {8, 2, 64}, {8, 1}, {1, 8}},
        // Half spectra of lineWidth values (no column tail) and one more.
        {5, 11, 2 * L - 2, 1, {8, 2, 1}, {2, 4}, {1, 8}},
        {2, 12, 2 * L, 2, {6, 2, 4}, {6, 1}, {1, 6}},
        {3, 10, 2 * L + 1, 3, {5, 2, 1}, {2, 2}, {1, 4}},
        // Four planes raised to n0 = 5, as for complex transforms.
        {5, 48, L, 1, {5, 1, 8}, {5, 1}, {1, 5}},
    };
    if (sizeof(T) == 4) {
        // n2 = 14, 15 give n2c = 8 = lineWidth; 16 gives 9.
        all.push_back({3, 11, 14, 1, {8, 2, 1}, {2, 4}, {1, 8}});
        all.push_back({3, 11, 15, 1, {8, 2, 4}, {8, 1}, {1, 8}});
        all.push_back({3, 11, 16, 1, {8, 1, 64}, {8, 1}, {1, 8}});
    }
    return all;
}

template <class T>
std::vector<Case> casesOf(Kind kind, Storage storage, Rows rows) {
    std::vector<Case> all;
    for (const Shape& shape : kind == Kind::cc ? complexShapes<T>() : realShapes<T>())
        all.push_back(
            {layoutOf(kind, storage, rows, shape), shape.teams, shape.nested, shape.flat});
    return all;
}

// Three descr segments, so that each sub-plan's request tells its stage:
// the rows get segment 2, the lines along the first dimension segment 0.
const std::uint32_t descr[] = {2, 11, 12, 1, 13, 0};
constexpr std::ptrdiff_t rowSegment = 5, pencilSegment = 0;

/// A plan of the case over a recording factory over the core, and the ids
/// of the sub-plans of the stage its backward pass runs first: the rows of
/// complex transforms, the lines along the first dimension of real ones.
template <class Plan, class T>
struct Built {
    std::unique_ptr<Plan> plan;
    std::shared_ptr<vek::test::Recorder<T>> recorder;
    std::set<std::uint64_t> backwardFirst;
};

template <class Plan, class T>
Built<Plan, T> makePlan(const Case& c) {
    const Configuration config = settingsOf(c.teams);
    const Request& r = c.request;
    Built<Plan, T> b;
    auto create = [&](auto serial) {
        auto parallel = vek::test::configuredFactory(std::move(serial), config);
        if constexpr (std::is_same_v<Plan, InplacePlan<T>>)
            b.plan = parallel->createInplace(3, r.dims.data(), r.batch, 0, descr, nullptr);
        else
            b.plan = parallel->createOutOfPlace(3, r.dims.data(), r.batch, 0, descr, nullptr);
    };
    if (r.kind == Kind::cc) {
        auto recording = vek::test::makeRecordingComplexFactory<T>();
        b.recorder = recording->sharedRecorder();
        b.recorder->setDescrBase(descr);
        create(std::unique_ptr<ComplexFactory<T>>(std::move(recording)));
    } else {
        auto recording = vek::test::makeRecordingRealFactory<T>();
        b.recorder = recording->sharedRecorder();
        b.recorder->setDescrBase(descr);
        create(std::unique_ptr<RealFactory<T>>(std::move(recording)));
    }
    const std::ptrdiff_t first = r.kind == Kind::cc ? rowSegment : pencilSegment;
    for (const auto& call : b.recorder->requests())
        if (call.descrOffset == first)
            b.backwardFirst.insert(call.plan);
    return b;
}

/// After a run of both directions, only the backward pass's Aux form called
/// Aux forms, all of them on the sub-plans of its first stage, with the
/// caller's aux.
template <class Plan, class T>
void expectAuxOnlyInTheFirstStage(const Built<Plan, T>& b, const void* aux) {
    bool seen = false;
    for (const auto& e : b.recorder->executions()) {
        if (!e.auxForm)
            continue;
        seen = true;
        EXPECT_EQ(b.backwardFirst.count(e.plan), 1u) << "aux reached plan " << e.plan;
        EXPECT_EQ(e.aux, aux);
    }
    EXPECT_TRUE(seen) << "aux reached no sub-plan";
}

/// The description of the large class of the request, with the teams the
/// case states for the current nesting.
template <class T>
std::string expectedDescription(const Case& c) {
    const Request& r = c.request;
    const bool cc = r.kind == Kind::cc;
    const bool inplace = r.storage == Storage::inplace;
    const std::int64_t n0 = r.dims[0].n, n1 = r.dims[1].n, n2 = r.dims[2].n;
    const TeamsSeen shape = omp_get_max_active_levels() > 1 ? c.nested : c.flat;
    return std::string(inplace ? "OmpInplace" : "OmpOoplace") + (cc ? "CC" : "RC") + "<float" +
           Element<T>::widthText + "_t>(" + std::to_string(n0) + "x" + std::to_string(n1) + "x" +
           std::to_string(n2) + "_b" + std::to_string(r.count()) + "/" +
           std::to_string(shape.count) + "/" + std::to_string(shape.threads) + ")";
}

std::string describeCase(const Case& c, const Run& run) {
    const Request& r = c.request;
    return std::to_string(r.dims[0].n) + "x" + std::to_string(r.dims[1].n) + "x" +
           std::to_string(r.dims[2].n) + " strides " + std::to_string(r.dims[0].inStride) + "/" +
           std::to_string(r.dims[0].outStride) + " " + std::to_string(r.dims[1].inStride) + "/" +
           std::to_string(r.dims[1].outStride) + " batch " + std::to_string(r.batch.howmany) +
           ", threads " + std::to_string(c.teams.threads) + " packages " +
           std::to_string(c.teams.packages) + " l3 " + std::to_string(c.teams.l3KiB) + ", levels " +
           std::to_string(run.buildLevels) + "/" + std::to_string(run.runLevels) + ", callers " +
           std::to_string(run.callers);
}

/// Both directions against the reference (backward through the Aux form,
/// base pointers off 64 bytes for odd seeds) and the round trip.
template <class T, class Plan>
void checkBothWays(const Plan& plan, const Request& r, std::uint64_t seed,
                   const void* aux = nullptr) {
    CheckOptions<T> options;
    options.aux = aux;
    options.seed = seed;
    options.shift = static_cast<std::int64_t>(seed / 2 % 2);
    options.toleranceFactor = vek::test::toleranceFactor<T>();
    EXPECT_TRUE(vek::test::checkPlan<T>(plan, r, Direction::forward, options)) << "forward";
    options.seed = seed + 1;
    options.useAux = true;
    EXPECT_TRUE(vek::test::checkPlan<T>(plan, r, Direction::backward, options)) << "backward";
    vek::test::expectRoundTrip(plan, r, seed + 2);
}

template <class Plan, class T>
void checkCases(const std::vector<Case>& cases) {
    std::uint64_t seed = 1;
    for (const Case& c : cases)
        for (const Run& run : runs) {
            SCOPED_TRACE(describeCase(c, run));
            Built<Plan, T> built;
            {
                const NestingLevels levels(run.buildLevels);
                built = makePlan<Plan, T>(c);
                ASSERT_TRUE(built.plan);
                EXPECT_EQ(built.plan->describe(), expectedDescription<T>(c));
            }
            const Plan* const plan = built.plan.get();
            const NestingLevels levels(run.runLevels);
            if (run.callers == 1) {
                static const int marker = 0;
                built.recorder->clear();
                checkBothWays<T>(*plan, c.request, seed, &marker);
                expectAuxOnlyInTheFirstStage(built, &marker);
            } else {
#pragma omp parallel num_threads(run.callers)
                checkBothWays<T>(*plan, c.request,
                                 seed + 100 * static_cast<std::uint64_t>(omp_get_thread_num()));
            }
            seed += 3;
            if (::testing::Test::HasFailure())
                return;
        }
}

template <class T>
class Large3dTransform : public ::testing::Test {};
TYPED_TEST_SUITE(Large3dTransform, vek::test::ScalarTypes, vek::test::ScalarNames);

TYPED_TEST(Large3dTransform, InplaceComplexMatchesReference) {
    using T = typename TypeParam::type;
    for (const Rows rows : {Rows::packed, Rows::paddedPlanes, Rows::strided})
        checkCases<InplacePlan<T>, T>(casesOf<T>(Kind::cc, Storage::inplace, rows));
}

TYPED_TEST(Large3dTransform, OutOfPlaceComplexMatchesReference) {
    using T = typename TypeParam::type;
    for (const Rows rows : {Rows::packed, Rows::paddedPlanes, Rows::strided})
        checkCases<OutOfPlacePlan<T>, T>(casesOf<T>(Kind::cc, Storage::outOfPlace, rows));
}

TYPED_TEST(Large3dTransform, InplaceRealMatchesReference) {
    using T = typename TypeParam::type;
    for (const Rows rows : {Rows::packed, Rows::paddedPlanes, Rows::strided})
        checkCases<InplacePlan<T>, T>(casesOf<T>(Kind::rc, Storage::inplace, rows));
}

TYPED_TEST(Large3dTransform, OutOfPlaceRealMatchesReference) {
    using T = typename TypeParam::type;
    for (const Rows rows : {Rows::packed, Rows::paddedPlanes, Rows::strided})
        checkCases<OutOfPlacePlan<T>, T>(casesOf<T>(Kind::rc, Storage::outOfPlace, rows));
}

/// Thread counts far beyond the machine through the public factory: the
/// plan is built with no more threads than the runtime can run or its lines
/// along the first dimension give work to, its workspace stays within a
/// transform's size and twice its serial plan's workspace per thread, and
/// it computes right.
TEST(Large3dThreadBounds, CountsFarBeyondTheMachine) {
    const Request requests[] = {
        {Kind::cc, Storage::outOfPlace, 3, {{8, 0, 0}, {32, 0, 0}, {48, 0, 0}}, {1, 0, 0}},
        {Kind::rc, Storage::inplace, 3, {{8, 0, 0}, {32, 0, 0}, {48, 0, 0}}, {1, 0, 0}},
    };
    for (const std::int32_t threads : {100000, std::numeric_limits<std::int32_t>::max()})
        for (const Request& r : requests) {
            SCOPED_TRACE(std::string(r.kind == Kind::cc ? "cc" : "rc") + ", threads " +
                         std::to_string(threads));
            Configuration config = vek::test::teamSettings(threads, 1, 8, 64);
            std::unique_ptr<InplacePlan<float>> inplace;
            std::unique_ptr<OutOfPlacePlan<float>> outOfPlace;
            if (r.kind == Kind::cc)
                outOfPlace =
                    makeFactory<ComplexFactory<float>>(makeSerialComplexFactory<float>(), config)
                        ->createOutOfPlace(3, r.dims.data(), r.batch, 0, nullptr, nullptr);
            else
                inplace = makeFactory<RealFactory<float>>(makeSerialRealFactory<float>(), config)
                              ->createInplace(3, r.dims.data(), r.batch, 0, nullptr, nullptr);
            ASSERT_TRUE(inplace || outOfPlace);
            const std::string family = r.kind == Kind::cc ? "OmpOoplaceCC<float32_t>(8x32x48"
                                                          : "OmpInplaceRC<float32_t>(8x32x48";
            const std::int64_t lines = 32 * (r.kind == Kind::cc ? 48 : 48 / 2 + 1);
            const std::uint64_t transform = 8 * 32 * (r.kind == Kind::cc ? 2 * 48 : 2 * 25);
            // Beyond a transform's size per thread, a thread's sub-plans may
            // need buffers of the size the core's serial plan of the whole
            // transform takes, once for each of their stages.
            const std::uint64_t serialWork =
                r.kind == Kind::cc
                    ? makeSerialComplexFactory<float>()
                          ->createOutOfPlace(3, r.dims.data(), r.batch, 0, nullptr, nullptr)
                          ->workspaceSize()
                    : makeSerialRealFactory<float>()
                          ->createInplace(3, r.dims.data(), r.batch, 0, nullptr, nullptr)
                          ->workspaceSize();
            auto expectBounded = [&](const auto& plan) {
                if (omp_get_thread_limit() > 1) // else the serial factory's plan
                    EXPECT_EQ(plan.describe().rfind(family, 0), 0u) << plan.describe();
                ASSERT_LE(plan.threadCount(), omp_get_thread_limit());
                ASSERT_LE(plan.threadCount(), lines);
                ASSERT_LE(plan.workspaceSize(), static_cast<std::uint64_t>(plan.threadCount()) *
                                                    (transform + 2 * serialWork));
                checkBothWays<float>(plan, r, 11);
            };
            if (inplace)
                expectBounded(*inplace);
            else
                expectBounded(*outOfPlace);
        }
}

/// A factory of far more threads than a large plan has work for: no team
/// has more threads than the rows or columns of a plane or its share of the
/// lines along the first dimension, and the plan computes right, with teams
/// nested or not.
TEST(Large3dThreadBounds, TeamsNoLargerThanTheirWork) {
    // Planes of 2 x 5 x 13 floats are large with level 2 caches of 1 KiB;
    // 65 lines along the first dimension.
    const Request r{Kind::cc, Storage::inplace, 3, {{4, 0, 0}, {5, 0, 0}, {13, 0, 0}}, {2, 0, 0}};
    for (const int levels : {1, 2}) {
        SCOPED_TRACE("levels " + std::to_string(levels));
        const NestingLevels nesting(levels);
        const Case c{r, {1000, 1, 1}, {}, {}}; // only the bound is checked
        const auto plan = makePlan<InplacePlan<float>, float>(c).plan;
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->describe().rfind("OmpInplaceCC<float32_t>(4x5x13_b2/", 0), 0u)
            << plan->describe();
        ASSERT_LE(plan->threadCount(), 65);
        checkBothWays<float>(*plan, r, 21);
    }
}

} // namespace
} // namespace vek::fft::omp
