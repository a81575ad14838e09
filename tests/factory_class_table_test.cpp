// The class tables of the create operations: every plan class has one row,
// under its own name, some request selects it, and the create operation
// builds it when its row has a builder or hands the request over when not.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/element.hpp"
#include "factory/class_table.hpp"
#include "factory/dispatch.hpp"
#include "factory/fft_omp_factory.hpp"
#include "plan/resolved_layout.hpp"
#include "vek/fft/core.hpp"

namespace vek::fft::omp {
namespace {

struct Candidate {
    std::vector<Dim> dims;
    Batch batch;
};

/// Requests of ranks 1 to 4, packed and with an explicit stride on the
/// dimension before the last, small enough to build in a moment under the
/// cache sizes of `settings()`.
std::vector<Candidate> candidates(Operation operation) {
    const std::vector<std::vector<std::int64_t>> shapes = {
        {15},      {64},        {4, 32},     {32, 32},     {2, 8, 8},
        {8, 8, 8}, {2, 32, 32}, {8, 32, 32}, {2, 4, 4, 8}, {4, 4, 4, 8}};
    const bool inplace = operation == Operation::inplaceCC || operation == Operation::inplaceRC;
    std::vector<Candidate> all;
    for (const auto& shape : shapes)
        for (const bool strided : {false, true})
            for (const std::int64_t howmany : {1, 64}) {
                Candidate c;
                for (const std::int64_t n : shape)
                    c.dims.push_back({n, 0, 0});
                c.batch = {howmany, 0, 0};
                const auto rank = static_cast<std::int64_t>(shape.size());
                if (strided) {
                    // A rank-1 line strided itself; else the row stride
                    // two scalars past the packed one.
                    const std::int64_t k = rank == 1 ? 0 : rank - 2;
                    const auto layout =
                        resolveLayout(operation, rank, c.dims.data(), Batch{1, 0, 0});
                    Dim& dim = c.dims[static_cast<std::size_t>(k)];
                    dim.inStride = rank == 1 ? 4 : layout->packedStride(Side::in, k) + 2;
                    if (!inplace)
                        dim.outStride = rank == 1 ? 4 : layout->packedStride(Side::out, k) + 2;
                }
                all.push_back(c);
            }
    return all;
}

FactorySettings settings() {
    FactorySettings s;
    s.threads = 4;
    s.l1Size = 1; // 256 float scalars
    s.l2Size = 4; // 512 float scalars
    return s;
}

/// The first candidate that selects `planClass` for `operation`.
std::optional<Candidate> requestFor(Operation operation, PlanClass planClass) {
    const FactorySettings s = settings();
    const DispatchLimits limits{Element<float>::l1Threshold(s.l1Size),
                                Element<float>::l2Threshold(s.l2Size), s.threads};
    for (const Candidate& c : candidates(operation)) {
        const Selection selection =
            selectPlan<float>(operation, limits, static_cast<std::int64_t>(c.dims.size()),
                              c.dims.data(), c.batch, false);
        if (selection.route == Route::build && selection.planClass == planClass)
            return c;
    }
    return std::nullopt;
}

template <class Factory>
std::string describeCreated(Factory& factory, bool inplace, const Candidate& c) {
    const auto rank = static_cast<std::int64_t>(c.dims.size());
    if (inplace) {
        auto plan = factory.createInplace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr);
        return plan ? plan->describe() : "null";
    }
    auto plan = factory.createOutOfPlace(rank, c.dims.data(), c.batch, 0, nullptr, nullptr);
    return plan ? plan->describe() : "null";
}

/// Walks `operation`'s rows: the name, a request that selects the class,
/// and what the create operation makes of it.
template <Operation operation, class Factory, class MakeSerial>
void walkTable(std::set<PlanClass>& seen, const MakeSerial& makeSerial) {
    constexpr bool inplace = OperationTypes<operation, float>::inplace;
    Factory parallel(makeSerial(), settings());
    for (const auto& row : ClassTable<operation, float>::rows) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(seen.insert(row.planClass).second) << "a second row";
        EXPECT_EQ(planClassName(row.planClass), row.name);
        const auto request = requestFor(operation, row.planClass);
        ASSERT_TRUE(request) << "no request selects the class";
        const std::string created = describeCreated(parallel, inplace, *request);
        const std::string serial = describeCreated(parallel.serial(), inplace, *request);
        if (row.build != nullptr)
            EXPECT_EQ(created.rfind("Omp", 0), 0u) << created;
        else
            EXPECT_EQ(created, serial) << "handed over";
    }
}

TEST(ClassTable, EveryClassHasOneRowARequestAndItsPlan) {
    std::set<PlanClass> seen;
    walkTable<Operation::inplaceCC, FftOmpComplexFactory<float>>(seen,
                                                                 makeSerialComplexFactory<float>);
    walkTable<Operation::ooplaceCC, FftOmpComplexFactory<float>>(seen,
                                                                 makeSerialComplexFactory<float>);
    walkTable<Operation::inplaceRC, FftOmpRealFactory<float>>(seen, makeSerialRealFactory<float>);
    walkTable<Operation::ooplaceRC, FftOmpRealFactory<float>>(seen, makeSerialRealFactory<float>);
    EXPECT_EQ(static_cast<int>(seen.size()), planClassCount);
    EXPECT_EQ(planClassName(PlanClass::none), "none");
}

} // namespace
} // namespace vek::fft::omp
