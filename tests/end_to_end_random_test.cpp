// A fixed-seed stream of random requests through the library's public entry:
// makeFactory over the core library's serial factories, then the create
// operations, for every element type, both kinds and both storages, ranks 1
// to 4, short and prime lengths, small batches, random explicit layouts
// (padded, odd, negative, interleaved with the batch), small configured
// caches so that small requests reach the parallel classes, teams of 2 to 7
// threads on 1 to 3 packages, nesting on and off at build and at run time,
// and runs inside outer regions that grant fewer threads. Every plan is
// checked in both directions, plain and Aux forms, against the naive
// reference, with the bytes around the layout, the workspace margins and an
// out-of-place source guarded. What per-class tests miss shows here: the
// dispatcher handing a class a layout its own tests never built.
//
// VEK_RANDOM_SEED picks another stream and VEK_RANDOM_CASES its length. A
// failing case prints itself, the class chosen and the plan's text; run it
// alone with the seed, VEK_RANDOM_CASE=<index> and --gtest_filter on its type.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_builders.hpp"
#include "common/element.hpp"
#include "factory/dispatch.hpp"
#include "support/nested_layout.hpp"
#include "support/plan_check.hpp"
#include "support/reference.hpp"
#include "support/settings.hpp"
#include "support/types.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::fft::omp {
namespace {

using batchtest::BuiltPlan;
using vek::test::Direction;
using vek::test::Kind;
using vek::test::Layout;
using vek::test::nestedSide;
using vek::test::NestingLevels;
using vek::test::Request;
using vek::test::SideLayout;
using vek::test::SideStrides;
using vek::test::Storage;

constexpr int casesPerType = 600;
constexpr int concurrentCases = 8;
constexpr int callerThreads = 3;

/// Draws by modulo from the standard 64-bit engine, whose output the
/// standard fixes, so the cases are the same with every standard library.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}

    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low +
               static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool chance(int percent) { return between(0, 99) < percent; }
    template <class V>
    auto pick(const V& values) {
        return values[static_cast<std::size_t>(between(0, std::ssize(values) - 1))];
    }

private:
    std::mt19937_64 engine_;
};

/// How a case's factory is configured, and how its plan is built and run.
struct Settings {
    std::int32_t threads = 2;
    std::int32_t packages = 1;
    std::int32_t l1KiB = 1;
    std::int32_t l2KiB = 1;
    std::int32_t l3KiB = 1;
    int buildLevels = 1;  ///< omp_set_max_active_levels while the plan is made
    int runLevels = 1;    ///< and while it runs
    int outerThreads = 0; ///< > 0: every thread of an outer region of this size runs the plan
    int threadLimit = 0;  ///< > 0: the plan runs in a teams region of this thread limit
};

enum class Params { none, estimate, measured };

struct RandomCase {
    int index = 0;
    std::uint64_t seed = 0;
    Request request;
    Settings settings;
    std::uint32_t flags = 0;
    Params params = Params::none;
    std::vector<std::uint32_t> descr; ///< empty: a null descr
    std::int64_t shift = 0;           ///< arrays this many scalars off 64 bytes
    bool expectNull = false;          ///< the last dimension is not contiguous
};

// ---- Layouts ---------------------------------------------------------------

bool sameSide(const SideLayout& a, const SideLayout& b) {
    return a.lengths == b.lengths && a.strides == b.strides && a.distance == b.distance &&
           a.count == b.count && a.complex == b.complex;
}

bool sameLayout(const Layout& a, const Layout& b) {
    return sameSide(a.in, b.in) && sameSide(a.out, b.out);
}

/// Every stride and distance field of a request, innermost dimension first.
std::vector<std::int64_t*> layoutFields(Request& r) {
    std::vector<std::int64_t*> fields;
    for (std::size_t k = r.dims.size(); k-- > 0;) {
        fields.push_back(&r.dims[k].inStride);
        fields.push_back(&r.dims[k].outStride);
    }
    fields.push_back(&r.batch.inDistance);
    fields.push_back(&r.batch.outDistance);
    return fields;
}

/// Replaces some fields by 0 where the packed default is the same layout.
void zeroSomeDefaults(Draw& draw, Request& r) {
    const Layout explicitLayout = vek::test::resolveLayout(r);
    for (std::int64_t* field : layoutFields(r)) {
        if (*field == 0 || !draw.chance(40))
            continue;
        const std::int64_t kept = *field;
        *field = 0;
        if (!sameLayout(vek::test::resolveLayout(r), explicitLayout))
            *field = kept;
    }
}

/// A random explicit layout for the request's lengths and batch.
void randomLayout(Draw& draw, Request& r) {
    const std::size_t rank = r.dims.size();
    const bool cc = r.kind == Kind::cc;
    const bool inplace = r.storage == Storage::inplace;
    const std::int64_t count = r.count();
    std::vector<std::int64_t> lengths;
    for (const Dim& d : r.dims)
        lengths.push_back(d.n);
    std::vector<std::int64_t> spectrum = lengths;
    spectrum.back() = spectrum.back() / 2 + 1;
    // A complex line on its own may take any stride; rows of a higher rank
    // and every real row are contiguous.
    const bool rows = !cc || rank >= 2;
    auto assign = [&](const SideStrides& s, bool outSide) {
        for (std::size_t k = 0; k < rank; ++k)
            (outSide ? r.dims[k].outStride : r.dims[k].inStride) = s.strides[k];
        (outSide ? r.batch.outDistance : r.batch.inDistance) = s.distance;
    };
    if (cc) {
        assign(nestedSide(draw, lengths, count, 2, rows), false);
        if (!inplace)
            assign(nestedSide(draw, lengths, count, 2, rows), true);
    } else if (inplace) {
        // The half spectrum overlays the real rows: the outer strides are
        // placed for the spectrum, and the real rows are contiguous.
        assign(nestedSide(draw, spectrum, count, 2, true), false);
        r.dims.back().inStride = 1;
    } else {
        assign(nestedSide(draw, lengths, count, 1, true), false);
        assign(nestedSide(draw, spectrum, count, 2, true), true);
    }
    // One transform: any distance will do.
    if (count == 1 && draw.chance(50)) {
        r.batch.inDistance = draw.between(-40, 40);
        if (!inplace)
            r.batch.outDistance = draw.between(-40, 40);
    }
    zeroSomeDefaults(draw, r);
}

/// What the create operations refuse: a last dimension that is not
/// contiguous.
bool lastDimensionRefused(const Request& r) {
    const Dim& last = r.dims.back();
    const bool inplace = r.storage == Storage::inplace;
    auto complexUnit = [](std::int64_t s) { return s == 0 || s == 2; };
    if (r.kind == Kind::cc)
        return r.rank >= 2 && (last.n < 2 || !complexUnit(last.inStride) ||
                               (!inplace && !complexUnit(last.outStride)));
    return (r.rank != 1 && last.n < 2) || !(last.inStride == 0 || last.inStride == 1) ||
           (!inplace && !complexUnit(last.outStride));
}

// ---- Cases -----------------------------------------------------------------

std::int64_t randomLength(Draw& draw) {
    static const std::int64_t primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    const std::int64_t roll = draw.between(0, 99);
    if (roll < 3)
        return 1;
    if (roll < 35)
        return draw.pick(primes);
    return draw.between(2, 40);
}

/// The lengths of a request of `rank` dimensions; ranks 3 and 4 keep to
/// a few hundred points so that the reference stays quick.
std::vector<Dim> randomDims(Draw& draw, std::int64_t rank) {
    const std::int64_t maxPoints = rank <= 2 ? 1600 : 600;
    std::vector<Dim> dims;
    std::int64_t points = 1;
    for (std::int64_t k = 0; k < rank; ++k) {
        dims.push_back({randomLength(draw), 0, 0});
        points *= dims.back().n;
    }
    // Halves the longest dimension until the transform is small enough.
    while (points > maxPoints) {
        Dim& longest = *std::max_element(dims.begin(), dims.end(),
                                         [](const Dim& a, const Dim& b) { return a.n < b.n; });
        points = points / longest.n * ((longest.n + 1) / 2);
        longest.n = (longest.n + 1) / 2;
    }
    return dims;
}

/// The stream's seed: VEK_RANDOM_SEED (decimal or 0x hex) for another stream,
/// or 0 for the one the suite always runs.
std::uint64_t streamSeed() {
    const char* value = std::getenv("VEK_RANDOM_SEED");
    return value != nullptr ? std::strtoull(value, nullptr, 0) : 0;
}

std::uint64_t caseSeed(int index, std::size_t scalarSize) {
    // The stream seed passes through a multiply so that nearby seeds give
    // unrelated streams.
    return 0x5EED'2026'0000'0000ull ^ (std::uint64_t(index) * 0x9E37'79B9'7F4A'7C15ull) ^
           (std::uint64_t(scalarSize) << 56) ^ (streamSeed() * 0xD6E8'FEB8'6659'FD93ull);
}

/// Case `index` of the stream for scalars of `scalarSize` bytes.
RandomCase randomCase(int index, std::size_t scalarSize) {
    RandomCase c;
    c.index = index;
    c.seed = caseSeed(index, scalarSize);
    Draw draw(c.seed);
    Request& r = c.request;
    r.kind = draw.chance(50) ? Kind::cc : Kind::rc;
    r.storage = draw.chance(50) ? Storage::inplace : Storage::outOfPlace;
    const std::int64_t rankRoll = draw.between(0, 99);
    r.rank = rankRoll < 35 ? 1 : rankRoll < 70 ? 2 : rankRoll < 88 ? 3 : 4;
    r.dims = randomDims(draw, r.rank);
    // Batches of 0 to 5; a third of the lines come in longer batches, as
    // small lines reach the parallel classes only so.
    const std::int64_t howmany =
        r.rank == 1 && draw.chance(33) ? draw.between(6, 64) : draw.between(0, 5);
    r.batch = {howmany, 0, 0};
    if (draw.chance(70))
        randomLayout(draw, r);
    if (r.storage == Storage::inplace && draw.chance(15)) {
        // In place, the out-side fields mean nothing.
        for (Dim& d : r.dims)
            d.outStride = draw.between(-9, 9);
        r.batch.outDistance = draw.between(-50, 50);
    }
    if ((r.kind == Kind::rc || r.rank >= 2) && draw.chance(4)) {
        // A last dimension that is not contiguous (a strided complex line
        // is served, so rank 1 cc keeps its layout).
        Dim& last = r.dims.back();
        if (r.kind == Kind::cc)
            (r.storage == Storage::outOfPlace && draw.chance(50) ? last.outStride : last.inStride) =
                4;
        else if (r.storage == Storage::outOfPlace && draw.chance(50))
            last.outStride = draw.pick(std::vector<std::int64_t>{1, 4, -2});
        else
            last.inStride = draw.pick(std::vector<std::int64_t>{2, -1});
    }
    c.expectNull = lastDimensionRefused(r);

    Settings& s = c.settings;
    s.threads = static_cast<std::int32_t>(draw.between(2, 7));
    s.packages = static_cast<std::int32_t>(draw.between(1, 3));
    s.l1KiB = draw.pick(std::vector<std::int32_t>{1, 1, 1, 2});
    s.l2KiB = draw.pick(std::vector<std::int32_t>{1, 2, 4, 8});
    s.l3KiB = draw.pick(std::vector<std::int32_t>{1, 8, 64});
    s.buildLevels = draw.chance(50) ? 2 : 1;
    s.runLevels = draw.chance(50) ? 2 : 1;
    const std::int64_t runRoll = draw.between(0, 99);
    if (runRoll < 15)
        s.outerThreads = static_cast<int>(draw.between(2, 3));
    else if (runRoll < 25)
        s.threadLimit = static_cast<int>(draw.between(1, s.threads - 1));

    const std::int64_t paramsRoll = draw.between(0, 99);
    if (paramsRoll < 3) {
        c.flags = flagMayLockPlanner;
        c.params = Params::measured;
    } else if (paramsRoll < 25) {
        c.flags = draw.chance(50) ? flagMayLockPlanner : 0;
        c.params = Params::estimate;
    }
    if (draw.chance(50))
        for (std::int64_t k = 0; k < r.rank; ++k) {
            // A segment: a word whose low byte counts the words after it.
            const std::uint32_t words = static_cast<std::uint32_t>(draw.between(0, 2));
            c.descr.push_back(words | static_cast<std::uint32_t>(draw.between(0, 3)) << 8);
            for (std::uint32_t w = 0; w < words; ++w)
                c.descr.push_back(static_cast<std::uint32_t>(draw.between(0, 1000)));
        }
    c.shift = draw.between(0, 2);
    return c;
}

template <class T>
const char* typeName() {
    return sizeof(T) == 2 ? "half" : sizeof(T) == 4 ? "float" : "double";
}

std::string dimsText(const std::vector<Dim>& dims) {
    std::ostringstream text;
    text << "{";
    for (std::size_t k = 0; k < dims.size(); ++k)
        text << (k ? ", " : "") << "{" << dims[k].n << ", " << dims[k].inStride << ", "
             << dims[k].outStride << "}";
    text << "}";
    return text.str();
}

/// The whole case, enough to build it again by hand.
std::string caseText(const RandomCase& c) {
    const Request& r = c.request;
    const Settings& s = c.settings;
    std::ostringstream text;
    text << "case " << c.index << " (seed 0x" << std::hex << c.seed << std::dec
         << "): " << (r.kind == Kind::cc ? "cc" : "rc") << " "
         << (r.storage == Storage::inplace ? "in place" : "out of place") << ", rank " << r.rank
         << ", dims " << dimsText(r.dims) << ", batch {" << r.batch.howmany << ", "
         << r.batch.inDistance << ", " << r.batch.outDistance << "}, flags " << c.flags
         << ", params "
         << (c.params == Params::none       ? "null"
             : c.params == Params::measured ? "{-1, ...}"
                                            : "{1, ...}")
         << ", descr ";
    if (c.descr.empty())
        text << "null";
    for (std::size_t i = 0; i < c.descr.size(); ++i)
        text << (i ? " " : "{") << c.descr[i] << (i + 1 == c.descr.size() ? "}" : "");
    text << "; threads " << s.threads << ", packages " << s.packages << ", caches " << s.l1KiB
         << "/" << s.l2KiB << "/" << s.l3KiB << " KiB, levels " << s.buildLevels << " at build and "
         << s.runLevels << " at run";
    if (s.outerThreads > 0)
        text << ", run by every thread of an outer region of " << s.outerThreads;
    if (s.threadLimit > 0)
        text << ", run in a teams region of thread limit " << s.threadLimit;
    text << ", arrays " << c.shift << " scalar(s) off 64 bytes";
    return text.str();
}

/// The case that VEK_RANDOM_CASE names, or -1 for all.
int onlyCase() {
    const char* value = std::getenv("VEK_RANDOM_CASE");
    return value != nullptr ? std::atoi(value) : -1;
}

/// Cases per type: VEK_RANDOM_CASES, for a longer stream, or the default.
int caseCount() {
    const char* value = std::getenv("VEK_RANDOM_CASES");
    return value != nullptr ? std::atoi(value) : casesPerType;
}

// ---- Plans -----------------------------------------------------------------

/// A parallel factory over the core library's serial factory of the case's
/// kind, made the way an application makes it, and one plan from it.
template <class T>
struct CasePlan {
    std::unique_ptr<ComplexFactory<T>> complexFactory;
    std::unique_ptr<RealFactory<T>> realFactory;
    BuiltPlan<T> plan;
    std::int32_t factoryThreads() const {
        return complexFactory ? complexFactory->threadCount() : realFactory->threadCount();
    }
};

template <class T>
std::shared_ptr<T[]> paramsOf(const RandomCase& c) {
    if (c.params == Params::none)
        return nullptr;
    // Room for a value per dimension and the copies the slices may receive.
    const std::size_t size = static_cast<std::size_t>(c.request.rank) + 2;
    std::shared_ptr<T[]> params(new T[size]);
    for (std::size_t i = 0; i < size; ++i)
        params[i] = static_cast<T>(0.5f);
    params[0] = static_cast<T>(c.params == Params::measured ? -1.0f : 1.0f);
    return params;
}

Configuration configurationOf(const Settings& s) {
    Configuration config = vek::test::teamSettings(s.threads, s.l1KiB, s.l2KiB, s.l3KiB);
    config.set(Parameter::packages, s.packages);
    return config;
}

template <class T, class F>
BuiltPlan<T> createFrom(F& factory, const RandomCase& c) {
    const Request& r = c.request;
    const std::uint32_t* descr = c.descr.empty() ? nullptr : c.descr.data();
    const std::shared_ptr<T[]> params = paramsOf<T>(c);
    BuiltPlan<T> built;
    if (r.storage == Storage::inplace)
        built.inplace =
            factory.createInplace(r.rank, r.dims.data(), r.batch, c.flags, descr, params);
    else
        built.ooplace =
            factory.createOutOfPlace(r.rank, r.dims.data(), r.batch, c.flags, descr, params);
    return built;
}

template <class T>
void makeFactoryOf(CasePlan<T>& made, const RandomCase& c) {
    const Configuration config = configurationOf(c.settings);
    if (c.request.kind == Kind::cc)
        made.complexFactory = makeFactory<ComplexFactory<T>>(
            std::unique_ptr<ComplexFactory<T>>(makeSerialComplexFactory<T>()), config);
    else
        made.realFactory = makeFactory<RealFactory<T>>(
            std::unique_ptr<RealFactory<T>>(makeSerialRealFactory<T>()), config);
}

template <class T>
BuiltPlan<T> createPlan(CasePlan<T>& made, const RandomCase& c) {
    const NestingLevels levels(c.settings.buildLevels);
    return c.request.kind == Kind::cc ? createFrom<T>(*made.complexFactory, c)
                                      : createFrom<T>(*made.realFactory, c);
}

/// What the dispatcher decides for the case, for the record, on the threads
/// the factory took (fewer than configured under a thread limit of the
/// runtime; one when makeFactory handed back the serial factory).
template <class T>
Selection selectionOf(const RandomCase& c, std::int32_t factoryThreads) {
    if (factoryThreads < 2)
        return {Route::handOver};
    const Request& r = c.request;
    const bool inplace = r.storage == Storage::inplace;
    const Operation operation = r.kind == Kind::cc
                                    ? (inplace ? Operation::inplaceCC : Operation::ooplaceCC)
                                    : (inplace ? Operation::inplaceRC : Operation::ooplaceRC);
    const DispatchLimits limits{Element<T>::l1Threshold(std::uint32_t(c.settings.l1KiB)),
                                Element<T>::l2Threshold(std::uint32_t(c.settings.l2KiB)),
                                factoryThreads};
    return selectPlan<T>(operation, limits, r.rank, r.dims.data(), r.batch,
                         c.flags != 0 && c.params == Params::measured);
}

std::string selectionText(const Selection& s) {
    switch (s.route) {
    case Route::handOver:
        return "handed to the serial factory";
    case Route::null:
        return "no plan";
    case Route::build:
        return std::string(planClassName(s.planClass));
    }
    return "?";
}

/// The batch family of a batch class, if it is one.
std::optional<batchtest::Family> batchFamily(PlanClass c) {
    using batchtest::Family;
    switch (c) {
    case PlanClass::OmpBatchInplaceCC:
        return Family::inplaceCC;
    case PlanClass::OmpBatchOoplaceCC:
        return Family::ooplaceCC;
    case PlanClass::OmpBatchInplaceRC:
        return Family::inplaceRC;
    case PlanClass::OmpBatchOoplaceRC:
        return Family::ooplaceRC;
    case PlanClass::OmpBatchGroupedInplaceCC:
        return Family::groupedInplaceCC;
    case PlanClass::OmpBatchGroupedOoplaceCC:
        return Family::groupedOoplaceCC;
    case PlanClass::OmpBatchPairedInplaceRC:
        return Family::pairedInplaceRC;
    case PlanClass::OmpBatchPairedOoplaceRC:
        return Family::pairedOoplaceRC;
    default:
        return std::nullopt;
    }
}

/// The text that a rank-2 plan's description starts with, if the class is
/// one.
template <class T>
std::optional<std::string> familyText(PlanClass c) {
    const char* stem = nullptr;
    switch (c) {
    case PlanClass::OmpInplaceCC2d:
        stem = "OmpInplaceCC<float";
        break;
    case PlanClass::OmpOoplaceCC2d:
        stem = "OmpOoplaceCC<float";
        break;
    case PlanClass::OmpInplaceRC2d:
        stem = "OmpInplaceRC<float";
        break;
    case PlanClass::OmpOoplaceRC2d:
        stem = "OmpOoplaceRC<float";
        break;
    default:
        return std::nullopt;
    }
    return std::string(stem) + Element<T>::widthText + "_t>(";
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

/// Whether the plan made is what the dispatcher chose: the serial factory's
/// own plan for a hand-over, the chosen class for a built one.
template <class T>
::testing::AssertionResult isTheChosenPlan(const BuiltPlan<T>& plan, const Selection& s) {
    const std::string text = plan.describe();
    bool chosen = true;
    if (s.route == Route::handOver)
        chosen = !startsWith(text, "Omp");
    else if (const auto family = batchFamily(s.planClass))
        chosen = batchtest::isOfFamily(*family, plan) && startsWith(text, "OmpBatch(");
    else if (const auto stem = familyText<T>(s.planClass))
        chosen = startsWith(text, *stem);
    if (chosen)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the plan \"" << text << "\" is not what " << selectionText(s) << " gives";
}

/// What the Aux forms pass on.
const void* auxValue() {
    static const int value = 0;
    return &value;
}

template <class T>
::testing::AssertionResult checkOnce(const BuiltPlan<T>& plan, const RandomCase& c,
                                     Direction direction, bool useAux, std::uint64_t seed) {
    vek::test::CheckOptions<T> options;
    options.seed = seed;
    options.shift = c.shift;
    options.useAux = useAux;
    options.aux = auxValue();
    // Half precision rounds every stage's result to 11 bits.
    options.toleranceFactor = sizeof(T) == 2 ? 16.0L : 4.0L;
    return plan.inplace ? vek::test::checkPlan(*plan.inplace, c.request, direction, options)
                        : vek::test::checkPlan(*plan.ooplace, c.request, direction, options);
}

/// Runs the checks of one direction and form as the case says: on this
/// thread, in a teams region whose thread limit is below the plan's team, or
/// on every thread of an outer region (each with its own arrays and seed),
/// with the case's nesting limit.
template <class T>
::testing::AssertionResult checkAsRun(const BuiltPlan<T>& plan, const RandomCase& c,
                                      Direction direction, bool useAux, std::uint64_t seed) {
    const NestingLevels levels(c.settings.runLevels);
    if (c.settings.threadLimit > 0) {
        std::optional<::testing::AssertionResult> result;
#pragma omp teams num_teams(1) thread_limit(c.settings.threadLimit)
        result = checkOnce(plan, c, direction, useAux, seed);
        return *result;
    }
    if (c.settings.outerThreads == 0)
        return checkOnce(plan, c, direction, useAux, seed);
    std::vector<std::optional<::testing::AssertionResult>> results(
        static_cast<std::size_t>(c.settings.outerThreads));
#pragma omp parallel num_threads(c.settings.outerThreads)
    {
        const int t = omp_get_thread_num();
        results[static_cast<std::size_t>(t)] =
            checkOnce(plan, c, direction, useAux, seed + 7919 * static_cast<std::uint64_t>(t));
    }
    for (std::size_t t = 0; t < results.size(); ++t)
        if (results[t] && !*results[t])
            return ::testing::AssertionFailure()
                   << "caller " << t << " of the outer region: " << results[t]->message();
    return ::testing::AssertionSuccess();
}

/// The cases model the parallel factory, which a runtime of one thread
/// never gets: makeFactory hands back the serial factory.
template <class T>
class EndToEndRandom : public ::testing::Test {
protected:
    void SetUp() override {
        if (omp_get_thread_limit() < 2)
            GTEST_SKIP() << "the runtime's thread limit is 1";
    }
};
TYPED_TEST_SUITE(EndToEndRandom, vek::test::ScalarTypes, vek::test::ScalarNames);

TYPED_TEST(EndToEndRandom, EveryRequestComesOutRight) {
    using T = typename TypeParam::type;
    const int only = onlyCase();
    std::map<std::string, int> reached;
    const int count = only >= 0 ? only + 1 : caseCount();
    for (int index = 0; index < count; ++index) {
        if (only >= 0 && index != only)
            continue;
        const RandomCase c = randomCase(index, sizeof(T));
        CasePlan<T> made;
        makeFactoryOf(made, c);
        const Selection selection = selectionOf<T>(c, made.factoryThreads());
        SCOPED_TRACE(std::string(typeName<T>()) + " " + caseText(c) +
                     "\n    chosen: " + selectionText(selection) + "\n    alone: VEK_RANDOM_SEED=" +
                     std::to_string(streamSeed()) + " VEK_RANDOM_CASE=" + std::to_string(index) +
                     " end_to_end_random_test --gtest_filter='*/" + typeName<T>() + ".Every*'");
        if (!c.expectNull) {
            // The generator's promise: no two points of a side alias.
            const Layout layout = vek::test::resolveLayout(c.request);
            for (const SideLayout* side : {&layout.in, &layout.out})
                ASSERT_EQ(std::ssize(side->scalarOffsets()),
                          side->count * side->pointsPerTransform() * side->scalarsPerPoint());
        }
        made.plan = createPlan(made, c);
        if (c.expectNull) {
            EXPECT_FALSE(made.plan.exists());
            ++reached["no plan"];
            continue;
        }
        ASSERT_TRUE(made.plan.exists());
        SCOPED_TRACE("plan: " + made.plan.describe());
        EXPECT_TRUE(isTheChosenPlan(made.plan, selection));
        ++reached[startsWith(made.plan.describe(), "Omp") ? selectionText(selection)
                                                          : "serial plan"];
        std::uint64_t seed = c.seed;
        for (const Direction direction : {Direction::forward, Direction::backward})
            for (const bool useAux : {false, true})
                EXPECT_TRUE(checkAsRun(made.plan, c, direction, useAux, ++seed))
                    << (direction == Direction::forward ? "forward" : "backward")
                    << (useAux ? ", Aux form" : "");
    }
    if (only >= 0)
        return;
    std::ostringstream summary;
    for (const auto& [what, count] : reached)
        summary << "  " << what << ": " << count << "\n";
    std::printf("%s plans made:\n%s", typeName<T>(), summary.str().c_str());
    // The stream keeps its worth only while it reaches every class that
    // small requests can reach.
    for (const PlanClass planClass :
         {PlanClass::OmpBatchInplaceCC, PlanClass::OmpBatchOoplaceCC, PlanClass::OmpBatchInplaceRC,
          PlanClass::OmpBatchOoplaceRC, PlanClass::OmpBatchGroupedInplaceCC,
          PlanClass::OmpBatchGroupedOoplaceCC, PlanClass::OmpBatchPairedInplaceRC,
          PlanClass::OmpBatchPairedOoplaceRC, PlanClass::OmpInplaceCC2d, PlanClass::OmpOoplaceCC2d,
          PlanClass::OmpInplaceRC2d, PlanClass::OmpOoplaceRC2d})
        EXPECT_GT(reached[std::string(planClassName(planClass))], 0)
            << planClassName(planClass) << " was never built";
}

/// Random plans made at once from three caller threads through one factory
/// (the measured ones under the planner lock), then one of them run by all
/// three at once, each in its own direction and with its own arrays.
TYPED_TEST(EndToEndRandom, CallerThreadsShareFactoryAndPlan) {
    using T = typename TypeParam::type;
    int done = 0;
    for (int index = 100000; done < concurrentCases; ++index) {
        RandomCase c = randomCase(index, sizeof(T));
        if (c.expectNull)
            continue;
        if (done % 2 == 0) {
            // Measured planning: the three creates take the planner lock in
            // turn.
            c.flags = flagMayLockPlanner;
            c.params = Params::measured;
        }
        ++done;
        SCOPED_TRACE(std::string(typeName<T>()) + " " + caseText(c));
        CasePlan<T> shared;
        makeFactoryOf(shared, c);
        std::vector<BuiltPlan<T>> plans(callerThreads);
        std::vector<std::optional<::testing::AssertionResult>> results(callerThreads);
        std::barrier created(callerThreads);
        std::barrier running(callerThreads);
        std::vector<std::thread> callers;
        for (int i = 0; i < callerThreads; ++i)
            callers.emplace_back([&, i] {
                plans[i] = createPlan(shared, c);
                created.arrive_and_wait();
                const BuiltPlan<T>& plan = plans[0];
                if (!plan.exists())
                    return;
                const NestingLevels levels(c.settings.runLevels);
                vek::test::CheckOptions<T> options;
                options.seed = c.seed + static_cast<std::uint64_t>(i);
                options.shift = c.shift;
                options.useAux = i == 1;
                options.aux = auxValue();
                options.toleranceFactor = sizeof(T) == 2 ? 16.0L : 4.0L;
                const Direction direction = i == 2 ? Direction::backward : Direction::forward;
                options.expected = [&](const T* source) {
                    auto values = vek::test::referenceTransform(c.request, direction, source);
                    running.arrive_and_wait(); // all three execute at once
                    return values;
                };
                results[i] =
                    plan.inplace
                        ? vek::test::checkPlan(*plan.inplace, c.request, direction, options)
                        : vek::test::checkPlan(*plan.ooplace, c.request, direction, options);
            });
        for (auto& t : callers)
            t.join();
        ASSERT_TRUE(plans[0].exists());
        for (int i = 0; i < callerThreads; ++i) {
            ASSERT_TRUE(plans[i].exists()) << "caller " << i;
            EXPECT_EQ(plans[i].describe(), plans[0].describe()) << "caller " << i;
            EXPECT_TRUE(*results[i]) << "caller " << i;
        }
    }
}

} // namespace
} // namespace vek::fft::omp
