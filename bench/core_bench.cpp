// The core library's serial plans against the direct FFTW plans of the same
// problem and rigour: contiguous rows, strided lines (the columns of a
// row-major array) and real rows, on aligned pointers and, for the core plans,
// on a pointer one scalar off, which FFTW's SIMD plans would refuse.
//
//   core_bench [--measure] [--seconds S]
//
// Each line prints the best time per call of both, alternating the two so
// that a busy machine treats them alike, and their ratio.

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
struct Direct;
template <>
struct Direct<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static constexpr const char* name = "double";
    static Plan many(int n, int howmany, Complex* in, int istride, int idist, Complex* out,
                     int ostride, int odist, int sign, unsigned flags) {
        return fftw_plan_many_dft(1, &n, howmany, in, nullptr, istride, idist, out, nullptr,
                                  ostride, odist, sign, flags);
    }
    static Plan r2c(int n, int howmany, double* in, Complex* out, unsigned flags) {
        return fftw_plan_many_dft_r2c(1, &n, howmany, in, nullptr, 1, n, out, nullptr, 1, n / 2 + 1,
                                      flags);
    }
    static Plan c2r(int n, int howmany, Complex* in, double* out, unsigned flags) {
        return fftw_plan_many_dft_c2r(1, &n, howmany, in, nullptr, 1, n / 2 + 1, out, nullptr, 1, n,
                                      flags);
    }
    static void run(Plan p) { fftw_execute(p); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static void* allocate(std::size_t bytes) { return fftw_malloc(bytes); }
    static void release(void* p) { fftw_free(p); }
};
template <>
struct Direct<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static constexpr const char* name = "float";
    static Plan many(int n, int howmany, Complex* in, int istride, int idist, Complex* out,
                     int ostride, int odist, int sign, unsigned flags) {
        return fftwf_plan_many_dft(1, &n, howmany, in, nullptr, istride, idist, out, nullptr,
                                   ostride, odist, sign, flags);
    }
    static Plan r2c(int n, int howmany, float* in, Complex* out, unsigned flags) {
        return fftwf_plan_many_dft_r2c(1, &n, howmany, in, nullptr, 1, n, out, nullptr, 1,
                                       n / 2 + 1, flags);
    }
    static Plan c2r(int n, int howmany, Complex* in, float* out, unsigned flags) {
        return fftwf_plan_many_dft_c2r(1, &n, howmany, in, nullptr, 1, n / 2 + 1, out, nullptr, 1,
                                       n, flags);
    }
    static void run(Plan p) { fftwf_execute(p); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static void* allocate(std::size_t bytes) { return fftwf_malloc(bytes); }
    static void release(void* p) { fftwf_free(p); }
};

template <class T>
struct Buffer {
    explicit Buffer(std::size_t scalars)
        : data(static_cast<T*>(Direct<T>::allocate((scalars + 64) * sizeof(T)))), size(scalars) {
        for (std::size_t i = 0; i < scalars + 64; ++i)
            data[i] = static_cast<T>((i * 7919 % 1000) / 1000.0 - 0.5);
    }
    ~Buffer() { Direct<T>::release(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T* data;
    std::size_t size;
};

template <class T>
void benchType(const Options& options) {
    using D = Direct<T>;
    using C = typename D::Complex;
    const unsigned rigour = options.measure ? FFTW_MEASURE : FFTW_ESTIMATE;
    // A negative first value asks the core for measured planning.
    std::shared_ptr<T[]> params;
    if (options.measure)
        params.reset(new T[1]{T(-1)});
    auto cc = vek::fft::makeSerialComplexFactory<T>();
    auto rc = vek::fft::makeSerialRealFactory<T>();
    const std::string tag = std::string(D::name) + (options.measure ? " measure" : " estimate");

    // Contiguous rows: 256 rows of 1024 complex values, out of place.
    {
        const int n = 1024, rows = 256;
        Buffer<T> in(2 * n * rows), out(2 * n * rows);
        const vek::fft::Dim dim{n, 0, 0};
        auto plan = cc->createOutOfPlace(1, &dim, {rows, 0, 0}, 0, nullptr, params);
        auto direct = D::many(n, rows, reinterpret_cast<C*>(in.data), 1, n,
                              reinterpret_cast<C*>(out.data), 1, n, FFTW_FORWARD, rigour);
        std::vector<T> work(plan->workspaceSize() + 1);
        auto [core, fftw] =
            bestOfBoth([&] { plan->executeForward(in.data, out.data, work.data()); },
                       [&] { D::run(direct); }, options.seconds);
        report(tag + " cc rows 1024 x256", core, fftw);
        auto [shifted, again] =
            bestOfBoth([&] { plan->executeForward(in.data + 1, out.data + 1, work.data()); },
                       [&] { D::run(direct); }, options.seconds);
        report(tag + " cc rows 1024 x256, pointers +1", shifted, again);
        D::destroy(direct);
    }
    // Strided lines: the 64 columns of a 512 x 64 complex array, in place.
    {
        const int n = 512, columns = 64;
        Buffer<T> data(2 * n * columns);
        const vek::fft::Dim line{n, 2 * columns, 0};
        auto plan =
            cc->createInplace(vek::fft::lineRank, &line, {columns, 2, 0}, 0, nullptr, params);
        auto direct = D::many(n, columns, reinterpret_cast<C*>(data.data), columns, 1,
                              reinterpret_cast<C*>(data.data), columns, 1, FFTW_BACKWARD, rigour);
        std::vector<T> work(plan->workspaceSize() + 1);
        auto [core, fftw] = bestOfBoth([&] { plan->executeBackward(data.data, work.data()); },
                                       [&] { D::run(direct); }, options.seconds);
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
        auto forward = D::r2c(n, rows, real.data, reinterpret_cast<C*>(spectrum.data), rigour);
        auto backward = D::c2r(n, rows, reinterpret_cast<C*>(spectrum.data), real.data,
                               rigour | FFTW_PRESERVE_INPUT);
        std::vector<T> work(plan->workspaceSize() + 1);
        auto [core, fftw] =
            bestOfBoth([&] { plan->executeForward(real.data, spectrum.data, work.data()); },
                       [&] { D::run(forward); }, options.seconds);
        report(tag + " rc rows 1024 x256 forward", core, fftw);
        auto [coreBack, fftwBack] =
            bestOfBoth([&] { plan->executeBackward(spectrum.data, real.data, work.data()); },
                       [&] { D::run(backward); }, options.seconds);
        report(tag + " rc rows 1024 x256 backward", coreBack, fftwBack);
        D::destroy(forward);
        D::destroy(backward);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--measure") == 0)
            options.measure = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            options.seconds = std::atof(argv[++i]);
    }
    benchType<float>(options);
    benchType<double>(options);
    return 0;
}
