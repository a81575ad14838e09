// Built against the installed package beside openmp_helper.cpp's library,
// which links the compiler's OpenMP target: sets nesting, runs the helper's
// region, then creates two plans. With g++ the process holds libgomp beside
// the library's libomp, which the first plan reports on standard error.

#include <omp.h>

#include <cstdio>
#include <string>

#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

int helperThreads();

int main() {
    using namespace vek::fft;
    omp_set_max_active_levels(2);
    std::printf("helper region: %d threads\n", helperThreads());
    vek::Configuration config;
    config.set(vek::Parameter::packages, 2);
    config.set(vek::Parameter::threads, 4);
    auto factory =
        omp::makeFactory<ComplexFactory<float>>(makeSerialComplexFactory<float>(), config);
    const Dim dims[] = {{256, 0, 0}, {256, 0, 0}};
    for (int i = 0; i < 2; ++i) {
        auto plan = factory->createInplace(2, dims, Batch{2, 0, 0}, 0, nullptr, nullptr);
        if (!plan)
            return 1;
        std::printf("plan %s\n", plan->describe().c_str());
    }
    return 0;
}
