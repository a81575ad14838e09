// Measured planning of strided complex lines as callers meet it: plans of
// one request created at once by several threads keep one way and compute
// the same bits; the ways are ranked beside the copies a team would run,
// whatever the creating thread is bound to; and a plan never keeps the
// forward-only probe a way was timed with.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/plan_check.hpp"
#include "support/reference.hpp"
#include "vek/detect.hpp"
#include "vek/fft/core.hpp"
#include "vek/test_hooks.hpp"

namespace vek::test {
namespace {

using vek::fft::Batch;
using vek::fft::Dim;
using vek::fft::lineRank;

// Out of place lines, one complex value apart.
struct LineRequest {
    const char* label;
    Dim line;
    std::int64_t count;

    Request request() const {
        return {Kind::cc, Storage::outOfPlace, lineRank, {line}, Batch{count, 2, 2}};
    }
};

template <class T>
std::unique_ptr<vek::fft::OutOfPlacePlan<T>>
createMeasured(vek::fft::SerialComplexFactory<T>& factory, const LineRequest& r) {
    std::shared_ptr<T[]> params(new T[1]{T(-1)});
    return factory.createOutOfPlace(lineRank, &r.line, Batch{r.count, 2, 2}, 0, nullptr, params);
}

// The way a line plan's description names ("blocked 16"); empty for none.
std::string wayOf(const std::string& description) {
    const auto at = description.find(" lines: ");
    return at == std::string::npos ? std::string() : description.substr(at + 8);
}

// Counts the timings of measured planning and what they report.
class ObservedTimings {
public:
    ObservedTimings() {
        vek::setLineTimingObserver([this](const vek::LineTiming& timing) {
            ++count;
            copies = timing.copies;
            processors = timing.processors;
        });
    }
    ~ObservedTimings() { vek::setLineTimingObserver({}); }
    ObservedTimings(const ObservedTimings&) = delete;
    ObservedTimings& operator=(const ObservedTimings&) = delete;

    std::atomic<int> count{0};
    std::atomic<std::int64_t> copies{0};
    std::atomic<std::int32_t> processors{0};
};

// Shares of the columns of a 512 x 512 array and of a 600 x 480 one (the
// line planner times FFTW's own plans beside the blocks for 64 lines and
// more); their ways lie within a few tenths of one another.
const LineRequest sharedRequests[] = {
    {"512 points, 64 of 512 columns", {512, 1024, 1024}, 64},
    {"600 points, 80 of 480 columns", {600, 960, 960}, 80},
};

// The forward result of a plan on a fixed source, as raw bits.
std::vector<float> forwardBits(const vek::fft::OutOfPlacePlan<float>& plan, const LineRequest& r) {
    const std::size_t span = static_cast<std::size_t>(r.line.n * r.line.inStride);
    std::vector<float> source(span), destination(span, 0.0f);
    for (std::size_t k = 0; k < span; ++k)
        source[k] = static_cast<float>((k * 7919) % 1013) / 1013.0f - 0.5f;
    std::vector<float> work(plan.workspaceSize() + 1);
    plan.executeForward(source.data(), destination.data(), work.data());
    return destination;
}

struct Made {
    std::size_t request = 0;
    std::string description;
    std::vector<float> bits;
};

// Creates at once, each of eight threads making a measured plan of one of
// `kinds` requests: each request is timed once, and every plan of it keeps
// the way the first keeps and computes its bits. Without one measurement
// per request the creators time at once, disturb one another's timings and
// keep different ways.
TEST(ConcurrentLinePlanning, PlansOfOneRequestAgree) {
    auto factory = vek::fft::makeSerialComplexFactory<float>();
    ObservedTimings timings;
    for (const std::size_t kinds : {1, 1, 2, 2}) {
        SCOPED_TRACE(std::to_string(kinds) + " requests");
        ASSERT_EQ(factory->factoryOp7(1, 0), 1);
        timings.count.store(0);
        constexpr int creators = 8;
        std::vector<Made> made(creators);
        std::barrier<> start(creators);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < creators; ++i)
                threads.emplace_back([&, i] {
                    Made& m = made[static_cast<std::size_t>(i)];
                    m.request = static_cast<std::size_t>(i) % kinds;
                    start.arrive_and_wait();
                    auto plan = createMeasured(*factory, sharedRequests[m.request]);
                    if (!plan)
                        return;
                    m.description = plan->describe();
                    m.bits = forwardBits(*plan, sharedRequests[m.request]);
                });
        }
        EXPECT_EQ(timings.count.load(), static_cast<int>(kinds));
        EXPECT_EQ(vek::lineWaysKept(), kinds);
        for (std::size_t i = 0; i < made.size(); ++i) {
            const Made& first = made[made[i].request];
            SCOPED_TRACE(std::string(sharedRequests[made[i].request].label) + ", creator " +
                         std::to_string(i));
            ASSERT_FALSE(made[i].bits.empty());
            EXPECT_NE(wayOf(made[i].description), "");
            EXPECT_EQ(made[i].description, first.description);
            EXPECT_EQ(std::memcmp(made[i].bits.data(), first.bits.data(),
                                  made[i].bits.size() * sizeof(float)),
                      0);
        }
    }
}

// Runs `create` on a thread of its own, bound to the first processor it may
// run on when `bound`.
template <class Create>
void onThread(bool bound, const Create& create) {
    std::thread thread([&] {
        if (bound) {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof mask, &mask), 0);
            int first = 0;
            while (!CPU_ISSET(first, &mask))
                ++first;
            CPU_ZERO(&mask);
            CPU_SET(first, &mask);
            ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof mask, &mask), 0);
        }
        create();
    });
    thread.join();
}

// A creator bound to one processor (an OpenMP thread under OMP_PROC_BIND, a
// pinned worker) and a free one rank the ways beside the copies of a team:
// as many as lie side by side within the stride, up to the processors the
// process may run on, their threads free to run on all of them. Both keep
// the way of one key: whichever creates second adopts it untimed.
TEST(MeasuredLinePlanning, CopiesFollowTheTeamNotTheCreator) {
    const std::int32_t processors = vek::detectCores();
    if (processors < 2)
        GTEST_SKIP() << "one processor: no team to time beside";
    // Sixteen shares of 64 lines side by side within the stride.
    const LineRequest share{"512 points, 64 of 1024 columns", {512, 2048, 2048}, 64};
    const std::int64_t team = std::min<std::int64_t>(16, processors);
    auto factory = vek::fft::makeSerialComplexFactory<float>();
    ObservedTimings timings;
    for (const bool boundFirst : {true, false}) {
        SCOPED_TRACE(boundFirst ? "bound creator first" : "free creator first");
        ASSERT_EQ(factory->factoryOp7(1, 0), 1);
        timings.count.store(0);
        std::string first, second;
        onThread(boundFirst, [&] {
            auto plan = createMeasured(*factory, share);
            ASSERT_TRUE(plan);
            first = plan->describe();
        });
        EXPECT_EQ(timings.count.load(), 1);
        EXPECT_EQ(timings.copies.load(), team);
        EXPECT_EQ(timings.processors.load(), processors);
        onThread(!boundFirst, [&] {
            auto plan = createMeasured(*factory, share);
            ASSERT_TRUE(plan);
            second = plan->describe();
        });
        EXPECT_EQ(timings.count.load(), 1);
        EXPECT_EQ(vek::lineWaysKept(), 1u);
        EXPECT_NE(wayOf(first), "");
        EXPECT_EQ(second, first);
    }
}

// Refuses, while it lives, the whole engines of the ways of strided lines
// that `refuse` names; their timing probes still come. Gives the ways back
// to the planner at its end.
class WholeLineWaysRefused {
public:
    explicit WholeLineWaysRefused(std::function<bool(const std::string&)> refuse) {
        vek::setWholeLineWayRefusal(std::move(refuse));
    }
    ~WholeLineWaysRefused() {
        vek::setWholeLineWayRefusal({});
        vek::setLineWayStandIn({});
    }
    WholeLineWaysRefused(const WholeLineWaysRefused&) = delete;
    WholeLineWaysRefused& operator=(const WholeLineWaysRefused&) = delete;
};

// Lines whose copying way wins the timing (256 points filling the in
// stride, out stride twice that), and a team's share of columns.
const LineRequest fftwWinnerRequests[] = {
    {"256 points, 64 lines, strides 128 and 256", {256, 128, 256}, 64},
    {"128 points, 96 of 384 columns", {128, 768, 768}, 96},
};

// Whichever way wins (the timing, or FFTW's ways forced in its place), a
// measured plan whose winner has no whole engine keeps a whole one, never
// the forward-only probe the winner was timed with: both directions match
// the reference. With FFTW's ways refused a blocked way serves; with every
// way refused the plan is none of the line planner's.
template <class T>
void checkNoProbeKept() {
    auto factory = vek::fft::makeSerialComplexFactory<T>();
    struct Refusal {
        const char* label;
        bool blockedToo;
    };
    for (const Refusal refusal :
         {Refusal{"FFTW's ways refused", false}, Refusal{"every way refused", true}}) {
        const WholeLineWaysRefused refused([&](const std::string& name) {
            return refusal.blockedToo || name.rfind("blocked", 0) != 0;
        });
        for (const LineRequest& r : fftwWinnerRequests)
            for (const char* winner : {"", "direct", "copying"}) {
                SCOPED_TRACE(std::string(refusal.label) + ", " + r.label + ", winner " +
                             (*winner ? winner : "timed"));
                std::vector<std::string> offered;
                if (*winner)
                    vek::setLineWayStandIn([&](const std::vector<std::string>& names) {
                        offered = names;
                        return static_cast<std::size_t>(
                            std::find(names.begin(), names.end(), winner) - names.begin());
                    });
                else
                    vek::setLineWayStandIn({});
                auto plan = createMeasured(*factory, r);
                if (*winner)
                    ASSERT_NE(std::find(offered.begin(), offered.end(), winner), offered.end());
                ASSERT_TRUE(plan);
                const std::string way = wayOf(plan->describe());
                if (refusal.blockedToo)
                    EXPECT_EQ(way, "") << plan->describe();
                else
                    EXPECT_EQ(way.rfind("blocked ", 0), 0u) << plan->describe();
                for (const Direction direction : {Direction::forward, Direction::backward})
                    EXPECT_TRUE(checkPlan<T>(*plan, r.request(), direction))
                        << (direction == Direction::forward ? "forward" : "backward");
            }
    }
}

TEST(MeasuredLinePlanning, NeverKeepsAForwardOnlyProbe) {
    checkNoProbeKept<float>();
    checkNoProbeKept<double>();
}

} // namespace
} // namespace vek::test

namespace vek::test {
namespace {

// Transforms of several dimensions: measured planning times FFTW's plan of
// the whole against passes of one dimension, whose results differ in their
// last bits. Plans of one request created at once keep the same choice, and
// so compute the same bits and ask the same workspace.
TEST(ConcurrentPlanning, PlansOfSeveralDimensionsAgree) {
    auto factory = vek::fft::makeSerialComplexFactory<float>();
    const Dim dims[2] = {{96, 0, 0}, {80, 0, 0}};
    const std::size_t scalars = 2 * 96 * 80;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(factory->factoryOp7(1, 0), 1);
        constexpr int creators = 8;
        std::vector<std::vector<float>> bits(creators);
        std::vector<std::uint64_t> workspaces(creators, 0);
        std::barrier<> start(creators);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < creators; ++i)
                threads.emplace_back([&, i] {
                    std::shared_ptr<float[]> params(new float[2]{-1, -1});
                    start.arrive_and_wait();
                    auto plan = factory->createInplace(2, dims, Batch{1, 0, 0}, 0, nullptr, params);
                    if (!plan)
                        return;
                    std::vector<float> data(scalars), work(plan->workspaceSize() + 1);
                    for (std::size_t k = 0; k < scalars; ++k)
                        data[k] = static_cast<float>((k * 7919) % 1013) / 1013.0f - 0.5f;
                    plan->executeForward(data.data(), work.data());
                    bits[static_cast<std::size_t>(i)] = std::move(data);
                    workspaces[static_cast<std::size_t>(i)] = plan->workspaceSize();
                });
        }
        for (int i = 0; i < creators; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", creator " + std::to_string(i));
            ASSERT_EQ(bits[static_cast<std::size_t>(i)].size(), scalars);
            EXPECT_EQ(workspaces[static_cast<std::size_t>(i)], workspaces[0]);
            EXPECT_EQ(std::memcmp(bits[static_cast<std::size_t>(i)].data(), bits[0].data(),
                                  scalars * sizeof(float)),
                      0);
        }
    }
}

} // namespace
} // namespace vek::test
