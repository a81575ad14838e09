// How the batch plans cut a batch into sub-plan calls: which sub-plan each
// thread calls at which transform and workspace slice, the requests made while
// building, workspace sizes, descriptions and destruction. The serial plans
// here are probes that compute nothing and record every call.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/batch_plans.hpp"
#include "batch_builders.hpp"
#include "factory/fft_omp_factory.hpp"
#include "support/plan_check.hpp"

namespace vek::fft::omp {
namespace {

using batchtest::BuiltPlan;
using batchtest::Family;
using batchtest::isGrouped;
using batchtest::isInplace;
using batchtest::isReal;

// Names the four execute entry points of a plan. A test compares the value recorded for every
// sub-plan call with the one it started, so a batch plan that mixed up directions or dropped the
// aux variant would show.
enum class Op { forward, backward, forwardAux, backwardAux };

// Holds bare addresses, which the tests turn back into transform and slice numbers by subtracting
// the buffer start. `second` is null for in-place plans and `aux` is null for the calls without
// it. `plan` is the probe's id, which also indexes `ProbeLog::requests`.
struct ProbeCall {
    int plan;
    Op op;
    const void* first;
    const void* second;
    const void* work;
    const void* aux;
    int thread;
};

// Keeps `dims`, `descr` and `params` as pointers, so a test can check that the caller's own
// objects were handed on and not copies of them. Only the `Batch` is stored by value.
struct ProbeRequest {
    bool inplace;
    std::int64_t rank;
    const Dim* dims;
    Batch batch;
    std::uint32_t flags;
    const std::uint32_t* descr;
    const void* params;
    // Sampled while the request is being made, because the count changes once the batch plan drops
    // its references.
    long paramsUseCount;
};

/// What the probes saw; owned by the test, shared by the factory and plans.
struct ProbeLog {
    // Guards the lists and the counter below, since sub-plan calls arrive from several OpenMP
    // threads at once.
    std::mutex mutex;
    std::vector<ProbeRequest> requests;
    std::vector<ProbeCall> calls;
    std::vector<int> destroyed;
    // Raised by the factory for each probe it hands out and lowered by the probe's destructor, so
    // 0 after a failed build means that nothing was left behind.
    int alive = 0;
    // Compared with request ids, which start at 0, so -1 lets every request succeed.
    int failAt = -1; // the request that yields nothing
    // Maps the count of transforms a probe was asked for to its workspace in scalars. Probes look
    // it up each time they are asked, so a test that needs other sizes replaces it before building
    // the plan.
    std::function<std::uint64_t(std::int64_t count)> workspaceFor = [](std::int64_t) {
        return std::uint64_t{5};
    };

    void record(const ProbeCall& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
};

/// What the probes of both storages share: the log they write, their id, and
/// the transforms they were asked for, which set their workspace and text.
template <class Interface>
class ProbePlanBase : public Interface {
public:
    // Keeps a reference to the log, and the destructor still writes to it, so the log has to
    // outlive every probe. The tests therefore declare the log before the plan.
    ProbePlanBase(ProbeLog& log, int id, std::int64_t count) : log_(log), id_(id), count_(count) {}
    // Appending the id here makes `destroyed` the exact order of release, which one test compares
    // with the field order of the batch plan.
    ~ProbePlanBase() override {
        std::lock_guard lock(log_.mutex);
        log_.destroyed.push_back(id_);
        --log_.alive;
    }
    std::uint64_t workspaceSize() const override { return log_.workspaceFor(count_); }
    std::int32_t threadCount() const override { return 1; }
    // Puts the requested count into the text in the `_b<count>` form. The batch plan is expected
    // to show the whole batch there: with a chunk probe built for 16 of 37 transforms, its
    // description reads `P(8_b37)`. The 8 is fixed text and does not follow the dims.
    std::string describe() const override { return "P(8_b" + std::to_string(count_) + ")"; }
    std::uint64_t workPerThread() const override { return workspaceSize(); }
    void reserveWorkPerThread(std::uint64_t) override {}

protected:
    // Reads the thread number here, on the thread that runs the sub-plan, so it is the number
    // within the team the batch plan opened.
    void call(Op op, const void* first, const void* second, const void* work,
              const void* aux) const {
        log_.record({id_, op, first, second, work, aux, omp_get_thread_num()});
    }

private:
    ProbeLog& log_;
    int id_;
    std::int64_t count_;
};

// Declared without a body: only the two specializations below exist, and the interface a factory
// asks for picks between them.
template <class T, class Interface>
class ProbePlan;

// Passes `data` as the first address and null as the second, since there is one buffer for input
// and output.
template <class T>
class ProbePlan<T, InplacePlan<T>> final : public ProbePlanBase<InplacePlan<T>> {
public:
    using ProbePlanBase<InplacePlan<T>>::ProbePlanBase;
    void executeForward(T* data, T* work) const override {
        this->call(Op::forward, data, nullptr, work, nullptr);
    }
    void executeBackward(T* data, T* work) const override {
        this->call(Op::backward, data, nullptr, work, nullptr);
    }
    void executeForwardAux(const void* aux, T* data, T* work) const override {
        this->call(Op::forwardAux, data, nullptr, work, aux);
    }
    void executeBackwardAux(const void* aux, T* data, T* work) const override {
        this->call(Op::backwardAux, data, nullptr, work, aux);
    }
};

// Records input and output separately, in argument order. In a backward call `first` is thus still
// the input, which is why the test swaps its expected distances for that direction.
template <class T>
class ProbePlan<T, OutOfPlacePlan<T>> final : public ProbePlanBase<OutOfPlacePlan<T>> {
public:
    using ProbePlanBase<OutOfPlacePlan<T>>::ProbePlanBase;
    void executeForward(const T* in, T* out, T* work) const override {
        this->call(Op::forward, in, out, work, nullptr);
    }
    void executeBackward(const T* in, T* out, T* work) const override {
        this->call(Op::backward, in, out, work, nullptr);
    }
    void executeForwardAux(const void* aux, const T* in, T* out, T* work) const override {
        this->call(Op::forwardAux, in, out, work, aux);
    }
    void executeBackwardAux(const void* aux, const T* in, T* out, T* work) const override {
        this->call(Op::backwardAux, in, out, work, aux);
    }
};

/// A serial factory whose plans are probes; plan ids count the requests.
template <class T, class In, class Out>
class ProbeFactoryBase : public SerialFactory<T, In, Out> {
public:
    // The queries below answer with fixed values, so that a build depends only on the arguments a
    // test gives and on what `make` returns.
    explicit ProbeFactoryBase(ProbeLog& log) : log_(log) {}
    std::int64_t factoryOp2(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                            std::int64_t) const override {
        return 0;
    }
    std::int64_t factoryOp4(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                            std::int64_t) const override {
        return 0;
    }
    std::int64_t factoryOp6(std::int64_t, std::int64_t) override { return 0; }
    std::int64_t factoryOp7(std::int64_t, std::int64_t) override { return 0; }
    std::int32_t threadCount() const override { return 1; }
    std::string name() const override { return "Probe"; }
    std::int64_t paramCountInplace(std::int64_t, const Dim*, const std::uint32_t*) const override {
        return 1;
    }
    std::int64_t paramCountOutOfPlace(std::int64_t, const Dim*,
                                      const std::uint32_t*) const override {
        return 1;
    }
    // Hands back an empty lock, so building from probes involves no planner mutex.
    PlannerLock lockPlanner(std::int64_t, const Dim*, bool, const std::shared_ptr<T[]>&) override {
        return {};
    }
    std::unique_ptr<InplacePlan<T>> createInplace(std::int64_t rank, const Dim* dims,
                                                  const Batch& batch, std::uint32_t flags,
                                                  const std::uint32_t* descr,
                                                  const std::shared_ptr<T[]>& params) override {
        return make<InplacePlan<T>>(true, rank, dims, batch, flags, descr, params);
    }
    std::unique_ptr<OutOfPlacePlan<T>>
    createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::uint32_t* descr, const std::shared_ptr<T[]>& params) override {
        return make<OutOfPlacePlan<T>>(false, rank, dims, batch, flags, descr, params);
    }

private:
    // Serves both storages. The id is the number of requests recorded so far, taken before the new
    // one is added, so it equals the index of its own entry in `requests`. The whole step runs
    // under the log's mutex to keep id and entry together.
    template <class Interface>
    std::unique_ptr<Interface>
    make(bool inplace, std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
         const std::uint32_t* descr, const std::shared_ptr<T[]>& params) {
        std::lock_guard lock(log_.mutex);
        const int id = static_cast<int>(log_.requests.size());
        // Recorded before the failure check below, so a refused request also takes an id. `params`
        // comes by reference and is not copied here, which keeps `use_count` at what the batch
        // plan itself caused.
        log_.requests.push_back(
            {inplace, rank, dims, batch, flags, descr, params.get(), params.use_count()});
        if (id == log_.failAt)
            return nullptr;
        ++log_.alive;
        // The probe learns only its count from the request; everything else is checked through the
        // log.
        return std::make_unique<ProbePlan<T, Interface>>(log_, id, batch.howmany);
    }
    ProbeLog& log_;
};

template <class T>
using ProbeComplexFactory = ProbeFactoryBase<T, std::complex<T>, std::complex<T>>;

template <class T>
class ProbeRealFactory final : public ProbeFactoryBase<T, T, std::complex<T>> {
public:
    using ProbeFactoryBase<T, T, std::complex<T>>::ProbeFactoryBase;
    // Null here and for the companion factory below: the batch plans in these tests are expected
    // to build without either.
    std::unique_ptr<SplitKernel<T>> createSplitKernel(std::int64_t, const Dim*, const Batch&,
                                                      const std::uint32_t*,
                                                      const std::shared_ptr<T[]>&) override {
        return nullptr;
    }
    SerialFactory<T, std::complex<T>, std::complex<T>>* complexFactory() override {
        return nullptr;
    }
};

// Has static storage, so its address stays valid for every plan. The tests compare the pointer,
// not the two values.
const std::uint32_t probeDescr[2] = {1, 7};

/// Builds a plan of `family` whose sub-plans are probes recording into `log`.
template <class T>
BuiltPlan<T> build(Family family, ProbeLog& log, std::int32_t threads, const Dim* dims,
                   std::int64_t rank, const Batch& batch, std::int64_t grain,
                   const std::shared_ptr<T[]>& params) {
    // The factories live only until this function returns, while the plan goes on. Probes refer to
    // the log and not to their factory, so the caller has to keep just `log` alive for as long as
    // the plan.
    batchtest::BatchFactories<T> factories(std::make_unique<ProbeComplexFactory<T>>(log),
                                           std::make_unique<ProbeRealFactory<T>>(log),
                                           batchtest::teamOf(threads));
    return factories.build(family, rank, dims, batch, grain, probeDescr, params);
}

/// One expected sub-plan call: which stage, at which transform.
struct Step {
    char stage; // 'c' chunk, 's' single, 'g' group, 'r' rest
    std::int64_t at;
    // Compares by stage letter and then by transform, which gives `std::sort` its order and the
    // vectors of steps their equality.
    auto operator<=>(const Step&) const = default;
};

/// Every thread's steps, in one sorted list.
std::vector<Step> allSteps(const std::vector<std::vector<Step>>& perThread) {
    // Flattening and sorting removes both the thread and the order of arrival, so two runs are
    // equal when they made the same calls, whoever made them.
    std::vector<Step> steps;
    for (const std::vector<Step>& own : perThread)
        steps.insert(steps.end(), own.begin(), own.end());
    std::sort(steps.begin(), steps.end());
    return steps;
}

// One row gives a request and the split expected from it. In "10 by grain 4" the factory offers 8
// threads, but 10 transforms in portions of 4 make only three portions, so `threads` is 3. The
// chunk then holds 3 transforms, and the one left over goes to the first thread as a single.
struct StageCase {
    const char* name;
    Family family;
    std::int64_t howmany;
    std::int64_t grain;
    std::int32_t factoryThreads;
    // A limit below `threads` lets the plan ask for its full team and receive a smaller one, which
    // has to cover the batch with the chunk size already fixed at build time.
    int threadLimit; // 0: the team asked for is granted
    std::int32_t threads;
    std::int64_t chunk;                            // the first request's count
    std::vector<std::vector<Step>> stepsPerThread; // the static split by thread
};

// The stage of each sub-plan id, in request order: the chunk (when the batch
// holds a whole group), the rest (when there is one), the single transform or
// group (when the chunk holds more than one).
std::map<int, char> stagesById(Family family, const ProbeLog& log, std::int64_t howmany,
                               std::int64_t groupSize) {
    // A group of one makes every count divisible, so the ungrouped families never get a rest stage
    // below.
    const std::int64_t group = isGrouped(family) ? groupSize : 1;
    std::vector<char> order;
    // A batch smaller than one group has no chunk, and its only request is the rest. One transform
    // with groups of 8 therefore gives id 0 the letter 'r'.
    if (howmany >= group)
        order.push_back('c');
    if (howmany % group != 0)
        order.push_back('r');
    // When the chunk is exactly one group, the chunk plan can also serve the remaining groups and
    // no further request is made. In "grouped 12 over 2" the chunk is 8, equal to the group, so
    // the ids are 'c' and 'r' only. The check for an empty list protects the access to the first
    // request.
    if (howmany >= group && !log.requests.empty() && log.requests[0].batch.howmany != group)
        order.push_back(isGrouped(family) ? 'g' : 's');
    // Catches a request too many or too few before the letters are used, since one surplus request
    // would shift the ids after it.
    EXPECT_EQ(log.requests.size(), order.size());
    std::map<int, char> stage;
    for (std::size_t id = 0; id < order.size(); ++id)
        stage[static_cast<int>(id)] = order[id];
    return stage;
}

// Runs `run` in a single OpenMP team whose thread limit caps the parallel regions opened inside
// it. That makes a smaller team than requested reproducible, without changing any global setting.
template <class Run>
void runWithThreadLimit(int threadLimit, const Run& run) {
    if (threadLimit == 0) {
        run();
        return;
    }
#pragma omp teams num_teams(1) thread_limit(threadLimit)
    run();
}

/// The team a region asking for `asked` threads is granted where `run` runs
/// under `threadLimit`: the runtime may give fewer than the limit (one, under
/// OMP_NUM_THREADS=1).
int grantedTeam(int threadLimit, int asked) {
    // Shared by the whole region, but written by the one thread that executes the `single` block.
    // The region's closing barrier makes the value ready for the return.
    int granted = 0;
    runWithThreadLimit(threadLimit, [&] {
#pragma omp parallel num_threads(asked)
        {
#pragma omp single
            granted = omp_get_num_threads();
        }
    });
    return granted;
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of `Step`. A failed
// comparison then prints steps such as `c12` or `r32` and not raw bytes.
void PrintTo(const Step& s, std::ostream* os) {
    *os << s.stage << s.at;
}

// Builds every case once per entry point, runs it with probes, and turns the recorded addresses
// back into steps. It checks the slice, the distances and the coverage of each call, and then
// compares the split where the granted team has the expected size.
TEST(BatchStages, ThreadsCallTheirStagesAtTheirTransforms) {
    using T = float; // lineWidth 8
    // Transforms left over go to the first threads. For 100 over 8 with chunk 12, four remain, so
    // threads 0 to 3 take 13 each and start at 0, 13, 26 and 39, while the others start at 52, 64,
    // 76 and 88. Grouped families split whole groups and put the rest last: 37 is four groups of 8
    // plus 5, so three threads take two, one and one groups, and the rest runs at 32. With one
    // granted thread, 100 becomes eight chunks up to 96 and four singles.
    const std::vector<StageCase> cases = {
        {"one transform", Family::inplaceCC, 1, 1, 4, 0, 1, 1, {{{'c', 0}}}},
        {"zero counts as one", Family::ooplaceRC, 0, 1, 4, 0, 1, 1, {{{'c', 0}}}},
        {"3 over 2", Family::inplaceCC, 3, 1, 2, 0, 2, 2, {{{'c', 0}}, {{'s', 2}}}},
        {"10 by grain 4",
         Family::ooplaceCC,
         10,
         4,
         8,
         0,
         3,
         3,
         {{{'c', 0}, {'s', 3}}, {{'c', 4}}, {{'c', 7}}}},
        {"100 by grain 7",
         Family::inplaceRC,
         100,
         7,
         8,
         0,
         8,
         12,
         {{{'c', 0}, {'s', 12}},
          {{'c', 13}, {'s', 25}},
          {{'c', 26}, {'s', 38}},
          {{'c', 39}, {'s', 51}},
          {{'c', 52}},
          {{'c', 64}},
          {{'c', 76}},
          {{'c', 88}}}},
        {"100 on one granted thread",
         Family::inplaceCC,
         100,
         7,
         8,
         1,
         8,
         12,
         {{{'c', 0},
           {'c', 12},
           {'c', 24},
           {'c', 36},
           {'c', 48},
           {'c', 60},
           {'c', 72},
           {'c', 84},
           {'s', 96},
           {'s', 97},
           {'s', 98},
           {'s', 99}}}},
        {"10 on 2 of 3 granted",
         Family::ooplaceCC,
         10,
         4,
         8,
         2,
         3,
         3,
         {{{'c', 0}, {'s', 3}, {'s', 4}}, {{'c', 5}, {'s', 8}, {'s', 9}}}},
        {"grouped 37 over 3",
         Family::groupedInplaceCC,
         37,
         8,
         3,
         0,
         3,
         16,
         {{{'c', 0}}, {{'g', 16}}, {{'g', 24}, {'r', 32}}}},
        {"grouped 37 on 2 of 3 granted",
         Family::groupedOoplaceCC,
         37,
         8,
         3,
         2,
         3,
         16,
         {{{'c', 0}}, {{'c', 16}, {'r', 32}}}},
        {"grouped 37 on one granted thread",
         Family::groupedInplaceCC,
         37,
         8,
         3,
         1,
         3,
         16,
         {{{'c', 0}, {'c', 16}, {'r', 32}}}},
        {"grouped 12 over 2",
         Family::groupedInplaceCC,
         12,
         8,
         4,
         0,
         2,
         8,
         {{{'c', 0}}, {{'r', 8}}}},
        {"grouped 100 over 4",
         Family::groupedOoplaceCC,
         100,
         25,
         4,
         0,
         4,
         24,
         {{{'c', 0}}, {{'c', 24}}, {{'c', 48}}, {{'c', 72}, {'r', 96}}}},
        {"grouped 60 over 4",
         Family::groupedInplaceCC,
         60,
         15,
         4,
         0,
         4,
         16,
         {{{'c', 0}}, {{'c', 16}}, {{'c', 32}}, {{'g', 48}, {'r', 56}}}},
        {"grouped 200 over 3",
         Family::groupedInplaceCC,
         200,
         8,
         3,
         0,
         3,
         64,
         {{{'c', 0}, {'g', 64}}, {{'c', 72}}, {{'c', 136}}}},
        {"grouped one transform", Family::groupedOoplaceCC, 1, 8, 4, 0, 1, 1, {{{'r', 0}}}},
        {"paired zero counts as one", Family::pairedInplaceRC, 0, 2, 4, 0, 1, 1, {{{'r', 0}}}},
        {"grouped whole groups",
         Family::groupedInplaceCC,
         16,
         8,
         4,
         0,
         2,
         16,
         {{{'g', 0}}, {{'g', 8}}}},
        {"paired 7 over 2",
         Family::pairedInplaceRC,
         7,
         2,
         2,
         0,
         2,
         4,
         {{{'c', 0}}, {{'g', 4}, {'r', 6}}}},
        {"paired 13 over 2",
         Family::pairedOoplaceRC,
         13,
         2,
         2,
         0,
         2,
         6,
         {{{'c', 0}}, {{'c', 6}, {'r', 12}}}},
    };
    // Two different distances, so that using the wrong one for a buffer or a direction moves the
    // address. They may be shorter than the line of 8 because nothing is computed.
    const std::int64_t inDistance = 5, outDistance = 3;
    const Dim line{8, 0, 0};
    // Only its address matters: it must arrive at the sub-plans unchanged.
    const int auxValue = 0;
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Op op : {Op::forward, Op::backward, Op::forwardAux, Op::backwardAux}) {
            // A fresh log and plan for each entry point keep the recorded calls of one execution
            // apart from the next.
            ProbeLog log;
            log.workspaceFor = [](std::int64_t) { return std::uint64_t{3}; };
            auto plan = build<T>(c.family, log, c.factoryThreads, &line, 1,
                                 Batch{c.howmany, inDistance, outDistance}, c.grain, nullptr);
            ASSERT_TRUE(plan.exists());
            EXPECT_EQ(plan.threadCount(), c.threads);
            // For a batch smaller than a group the first request is the rest, so the column then
            // holds that count, such as 1 for "grouped one transform".
            EXPECT_EQ(log.requests[0].batch.howmany, c.chunk);
            // The probes ask for 3 floats, or 12 bytes. Rounded up to 64 bytes this is 16 floats,
            // and the whole workspace is that slice times the planned threads, even if fewer are
            // granted later.
            const std::uint64_t slice = plan.workPerThread();
            EXPECT_EQ(slice, 16u); // three scalars rounded to 64 bytes
            EXPECT_EQ(plan.workspaceSize(), slice * static_cast<std::uint64_t>(c.threads));

            // These buffers only supply base addresses, as the probes neither read nor write
            // through the pointers they get.
            std::vector<T> first(1), second(1), work(1);
            const void* aux = &auxValue;
            const bool backward = op == Op::backward || op == Op::backwardAux;
            const bool withAux = op == Op::forwardAux || op == Op::backwardAux;
            const auto direction =
                backward ? vek::test::Direction::backward : vek::test::Direction::forward;
            // The limit surrounds the execution only. The plan was built outside it and still asks
            // for its full team.
            runWithThreadLimit(c.threadLimit, [&] {
                if (plan.inplace)
                    vek::test::executePlan(*plan.inplace, direction, withAux, aux, first.data(),
                                           work.data());
                else
                    vek::test::executePlan(*plan.ooplace, direction, withAux, aux, first.data(),
                                           second.data(), work.data());
            });

            // Out of place, a backward transform reads from the side laid out by `outDistance` and
            // writes to the side laid out by `inDistance`. In place there is one buffer, and it
            // keeps `inDistance` in both directions.
            const std::int64_t firstStep = plan.inplace ? inDistance
                                           : backward   ? outDistance
                                                        : inDistance;
            const std::int64_t secondStep = backward ? inDistance : outDistance;
            // A batch of zero is built as one transform, so the stages and the coverage below use
            // at least 1. The group size is 2 for the paired real families and 8, the float line
            // width, for the grouped complex ones.
            const auto stage = stagesById(c.family, log, std::max<std::int64_t>(c.howmany, 1),
                                          isReal(c.family) ? 2 : 8);
            // Asks under the same limit and for the same number as the plan did, to learn how many
            // threads its region could have had.
            const int granted = grantedTeam(c.threadLimit, c.threads);
            std::vector<std::vector<Step>> seen(static_cast<std::size_t>(granted));
            std::vector<int> covered(
                static_cast<std::size_t>(std::max<std::int64_t>(c.howmany, 1)));
            for (const ProbeCall& call : log.calls) {
                // Stops the test before a thread number beyond the granted team indexes `seen`.
                ASSERT_LT(static_cast<std::size_t>(call.thread), seen.size());
                EXPECT_EQ(call.op, op);
                EXPECT_EQ(call.aux, withAux ? aux : nullptr);
                // Each thread must work in the slice of its own number: thread 2 with slices of 16
                // starts at scalar 32. Two threads in one slice would overwrite each other in a
                // real plan.
                EXPECT_EQ(call.work, work.data() + call.thread * slice);
                // The division drops any remainder, so the line after it multiplies back and fails
                // if the address was not on a transform boundary.
                const std::int64_t at =
                    (static_cast<const T*>(call.first) - first.data()) / firstStep;
                EXPECT_EQ(static_cast<const T*>(call.first), first.data() + at * firstStep);
                if (!plan.inplace)
                    EXPECT_EQ(static_cast<const T*>(call.second), second.data() + at * secondStep);
                seen[call.thread].push_back({stage.at(call.plan), at});
                // One call covers as many transforms as its sub-plan was requested for, so a chunk
                // of 12 called at 13 marks 13 to 24.
                const std::int64_t count =
                    std::max<std::int64_t>(log.requests[call.plan].batch.howmany, 1);
                for (std::int64_t t = at; t < at + count; ++t) {
                    ASSERT_LT(static_cast<std::size_t>(t), covered.size());
                    ++covered[static_cast<std::size_t>(t)];
                }
            }
            // Whatever team was granted, each transform is computed once; the
            // exact split is known only for the team the case expects. A
            // thread done with its run takes over runs nobody started, on
            // its own slice, so the split shows in the calls made, not in
            // which thread made each.
            EXPECT_EQ(covered, std::vector<int>(covered.size(), 1));
            if (seen.size() == c.stepsPerThread.size())
                EXPECT_EQ(allSteps(seen), allSteps(c.stepsPerThread));
        }
    }
}

// With distances left at 0, the batch plan has to work them out from the line and pass them on in
// every request. The counts column also fixes which sub-plans are requested and in which order.
TEST(BatchBuild, RequestsCarryTheLayoutAndCountsInOrder) {
    using T = double; // lineWidth 4
    struct Case {
        Family family;
        std::int64_t howmany;
        std::vector<std::int64_t> counts; // in request order
        std::int64_t inDistance, outDistance;
    };
    // Nine elements at input stride 6 and output stride 10 give distances of 54 and 90. In place,
    // the output distance stays 0.
    const Dim line{9, 6, 10}; // strided lines
    // A packed real line holds 9 reals, and its spectrum holds 9 / 2 + 1 = 5 complex values, or 10
    // reals. Out of place the distances are therefore 9 and 10. In place both sides share the
    // larger one, 10.
    const Dim packed{9, 0, 0};
    const std::vector<Case> cases = {
        {Family::inplaceCC, 10, {5, 1}, 54, 0},
        {Family::ooplaceCC, 10, {5, 1}, 54, 90},
        {Family::inplaceRC, 10, {5, 1}, 10, 0},
        {Family::ooplaceRC, 10, {5, 1}, 9, 10},
        {Family::groupedInplaceCC, 10, {8, 2, 4}, 54, 0},
        {Family::groupedOoplaceCC, 12, {8, 4}, 54, 90},
        {Family::pairedInplaceRC, 9, {4, 1, 2}, 10, 0},
        {Family::pairedOoplaceRC, 8, {4, 2}, 9, 10},
        // No request for more transforms than the batch holds, nor for a
        // sub-plan that never runs.
        {Family::inplaceCC, 1, {1}, 54, 0},
        {Family::groupedOoplaceCC, 3, {3}, 54, 90},
        {Family::groupedInplaceCC, 6, {4, 2}, 54, 0},
        {Family::pairedOoplaceRC, 1, {1}, 9, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(batchtest::familyName(c.family));
        const Dim* dims = isReal(c.family) ? &packed : &line;
        ProbeLog log;
        // The test holds the single reference from here on. A count of 1 seen in a request thus
        // means that the caller's own pointer was passed, and 2 means that a copy was made for
        // that request.
        std::shared_ptr<T[]> params(new T[1]{-1.0});
        auto plan = build<T>(c.family, log, 2, dims, 1, Batch{c.howmany, 0, 0}, 5, params);
        ASSERT_TRUE(plan.exists());
        ASSERT_EQ(log.requests.size(), c.counts.size());
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            const ProbeRequest& r = log.requests[i];
            EXPECT_EQ(r.inplace, isInplace(c.family));
            EXPECT_EQ(r.rank, 1);
            EXPECT_EQ(r.dims, dims);
            EXPECT_EQ(r.batch.howmany, c.counts[i]);
            EXPECT_EQ(r.batch.inDistance, c.inDistance);
            EXPECT_EQ(r.batch.outDistance, c.outDistance);
            EXPECT_EQ(r.flags, 0u);
            EXPECT_EQ(r.descr, probeDescr);
            EXPECT_EQ(r.params, params.get());
            // Every request but the last holds a reference of its own.
            EXPECT_EQ(r.paramsUseCount, i + 1 < c.counts.size() ? 2 : 1);
        }
        EXPECT_EQ(params[0], -1.0); // never copied or changed
    }
}

// Distances that are not zero, here even a negative one, are handed on as given, and so are the
// rank and the address of all three dims.
TEST(BatchBuild, RequestedDistancesAndRankReachTheSubPlans) {
    using T = float;
    ProbeLog log;
    const Dim dims[3] = {{3, 0, 0}, {4, 0, 0}, {6, 0, 0}};
    auto plan = build<T>(Family::ooplaceRC, log, 4, dims, 3, Batch{40, -100, 77}, 10, nullptr);
    ASSERT_TRUE(plan.exists());
    for (const ProbeRequest& r : log.requests) {
        EXPECT_EQ(r.rank, 3);
        EXPECT_EQ(r.dims, dims);
        EXPECT_EQ(r.batch.inDistance, -100);
        EXPECT_EQ(r.batch.outDistance, 77);
    }
    EXPECT_EQ(plan.describe(), "OmpBatch(P(8_b40)/4)");
}

TEST(BatchBuild, SliceFitsTheLargestSubPlanAndReserveRaisesIt) {
    using T = _Float16; // 32 scalars in 64 bytes
    for (const Family family :
         {Family::inplaceCC, Family::groupedOoplaceCC, Family::pairedInplaceRC}) {
        // The workspace per thread is the sub-plans' need rounded up to whole 64-byte blocks: 40
        // half-precision scalars become 64, or 128 bytes.
        ProbeLog log;
        // The one-transform plans ask for more than the chunk plan.
        log.workspaceFor = [](std::int64_t count) { return count < 4 ? 40u : 33u; };
        const Dim line{8, isReal(family) ? 0 : 4, 0};
        auto plan = build<T>(family, log, 3, &line, 1, Batch{101, 0, 0}, 10, nullptr);
        ASSERT_TRUE(plan.exists());
        EXPECT_EQ(plan.workPerThread(), 64u);
        EXPECT_EQ(plan.workspaceSize(), 3u * 64u);
        // Reserving less than the slice changes nothing, because the slice only grows. The larger
        // request below is taken exactly as given, so 71 is not rounded up to 96.
        plan.reserveWorkPerThread(50);
        EXPECT_EQ(plan.workPerThread(), 64u);
        plan.reserveWorkPerThread(71);
        EXPECT_EQ(plan.workPerThread(), 71u);
        EXPECT_EQ(plan.workspaceSize(), 3u * 71u);
    }
}

// The count in the text is the whole batch, 37, although no single sub-plan was built for that
// many. The number after the slash is the planned team, which falls to 1 when a batch of zero is
// treated as one transform.
TEST(BatchBuild, DescriptionShowsTheChunkStemCountAndTeam) {
    using T = float;
    ProbeLog log;
    const Dim line{8, 4, 0};
    auto plan = build<T>(Family::groupedInplaceCC, log, 3, &line, 1, Batch{37, 0, 0}, 8, nullptr);
    ASSERT_TRUE(plan.exists());
    EXPECT_EQ(plan.describe(), "OmpBatch(P(8_b37)/3)");
    ProbeLog zeroLog;
    auto single = build<T>(Family::inplaceCC, zeroLog, 3, &line, 1, Batch{0, 0, 0}, 8, nullptr);
    EXPECT_EQ(single.describe(), "OmpBatch(P(8_b1)/1)");
}

// Refuses each request in turn, so that every position in the build order is tried. The build must
// give null, and the probes already made must be gone by the time it returns.
TEST(BatchBuild, MissingSubPlanYieldsNullAndFreesTheOthers) {
    using T = float;
    for (const Family family : batchtest::allFamilies) {
        const Dim line{8, isReal(family) ? 0 : 4, 0};
        // With 37 transforms, groups of 8 leave 5 and pairs leave 1, so both grouped kinds make a
        // chunk, a rest and a group request. The ungrouped families make only a chunk and a
        // single.
        const int requests = isGrouped(family) ? 3 : 2; // 37 transforms leave a rest
        for (int failAt = 0; failAt < requests; ++failAt) {
            ProbeLog log;
            log.failAt = failAt;
            auto plan = build<T>(family, log, 3, &line, 1, Batch{37, 0, 0}, 8, nullptr);
            EXPECT_FALSE(plan.exists()) << batchtest::familyName(family) << " " << failAt;
            EXPECT_EQ(log.alive, 0);
        }
    }
}

// C++ destroys members in reverse order of declaration, so the ids tell the field order. For 37
// grouped transforms the requests are chunk 0, rest 1 and group 2, and the release order 1, 2, 0
// means that the fields are chunk, group, rest. Reordering those fields changes the result.
TEST(BatchBuild, SubPlansAreReleasedInReverseOrderOfTheirFields) {
    using T = float;
    struct Case {
        Family family;
        std::int64_t howmany;
        std::vector<int> destroyed; // ids in request order: chunk, [rest,] group/single
    };
    const Dim line{8, 4, 0};
    for (const Case& c : std::vector<Case>{{Family::ooplaceCC, 20, {1, 0}},
                                           {Family::groupedInplaceCC, 37, {1, 2, 0}},
                                           {Family::groupedInplaceCC, 32, {1, 0}}}) {
        // Declared outside the inner block, so that the plan is destroyed at the block's end while
        // the log is still there to be written and then read.
        ProbeLog log;
        {
            auto plan = build<T>(c.family, log, 3, &line, 1, Batch{c.howmany, 0, 0}, 8, nullptr);
            ASSERT_TRUE(plan.exists());
        }
        EXPECT_EQ(log.destroyed, c.destroyed);
    }
}

// The plan behind the common interface must have the named class for its family, so callers can
// cast to it and read the layout and the stages.
TEST(BatchBuild, OneEngineServesEachNamedClass) {
    using T = double;
    ProbeLog log;
    const Dim line{8, 4, 0};
    auto grouped = build<T>(Family::groupedInplaceCC, log, 2, &line, 1, Batch{9, 0, 0}, 4, nullptr);
    EXPECT_NE(dynamic_cast<OmpBatchGroupedInplaceCC<T>*>(grouped.inplace.get()), nullptr);
    const Dim real{7, 0, 0};
    auto paired = build<T>(Family::pairedOoplaceRC, log, 2, &real, 1, Batch{9, 0, 0}, 4, nullptr);
    auto* pairedPlan = dynamic_cast<OmpBatchPairedOoplaceRC<T>*>(paired.ooplace.get());
    ASSERT_NE(pairedPlan, nullptr);
    // Seven reals are 7 apart, and their 7 / 2 + 1 = 4 complex results take 8 scalars. Nine
    // transforms hold four whole pairs, two for each of the 2 threads, which makes the chunk 4.
    EXPECT_EQ(pairedPlan->inDistance(), 7);
    EXPECT_EQ(pairedPlan->outDistance(), 8);
    EXPECT_EQ(pairedPlan->stages().chunk, 4);
}

} // namespace
} // namespace vek::fft::omp
