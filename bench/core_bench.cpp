// The core library's serial plans against the direct FFTW plans of the same
// problem and rigour: contiguous rows, strided lines (the columns of a
// row-major array) and real rows, on aligned pointers and, for the core plans,
// on a pointer one scalar off, which FFTW's SIMD plans would refuse.
//
//   core_bench [--measure] [--seconds S]
//
// Each line prints the best time per call of both, alternating the two so
// that a busy machine treats them alike, and their ratio.

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fftw_api.hpp"
#include "vek/fft/core.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    bool measure = false;
    double seconds = 0.1; // per timing round
};

// Best seconds per call over rounds of about `seconds` each; a and b take
// turns round by round.
std::pair<double, double> bestOfBoth(const std::function<void()>& a, const std::function<void()>& b,
                                     double seconds) {
    auto timeRound = [&](const std::function<void()>& run, long calls) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i)
            run();
        return std::chrono::duration<double>(Clock::now() - start).count() / calls;
    };
    a();
    b();
    const double once = std::max(timeRound(a, 3), 1e-9);
    const long calls = std::max(1L, static_cast<long>(seconds / once));
    double bestA = 1e30, bestB = 1e30;
    for (int round = 0; round < 7; ++round) {
        bestA = std::min(bestA, timeRound(a, calls));
        bestB = std::min(bestB, timeRound(b, calls));
    }
    return {bestA, bestB};
}

void report(const std::string& what, double core, double fftw) {
    std::printf("%-44s core %9.2f us   fftw %9.2f us   core/fftw %.3f\n", what.c_str(), core * 1e6,
                fftw * 1e6, core / fftw);
}

template <class T>
using Api = vek::bench::FftwApi<T>;

template <class T>
constexpr const char* precisionName = sizeof(T) == 8 ? "double" : "float";

/// FFTW's plan of `howmany` complex lines of n points.
template <class T>
typename Api<T>::Plan lines(int n, int howmany, T* in, int inStride, int inDistance, T* out,
                            int outStride, int outDistance, int sign, unsigned flags) {
    const typename Api<T>::IoDim line{n, inStride, outStride};
    const typename Api<T>::IoDim batch{howmany, inDistance, outDistance};
    return Api<T>::dft(1, &line, 1, &batch, in, out, sign, flags);
}

/// FFTW's plans of `rows` packed real rows of n values and their half
/// spectra, forward and backward.
template <class T>
typename Api<T>::Plan realRows(int n, int rows, T* real, T* spectrum, unsigned flags) {
    const typename Api<T>::IoDim row{n, 1, 1};
    const typename Api<T>::IoDim batch{rows, n, n / 2 + 1};
    return Api<T>::r2c(1, &row, 1, &batch, real, spectrum, flags);
}
template <class T>
typename Api<T>::Plan spectrumRows(int n, int rows, T* spectrum, T* real, unsigned flags) {
    const typename Api<T>::IoDim row{n, 1, 1};
    const typename Api<T>::IoDim batch{rows, n / 2 + 1, n};
    return Api<T>::c2r(1, &row, 1, &batch, spectrum, real, flags);
}

template <class T>
struct Buffer {
    explicit Buffer(std::size_t scalars)
        : data(static_cast<T*>(Api<T>::allocate((scalars + 64) * sizeof(T)))), size(scalars) {
        for (std::size_t i = 0; i < scalars + 64; ++i)
            data[i] = static_cast<T>((i * 7919 % 1000) / 1000.0 - 0.5);
    }
    ~Buffer() { Api<T>::release(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T* data;
    std::size_t size;
};

template <class T>
void benchType(const Options& options) {
    using D = Api<T>;
    const unsigned rigour = options.measure ? FFTW_MEASURE : FFTW_ESTIMATE;
    // A negative first value asks the core for measured planning.
    std::shared_ptr<T[]> params;
    if (options.measure)
        params.reset(new T[1]{T(-1)});
    auto cc = vek::fft::makeSerialComplexFactory<T>();
    auto rc = vek::fft::makeSerialRealFactory<T>();
    const std::string tag =
        std::string(precisionName<T>) + (options.measure ? " measure" : " estimate");

    // Contiguous rows: 256 rows of 1024 complex values, out of place.
    {
        const int n = 1024, rows = 256;
        Buffer<T> in(2 * n * rows), out(2 * n * rows);
        const vek::fft::Dim dim{n, 0, 0};
        auto plan = cc->createOutOfPlace(1, &dim, {rows, 0, 0}, 0, nullptr, params);
        auto direct = lines(n, rows, in.data, 1, n, out.data, 1, n, FFTW_FORWARD, rigour);
        std::vector<T> work(plan->workspaceSize() + 1);
        auto [core, fftw] =
            bestOfBoth([&] { plan->executeForward(in.data, out.data, work.data()); },
                       [&] { D::execute(direct); }, options.seconds);
        report(tag + " cc rows 1024 x256", core, fftw);
        auto [shifted, again] =
            bestOfBoth([&] { plan->executeForward(in.data + 1, out.data + 1, work.data()); },
                       [&] { D::execute(direct); }, options.seconds);
        report(tag + " cc rows 1024 x256, pointers +1", shifted, again);
        // One complex value off: where every other row of an odd distance,
        // or a thread's share of them, starts.
        auto [offValue, direct2] =
            bestOfBoth([&] { plan->executeForward(in.data + 2, out.data + 2, work.data()); },
                       [&] { D::execute(direct); }, options.seconds);
        report(tag + " cc rows 1024 x256, pointers +2", offValue, direct2);
        D::destroy(direct);
    }
    // Strided lines: the 64 columns of a 512 x 64 complex array, in place.
    {
        const int n = 512, columns = 64;
        Buffer<T> data(2 * n * columns);
        const vek::fft::Dim line{n, 2 * columns, 0};
        auto plan =
            cc->createInplace(vek::fft::lineRank, &line, {columns, 2, 0}, 0, nullptr, params);
        auto direct =
            lines(n, columns, data.data, columns, 1, data.data, columns, 1, FFTW_BACKWARD, rigour);
        std::vector<T> work(plan->workspaceSize() + 1);
        auto [core, fftw] = bestOfBoth([&] { plan->executeBackward(data.data, work.data()); },
                                       [&] { D::execute(direct); }, options.seconds);
        report(tag + " cc lines 512 x64, stride 64", core, fftw);
        D::destroy(direct);
    }
    // Real rows: 256 rows of 1024 values, out of place, both directions; the
    // direct backward plan preserves its input as the core plan does.
    {
        const int n = 1024, rows = 256;
        Buffer<T> real(n * rows), spectrum((n + 2) * rows);
        const vek::fft::Dim dim{n, 0, 0};
        auto plan = rc->createOutOfPlace(1, &dim, {rows, 0, 0}, 0, nullptr, params);
        auto forward = realRows(n, rows, real.data, spectrum.data, rigour);
        auto backward =
            spectrumRows(n, rows, spectrum.data, real.data, rigour | FFTW_PRESERVE_INPUT);
        std::vector<T> work(plan->workspaceSize() + 1);
        auto [core, fftw] =
            bestOfBoth([&] { plan->executeForward(real.data, spectrum.data, work.data()); },
                       [&] { D::execute(forward); }, options.seconds);
        report(tag + " rc rows 1024 x256 forward", core, fftw);
        auto [coreBack, fftwBack] =
            bestOfBoth([&] { plan->executeBackward(spectrum.data, real.data, work.data()); },
                       [&] { D::execute(backward); }, options.seconds);
        report(tag + " rc rows 1024 x256 backward", coreBack, fftwBack);
        auto [coreOff, fftwOff] =
            bestOfBoth([&] { plan->executeForward(real.data + 1, spectrum.data + 2, work.data()); },
                       [&] { D::execute(forward); }, options.seconds);
        report(tag + " rc rows 1024 x256 forward, real +1, spectrum +2", coreOff, fftwOff);
        auto [coreBackOff, fftwBackOff] = bestOfBoth(
            [&] { plan->executeBackward(spectrum.data + 2, real.data + 1, work.data()); },
            [&] { D::execute(backward); }, options.seconds);
        report(tag + " rc rows 1024 x256 backward, real +1, spectrum +2", coreBackOff, fftwBackOff);
        D::destroy(forward);
        D::destroy(backward);
    }
}

const char* const usage =
    "usage: core_bench [--measure] [--seconds S]\n"
    "  --measure      plan with measurement (FFTW_MEASURE; default: estimate)\n"
    "  --seconds S    length of each timing round, 7 per line (default 0.1)\n"
    "Times the core library's serial plans against FFTW's direct plans of the same\n"
    "problems on one thread and prints their ratio (under a minute).\n";

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--measure") {
            options.measure = true;
        } else if (arg == "--seconds") {
            if (i + 1 >= argc) {
                std::fputs("core_bench: --seconds needs a value\n", stderr);
                return 2;
            }
            char* end = nullptr;
            const char* text = argv[++i];
            options.seconds = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(options.seconds > 0) || options.seconds > 1e3) {
                std::fprintf(stderr,
                             "core_bench: --seconds takes a positive number of seconds (at "
                             "most 1000), not \"%s\"\n",
                             text);
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "core_bench: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    benchType<float>(options);
    benchType<double>(options);
    return 0;
}
