#include "fftw_solvers.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace vek::fft::core {
namespace {

// Solvers that take their scratch with FFTW's malloc on every call.
constexpr std::array<std::string_view, 11> heapSolvers{
    "buffered",           // dft-buffered, rdft-buffered, rdft2-buffered...
    "rader",              // dft-rader, dht-rader, rdft-rader
    "bluestein",          // dft-bluestein
    "rdft-generic",       // real odd lengths without a codelet
    "hc2hc-generic",      //
    "genericbuf",         // dftw-genericbuf, hc2hc-genericbuf
    "rdft2-rdft",         // real-to-complex through a real-to-real buffer
    "dht",                // r2hc-dht, dht-r2hc
    "transpose-cut",      // in-place transposes with a scratch array
    "transpose-toms513",  //
    "indirect-transpose", //
};

// Bytes below which FFTW's stack-buffering solvers keep their buffer on the
// stack; above it they allocate it.
constexpr std::uint64_t stackBufferLimit = 64 * 1024;

// "directbuf/130-128-x10" and "dftw-directbuf/66-64/504" name a buffer of
// the first number's complex values times the second's.
std::uint64_t directBufferValues(std::string_view solver) {
    const std::size_t slash = solver.find('/');
    if (slash == std::string_view::npos)
        return 0;
    const char* p = solver.data() + slash + 1;
    const char* end = solver.data() + solver.size();
    std::uint64_t stride = 0, count = 0;
    auto first = std::from_chars(p, end, stride);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != '-')
        return UINT64_MAX;
    auto second = std::from_chars(first.ptr + 1, end, count);
    if (second.ec != std::errc())
        return UINT64_MAX;
    return stride * count;
}

bool solverAllocates(std::string_view solver, std::size_t complexBytes) {
    for (const std::string_view name : heapSolvers)
        if (solver.find(name) != std::string_view::npos)
            return true;
    if (solver.find("directbuf") != std::string_view::npos) {
        const std::uint64_t values = directBufferValues(solver);
        return values == UINT64_MAX || values * complexBytes >= stackBufferLimit;
    }
    return false;
}

} // namespace

bool printedPlanAllocates(std::string_view printed, std::size_t complexBytes) {
    // Each solver opens a parenthesis: "(dft-ct-dit/32 (dftw-direct-32/32 ...".
    for (std::size_t at = printed.find('('); at != std::string_view::npos;
         at = printed.find('(', at + 1)) {
        const std::size_t end = printed.find_first_of(" \n\t)", at + 1);
        const std::string_view solver =
            printed.substr(at + 1, (end == std::string_view::npos ? printed.size() : end) - at - 1);
        if (solverAllocates(solver, complexBytes))
            return true;
    }
    return false;
}

} // namespace vek::fft::core
