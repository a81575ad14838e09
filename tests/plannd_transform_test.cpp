// The seven plan classes of rank four and more against an independent
// result, created through the parallel factory with small configured caches
// so that small requests reach each class: the naive reference DFT for small
// sizes, the core's serial plan of the whole request for larger ones. Ranks 4
// and 5 (whose slab plan is itself a plan of rank 4), packed and strided
// middle dimensions, odd last lengths, pencil counts around multiples of
// lineWidth, batches back to back; nesting on and off, fewer threads granted
// and several callers running one plan at once.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/element.hpp"
#include "factory/dispatch.hpp"
#include "support/configured_factory.hpp"
#include "support/plan_check.hpp"
#include "support/reference.hpp"
#include "support/settings.hpp"
#include "support/types.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

using test::Direction;
using test::Kind;
using test::Request;
using test::Storage;
using PC = PlanClass;

constexpr std::int32_t threads = 4;

/// Level 1 and 2 caches of 1 KiB: float level-1 and level-2 budgets of 256 and 128 scalars.
Configuration smallCaches() {
    return test::teamSettings(threads, 1, 1, 64);
}

struct Case {
    const char* label;
    Request request;
    PlanClass planClass;
};

Request make(Kind kind, Storage storage, std::vector<Dim> dims, std::int64_t howmany = 1,
             std::int64_t inDistance = 0, std::int64_t outDistance = 0) {
    Request r;
    r.kind = kind;
    r.storage = storage;
    r.rank = static_cast<std::int64_t>(dims.size());
    r.dims = std::move(dims);
    r.batch = {howmany, inDistance, outDistance};
    return r;
}

constexpr auto cc = Kind::cc;
constexpr auto rc = Kind::rc;
constexpr auto in = Storage::inplace;
constexpr auto out = Storage::outOfPlace;

const std::vector<Case> cases = {
    // Packed complex: a slab plan of whole batches, or of rank 4 at rank 5.
    {"cc in 4d", make(cc, in, {{8, 0, 0}, {4, 0, 0}, {3, 0, 0}, {5, 0, 0}}), PC::OmpInplaceCCNd},
    {"cc in 4d, n0 = n1 = n2, three back to back",
     make(cc, in, {{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {5, 0, 0}}, 3), PC::OmpInplaceCCNd},
    {"cc in 4d, padded transforms, explicit dimension-0 stride",
     make(cc, in, {{3, 200, 0}, {2, 0, 0}, {4, 0, 0}, {12, 2, 0}}, 2, 610), PC::OmpInplaceCCNd},
    {"cc in 5d", make(cc, in, {{3, 0, 0}, {4, 0, 0}, {3, 0, 0}, {2, 0, 0}, {6, 0, 0}}),
     PC::OmpInplaceCCNd},
    {"cc out 4d, padded out layout",
     make(cc, out, {{4, 0, 188}, {3, 0, 0}, {5, 0, 0}, {6, 0, 0}}, 2), PC::OmpOoplaceCCNd},
    {"cc out 5d", make(cc, out, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {2, 0, 0}, {7, 0, 0}}, 2),
     PC::OmpOoplaceCCNd},
    {"cc out 6d", make(cc, out, {{2, 0, 0}, {3, 0, 0}, {2, 0, 0}, {2, 0, 0}, {3, 0, 0}, {6, 0, 0}}),
     PC::OmpOoplaceCCNd},
    // Strided complex.
    {"cc in 4d, one explicit middle stride",
     make(cc, in, {{4, 0, 0}, {3, 0, 0}, {5, 16, 0}, {6, 0, 0}}), PC::OmpInplaceCCNdStrided},
    {"cc in 4d, packed in strides, a middle out stride",
     make(cc, in, {{4, 0, 0}, {3, 0, 0}, {5, 0, 64}, {6, 0, 0}}), PC::OmpInplaceCCNdStrided},
    {"cc in 4d, n0 and n1 below the team, reversed slabs",
     make(cc, in, {{3, -400, 0}, {2, 0, 0}, {5, 20, 0}, {9, 2, 0}}, 3, 1300),
     PC::OmpInplaceCCNdStrided},
    {"cc in 5d strided", make(cc, in, {{3, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 14}, {6, 0, 0}}),
     PC::OmpInplaceCCNdStrided},
    {"cc out 4d strided, both sides",
     make(cc, out, {{3, 0, 0}, {4, 100, 0}, {5, 0, 20}, {6, 0, 0}}, 2, 0, 1210),
     PC::OmpOoplaceCCNdStrided},
    {"cc out 5d strided", make(cc, out, {{2, 0, 0}, {3, 0, 0}, {2, 50, 0}, {3, 0, 0}, {8, 0, 0}}),
     PC::OmpOoplaceCCNdStrided},
    // Packed in-place real: pencil counts at, above and below lineWidth
    // (float), odd last lengths.
    {"rc in 4d, 8 pencils", make(rc, in, {{48, 0, 0}, {2, 0, 0}, {2, 0, 0}, {3, 0, 0}}),
     PC::OmpInplaceRCNd},
    {"rc in 4d, 30 pencils, odd last",
     make(rc, in, {{12, 0, 0}, {3, 0, 0}, {2, 0, 0}, {9, 0, 0}}, 3), PC::OmpInplaceRCNd},
    {"rc in 4d, 512 pencils", make(rc, in, {{4, 0, 0}, {8, 0, 0}, {8, 0, 0}, {14, 0, 0}}),
     PC::OmpInplaceRCNd},
    {"rc in 4d, 2 pencils", make(rc, in, {{10000, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}}),
     PC::OmpInplaceRCNd},
    {"rc in 5d", make(rc, in, {{3, 0, 0}, {4, 0, 0}, {2, 0, 0}, {3, 0, 0}, {12, 0, 0}}),
     PC::OmpInplaceRCNd},
    // Strided in-place real.
    {"rc in 4d strided, odd last", make(rc, in, {{5, 0, 0}, {3, 0, 0}, {5, 10, 0}, {7, 0, 0}}),
     PC::OmpInplaceRCNdStrided},
    {"rc in 4d strided, n1 below the team",
     make(rc, in, {{12, 0, 0}, {2, 70, 0}, {3, 0, 0}, {8, 1, 0}}, 2, 1700),
     PC::OmpInplaceRCNdStrided},
    {"rc in 5d strided", make(rc, in, {{3, 0, 0}, {4, 0, 0}, {2, 0, 0}, {3, 14, 0}, {11, 0, 0}}),
     PC::OmpInplaceRCNdStrided},
    // Out-of-place real, every layout, the backward pass from an untouched
    // spectrum.
    {"rc out 4d", make(rc, out, {{8, 0, 0}, {3, 0, 0}, {4, 0, 0}, {6, 0, 0}}, 2),
     PC::OmpOoplaceRCNdStrided},
    {"rc out 4d, odd last, n0 = 10",
     make(rc, out, {{10, 0, 0}, {3, 0, 0}, {3, 0, 0}, {7, 0, 0}}, 3), PC::OmpOoplaceRCNdStrided},
    {"rc out 4d strided both sides, n1 below the team",
     make(rc, out, {{10, 0, 0}, {2, 40, 0}, {4, 9, 10}, {7, 0, 0}}, 2, 820, 810),
     PC::OmpOoplaceRCNdStrided},
    {"rc out 5d", make(rc, out, {{3, 0, 0}, {4, 0, 0}, {2, 0, 0}, {4, 0, 0}, {8, 0, 0}}, 2),
     PC::OmpOoplaceRCNdStrided},
};

Operation operationOf(const Request& r) {
    if (r.kind == Kind::cc)
        return r.storage == Storage::inplace ? Operation::inplaceCC : Operation::ooplaceCC;
    return r.storage == Storage::inplace ? Operation::inplaceRC : Operation::ooplaceRC;
}

const char* familyOf(const Request& r) {
    static const char* const families[] = {"OmpInplaceCC<float", "OmpOoplaceCC<float",
                                           "OmpInplaceRC<float", "OmpOoplaceRC<float"};
    return families[static_cast<int>(operationOf(r))];
}

/// Whether `text` describes a plan of the case's family over its lengths,
/// batch and threads: "<family><width>_t>(<n0>x…x<n(r-1)>_b<howmany>/<threads>)".
template <class T>
::testing::AssertionResult describesCase(const std::string& text, const Request& r,
                                         std::int32_t teamThreads) {
    std::string want = std::string(familyOf(r)) + std::to_string(8 * sizeof(T)) + "_t>(";
    for (std::size_t k = 0; k < r.dims.size(); ++k)
        want += (k == 0 ? "" : "x") + std::to_string(r.dims[k].n);
    want += "_b" + std::to_string(r.count()) + "/" + std::to_string(teamThreads) + ")";
    if (text == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text << " is not " << want;
}

/// How a plan is built and run: nesting at build and at run time, and how
/// many caller threads run it at once. Two callers with nesting off run the
/// plan's regions on one thread each: fewer threads than it asks for.
struct Run {
    int buildLevels;
    int runLevels;
    int callers;
};
const Run runs[] = {{2, 2, 1}, {1, 1, 1}, {2, 1, 2}, {2, 2, 2}};

template <class T>
long double toleranceFactor() {
    return sizeof(T) == 2 ? 24.0L : 8.0L;
}

/// The naive reference where it is cheap, the core's serial plan of the
/// whole request elsewhere.
bool referenceCheap(const Request& r) {
    std::int64_t lengths = 0;
    for (const Dim& d : r.dims)
        lengths += d.n;
    return r.points() * lengths * r.count() < 4'000'000;
}

template <class T, class Plan, class Serial>
void checkBothDirections(const Plan& plan, const Serial& serial, const Request& r,
                         std::uint64_t seed) {
    for (const Direction direction : {Direction::forward, Direction::backward}) {
        test::CheckOptions<T> options;
        options.seed = seed + (direction == Direction::backward ? 1 : 0);
        options.shift = static_cast<std::int64_t>(seed % 2);
        options.toleranceFactor = toleranceFactor<T>();
        if (!referenceCheap(r))
            options.expected = test::expectedFrom<T>(serial, r, direction);
        EXPECT_TRUE(test::checkPlan(plan, r, direction, options))
            << (direction == Direction::forward ? "forward" : "backward");
    }
}

template <class T, class Plan, class Serial>
void runChecks(const Plan& plan, const Serial& serial, const Request& r, const Run& run,
               std::uint64_t seed) {
    const test::NestingLevels levels(run.runLevels);
    if (run.callers == 1) {
        checkBothDirections<T>(plan, serial, r, seed);
        return;
    }
#pragma omp parallel num_threads(run.callers)
    checkBothDirections<T>(plan, serial, r, seed + 10 * omp_get_thread_num());
}

template <class T, class Parallel, class Serial>
void checkCase(Parallel& parallel, Serial& serial, const Case& c, const Run& run,
               std::uint64_t seed) {
    const Request& r = c.request;
    {
        const DispatchLimits limits{Element<T>::l1Threshold(1), Element<T>::l2Threshold(1),
                                    threads};
        EXPECT_EQ(planClassName(
                      selectPlan<T>(operationOf(r), limits, r.rank, r.dimsData(), r.batch, false)
                          .planClass),
                  planClassName(c.planClass));
        // At rank 5 the slab plan is a plan of rank 4 of the same family in
        // single and double precision (half precision's larger thresholds
        // give some of them batch plans).
        if (r.rank == 5 && sizeof(T) >= 4) {
            const Batch slabs{r.dims[0].n, r.dims[0].inStride, r.dims[0].outStride};
            const PlanClass slabClass =
                selectPlan<T>(operationOf(r), limits, 4, r.dimsData() + 1, slabs, false).planClass;
            EXPECT_GE(slabClass, PlanClass::OmpInplaceCCNd) << planClassName(slabClass);
        }
    }
    const bool inplace = r.storage == Storage::inplace;
    auto check = [&](const auto& plan, const auto& reference) {
        ASSERT_NE(plan, nullptr);
        ASSERT_NE(reference, nullptr);
        EXPECT_TRUE(describesCase<T>(plan->describe(), r, plan->threadCount()));
        runChecks<T>(*plan, *reference, r, run, seed);
    };
    if (inplace) {
        std::unique_ptr<InplacePlan<T>> plan;
        {
            const test::NestingLevels levels(run.buildLevels);
            plan = parallel.createInplace(r.rank, r.dimsData(), r.batch, 0, nullptr, nullptr);
        }
        check(plan, serial.createInplace(r.rank, r.dimsData(), r.batch, 0, nullptr, nullptr));
    } else {
        std::unique_ptr<OutOfPlacePlan<T>> plan;
        {
            const test::NestingLevels levels(run.buildLevels);
            plan = parallel.createOutOfPlace(r.rank, r.dimsData(), r.batch, 0, nullptr, nullptr);
        }
        check(plan, serial.createOutOfPlace(r.rank, r.dimsData(), r.batch, 0, nullptr, nullptr));
    }
}

template <class S>
class PlanNdTransform : public ::testing::Test {};
TYPED_TEST_SUITE(PlanNdTransform, test::ScalarTypes, test::ScalarNames);

TYPED_TEST(PlanNdTransform, EveryClassAgainstAnIndependentResult) {
    using T = typename TypeParam::type;
    auto complexSerial = makeSerialComplexFactory<T>();
    auto realSerial = makeSerialRealFactory<T>();
    auto complexParallel =
        test::configuredFactory<ComplexFactory<T>>(makeSerialComplexFactory<T>(), smallCaches());
    auto realParallel =
        test::configuredFactory<RealFactory<T>>(makeSerialRealFactory<T>(), smallCaches());
    std::uint64_t seed = 1;
    for (const Case& c : cases)
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(c.label) + ", levels " + std::to_string(run.buildLevels) +
                         "/" + std::to_string(run.runLevels) + ", callers " +
                         std::to_string(run.callers));
            if (c.request.kind == Kind::cc)
                checkCase<T>(*complexParallel, *complexSerial, c, run, seed);
            else
                checkCase<T>(*realParallel, *realSerial, c, run, seed);
            seed += 20;
        }
}

} // namespace
} // namespace vek::fft::omp
