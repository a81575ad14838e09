// The shared library as an application loads it: the six entry points found
// by name, each holding its makeFactory instantiation, and nothing else
// exported.

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "factory_fake_serial.hpp"
#include "support/settings.hpp"
#include "vek/configuration.hpp"
#include "vek/fft/omp/factory.hpp"

#ifndef VEK_FFT_OMP_LIBRARY
#error "VEK_FFT_OMP_LIBRARY must name the built shared library"
#endif

namespace vek::fft::omp {
namespace {

// One row per factory type. The first name is a pointer variable, the second the function that
// variable should hold. One test resolves both names with dlsym, and another builds the full
// expected export list from the same rows, so a new entry point needs only a new row here.
struct EntryPoint {
    const char* pointer;
    const char* instantiation;
};

// The pointers and the mangled names of the instantiations they hold.
const EntryPoint entryPoints[] = {
    {"vek_fft_omp_makeFactory_fp32_cc",
     "_ZN3vek3fft3omp11makeFactoryINS0_7FactoryIfSt7complexIfES5_EEEESt10unique_ptrIT_St14default_"
     "deleteIS8_EEOSB_RKNS_13ConfigurationE"},
    {"vek_fft_omp_makeFactory_fp32_rc",
     "_ZN3vek3fft3omp11makeFactoryINS0_7FactoryIffSt7complexIfEEEEESt10unique_ptrIT_St14default_"
     "deleteIS8_EEOSB_RKNS_13ConfigurationE"},
    {"vek_fft_omp_makeFactory_fp64_cc",
     "_ZN3vek3fft3omp11makeFactoryINS0_7FactoryIdSt7complexIdES5_EEEESt10unique_ptrIT_St14default_"
     "deleteIS8_EEOSB_RKNS_13ConfigurationE"},
    {"vek_fft_omp_makeFactory_fp64_rc",
     "_ZN3vek3fft3omp11makeFactoryINS0_7FactoryIddSt7complexIdEEEEESt10unique_ptrIT_St14default_"
     "deleteIS8_EEOSB_RKNS_13ConfigurationE"},
    {"vek_fft_omp_makeFactory_fp16_cc",
     "_ZN3vek3fft3omp11makeFactoryINS0_7FactoryIDF16_St7complexIDF16_ES5_EEEESt10unique_ptrIT_"
     "St14default_deleteIS8_EEOSB_RKNS_13ConfigurationE"},
    {"vek_fft_omp_makeFactory_fp16_rc",
     "_ZN3vek3fft3omp11makeFactoryINS0_7FactoryIDF16_DF16_St7complexIDF16_EEEEESt10unique_ptrIT_"
     "St14default_deleteIS8_EEOSB_RKNS_13ConfigurationE"},
};

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves undefined functions at load, so a missing dependency fails here and
        // not at some later call. RTLD_LOCAL keeps the library's names out of the global scope,
        // which leaves the handle as the way to find them.
        handle = dlopen(VEK_FFT_OMP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        // Google Test still runs TearDown after a fatal failure in SetUp, so the handle can be
        // null here.
        if (handle != nullptr)
            dlclose(handle);
    }
    void* handle = nullptr;
};

TEST_F(LibraryTest, EntryPointsHoldTheirInstantiations) {
    for (const EntryPoint& entry : entryPoints) {
        SCOPED_TRACE(entry.pointer);
        // The exported symbol is a variable, so dlsym gives the address of the pointer and one
        // dereference gives the function's address. Reading it as a plain void* lets one loop
        // compare all rows without knowing their function types.
        auto* pointer = static_cast<void* const*>(dlsym(handle, entry.pointer));
        ASSERT_NE(pointer, nullptr) << dlerror();
        void* instantiation = dlsym(handle, entry.instantiation);
        ASSERT_NE(instantiation, nullptr) << dlerror();
        EXPECT_EQ(*pointer, instantiation);
    }
}

TEST_F(LibraryTest, LoadedEntryPointWrapsASerialFactory) {
    if (omp_get_thread_limit() < 2)
        GTEST_SKIP() << "the runtime's thread limit is 1: the serial factory comes back";
    using Make = MakeFactoryFunction<RealFactory<double>>;
    auto* pointer = static_cast<const Make*>(dlsym(handle, "vek_fft_omp_makeFactory_fp64_rc"));
    ASSERT_NE(pointer, nullptr) << dlerror();
    auto log = std::make_shared<testing::FakeLog>();
    const Configuration config = vek::test::teamSettings(3, 32, 256, 1024);
    std::unique_ptr<RealFactory<double>> serial =
        std::make_unique<testing::FakeSerialReal<double>>(log, "X");
    auto parallel = (*pointer)(std::move(serial), config);
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(parallel->name(), "FftOmpFactory(X)");
    EXPECT_EQ(parallel->threadCount(), 3);
    // The object was made by code in the library, so it has to be destroyed before TearDown closes
    // the handle. The count of 1 shows that the wrapper owned the serial factory and released it
    // once.
    parallel.reset();
    EXPECT_EQ(log->destroyed, 1);
}

/// The names a shared object defines in its dynamic symbol table (what
/// `nm -D --defined-only` lists), read from the ELF file itself.
std::set<std::string> definedDynamicSymbols(const char* path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened leaves this empty. The size check below then returns an empty
    // set, and the comparison in the export test fails instead of passing unnoticed.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    // Headers and symbols are copied out with memcpy because a char buffer gives no alignment
    // guarantee for the ELF structs.
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](std::size_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the section that holds its names; st_name is
        // an offset into that section.
        const Elf64_Shdr strings = section(symbols.sh_link);
        // The bound is on the end of the entry, so a partial entry at the tail is not read. With
        // 24-byte entries, a size of 72 gives offsets 0, 24 and 48.
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + symbols.sh_offset + at, sizeof symbol);
            // SHN_UNDEF marks names the library imports, and a zero st_name marks entries without
            // a name, such as the reserved first one.
            if (symbol.st_shndx != SHN_UNDEF && symbol.st_name != 0)
                names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(LibraryExports, OnlyTheEntryPointsAreExported) {
    std::set<std::string> expected;
    for (const EntryPoint& entry : entryPoints) {
        expected.insert(entry.pointer);
        expected.insert(entry.instantiation);
    }
    // Set equality works both ways: a helper that leaks out of the library fails the test just as
    // a missing entry point does.
    EXPECT_EQ(definedDynamicSymbols(VEK_FFT_OMP_LIBRARY), expected);
}

} // namespace
} // namespace vek::fft::omp
