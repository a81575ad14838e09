#include "fft_bench_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <type_traits>
#include <vector>

#include "fft_bench_fftw.hpp"
#include "fft_bench_measure.hpp"
#include "fft_bench_ways.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace vek::bench {
namespace {

/// FFTW has no half precision: `_Float16` problems are compared with, and
/// timed against, FFTW's single-precision plan of the same values.
template <class T>
struct FftwScalarOf {
    using type = T;
};
template <>
struct FftwScalarOf<_Float16> {
    using type = float;
};

template <class T, Kind kind>
using FactoryOf =
    std::conditional_t<kind == Kind::rc, vek::fft::RealFactory<T>, vek::fft::ComplexFactory<T>>;

template <class T, Kind kind>
auto makeSerialFactory() {
    if constexpr (kind == Kind::rc)
        return vek::fft::makeSerialRealFactory<T>();
    else
        return vek::fft::makeSerialComplexFactory<T>();
}

/// The parallel factory over the core's serial factory, whose plans note the
/// ways their strided lines run into `lineWays`.
template <class T, Kind kind>
std::unique_ptr<FactoryOf<T, kind>> makeParallelFactory(const RunSettings& settings,
                                                        std::shared_ptr<LineWayRecord> lineWays) {
    vek::Configuration config;
    config.set(vek::Parameter::threads, settings.threads);
    config.set(vek::Parameter::l1Cache, settings.l1Cache);
    config.set(vek::Parameter::l2Cache, settings.l2Cache);
    config.set(vek::Parameter::l3Cache, settings.l3Cache);
    std::unique_ptr<FactoryOf<T, kind>> serial =
        noteLineWays(makeSerialFactory<T, kind>(), std::move(lineWays));
    return vek::fft::omp::makeFactory<FactoryOf<T, kind>>(std::move(serial), config);
}

/// A plan of the core or the parallel library with its workspace.
template <class T>
class LibraryPlan {
public:
    template <class Factory>
    LibraryPlan(Factory& factory, const Problem& problem, const RequestLayout& layout)
        : direction_(problem.direction) {
        const auto rank = static_cast<std::int64_t>(problem.lengths.size());
        // Measured planning for every sub-plan: each dimension's value is
        // negative (one for every rank a request may have), and the planner
        // lock may be taken.
        constexpr auto paramCount = static_cast<std::size_t>(vek::fft::maxRank);
        std::shared_ptr<T[]> params(new T[paramCount]);
        std::fill(params.get(), params.get() + paramCount, T(-1));
        const std::vector<std::uint32_t> descr(problem.lengths.size(), 0);
        if (problem.storage == Storage::inplace)
            inplace_ = factory.createInplace(rank, layout.dims.data(), layout.batch,
                                             vek::fft::flagMayLockPlanner, descr.data(), params);
        else
            outOfPlace_ =
                factory.createOutOfPlace(rank, layout.dims.data(), layout.batch,
                                         vek::fft::flagMayLockPlanner, descr.data(), params);
        if (valid())
            work_ = Buffer<T>(std::max<std::uint64_t>(1, inplace_ ? inplace_->workspaceSize()
                                                                  : outOfPlace_->workspaceSize()));
    }

    bool valid() const { return inplace_ || outOfPlace_; }
    std::string describe() const {
        return inplace_ ? inplace_->describe() : outOfPlace_->describe();
    }

    /// In place `destination` is ignored: the pass works on `source`.
    void execute(T* source, T* destination) const {
        const bool forward = direction_ == Direction::forward;
        if (inplace_) {
            if (forward)
                inplace_->executeForward(source, work_.data());
            else
                inplace_->executeBackward(source, work_.data());
        } else if (forward) {
            outOfPlace_->executeForward(source, destination, work_.data());
        } else {
            outOfPlace_->executeBackward(source, destination, work_.data());
        }
    }

private:
    Direction direction_;
    std::unique_ptr<vek::fft::InplacePlan<T>> inplace_;
    std::unique_ptr<vek::fft::OutOfPlacePlan<T>> outOfPlace_;
    Buffer<T> work_;
};

/// One of the three contenders as the timing loop sees it.
struct Contender {
    std::function<void()> restore; ///< puts the pristine input back
    std::function<void()> run;     ///< one transform
    bool usesOpenMp = false;
    /// Runs threads of its own, which spinning OpenMP workers would slow.
    bool needsIdleCores = false;
    int innerRuns = 1;
    std::vector<double> samples;
};

/// Times the contenders with warm-up runs and then interleaved samples, so
/// that drift of the machine hits all of them alike. Before a contender with
/// threads of its own, the workers of the last OpenMP region are given time to
/// stop spinning (a serial contender runs on the master thread meanwhile).
void timeContenders(std::vector<Contender*> contenders, const RunSettings& settings) {
    const auto before = [&](const Contender& c) {
        if (c.needsIdleCores && settings.settleOpenMp)
            waitForIdleOpenMpWorkers();
    };
    const auto after = [&](const Contender& c) {
        if (c.usesOpenMp)
            noteOpenMpRegionEnd();
    };
    for (Contender* c : contenders) {
        before(*c);
        double best = 1e300;
        for (int w = 0; w < std::max(1, settings.warmups); ++w) {
            c->restore();
            const auto start = Clock::now();
            c->run();
            best = std::min(best, secondsSince(start));
        }
        after(*c);
        c->innerRuns = static_cast<int>(
            std::clamp(std::ceil(settings.minSampleSeconds / std::max(best, 1e-9)), 1.0, 1000.0));
    }
    for (int rep = 0; rep < settings.repetitions; ++rep) {
        for (Contender* c : contenders) {
            before(*c);
            // The untimed run wakes the contender's threads and brings its
            // tables into cache, as in steady use.
            c->restore();
            c->run();
            c->restore();
            const auto start = Clock::now();
            for (int i = 0; i < c->innerRuns; ++i)
                c->run();
            c->samples.push_back(secondsSince(start) / c->innerRuns);
            after(*c);
        }
    }
}

Timing timingOf(const Contender& contender) {
    const std::vector<double>& samples = contender.samples;
    if (samples.empty())
        return {};
    const auto [fastest, slowest] = std::minmax_element(samples.begin(), samples.end());
    return {median(samples), *fastest, *slowest, static_cast<int>(samples.size()),
            contender.innerRuns};
}

template <class R>
void fillRandom(const SideLayout& side, R* data, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    side.forEach([&](std::int64_t offset) {
        for (int s = 0; s < side.elementScalars; ++s)
            data[offset + s] = static_cast<R>(uniform(generator));
    });
}

template <class R>
std::vector<R> gather(const SideLayout& side, const R* data) {
    std::vector<R> values;
    values.reserve(static_cast<std::size_t>(side.elements() * side.elementScalars));
    side.forEach([&](std::int64_t offset) {
        for (int s = 0; s < side.elementScalars; ++s)
            values.push_back(data[offset + s]);
    });
    return values;
}

template <class T, class R>
double relativeError(const SideLayout& side, const T* actual, const std::vector<R>& reference) {
    double difference = 0;
    double norm = 0;
    std::size_t j = 0;
    side.forEach([&](std::int64_t offset) {
        for (int s = 0; s < side.elementScalars; ++s) {
            const double a = static_cast<double>(actual[offset + s]);
            const double b = static_cast<double>(reference[j++]);
            difference += (a - b) * (a - b);
            norm += b * b;
        }
    });
    return norm > 0 ? std::sqrt(difference / norm) : std::sqrt(difference);
}

template <class T, Kind kind>
RunResult runTyped(const Problem& problem, const RunSettings& settings, const StepNote& note) {
    using R = typename FftwScalarOf<T>::type;
    constexpr bool sameType = std::is_same_v<T, R>;
    RunResult result;
    const RequestLayout layout = requestLayout(problem);
    const SideLayout& from = layout.source(problem.direction);
    const SideLayout& to = layout.destination(problem.direction);
    const bool inplace = problem.storage == Storage::inplace;
    const auto sourceScalars =
        static_cast<std::size_t>(inplace ? std::max(from.extent(), to.extent()) : from.extent());
    const auto destinationScalars = static_cast<std::size_t>(inplace ? 0 : to.extent());

    Buffer<T> data(sourceScalars);
    Buffer<T> output(destinationScalars);
    Buffer<R> fftwOwnData(sameType ? 0 : sourceScalars);
    Buffer<R> fftwOwnOutput(sameType ? 0 : destinationScalars);
    R* const fftwData = sameType ? reinterpret_cast<R*>(data.data()) : fftwOwnData.data();
    R* const fftwOutput = sameType ? reinterpret_cast<R*>(output.data()) : fftwOwnOutput.data();

    // Plans before the input is made: measured planning writes over the
    // arrays it plans on. FFTW plans first, while no OpenMP worker spins.
    note(Step::fftwPlanning);
    if (settings.settleOpenMp)
        waitForIdleOpenMpWorkers();
    auto start = Clock::now();
    const FftwPlan<R> fftw(problem, layout, fftwData, inplace ? fftwData : fftwOutput,
                           settings.threads, settings.fftwFlags);
    result.fftwPlanSeconds = secondsSince(start);
    if (!fftw.valid()) {
        result.failure = "FFTW made no plan";
        return result;
    }
    const auto lineWays = std::make_shared<LineWayRecord>();
    auto parallelFactory = makeParallelFactory<T, kind>(settings, lineWays);
    auto serialFactory = makeSerialFactory<T, kind>();
    note(Step::parallelPlanning);
    lineWays->clear();
    start = Clock::now();
    const LibraryPlan<T> parallel(*parallelFactory, problem, layout);
    result.parallelPlanSeconds = secondsSince(start);
    result.lineWays = lineWays->ways();
    if (!parallel.valid()) {
        result.failure = "the parallel factory made no plan";
        return result;
    }
    result.parallelDescription = parallel.describe();
    note(Step::serialPlanning);
    const LibraryPlan<T> serial(*serialFactory, problem, layout);
    if (!serial.valid()) {
        result.failure = "the serial factory made no plan";
        return result;
    }

    note(Step::timing);
    // The input: random values, or for a real backward pass the spectrum of
    // random real values (so that it has the symmetry a real signal's
    // spectrum has, which different algorithms may treat differently
    // otherwise).
    Buffer<R> pristine(sourceScalars);
    if (kind == Kind::rc && problem.direction == Direction::backward) {
        Buffer<R> signal(static_cast<std::size_t>(layout.in.extent()));
        Problem forward = problem;
        forward.direction = Direction::forward;
        const FftwPlan<R> transform(forward, layout, signal.data(), pristine.data(), 1,
                                    FFTW_ESTIMATE);
        fillRandom(layout.in, signal.data(), 17);
        transform.execute();
    } else {
        fillRandom(from, pristine.data(), 17);
    }
    Buffer<T> pristineOwn(sameType ? 0 : sourceScalars);
    const T* pristineT = reinterpret_cast<const T*>(pristine.data());
    if constexpr (!sameType) {
        for (std::size_t i = 0; i < sourceScalars; ++i) {
            pristineOwn[i] = static_cast<T>(pristine[i]);
            pristine[i] = static_cast<R>(pristineOwn[i]); // FFTW sees the same values
        }
        pristineT = pristineOwn.data();
    }
    const auto sourceBytes = sourceScalars * sizeof(T);

    T* const destination = inplace ? data.data() : output.data();
    R* const fftwDestination = inplace ? fftwData : fftwOutput;
    Contender parallelRun;
    parallelRun.restore = [&] { std::memcpy(data.data(), pristineT, sourceBytes); };
    parallelRun.run = [&] { parallel.execute(data.data(), output.data()); };
    parallelRun.usesOpenMp = true;
    Contender serialRun;
    serialRun.restore = parallelRun.restore;
    serialRun.run = [&] { serial.execute(data.data(), output.data()); };
    Contender fftwRun;
    fftwRun.restore = [&] { std::memcpy(fftwData, pristine.data(), sourceScalars * sizeof(R)); };
    fftwRun.run = [&] { fftw.execute(); };
    fftwRun.needsIdleCores = true;

    fftwRun.restore();
    fftwRun.run();
    const std::vector<R> reference = gather(to, fftwDestination);
    serialRun.restore();
    serialRun.run();
    result.serialError = relativeError(to, destination, reference);
    parallelRun.restore();
    parallelRun.run();
    noteOpenMpRegionEnd();
    result.parallelError = relativeError(to, destination, reference);

    std::vector<Contender*> timed = {&parallelRun, &fftwRun};
    if (settings.timeSerial)
        timed.insert(timed.begin() + 1, &serialRun);
    timeContenders(timed, settings);
    result.parallel = timingOf(parallelRun);
    result.serial = timingOf(serialRun);
    result.fftw = timingOf(fftwRun);
    return result;
}

} // namespace

int factoryThreadCount(const RunSettings& settings) {
    return makeParallelFactory<float, Kind::cc>(settings, std::make_shared<LineWayRecord>())
        ->threadCount();
}

RunResult runProblem(const Problem& problem, const RunSettings& settings, const StepNote& note) {
    const StepNote ignore = [](Step) {};
    const StepNote& notify = note ? note : ignore;
    const bool real = problem.kind == Kind::rc;
    // A problem of the user's own may be larger than the machine's memory.
    try {
        switch (problem.precision) {
        case Precision::f16:
            return real ? runTyped<_Float16, Kind::rc>(problem, settings, notify)
                        : runTyped<_Float16, Kind::cc>(problem, settings, notify);
        case Precision::f32:
            return real ? runTyped<float, Kind::rc>(problem, settings, notify)
                        : runTyped<float, Kind::cc>(problem, settings, notify);
        case Precision::f64:
            return real ? runTyped<double, Kind::rc>(problem, settings, notify)
                        : runTyped<double, Kind::cc>(problem, settings, notify);
        }
    } catch (const std::bad_alloc&) {
        RunResult result;
        result.failure = "not enough memory for the arrays";
        return result;
    }
    return {};
}

} // namespace vek::bench
