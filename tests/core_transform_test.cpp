// The core library's serial plans against the reference DFT: every kind,
// storage and direction, ranks 0 to 4, packed and explicit (odd, negative)
// strides, batches with distances, line requests, aligned and unaligned
// pointers, with the bytes outside each layout and past the workspace left
// alone and the sources of out-of-place calls unchanged.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/layout.hpp"
#include "support/plan_check.hpp"
#include "support/reference.hpp"
#include "support/types.hpp"
#include "vek/fft/core.hpp"
#include "vek/test_hooks.hpp"

namespace vek::test {
namespace {

using vek::fft::Batch;
using vek::fft::Dim;
using vek::fft::lineRank;

struct TransformCase {
    const char* label;
    Kind kind;
    std::int64_t rank;
    std::vector<Dim> dims;
    Batch batch;
};

// Each case runs in place and out of place (in place ignores the out fields).
// Explicit strides keep every side free of self-overlap in both storages.
const TransformCase transformCases[] = {
    {"cc rank 0", Kind::cc, 0, {}, {3, 0, 0}},
    {"cc n1", Kind::cc, 1, {{1, 0, 0}}, {0, 0, 0}},
    {"cc prime 7 x3", Kind::cc, 1, {{7, 0, 0}}, {3, 0, 0}},
    {"cc 16 x2", Kind::cc, 1, {{16, 0, 0}}, {2, 0, 0}},
    {"cc odd strides", Kind::cc, 1, {{6, 3, 5}}, {2, 19, 31}},
    {"cc negative strides", Kind::cc, 1, {{8, -2, 6}}, {2, 40, -50}},
    {"cc 5x6 x2", Kind::cc, 2, {{5, 0, 0}, {6, 0, 0}}, {2, 0, 0}},
    {"cc 4x3 strided", Kind::cc, 2, {{4, 23, -3}, {3, 7, 12}}, {2, 97, 41}},
    {"cc 3x4x5", Kind::cc, 3, {{3, 0, 0}, {4, 0, 0}, {5, 0, 0}}, {0, 0, 0}},
    {"cc 2x3x5 strided", Kind::cc, 3, {{2, 70, 2}, {3, 23, 4}, {5, 4, 12}}, {2, 150, -66}},
    {"cc 2x3x2x3", Kind::cc, 4, {{2, 0, 0}, {3, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {2, 0, 0}},
    // Counts beyond one staged group (half precision, negative strides): full
    // groups and a tail, back to back or spread out.
    {"cc 8 x600", Kind::cc, 1, {{8, 0, 0}}, {600, 0, 0}},
    {"cc 4 x1100 spread", Kind::cc, 1, {{4, 2, -2}}, {1100, 10, 9}},
    // Neighbouring lines into rows whose distance is an odd number of
    // values pairs: every other row starts off the SIMD boundary.
    {"cc lines into rows off the boundary", Kind::cc, 1, {{2, 32, 2}}, {16, 2, 6}},
    {"cc 4 lines into rows 10 apart", Kind::cc, 1, {{4, 32, 2}}, {16, 2, 10}},
    {"rc rank 0", Kind::rc, 0, {}, {3, 0, 0}},
    {"rc n1", Kind::rc, 1, {{1, 0, 0}}, {2, 0, 0}},
    {"rc n2", Kind::rc, 1, {{2, 0, 0}}, {1, 0, 0}},
    {"rc 8 x3", Kind::rc, 1, {{8, 0, 0}}, {3, 0, 0}},
    {"rc prime 7 x2", Kind::rc, 1, {{7, 0, 0}}, {2, 0, 0}},
    {"rc 9 distances", Kind::rc, 1, {{9, 1, 2}}, {3, 13, 11}},
    {"rc odd strides", Kind::rc, 1, {{6, 3, 5}}, {2, 23, -21}},
    {"rc 4x6 x2", Kind::rc, 2, {{4, 0, 0}, {6, 0, 0}}, {2, 0, 0}},
    {"rc 5x7", Kind::rc, 2, {{5, 0, 0}, {7, 0, 0}}, {0, 0, 0}},
    {"rc 6 x900", Kind::rc, 1, {{6, 0, 0}}, {900, 0, 0}},
    {"rc 3x6 strided", Kind::rc, 2, {{3, 11, -9}, {6, 1, 2}}, {2, 37, 29}},
    // An odd real-side distance: every other transform lies off the SIMD
    // boundary that the first one sits on.
    {"rc 5x24 odd distance", Kind::rc, 2, {{5, 0, 0}, {24, 0, 0}}, {3, 131, 0}},
    {"rc 3x4x5", Kind::rc, 3, {{3, 0, 0}, {4, 0, 0}, {5, 0, 0}}, {2, 0, 0}},
    {"rc 2x3x6 strided", Kind::rc, 3, {{2, 40, 30}, {3, 9, 10}, {6, 1, 2}}, {2, 83, -61}},
    {"rc 2x3x2x4", Kind::rc, 4, {{2, 0, 0}, {3, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {2, 0, 0}},
};

template <class T>
struct Factories {
    std::unique_ptr<vek::fft::SerialComplexFactory<T>> complex =
        vek::fft::makeSerialComplexFactory<T>();
    std::unique_ptr<vek::fft::SerialRealFactory<T>> real = vek::fft::makeSerialRealFactory<T>();

    template <class... A>
    auto inplace(Kind kind, A&&... args) {
        return kind == Kind::cc ? complex->createInplace(args...) : real->createInplace(args...);
    }
    template <class... A>
    auto outOfPlace(Kind kind, A&&... args) {
        return kind == Kind::cc ? complex->createOutOfPlace(args...)
                                : real->createOutOfPlace(args...);
    }
};

Request requestOf(const TransformCase& c, Storage storage) {
    Request r;
    r.kind = c.kind;
    r.storage = storage;
    r.rank = c.rank;
    r.dims = c.dims;
    r.batch = c.batch;
    return r;
}

// Both directions, on aligned pointers through the plain forms and on
// pointers one scalar off through the Aux forms.
template <class T, class Plan>
void checkPlanBothWays(const Plan& plan, const Request& request) {
    std::uint64_t seed = 1;
    for (const Direction direction : {Direction::forward, Direction::backward})
        for (const std::int64_t shift : {0, 1}) {
            CheckOptions<T> options;
            options.seed = seed++;
            options.shift = shift;
            options.useAux = shift == 1;
            options.aux = &seed;
            EXPECT_TRUE(checkPlan<T>(plan, request, direction, options))
                << (direction == Direction::forward ? "forward" : "backward")
                << (shift ? " unaligned" : " aligned");
        }
}

// Plans the request in its own storage and hands the plan, or null, to
// `use`.
template <class T, class Use>
void withPlan(Factories<T>& factories, const Request& request, const std::shared_ptr<T[]>& params,
              const Use& use) {
    if (request.storage == Storage::inplace)
        use(factories.inplace(request.kind, request.rank, request.dimsData(), request.batch, 0u,
                              nullptr, params));
    else
        use(factories.outOfPlace(request.kind, request.rank, request.dimsData(), request.batch, 0u,
                                 nullptr, params));
}

// Plans the request in its own storage and checks the plan both ways.
template <class T>
void planAndCheck(Factories<T>& factories, const Request& request) {
    if (request.storage == Storage::inplace) {
        auto plan = factories.inplace(request.kind, request.rank, request.dimsData(), request.batch,
                                      0u, nullptr, nullptr);
        ASSERT_TRUE(plan);
        checkPlanBothWays<T>(*plan, request);
    } else {
        auto plan = factories.outOfPlace(request.kind, request.rank, request.dimsData(),
                                         request.batch, 0u, nullptr, nullptr);
        ASSERT_TRUE(plan);
        checkPlanBothWays<T>(*plan, request);
    }
}

template <class S>
class CoreTransform : public ::testing::Test {};
TYPED_TEST_SUITE(CoreTransform, ScalarTypes, ScalarNames);

TYPED_TEST(CoreTransform, MatchesReferenceInEveryLayout) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    for (const TransformCase& c : transformCases) {
        for (const Storage storage : {Storage::inplace, Storage::outOfPlace}) {
            const Request request = requestOf(c, storage);
            SCOPED_TRACE(std::string(c.label) +
                         (storage == Storage::inplace ? " in place" : " out of place"));
            ASSERT_NO_FATAL_FAILURE(planAndCheck(factories, request));
        }
    }
}

// Long enough rows, lines and batches for FFTW's SIMD plans, with distances
// (in scalars) of an odd number of value pairs, which move every other
// transform off the SIMD boundary.
const TransformCase offsetCases[] = {
    {"cc 64 x5, odd distances", Kind::cc, 1, {{64, 0, 0}}, {5, 130, 134}},
    {"cc 16x24 x3", Kind::cc, 2, {{16, 0, 0}, {24, 0, 0}}, {3, 0, 0}},
    {"cc 32 lines of 3", Kind::cc, 1, {{32, 6, 2}}, {3, 2, 66}},
    {"rc 64 x5", Kind::rc, 1, {{64, 0, 0}}, {5, 0, 0}},
    {"rc 128 x3, odd distances", Kind::rc, 1, {{128, 0, 0}}, {3, 134, 134}},
    {"rc 12x20 x3", Kind::rc, 2, {{12, 0, 0}, {20, 0, 0}}, {3, 0, 0}},
};

// Every pair of offsets of the two sides from the SIMD boundary, for each
// case, direction and storage: each pair runs its own variant of the plan.
TYPED_TEST(CoreTransform, EveryPointerOffsetMatchesReference) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    for (const TransformCase& c : offsetCases)
        for (const Storage storage : {Storage::inplace, Storage::outOfPlace}) {
            const Request request = requestOf(c, storage);
            SCOPED_TRACE(std::string(c.label) +
                         (storage == Storage::inplace ? " in place" : " out of place"));
            const bool inplace = storage == Storage::inplace;
            auto inplacePlan = inplace ? factories.inplace(c.kind, request.rank, request.dimsData(),
                                                           request.batch, 0u, nullptr, nullptr)
                                       : nullptr;
            auto outOfPlacePlan =
                inplace ? nullptr
                        : factories.outOfPlace(c.kind, request.rank, request.dimsData(),
                                               request.batch, 0u, nullptr, nullptr);
            ASSERT_TRUE(inplace ? inplacePlan != nullptr : outOfPlacePlan != nullptr);
            for (const Direction direction : {Direction::forward, Direction::backward})
                for (std::int64_t a = 0; a < 4; ++a)
                    for (std::int64_t b = 0; b < 4; ++b) {
                        if (inplace && a != b)
                            continue;
                        CheckOptions<T> options;
                        options.seed = static_cast<std::uint64_t>(1 + 4 * a + b);
                        options.shift = a;
                        options.destinationShift = b;
                        SCOPED_TRACE(
                            std::string(direction == Direction::forward ? "forward" : "backward") +
                            " source +" + std::to_string(a) + ", destination +" +
                            std::to_string(b));
                        if (inplace)
                            EXPECT_TRUE(checkPlan<T>(*inplacePlan, request, direction, options));
                        else
                            EXPECT_TRUE(checkPlan<T>(*outOfPlacePlan, request, direction, options));
                    }
        }
}

// Strides that keep the points of one side apart, in a random nesting order
// and with random signs and gaps.
std::vector<std::int64_t> randomStrides(std::mt19937& random,
                                        const std::vector<std::int64_t>& counts,
                                        std::int64_t pointScalars, bool negative) {
    std::vector<std::size_t> order(counts.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::int64_t> strides(counts.size());
    std::int64_t span = pointScalars;
    for (const std::size_t k : order) {
        std::int64_t stride = span + static_cast<std::int64_t>(random() % 4 == 3 ? 3 : 0);
        if (negative && random() % 3 == 0)
            stride = -stride;
        strides[k] = stride;
        span = std::abs(stride) * counts[k];
    }
    return strides;
}

// Whether every transform of an in-place rc request has distinct real points
// among its own complex slots and shares no scalar with another transform.
bool overlaysCleanly(const Layout& layout) {
    std::set<std::int64_t> taken;
    for (std::int64_t t = 0; t < layout.out.count; ++t) {
        std::set<std::int64_t> own;
        for (std::int64_t p = 0; p < layout.out.pointsPerTransform(); ++p) {
            own.insert(layout.out.pointOffset(t, p));
            own.insert(layout.out.pointOffset(t, p) + 1);
        }
        std::set<std::int64_t> real;
        for (std::int64_t p = 0; p < layout.in.pointsPerTransform(); ++p)
            if (!own.count(layout.in.pointOffset(t, p)) ||
                !real.insert(layout.in.pointOffset(t, p)).second)
                return false;
        for (const std::int64_t offset : own)
            if (!taken.insert(offset).second)
                return false;
    }
    return true;
}

TYPED_TEST(CoreTransform, RandomLayoutsMatchReference) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    std::mt19937 random(2026);
    for (int trial = 0; trial < 300; ++trial) {
        const Kind kind = random() % 2 ? Kind::rc : Kind::cc;
        const Storage storage = random() % 2 ? Storage::inplace : Storage::outOfPlace;
        const bool negative = random() % 2;
        const auto rank = static_cast<std::int64_t>(1 + random() % 3);
        // Lengths of the dimensions, then the count of transforms.
        std::vector<std::int64_t> n(static_cast<std::size_t>(rank) + 1);
        for (std::int64_t& length : n)
            length = static_cast<std::int64_t>(1 + random() % 7);
        std::vector<std::int64_t> complexCounts = n;
        if (kind == Kind::rc)
            complexCounts[rank - 1] = n[rank - 1] / 2 + 1;
        std::vector<std::int64_t> in, out;
        if (storage == Storage::inplace) {
            // The complex slots decide; real points take every other one.
            out = randomStrides(random, complexCounts, 2, negative);
            in = out;
            if (kind == Kind::rc)
                in[rank - 1] = out[rank - 1] % 2 ? out[rank - 1] : out[rank - 1] / 2;
        } else {
            in = randomStrides(random, n, kind == Kind::rc ? 1 : 2, negative);
            out = randomStrides(random, complexCounts, 2, negative);
        }
        Request request;
        request.kind = kind;
        request.storage = storage;
        request.rank = rank;
        for (std::int64_t k = 0; k < rank; ++k)
            request.dims.push_back({n[k], in[k], storage == Storage::inplace ? 0 : out[k]});
        request.batch = {n[rank], in[rank], storage == Storage::inplace ? 0 : out[rank]};
        if (kind == Kind::rc && storage == Storage::inplace &&
            !overlaysCleanly(resolveLayout(request)))
            continue;
        std::string text = "trial " + std::to_string(trial) + (kind == Kind::rc ? " rc" : " cc") +
                           (storage == Storage::inplace ? " in place" : " out of place");
        for (const Dim& d : request.dims)
            text += " {" + std::to_string(d.n) + ", " + std::to_string(d.inStride) + ", " +
                    std::to_string(d.outStride) + "}";
        text += " x" + std::to_string(request.batch.howmany) + " " +
                std::to_string(request.batch.inDistance) + "/" +
                std::to_string(request.batch.outDistance);
        SCOPED_TRACE(text);
        ASSERT_NO_FATAL_FAILURE(planAndCheck(factories, request));
        if (this->HasFailure())
            return;
    }
}

struct LineCase {
    std::int64_t n;
    std::int64_t inStride;
    std::int64_t outStride;
    std::int64_t count;
};

// Lines one complex value apart, points a stride apart: columns of a row-major
// array, with or without padding, and a zero stride for the packed columns;
// pencils a whole plane apart through all or part of a plane's values.
const LineCase lineCases[] = {
    {5, 8, 8, 4},       {6, 14, 10, 5},       {4, 0, 0, 3},       {1, 4, 4, 2},
    {7, -6, 6, 3},      {32, 40, 34, 16},     {5, 264, 264, 132}, {9, 2646, 2640, 37},
    {3, 4000, 4000, 1}, {6, 1404, 1500, 700},
};

TYPED_TEST(CoreTransform, LineRequestsMatchReference) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " count " + std::to_string(c.count) +
                     " strides " + std::to_string(c.inStride) + "/" + std::to_string(c.outStride));
        Request inplace{
            Kind::cc, Storage::inplace, lineRank, {{c.n, c.inStride, 0}}, {c.count, 2, 0}};
        auto a = factories.complex->createInplace(lineRank, inplace.dims.data(), inplace.batch, 0,
                                                  nullptr, nullptr);
        ASSERT_TRUE(a);
        // Lines that go through blocks name the rule's block: read by FFTW
        // where it computes the type and the lines are short, gathered else.
        const std::string sizes = std::string("SerialCC<") +
                                  (sizeof(T) == 2   ? "float16_t"
                                   : sizeof(T) == 4 ? "float32_t"
                                                    : "float64_t") +
                                  ">(" + std::to_string(c.n) + "_v" + std::to_string(c.count) + ")";
        const std::string text = a->describe();
        const std::string way = text.substr(std::min(text.size(), sizes.size()));
        EXPECT_EQ(text.substr(0, sizes.size()), sizes);
        const std::string form = sizeof(T) >= sizeof(float) && c.n <= 64 && c.inStride >= 0
                                     ? " lines: reading "
                                     : " lines: blocked ";
        EXPECT_TRUE(way.empty() ||
                    (way.size() > form.size() && way.rfind(form, 0) == 0 &&
                     way.find_first_not_of("0123456789", form.size()) == std::string::npos))
            << text;
        checkPlanBothWays<T>(*a, inplace);

        Request split{Kind::cc,
                      Storage::outOfPlace,
                      lineRank,
                      {{c.n, c.inStride, c.outStride}},
                      {c.count, 2, 2}};
        auto b = factories.complex->createOutOfPlace(lineRank, split.dims.data(), split.batch, 0,
                                                     nullptr, nullptr);
        ASSERT_TRUE(b);
        checkPlanBothWays<T>(*b, split);

        // The companion complex factory of the real factory serves them too.
        auto c2 = factories.real->complexFactory()->createOutOfPlace(
            lineRank, split.dims.data(), split.batch, 0, nullptr, nullptr);
        ASSERT_TRUE(c2);
        checkPlanBothWays<T>(*c2, split);
    }
}

// Caches of a few KiB make the line plans move their lines in blocks of 8 to
// 16 (lengths up to 32) and write rows of whole cache lines past the caches,
// so that the cases below have full blocks, tails, counts below one block,
// streamed rows and lines too long for a block.
class SmallCaches {
public:
    explicit SmallCaches(std::uint32_t levelTwoKiB = 4) {
        vek::DetectionStandIn standIn;
        standIn.dataCache = [levelTwoKiB](int level) {
            return vek::CacheInfo{level == 2 ? levelTwoKiB : (level == 3 ? 1u : 0u), 64, 1};
        };
        vek::setDetectionStandIn(standIn);
    }
    ~SmallCaches() { vek::setDetectionStandIn({}); }
    SmallCaches(const SmallCaches&) = delete;
    SmallCaches& operator=(const SmallCaches&) = delete;
};

// Line requests (lines one complex value apart) and ordinary batches of lines
// side by side, both storages: odd, prime and power-of-two lengths, counts
// that end in a partial block or stay below one, strides of either sign that
// are no multiple of a block, and lines too long to go through a block.
const TransformCase blockedLineCases[] = {
    {"prime 7, 21 lines", Kind::cc, lineRank, {{7, 50, 46}}, {21, 2, 2}},
    {"16, 5 lines", Kind::cc, lineRank, {{16, 40, 44}}, {5, 2, 2}},
    {"odd 9, reversed in side", Kind::cc, lineRank, {{9, -48, 52}}, {19, 2, 2}},
    {"32, reversed out side", Kind::cc, lineRank, {{32, 70, -66}}, {33, 2, 2}},
    {"8, packed columns", Kind::cc, lineRank, {{8, 34, 34}}, {17, 2, 2}},
    {"32, rows of whole cache lines", Kind::cc, lineRank, {{32, 48, 64}}, {21, 2, 2}},
    {"one line from a row", Kind::cc, lineRank, {{5, 2, 12}}, {1, 2, 2}},
    {"64, longer than a block", Kind::cc, lineRank, {{64, 130, -140}}, {9, 2, 2}},
    {"batch 12 of columns", Kind::cc, 1, {{12, 60, 64}}, {27, 2, -2}},
    {"batch of every third column", Kind::cc, 1, {{6, 100, -90}}, {11, 6, 8}},
};

// With a level 2 cache of 16 KiB, blocks of up to 64 short lines, several
// blocks and a partial one per request.
const TransformCase wideBlockCases[] = {
    {"prime 13, 150 lines", Kind::cc, lineRank, {{13, 310, 302}}, {150, 2, 2}},
    {"16, 70 lines, rows of whole cache lines", Kind::cc, lineRank, {{16, 160, -192}}, {70, 2, 2}},
    {"odd 11, 45 lines, reversed", Kind::cc, lineRank, {{11, -96, 100}}, {45, 2, 2}},
    {"100, 37 lines a value apart", Kind::cc, lineRank, {{100, 230, 240}}, {37, 6, 6}},
    {"128, 70 lines", Kind::cc, lineRank, {{128, 150, 164}}, {70, 2, 2}},
};

// A line case in one storage: in place, the lines have no out stride.
Request lineRequestOf(const TransformCase& c, Storage storage) {
    Request request = requestOf(c, storage);
    if (storage == Storage::inplace)
        request.dims[0].outStride = 0;
    return request;
}

std::string labelOf(const TransformCase& c, Storage storage) {
    return std::string(c.label) + (storage == Storage::inplace ? ", in place" : ", out of place");
}

TYPED_TEST(CoreTransform, BlockedLinesMatchReference) {
    using T = typename TypeParam::type;
    struct Table {
        std::uint32_t levelTwoKiB;
        std::span<const TransformCase> cases;
    };
    for (const Table table : {Table{4, blockedLineCases}, Table{16, wideBlockCases}}) {
        const SmallCaches cache(table.levelTwoKiB);
        Factories<T> factories;
        for (const TransformCase& c : table.cases)
            for (const Storage storage : {Storage::inplace, Storage::outOfPlace}) {
                SCOPED_TRACE(labelOf(c, storage));
                planAndCheck(factories, lineRequestOf(c, storage));
                if (this->HasFailure())
                    return;
            }
    }
}

// Keeps, in every line plan made while it lives, the way of index `pick`
// among those the request offers (the last one past their count), and
// remembers what was offered.
class ForcedLineWay {
public:
    explicit ForcedLineWay(std::size_t pick) {
        vek::setLineWayStandIn([this, pick](const std::vector<std::string>& names) {
            offered = names;
            return std::min(pick, names.size() - 1);
        });
    }
    ~ForcedLineWay() { vek::setLineWayStandIn({}); }
    ForcedLineWay(const ForcedLineWay&) = delete;
    ForcedLineWay& operator=(const ForcedLineWay&) = delete;
    std::vector<std::string> offered;
};

// Every way the planner can keep for strided lines, forced in turn, in both
// storages and directions, with one workspace size whichever it keeps.
TYPED_TEST(CoreTransform, EveryLineWayMatchesReference) {
    using T = typename TypeParam::type;
    struct Table {
        std::uint32_t levelTwoKiB;
        std::span<const TransformCase> cases;
    };
    std::set<std::string> kept;
    for (const Table table : {Table{4, blockedLineCases}, Table{16, wideBlockCases}}) {
        const SmallCaches cache(table.levelTwoKiB);
        Factories<T> factories;
        for (const TransformCase& c : table.cases)
            for (const Storage storage : {Storage::inplace, Storage::outOfPlace}) {
                const Request request = lineRequestOf(c, storage);
                std::set<std::uint64_t> workspaces;
                for (std::size_t pick = 0;; ++pick) {
                    const ForcedLineWay forced(pick);
                    withPlan(factories, request, {}, [&](const auto& plan) {
                        // Lines too long for a block have one way only.
                        const std::string way =
                            forced.offered.empty()
                                ? "other"
                                : forced.offered[std::min(pick, forced.offered.size() - 1)];
                        SCOPED_TRACE(labelOf(c, storage) + ", " + way);
                        ASSERT_TRUE(plan);
                        checkPlanBothWays<T>(*plan, request);
                        workspaces.insert(plan->workspaceSize());
                        kept.insert(way.substr(0, way.find(' ')));
                    });
                    if (this->HasFailure())
                        return;
                    if (pick + 1 >= std::max<std::size_t>(forced.offered.size(), 1))
                        break;
                }
                EXPECT_EQ(workspaces.size(), 1u) << c.label;
            }
    }
    // FFTW's own plans serve the types it computes in, on layouts without
    // negative strides.
    const std::set<std::string> ways =
        sizeof(T) < sizeof(float)
            ? std::set<std::string>{"blocked", "other"}
            : std::set<std::string>{"blocked", "copying", "direct", "other", "reading"};
    EXPECT_EQ(kept, ways);
}

// Measured planning times the ways beside busy copies of the call; what it
// keeps still computes the transform.
TYPED_TEST(CoreTransform, MeasuredLinePlansMatchReference) {
    using T = typename TypeParam::type;
    const SmallCaches cache(16);
    Factories<T> factories;
    std::shared_ptr<T[]> params(new T[1]{T(-1)});
    for (const TransformCase& c : wideBlockCases)
        for (const Storage storage : {Storage::inplace, Storage::outOfPlace}) {
            SCOPED_TRACE(labelOf(c, storage));
            const Request request = lineRequestOf(c, storage);
            withPlan(factories, request, params, [&](const auto& plan) {
                ASSERT_TRUE(plan);
                checkPlanBothWays<T>(*plan, request);
            });
        }
}

// The way measured planning keeps for a request is kept for the process:
// the same request again is not timed again and runs the same way, until
// the factory forgets what it measured.
TYPED_TEST(CoreTransform, MeasuredLinePlansKeepTheirWay) {
    using T = typename TypeParam::type;
    const SmallCaches cache(16);
    Factories<T> factories;
    std::shared_ptr<T[]> params(new T[1]{T(-1)});
    EXPECT_EQ(factories.complex->factoryOp7(1, 0), 1);
    EXPECT_EQ(vek::lineWaysKept(), 0u);
    const TransformCase& c = wideBlockCases[0];
    std::size_t expected = 0;
    for (const Storage storage : {Storage::inplace, Storage::outOfPlace}) {
        SCOPED_TRACE(labelOf(c, storage));
        ++expected;
        for (int again = 0; again < 2; ++again) {
            withPlan(factories, lineRequestOf(c, storage), params,
                     [](const auto& plan) { EXPECT_TRUE(plan); });
            EXPECT_EQ(vek::lineWaysKept(), expected);
        }
    }
    EXPECT_EQ(factories.complex->factoryOp7(1, 0), 1);
    EXPECT_EQ(vek::lineWaysKept(), 0u);
}

TYPED_TEST(CoreTransform, LineWorkspaceFollowsTheCountOnly) {
    using T = typename TypeParam::type;
    const SmallCaches cache;
    Factories<T> factories;
    std::uint64_t previous = 0;
    for (const std::int64_t count : {1, 3, 8, 9, 17, 40}) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::set<std::uint64_t> sizes;
        for (const std::int64_t stride : {2 * count, 2 * count + 6, -2 * count - 10}) {
            const Dim line{12, stride, 0};
            const Dim split{12, stride, 2 * count + 2};
            auto a = factories.complex->createInplace(lineRank, &line, Batch{count, 2, 0}, 0,
                                                      nullptr, nullptr);
            auto b = factories.complex->createOutOfPlace(lineRank, &split, Batch{count, 2, 2}, 0,
                                                         nullptr, nullptr);
            ASSERT_TRUE(a && b);
            sizes.insert(a->workspaceSize());
            sizes.insert(b->workspaceSize());
        }
        EXPECT_EQ(sizes.size(), 1u);
        EXPECT_GE(*sizes.begin(), previous);
        previous = *sizes.begin();
    }
}

TYPED_TEST(CoreTransform, SeveralThreadsRunOnePlan) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    for (const Kind kind : {Kind::cc, Kind::rc}) {
        const Request request{kind, Storage::outOfPlace, 2, {{6, 0, 0}, {10, 0, 0}}, {3, 0, 0}};
        auto plan = factories.outOfPlace(kind, request.rank, request.dims.data(), request.batch, 0u,
                                         nullptr, nullptr);
        ASSERT_TRUE(plan);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) {
                    CheckOptions<T> options;
                    options.seed = static_cast<std::uint64_t>(100 * t + round);
                    options.shift = t % 2;
                    EXPECT_TRUE(checkPlan<T>(*plan, request,
                                             round % 2 ? Direction::backward : Direction::forward,
                                             options));
                }
            });
        for (std::thread& thread : threads)
            thread.join();
    }
}

TYPED_TEST(CoreTransform, MeasuredPlanningFromParams) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    std::shared_ptr<T[]> params(new T[2]{T(-1), T(0)});
    for (const Kind kind : {Kind::cc, Kind::rc}) {
        const Request request{kind, Storage::outOfPlace, 2, {{4, 0, 0}, {6, 0, 0}}, {2, 0, 0}};
        // Flag bit 0 with a negative first value also takes the planner lock
        // around the planning; it is free again afterwards.
        auto plan = factories.outOfPlace(kind, request.rank, request.dims.data(), request.batch,
                                         vek::fft::flagMayLockPlanner, nullptr, params);
        ASSERT_TRUE(plan);
        checkPlanBothWays<T>(*plan, request);
        auto lock = factories.real->lockPlanner(2, request.dims.data(), true, nullptr);
        EXPECT_FALSE(lock.owns);
    }
}

TYPED_TEST(CoreTransform, RequestsWithoutTransformGiveNoPlan) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    const Dim eight{8, 0, 0};
    const Dim empty{0, 0, 0};
    for (const Kind kind : {Kind::cc, Kind::rc}) {
        EXPECT_FALSE(factories.inplace(kind, 1, &eight, Batch{-1, 0, 0}, 0u, nullptr, nullptr));
        EXPECT_FALSE(factories.outOfPlace(kind, 1, &empty, Batch{1, 0, 0}, 0u, nullptr, nullptr));
        EXPECT_FALSE(factories.outOfPlace(kind, -2, &eight, Batch{1, 0, 0}, 0u, nullptr, nullptr));
        EXPECT_FALSE(factories.inplace(kind, 0, nullptr, Batch{-3, 0, 0}, 0u, nullptr, nullptr));
    }
    // Lines are complex: the real factory hands them to its companion.
    EXPECT_FALSE(
        factories.real->createInplace(lineRank, &eight, Batch{2, 2, 0}, 0u, nullptr, nullptr));
}

/// A labelled request layout of the offset-limit tests.
struct LayoutCase {
    const char* label;
    std::int64_t rank;
    std::vector<Dim> dims;
    Batch batch;
};

// Layouts whose default strides or farthest offsets leave signed 64 bits.
TYPED_TEST(CoreTransform, LayoutsBeyondSignedOffsetsGiveNoPlan) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    constexpr std::int64_t one = 1;
    const LayoutCase cases[] = {
        // The outer default stride is 4 · 2^61.
        {"middle stride 2^61", 3, {{2, 0, 0}, {4, one << 61, one << 61}, {4, 0, 0}}, {1, 0, 0}},
        {"2^20 transforms 2^50 apart", 1, {{8, 0, 0}}, {one << 20, one << 50, one << 50}},
        {"16 transforms -2^62 apart", 1, {{8, 0, 0}}, {16, -(one << 62), -(one << 62)}},
        {"stride 2^62 over 4 points", 1, {{4, one << 62, one << 62}}, {1, 0, 0}},
        // Ends that fit, 2^63 + 1 apart.
        {"strides -2^62 and 2^62",
         2,
         {{2, -(one << 62), -(one << 62)}, {2, one << 62, one << 62}},
         {1, 2, 2}},
        // Its magnitude does not fit: no plan may negate it.
        {"stride -2^63 on one point",
         1,
         {{1, std::numeric_limits<std::int64_t>::min(), 0}},
         {2, 4, 4}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        for (const Kind kind : {Kind::cc, Kind::rc}) {
            EXPECT_FALSE(
                factories.inplace(kind, c.rank, c.dims.data(), c.batch, 0u, nullptr, nullptr));
            EXPECT_FALSE(
                factories.outOfPlace(kind, c.rank, c.dims.data(), c.batch, 0u, nullptr, nullptr));
        }
        if (c.rank > 0)
            EXPECT_FALSE(factories.real->createSplitKernel(c.rank, c.dims.data(), c.batch, nullptr,
                                                           nullptr));
    }
    // A real stride of ±2^62 is a spectrum stride of ±2^63 in place: neither
    // fits, though -2^63 is a value of signed 64 bits. (The split kernel keeps
    // real strides as they are and plans both.)
    const LayoutCase inplaceSpectra[] = {
        {"stride 2^62, 35 transforms", 1, {{2, one << 62, 0}}, {35, 0, 0}},
        {"stride -2^62, 35 transforms", 1, {{2, -(one << 62), 0}}, {35, 0, 0}},
        {"last stride -2^62 of rank 3", 3, {{2, 0, 0}, {2, 0, 0}, {2, -(one << 62), 0}}, {2, 0, 0}},
        {"last stride 2^62 of rank 3", 3, {{2, 0, 0}, {2, 0, 0}, {2, one << 62, 0}}, {2, 0, 0}},
    };
    for (const LayoutCase& c : inplaceSpectra) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(
            factories.real->createInplace(c.rank, c.dims.data(), c.batch, 0u, nullptr, nullptr));
    }
    // Packed lines of 2^62 columns: the default stride is 2 · 2^62.
    const Dim line{4, 0, 0};
    EXPECT_FALSE(factories.complex->createOutOfPlace(lineRank, &line, Batch{one << 62, 0, 0}, 0u,
                                                     nullptr, nullptr));
}

// Layouts whose offsets fit, but where a count times a step passes the
// offset limit: plans of them are made without forming those products (the
// sanitizer build checks). The staged form merges the axes of the middle
// stride ±2^62 and of the outer one; blocked lines stream rows of ±2^60.
TYPED_TEST(CoreTransform, LayoutsNearTheOffsetLimitStillPlan) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    constexpr std::int64_t one = 1;
    const LayoutCase cases[] = {
        {"middle stride 2^62", 3, {{2, 8, 8}, {2, one << 62, one << 62}, {2, 2, 2}}, {2, 32, 32}},
        {"middle stride -2^62",
         3,
         {{2, 8, 8}, {2, -(one << 62), -(one << 62)}, {2, 2, 2}},
         {2, 32, 32}},
        {"lines 2^60 apart", lineRank, {{2, one << 60, one << 60}}, {2, 2, 2}},
        {"lines -2^60 apart", lineRank, {{2, -(one << 60), -(one << 60)}}, {2, 2, 2}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(
            factories.complex->createInplace(c.rank, c.dims.data(), c.batch, 0u, nullptr, nullptr));
        EXPECT_TRUE(factories.complex->createOutOfPlace(c.rank, c.dims.data(), c.batch, 0u, nullptr,
                                                        nullptr));
    }
}

// Batches whose values could not all be held in memory, however their
// layouts overlap: FFTW would buffer them, or the staged form would gather
// them into a packed layout past signed 64 bits. A batch of the same rows
// that fits is still served.
TYPED_TEST(CoreTransform, BatchesOfMoreValuesThanMemoryGiveNoPlan) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    constexpr std::int64_t one = 1;
    constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max();
    // Real rows of 4 points 2^40 apart, each 6 scalars after the previous.
    const Dim spreadRow{4, one << 40, 0};
    EXPECT_FALSE(
        factories.real->createInplace(1, &spreadRow, Batch{one << 50, 0, 0}, 0u, nullptr, nullptr));
    EXPECT_FALSE(factories.real->createOutOfPlace(1, &spreadRow, Batch{one << 50, 0, 0}, 0u,
                                                  nullptr, nullptr));
    EXPECT_TRUE(
        factories.real->createInplace(1, &spreadRow, Batch{one << 16, 0, 0}, 0u, nullptr, nullptr));
    // 2^63 - 1 points running backwards, whose offsets all fit.
    const Dim backwards{longest, -1, -1};
    for (const std::int64_t rank : {one, lineRank}) {
        EXPECT_FALSE(factories.complex->createInplace(rank, &backwards, Batch{1, 0, 0}, 0u, nullptr,
                                                      nullptr));
        EXPECT_FALSE(factories.complex->createOutOfPlace(rank, &backwards, Batch{1, 0, 0}, 0u,
                                                         nullptr, nullptr));
    }
}

TYPED_TEST(CoreTransform, WorkspaceFollowsTheLengthsOnly) {
    using T = typename TypeParam::type;
    Factories<T> factories;
    for (const Kind kind : {Kind::cc, Kind::rc}) {
        const Dim packed[2] = {{6, 0, 0}, {10, 0, 0}};
        const Dim strided[2] = {{6, 31, 27}, {10, 3, 2}};
        // Negative strides run through the workspace, so they may ask more,
        // but as well the same for every count.
        const Dim reversed[2] = {{6, -31, 27}, {10, 3, 2}};
        std::uint64_t previous = 0;
        std::uint64_t reversedSize = 0;
        for (const std::int64_t count : {1, 2, 7}) {
            auto a =
                factories.outOfPlace(kind, 2, packed, Batch{count, 0, 0}, 0u, nullptr, nullptr);
            auto b = factories.outOfPlace(kind, 2, strided, Batch{count, 300, 250}, 0u, nullptr,
                                          nullptr);
            auto c = factories.outOfPlace(kind, 2, reversed, Batch{count, 300, -250}, 0u, nullptr,
                                          nullptr);
            ASSERT_TRUE(a && b && c);
            EXPECT_EQ(a->workspaceSize(), b->workspaceSize());
            EXPECT_GE(a->workspaceSize(), previous);
            EXPECT_GE(c->workspaceSize(), a->workspaceSize());
            if (count > 1)
                EXPECT_EQ(c->workspaceSize(), reversedSize);
            reversedSize = c->workspaceSize();
            previous = a->workspaceSize();
            EXPECT_EQ(a->threadCount(), 1);
            EXPECT_EQ(a->workPerThread(), a->workspaceSize());
            a->reserveWorkPerThread(a->workspaceSize() + 1000);
            EXPECT_EQ(a->workPerThread(), previous);
            EXPECT_EQ(a->workspaceSize(), previous);
        }
    }
}

// An anonymous mapping of a layout's span whose pages take memory only where
// the points lie.
class SparseArray {
public:
    SparseArray(std::int64_t low, std::int64_t high)
        : bytes_(static_cast<std::size_t>(high - low + 1) * sizeof(double)) {
        base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        origin_ = base_ == MAP_FAILED ? nullptr : static_cast<double*>(base_) - low;
    }
    ~SparseArray() {
        if (base_ != MAP_FAILED)
            munmap(base_, bytes_);
    }
    SparseArray(const SparseArray&) = delete;
    SparseArray& operator=(const SparseArray&) = delete;
    double* origin() const { return origin_; }

private:
    std::size_t bytes_;
    void* base_;
    double* origin_;
};

std::int64_t peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Measured planning of layouts that span far more than their points occupy:
// the plans come out right without the memory of the span, and a span past
// any address space is planned by estimate rather than refused.
TEST(CoreMeasuredPlanning, SparseLayoutsCostTheirPointsNotTheirSpan) {
    auto cc = vek::fft::makeSerialComplexFactory<double>();
    auto rc = vek::fft::makeSerialRealFactory<double>();
    cc->factoryOp6(1, 0);
    rc->factoryOp6(1, 0);
    constexpr std::int64_t one = 1;
    const Dim huge{64, one << 40, one << 40}; // 4 PiB
    EXPECT_TRUE(cc->createOutOfPlace(1, &huge, Batch{1, 0, 0}, 0u, nullptr, nullptr));
    EXPECT_TRUE(rc->createInplace(1, &huge, Batch{1, 0, 0}, 0u, nullptr, nullptr));

    // 2 GiB spans of 16 points each.
    const Request requests[] = {
        {Kind::cc, Storage::outOfPlace, 1, {{16, one << 24, one << 24}}, {2, 2, 2}},
        {Kind::rc, Storage::outOfPlace, 1, {{16, one << 24, one << 24}}, {1, 0, 0}},
        {Kind::rc, Storage::outOfPlace, 2, {{2, one << 27, 0}, {8, 1, 0}}, {1, 0, 0}},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.kind == Kind::cc ? "cc" : "rc");
        const std::int64_t before = peakResidentKiB();
        auto plan = request.kind == Kind::cc
                        ? cc->createOutOfPlace(request.rank, request.dims.data(), request.batch, 0u,
                                               nullptr, nullptr)
                        : rc->createOutOfPlace(request.rank, request.dims.data(), request.batch, 0u,
                                               nullptr, nullptr);
        ASSERT_TRUE(plan);
        EXPECT_LT(peakResidentKiB() - before, 256 * 1024);
        const Layout layout = resolveLayout(request);
        for (const Direction direction : {Direction::forward, Direction::backward}) {
            const SideLayout& from = layout.source(direction);
            const SideLayout& to = layout.destination(direction);
            SparseArray source(from.minOffset(), from.maxOffset());
            SparseArray target(to.minOffset(), to.maxOffset());
            ASSERT_TRUE(source.origin() && target.origin());
            Values values(static_cast<std::size_t>(from.count * from.pointsPerTransform()));
            for (std::size_t k = 0; k < values.size(); ++k)
                values[k] = {std::sin(1.0L + k), from.complex ? std::cos(2.0L * k) : 0.0L};
            scatter(values, source.origin(), from);
            // A spectrum's self-conjugate bins are real in the reference.
            const Values expected =
                referenceTransform(request, direction, gather(source.origin(), from));
            std::vector<double> work(plan->workspaceSize() + 1);
            if (direction == Direction::forward)
                plan->executeForward(source.origin(), target.origin(), work.data());
            else
                plan->executeBackward(source.origin(), target.origin(), work.data());
            const Values actual = gather(target.origin(), to);
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t k = 0; k < actual.size(); ++k)
                EXPECT_LT(std::abs(actual[k] - expected[k]), 1e-9L) << "value " << k;
        }
    }
}

TEST(CoreDescription, NamesAndSizes) {
    auto cc = vek::fft::makeSerialComplexFactory<float>();
    auto rc = vek::fft::makeSerialRealFactory<double>();
    const Dim square[2] = {{64, 0, 0}, {64, 0, 0}};
    EXPECT_EQ(cc->createInplace(2, square, Batch{4, 0, 0}, 0, nullptr, nullptr)->describe(),
              "SerialCC<float32_t>(64x64_b4)");
    EXPECT_EQ(rc->createOutOfPlace(2, square, Batch{0, 0, 0}, 0, nullptr, nullptr)->describe(),
              "SerialRC<float64_t>(64x64_b1)");
    const Dim line{16, 18, 0};
    EXPECT_EQ(rc->complexFactory()
                  ->createInplace(lineRank, &line, Batch{9, 2, 0}, 0, nullptr, nullptr)
                  ->describe(),
              "SerialCC<float64_t>(16_v9) lines: reading 9");
    EXPECT_EQ(cc->name(), "SerialCC<float32_t>");
    EXPECT_EQ(vek::fft::makeSerialRealFactory<_Float16>()->name(), "SerialRC<float16_t>");
}

} // namespace
} // namespace vek::test
