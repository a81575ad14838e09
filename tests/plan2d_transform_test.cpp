// The four rank-2 plans against the reference DFT: sizes around multiples of
// lineWidth, odd and even lengths, a single row, batches with padded,
// distinct and negative strides and distances, both directions and the round
// trip, with nested teams on and off at build time, fewer threads granted at
// run time (inner teams and the outer region) and several callers running
// one plan at once.

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "common/element.hpp"
#include "plan2d_cases.hpp"
#include "support/types.hpp"

namespace vek::fft::omp::test2d {
namespace {

/// How a plan is built and run: nesting at build and at run time, and how
/// many caller threads run it at once (each with its own arrays).
struct Run {
    int buildLevels;
    int runLevels;
    int callers;
};

const Run plainRuns[] = {{2, 2, 1}, {1, 1, 1}};
// {2, 1, 2}: two callers inside a region with nesting off, so each call's
// outer region is granted one thread for all of its teams.
const Run allRuns[] = {{2, 2, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 2}, {2, 1, 2}};

struct Case {
    Request request;
    Teams teams;
};

/// Last lengths whose line counts (n1 columns for cc, n1 / 2 + 1 for rc) lie
/// around the multiples of lineWidth L: L - 1, L, L + 1 and 2L + 3, odd and
/// even.
template <class T>
std::vector<std::int64_t> lastLengths(Kind kind) {
    constexpr std::int64_t L = Element<T>::lineWidth;
    if (kind == Kind::cc)
        return {L - 1, L, L + 1, 2 * L + 3};
    return {2 * L - 4, 2 * L - 1, 2 * L, 2 * L + 1, 4 * L + 5};
}

Request packed(Kind kind, Storage storage, std::int64_t n0, std::int64_t n1, std::int64_t howmany) {
    return {kind, storage, 2, {{n0, 0, 0}, {n1, 0, 0}}, {howmany, 0, 0}};
}

/// Rows and transforms padded beyond the packed layout, the two sides laid
/// out differently, the last dimension's unit strides written out.
Request padded(Kind kind, Storage storage, std::int64_t n0, std::int64_t n1, std::int64_t howmany) {
    const bool cc = kind == Kind::cc;
    const std::int64_t n1c = n1 / 2 + 1;
    Request r{kind, storage, 2, {}, {}};
    if (storage == Storage::inplace) {
        const std::int64_t rowStride = cc ? 2 * n1 + 6 : 2 * n1c + 3;
        r.dims = {{n0, rowStride, 0}, {n1, cc ? 2 : 1, 0}};
        r.batch = {howmany, n0 * rowStride + 10, 0};
    } else {
        const std::int64_t inRowStride = cc ? 2 * n1 + 6 : n1 + 3;
        const std::int64_t outRowStride = cc ? 2 * n1 + 2 : 2 * n1c + 4;
        r.dims = {{n0, inRowStride, outRowStride}, {n1, cc ? 2 : 1, 2}};
        r.batch = {howmany, n0 * inRowStride + 14, n0 * outRowStride + 6};
    }
    return r;
}

/// The padded layout walked backwards: negative row strides and distances,
/// out of place on the in side only.
Request reversed(Kind kind, Storage storage, std::int64_t n0, std::int64_t n1,
                 std::int64_t howmany) {
    Request r = padded(kind, storage, n0, n1, howmany);
    r.dims[0].inStride = -r.dims[0].inStride;
    r.batch.inDistance = -r.batch.inDistance;
    return r;
}

template <class T>
std::vector<Case> cases(Kind kind, Storage storage, bool layouts) {
    std::vector<Case> all;
    const auto lengths = lastLengths<T>(kind);
    if (!layouts) {
        for (std::int64_t n1 : lengths)
            for (std::int64_t n0 : {1, 5, 12})
                all.push_back({packed(kind, storage, n0, n1, 1), {4, 2, 0}});
        all.push_back({packed(kind, storage, 6, lengths[1], 0), {3, 1, 1u << 20}});
        return all;
    }
    for (std::int64_t n1 : {lengths.front(), lengths.back()})
        for (std::int64_t n0 : {3, 8}) {
            all.push_back({padded(kind, storage, n0, n1, 3), {6, 3, 0}});
            all.push_back({packed(kind, storage, n0, n1, 3), {5, 2, 1u << 20}});
        }
    for (std::int64_t n1 : {lengths.front(), lengths.back()})
        all.push_back({reversed(kind, storage, 5, n1, 3), {6, 3, 0}});
    return all;
}

std::string describeCase(const Case& c, const Run& run) {
    const Request& r = c.request;
    return std::to_string(r.dims[0].n) + "x" + std::to_string(r.dims[1].n) + " strides " +
           std::to_string(r.dims[0].inStride) + "/" + std::to_string(r.dims[0].outStride) +
           " batch " + std::to_string(r.batch.howmany) + " distances " +
           std::to_string(r.batch.inDistance) + "/" + std::to_string(r.batch.outDistance) +
           ", threads " + std::to_string(c.teams.threads) + " packages " +
           std::to_string(c.teams.packages) + ", levels " + std::to_string(run.buildLevels) + "/" +
           std::to_string(run.runLevels) + ", callers " + std::to_string(run.callers);
}

template <class T, class Plan>
void runChecks(const Plan& plan, const Request& r, const Run& run, std::uint64_t seed) {
    const NestingLevels levels(run.runLevels);
    auto check = [&](std::uint64_t s) { checkPlan2d<T>(plan, r, s); };
    if (run.callers == 1) {
        check(seed);
        return;
    }
#pragma omp parallel num_threads(run.callers)
    check(seed + 100 * static_cast<std::uint64_t>(omp_get_thread_num()));
}

template <class T>
void checkClass(Kind kind, Storage storage) {
    std::uint64_t seed = 1;
    for (bool layouts : {false, true})
        for (const Case& c : cases<T>(kind, storage, layouts))
            for (const Run& run :
                 layouts ? std::vector<Run>(std::begin(allRuns), std::end(allRuns))
                         : std::vector<Run>(std::begin(plainRuns), std::end(plainRuns))) {
                SCOPED_TRACE(describeCase(c, run));
                std::unique_ptr<InplacePlan<T>> inplace;
                std::unique_ptr<OutOfPlacePlan<T>> outOfPlace;
                {
                    const NestingLevels levels(run.buildLevels);
                    if (kind == Kind::cc) {
                        auto factory = complexFactory<T>(c.teams);
                        if (storage == Storage::inplace)
                            inplace = buildInplace<T>(*factory, c.request, nullptr, {});
                        else
                            outOfPlace = buildOutOfPlace<T>(*factory, c.request, nullptr, {});
                    } else {
                        auto factory = realFactory<T>(c.teams);
                        if (storage == Storage::inplace)
                            inplace = buildInplace<T>(*factory, c.request, nullptr, {});
                        else
                            outOfPlace = buildOutOfPlace<T>(*factory, c.request, nullptr, {});
                    }
                }
                if (storage == Storage::inplace) {
                    ASSERT_NE(inplace, nullptr);
                    runChecks<T>(*inplace, c.request, run, seed++);
                } else {
                    ASSERT_NE(outOfPlace, nullptr);
                    runChecks<T>(*outOfPlace, c.request, run, seed++);
                }
            }
}

template <class S>
class Plan2dTransform : public ::testing::Test {};
TYPED_TEST_SUITE(Plan2dTransform, vek::test::ScalarTypes, vek::test::ScalarNames);

TYPED_TEST(Plan2dTransform, InplaceComplex) {
    checkClass<typename TypeParam::type>(Kind::cc, Storage::inplace);
}
TYPED_TEST(Plan2dTransform, OutOfPlaceComplex) {
    checkClass<typename TypeParam::type>(Kind::cc, Storage::outOfPlace);
}
TYPED_TEST(Plan2dTransform, InplaceReal) {
    checkClass<typename TypeParam::type>(Kind::rc, Storage::inplace);
}
TYPED_TEST(Plan2dTransform, OutOfPlaceReal) {
    checkClass<typename TypeParam::type>(Kind::rc, Storage::outOfPlace);
}

} // namespace
} // namespace vek::fft::omp::test2d
