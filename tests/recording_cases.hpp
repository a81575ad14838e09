#pragma once

// What the request tests of the multi-dimensional plans share: the
// recording factories over the core library in single precision, and the
// text of request records for comparisons that print readably.

#include <complex>
#include <string>
#include <vector>

#include "support/recording_factory.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft::omp::test2d {

using vek::test::Call;
using vek::test::ExecuteCall;
using vek::test::Op;
using vek::test::Recorder;
using ComplexRecording =
    vek::test::RecordingFactory<float, std::complex<float>, std::complex<float>>;
using RealRecording = vek::test::RecordingFactory<float, float, std::complex<float>>;

inline std::string show(const Dim& d) {
    return "{" + std::to_string(d.n) + ", " + std::to_string(d.inStride) + ", " +
           std::to_string(d.outStride) + "}";
}
inline std::string show(const std::vector<Dim>& dims) {
    std::string text;
    for (const Dim& d : dims)
        text += show(d);
    return text;
}
inline std::string show(const Batch& b) {
    return "{" + std::to_string(b.howmany) + ", " + std::to_string(b.inDistance) + ", " +
           std::to_string(b.outDistance) + "}";
}

} // namespace vek::fft::omp::test2d
