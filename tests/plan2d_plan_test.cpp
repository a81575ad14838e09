// What the rank-2 plans report about themselves: descriptions, thread counts,
// workspace sizes and their growth through reserveWorkPerThread, and the
// create operations' rank-2 route reaching the four classes.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/element.hpp"
#include "plan2d_cases.hpp"
#include "support/types.hpp"

namespace vek::fft::omp::test2d {
namespace {

struct ReportCase {
    Request request;
    Teams teams;
    std::string description; // after the family text's "<float"
    std::int32_t threads;
    std::uint64_t scratchPerTeam;
};

template <class T>
std::string widthOf() {
    return sizeof(T) == 2 ? "16" : sizeof(T) == 4 ? "32" : "64";
}

template <class T, class Plan>
void expectReports(Plan& plan, const ReportCase& c, const std::string& family) {
    EXPECT_EQ(plan.describe(), family + widthOf<T>() + "_t>(" + c.description);
    EXPECT_EQ(plan.threadCount(), c.threads);
    const std::uint64_t slice = plan.workPerThread();
    EXPECT_EQ(slice % (64 / sizeof(T)), 0u);
    const auto teamCount =
        static_cast<std::uint64_t>(plan.threadCount()) /
        static_cast<std::uint64_t>(std::stoi(c.description.substr(c.description.rfind('/') + 1)));
    EXPECT_EQ(plan.workspaceSize(),
              static_cast<std::uint64_t>(c.threads) * slice + teamCount * c.scratchPerTeam);
    plan.reserveWorkPerThread(slice / 2);
    EXPECT_EQ(plan.workPerThread(), slice);
    plan.reserveWorkPerThread(slice + 5);
    EXPECT_EQ(plan.workPerThread(), slice + 5);
    EXPECT_EQ(plan.workspaceSize(),
              static_cast<std::uint64_t>(c.threads) * (slice + 5) + teamCount * c.scratchPerTeam);
}

/// Builds the case's class through its builder and checks its reports;
/// `kind` is "CC" or "RC".
template <class T, class Factory>
void expectBuiltPlanReports(Factory& factory, const ReportCase& c, const std::string& kind) {
    if (c.request.storage == Storage::inplace) {
        auto plan = buildInplace<T>(factory, c.request, nullptr, {});
        ASSERT_NE(plan, nullptr);
        expectReports<T>(*plan, c, "OmpInplace" + kind + "<float");
    } else {
        auto plan = buildOutOfPlace<T>(factory, c.request, nullptr, {});
        ASSERT_NE(plan, nullptr);
        expectReports<T>(*plan, c, "OmpOoplace" + kind + "<float");
    }
}

template <class S>
class Plan2dReports : public ::testing::Test {};
TYPED_TEST_SUITE(Plan2dReports, vek::test::ScalarTypes, vek::test::ScalarNames);

TYPED_TEST(Plan2dReports, DescriptionThreadsAndWorkspace) {
    using T = typename TypeParam::type;
    const NestingLevels levels(2);
    constexpr std::uint64_t unit = 64 / sizeof(T);
    // Batch 0 counts as 1; l3Size 0 makes every transform large, so teams
    // never outnumber the batch; a large level 3 cache gives threads / P per
    // team.
    const ReportCase complexCases[] = {
        {{Kind::cc, Storage::inplace, 2, {{5, 0, 0}, {9, 0, 0}}, {0, 0, 0}},
         {4, 2, 0},
         "5x9_b1/1/4)",
         4,
         0},
        {{Kind::cc, Storage::outOfPlace, 2, {{5, 0, 0}, {9, 0, 0}}, {3, 0, 0}},
         {6, 3, 0},
         "5x9_b3/3/2)",
         6,
         0},
        {{Kind::cc, Storage::inplace, 2, {{1, 0, 0}, {7, 0, 0}}, {1, 0, 0}},
         {8, 2, 1u << 20},
         "1x7_b1/1/4)",
         4,
         0},
    };
    for (const auto& c : complexCases) {
        auto factory = complexFactory<T>(c.teams);
        expectBuiltPlanReports<T>(*factory, c, "CC");
    }
    // The sizes after n0 come from the row plan's description; the out of
    // place plan adds one scratch area of 2 * n0 scalars (rounded up) per team.
    const ReportCase realCases[] = {
        {{Kind::rc, Storage::inplace, 2, {{5, 0, 0}, {14, 0, 0}}, {0, 0, 0}},
         {4, 2, 0},
         "5x14_b1/1/4)",
         4,
         0},
        {{Kind::rc, Storage::outOfPlace, 2, {{5, 0, 0}, {14, 0, 0}}, {2, 0, 0}},
         {4, 2, 0},
         "5x14_b2/2/2)",
         4,
         Element<T>::roundUp64B(10)},
        {{Kind::rc, Storage::outOfPlace, 2, {{3 * unit, 0, 0}, {7, 0, 0}}, {5, 0, 0}},
         {7, 3, 0},
         std::to_string(3 * unit) + "x7_b5/3/2)",
         6,
         6 * unit},
    };
    for (const auto& c : realCases) {
        auto factory = realFactory<T>(c.teams);
        expectBuiltPlanReports<T>(*factory, c, "RC");
    }
}

/// Factory thread counts far above a transform's rows and columns: each team
/// takes no more threads than the larger of the two (a thread past both has
/// nothing to do), the workspace follows, and the plans compute right.
TYPED_TEST(Plan2dReports, TeamsNoLargerThanTheRowsOrColumnsTheySplit) {
    using T = typename TypeParam::type;
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    struct CapCase {
        int levels;
        ReportCase report;
    };
    const CapCase cases[] = {
        {2,
         {{Kind::cc, Storage::inplace, 2, {{5, 0, 0}, {9, 0, 0}}, {1, 0, 0}},
          {64, 1, 0},
          "5x9_b1/1/9)",
          9,
          0}},
        {1,
         {{Kind::cc, Storage::inplace, 2, {{5, 0, 0}, {9, 0, 0}}, {3, 0, 0}},
          {64, 2, 0},
          "5x9_b3/1/9)",
          9,
          0}},
        {2,
         {{Kind::cc, Storage::outOfPlace, 2, {{12, 0, 0}, {3, 0, 0}}, {3, 0, 0}},
          {100000, 2, 0},
          "12x3_b3/2/12)",
          24,
          0}},
        {2,
         {{Kind::rc, Storage::inplace, 2, {{3, 0, 0}, {14, 0, 0}}, {1, 0, 0}},
          {most, 1, 0},
          "3x14_b1/1/14)",
          14,
          0}},
        {2,
         {{Kind::rc, Storage::outOfPlace, 2, {{6, 0, 0}, {7, 0, 0}}, {2, 0, 0}},
          {most, 2, 0},
          "6x7_b2/2/7)",
          14,
          Element<T>::roundUp64B(12)}},
    };
    std::uint64_t seed = 40;
    for (const CapCase& c : cases) {
        const ReportCase& r = c.report;
        SCOPED_TRACE(r.description + ", " + std::to_string(r.teams.threads) + " threads");
        const NestingLevels levels(c.levels);
        const bool cc = r.request.kind == Kind::cc;
        auto check = [&](auto& factory) {
            const std::string family =
                std::string(r.request.storage == Storage::inplace ? "OmpInplace" : "OmpOoplace") +
                (cc ? "CC" : "RC") + "<float";
            auto run = [&](auto plan) {
                ASSERT_NE(plan, nullptr);
                ASSERT_EQ(plan->threadCount(), r.threads);
                expectReports<T>(*plan, r, family);
                checkPlan2d<T>(*plan, r.request, seed++);
            };
            if (r.request.storage == Storage::inplace)
                run(buildInplace<T>(factory, r.request, nullptr, {}));
            else
                run(buildOutOfPlace<T>(factory, r.request, nullptr, {}));
        };
        if (cc)
            check(*complexFactory<T>(r.teams));
        else
            check(*realFactory<T>(r.teams));
    }
}

TYPED_TEST(Plan2dReports, OneTeamWhenNestingIsOffAtBuildTime) {
    using T = typename TypeParam::type;
    const NestingLevels levels(1);
    auto factory = complexFactory<T>({6, 3, 0});
    const Request r{Kind::cc, Storage::inplace, 2, {{5, 0, 0}, {9, 0, 0}}, {3, 0, 0}};
    auto plan = buildInplace<T>(*factory, r, nullptr, {});
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->describe(), "OmpInplaceCC<float" + widthOf<T>() + "_t>(5x9_b3/1/6)");
}

/// A plan from a create operation: of the class that `prefix` names, and
/// working in both directions.
template <class T, class Plan>
void expectWorkingClass(const std::unique_ptr<Plan>& plan, const std::string& prefix,
                        const Request& r, std::uint64_t seed) {
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->describe().rfind(prefix, 0), 0u) << plan->describe();
    checkPlan2d<T>(*plan, r, seed);
}

/// The create operations choose the rank-2 classes for transforms above the
/// level 2 threshold and return working plans.
TYPED_TEST(Plan2dReports, CreateOperationsReachTheRank2Classes) {
    using T = typename TypeParam::type;
    const NestingLevels levels(2);
    const Teams teams{4, 2, 0, 1, 1};
    const Request complexRequest{
        Kind::cc, Storage::inplace, 2, {{12, 0, 0}, {37, 0, 0}}, {2, 0, 0}};
    const Request realRequest{Kind::rc, Storage::inplace, 2, {{12, 0, 0}, {45, 0, 0}}, {2, 0, 0}};
    auto cf = complexFactory<T>(teams);
    auto rf = realFactory<T>(teams);
    const std::string width = widthOf<T>();
    expectWorkingClass<T>(
        cf->createInplace(2, complexRequest.dims.data(), complexRequest.batch, 0, nullptr, {}),
        "OmpInplaceCC<float" + width + "_t>(12x37_b2/", complexRequest, 7);
    Request complexOutOfPlace = complexRequest;
    complexOutOfPlace.storage = Storage::outOfPlace;
    expectWorkingClass<T>(cf->createOutOfPlace(2, complexOutOfPlace.dims.data(),
                                               complexOutOfPlace.batch, 0, nullptr, {}),
                          "OmpOoplaceCC<float" + width + "_t>(12x37_b2/", complexOutOfPlace, 8);
    expectWorkingClass<T>(
        rf->createInplace(2, realRequest.dims.data(), realRequest.batch, 0, nullptr, {}),
        "OmpInplaceRC<float" + width + "_t>(12x45_b2/", realRequest, 9);
    Request realOutOfPlace = realRequest;
    realOutOfPlace.storage = Storage::outOfPlace;
    expectWorkingClass<T>(
        rf->createOutOfPlace(2, realOutOfPlace.dims.data(), realOutOfPlace.batch, 0, nullptr, {}),
        "OmpOoplaceRC<float" + width + "_t>(12x45_b2/", realOutOfPlace, 10);
}

} // namespace
} // namespace vek::fft::omp::test2d
