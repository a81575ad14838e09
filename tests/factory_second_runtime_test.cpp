// The warning of a second OpenMP runtime: silent in a process that holds the
// library's runtime alone; with GCC's libgomp loaded beside it, it names that
// runtime and, where the two nesting settings differ, both of them.

#include <dlfcn.h>
#include <omp.h>

#include <string>

#include <gtest/gtest.h>

#include "factory/second_runtime.hpp"

namespace vek::fft::omp {
namespace {

TEST(SecondRuntimeTest, SilentBesideTheLibrarysRuntimeAlone) {
    EXPECT_EQ(secondRuntimeReport(), "");
}

TEST(SecondRuntimeTest, NamesLibgompAndTheSettingItHolds) {
    void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_LOCAL);
    if (gomp == nullptr)
        GTEST_SKIP() << "no libgomp.so.1 to load: " << dlerror();
    using Setter = void (*)(int);
    auto* const setGompLevels = reinterpret_cast<Setter>(dlsym(gomp, "omp_set_max_active_levels"));
    ASSERT_NE(setGompLevels, nullptr);

    // The caller's setting went to libgomp: the library reads its own 1.
    omp_set_max_active_levels(1);
    setGompLevels(3);
    const std::string differing = secondRuntimeReport();
    EXPECT_NE(differing.find("second OpenMP runtime"), std::string::npos) << differing;
    EXPECT_NE(differing.find("/libgomp.so.1"), std::string::npos) << differing;
    EXPECT_NE(differing.find("(max active levels 1), not the 3 that"), std::string::npos)
        << differing;

    // The same setting in both: the second runtime is still named.
    setGompLevels(1);
    const std::string agreeing = secondRuntimeReport();
    EXPECT_NE(agreeing.find("/libgomp.so.1"), std::string::npos) << agreeing;
    EXPECT_EQ(agreeing.find("not the"), std::string::npos) << agreeing;
    // libgomp stays loaded: what it allocated when it started stays
    // reachable from its data, which the leak checker reads.
}

} // namespace
} // namespace vek::fft::omp
