// Built against the installed package: checks that the process holds one
// OpenMP runtime, LLVM's libomp, and that the nesting limit set through
// omp.h reaches the library (a 2-D plan over two packages forks two teams).

#include <omp.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

int main() {
    using namespace vek::fft;
    omp_set_max_active_levels(2);
    vek::Configuration config;
    config.set(vek::Parameter::packages, 2);
    config.set(vek::Parameter::threads, 4);
    auto factory =
        omp::makeFactory<ComplexFactory<float>>(makeSerialComplexFactory<float>(), config);
    // Two transforms below the level 3 cache: a team per package.
    const Dim dims[] = {{256, 0, 0}, {256, 0, 0}};
    auto plan = factory->createInplace(2, dims, Batch{2, 0, 0}, 0, nullptr, nullptr);
    const std::string description = plan ? plan->describe() : "no plan";
    std::printf("plan %s\n", description.c_str());
    bool passed = description.find("_b2/2/2)") != std::string::npos;

#ifdef _OPENMP
    // This file's own parallel region, compiled by the consumer's compiler.
    int threads = 0;
#pragma omp parallel num_threads(2)
    {
#pragma omp atomic
        ++threads;
    }
    std::printf("own region: %d threads\n", threads);
    passed &= threads == 2;
#endif

    // The OpenMP runtimes mapped into the process, by file name.
    std::set<std::string> runtimes;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::string name = line.substr(line.rfind('/') + 1);
        for (const char* runtime : {"libomp.", "libomp-", "libgomp", "libiomp"})
            if (name.starts_with(runtime))
                runtimes.insert(line.substr(line.find('/')));
    }
    for (const std::string& runtime : runtimes)
        std::printf("runtime %s\n", runtime.c_str());
    passed &= runtimes.size() == 1 &&
              runtimes.begin()->substr(runtimes.begin()->rfind('/') + 1).starts_with("libomp");
    std::printf("%s\n", passed ? "ok" : "FAILED");
    return passed ? 0 : 1;
}
