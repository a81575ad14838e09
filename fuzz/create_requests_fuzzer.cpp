// Create requests of every rank, kind, storage and element type through the
// public entry (makeFactory over the core library's serial factories), drawn
// from the fuzzer's bytes: packed defaults, nested explicit layouts, small raw
// strides that may alias, and hostile lengths, strides and distances near the
// 64-bit limits, with null records now and then. Every plan made is destroyed;
// a plan of a layout the checker can hold (no aliasing, a bounded extent) also
// runs in both directions against the naive reference, with guards around the
// arrays and the workspace. A layout of a bounded extent whose written points
// alias (two points of a side share a scalar) gets no plan. A failed check
// aborts, so the fuzzer keeps the input; allocations above the fuzzer's
// -malloc_limit_mb fail it as well.

#include <fuzzer/FuzzedDataProvider.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <unordered_map>
#include <vector>

#include "support/nested_layout.hpp"
#include "support/plan_check.hpp"
#include "support/reference.hpp"
#include "support/settings.hpp"
#include "vek/fft/core.hpp"
#include "vek/fft/omp/factory.hpp"

namespace {

using vek::fft::Batch;
using vek::fft::Dim;
using vek::test::Direction;
using vek::test::Kind;
using vek::test::Request;
using vek::test::Storage;

/// Choices from the fuzzer's bytes, in the shape nestedSide takes.
struct ByteDraw {
    FuzzedDataProvider& bytes;
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return bytes.ConsumeIntegralInRange<std::int64_t>(low, high);
    }
    bool chance(int percent) { return between(0, 99) < percent; }
};

// Strides and distances that overflow a layout's offsets, or come near to
// it, once multiplied by lengths and counts.
constexpr std::int64_t hostileValues[] = {
    std::int64_t{1} << 40,
    std::int64_t{1} << 50,
    std::int64_t{1} << 61,
    -(std::int64_t{1} << 62),
    INT64_MAX,
    INT64_MIN,
    std::int64_t{1} << 20,
    -1,
};
// Lengths and counts that no plan can serve: negative, or overflowing the
// layout with any length beside them. (Large lengths that fit are requests
// a plan may serve, at a cost in memory the fuzzer must not count as a fault.)
constexpr std::int64_t hostileLengths[] = {INT64_MAX, INT64_MIN, -1, -(std::int64_t{1} << 62)};
constexpr std::int64_t hostileCounts[] = {
    INT64_MAX, INT64_MIN, -1, std::int64_t{1} << 61, std::int64_t{1} << 50,
};

// The checker holds arrays of up to this many scalars per side and runs the
// reference only on requests this small.
constexpr std::int64_t maxCheckedExtent = std::int64_t{1} << 22;
constexpr std::int64_t maxCheckedPoints = 4096;

enum class LayoutMode { packed, nested, raw, hostile };

struct Case {
    Request request;
    bool nullDims = false;
    bool measured = false;
    bool checkable = false; // the layout is one the checker can hold
    std::int32_t threads = 2, packages = 1, l1 = 1, l2 = 1, l3 = 1;
    int levels = 1;
    std::int64_t shift = 0;
};

void nestedLayout(ByteDraw& draw, Request& r) {
    std::vector<std::int64_t> lengths;
    for (const Dim& d : r.dims)
        lengths.push_back(d.n);
    std::vector<std::int64_t> spectrum = lengths;
    spectrum.back() = spectrum.back() / 2 + 1;
    const bool cc = r.kind == Kind::cc;
    const bool inplace = r.storage == Storage::inplace;
    auto assign = [&](const vek::test::SideStrides& s, bool outSide) {
        for (std::size_t k = 0; k < r.dims.size(); ++k)
            (outSide ? r.dims[k].outStride : r.dims[k].inStride) = s.strides[k];
        (outSide ? r.batch.outDistance : r.batch.inDistance) = s.distance;
    };
    const bool rows = !cc || r.dims.size() >= 2;
    if (cc) {
        assign(vek::test::nestedSide(draw, lengths, r.count(), 2, rows), false);
        if (!inplace)
            assign(vek::test::nestedSide(draw, lengths, r.count(), 2, rows), true);
    } else if (inplace) {
        // The half spectrum overlays contiguous real rows.
        assign(vek::test::nestedSide(draw, spectrum, r.count(), 2, true), false);
        r.dims.back().inStride = 1;
    } else {
        assign(vek::test::nestedSide(draw, lengths, r.count(), 1, true), false);
        assign(vek::test::nestedSide(draw, spectrum, r.count(), 2, true), true);
    }
}

Case drawCase(FuzzedDataProvider& bytes) {
    ByteDraw draw{bytes};
    Case c;
    Request& r = c.request;
    r.kind = bytes.ConsumeBool() ? Kind::cc : Kind::rc;
    r.storage = bytes.ConsumeBool() ? Storage::inplace : Storage::outOfPlace;
    const auto rankChoice = bytes.ConsumeIntegralInRange<int>(0, 5);
    r.rank = rankChoice == 5 ? vek::fft::lineRank : rankChoice;
    const std::size_t records = r.rank == vek::fft::lineRank ? 1 : static_cast<std::size_t>(r.rank);
    const auto mode = static_cast<LayoutMode>(bytes.ConsumeIntegralInRange<int>(0, 3));
    std::int64_t points = 1;
    for (std::size_t k = 0; k < records; ++k) {
        std::int64_t n = bytes.ConsumeIntegralInRange<std::int64_t>(0, 40);
        if (points * std::max<std::int64_t>(n, 1) > maxCheckedPoints)
            n = 1;
        points *= std::max<std::int64_t>(n, 1);
        if (mode == LayoutMode::hostile && bytes.ConsumeBool())
            n = bytes.PickValueInArray(hostileLengths);
        r.dims.push_back({n, 0, 0});
    }
    r.batch.howmany = bytes.ConsumeIntegralInRange<std::int64_t>(0, 70);
    if (points * r.count() > maxCheckedPoints * 2)
        r.batch.howmany = 1;
    if (r.rank == vek::fft::lineRank)
        r.batch.inDistance = 2;
    c.nullDims = records > 0 && bytes.ConsumeIntegralInRange<int>(0, 15) == 0;
    switch (mode) {
    case LayoutMode::packed:
        break;
    case LayoutMode::nested:
        if (records > 0 && r.rank != vek::fft::lineRank && points > 1)
            nestedLayout(draw, r);
        break;
    case LayoutMode::raw:
        for (Dim& d : r.dims) {
            d.inStride = draw.between(-70, 70);
            d.outStride = draw.between(-70, 70);
        }
        r.batch.inDistance = draw.between(-300, 300);
        r.batch.outDistance = draw.between(-300, 300);
        break;
    case LayoutMode::hostile:
        for (Dim& d : r.dims) {
            d.inStride = bytes.ConsumeBool() ? bytes.PickValueInArray(hostileValues) : 0;
            d.outStride = bytes.ConsumeBool() ? bytes.PickValueInArray(hostileValues) : 0;
        }
        r.batch.howmany =
            bytes.ConsumeBool() ? bytes.PickValueInArray(hostileCounts) : r.batch.howmany;
        r.batch.inDistance = bytes.ConsumeBool() ? bytes.PickValueInArray(hostileValues) : 0;
        r.batch.outDistance = bytes.ConsumeBool() ? bytes.PickValueInArray(hostileValues) : 0;
        break;
    }
    c.measured = bytes.ConsumeIntegralInRange<int>(0, 9) == 0;
    c.threads = bytes.ConsumeIntegralInRange<std::int32_t>(1, 8);
    c.packages = bytes.ConsumeIntegralInRange<std::int32_t>(1, 3);
    c.l1 = bytes.ConsumeIntegralInRange<std::int32_t>(1, 4);
    c.l2 = bytes.ConsumeIntegralInRange<std::int32_t>(1, 16);
    c.l3 = bytes.ConsumeIntegralInRange<std::int32_t>(1, 128);
    c.levels = bytes.ConsumeBool() ? 2 : 1;
    c.shift = bytes.ConsumeIntegralInRange<std::int64_t>(0, 2);
    c.checkable = mode != LayoutMode::hostile && !c.nullDims;
    return c;
}

/// Whether the checker can run the request: its layout resolves, each side
/// is small and no two of its points alias.
bool holdable(const Request& r) {
    vek::test::Layout layout;
    try {
        layout = vek::test::resolveLayout(r);
    } catch (const std::exception&) {
        return false;
    }
    for (const vek::test::SideLayout* side : {&layout.in, &layout.out}) {
        if (side->maxOffset() - side->minOffset() >= maxCheckedExtent)
            return false;
        if (std::ssize(side->scalarOffsets()) !=
            side->count * side->pointsPerTransform() * side->scalarsPerPoint())
            return false;
    }
    // In place, a scalar read or written by one transform and also by another
    // leaves the result to the order in which the transforms run: no answer
    // to check against.
    if (r.storage == Storage::inplace) {
        std::unordered_map<std::int64_t, std::int64_t> owner;
        auto claim = [&](const vek::test::SideLayout& side) {
            vek::test::SideLayout one = side;
            one.count = 1;
            const std::vector<std::int64_t> offsets = one.scalarOffsets();
            for (std::int64_t t = 0; t < side.count; ++t)
                for (const std::int64_t offset : offsets)
                    if (owner.try_emplace(offset + t * side.distance, t).first->second != t)
                        return false;
            return true;
        };
        if (!claim(layout.in) || !claim(layout.out))
            return false;
    }
    return true;
}

/// Whether two points of a side of the request share a scalar: forward
/// writes the out side, backward the in side (in place, the real points and
/// the half spectrum over them). Line requests, which the parallel plans ask
/// for in groups wider than a narrow array, are not checked; nor are sides
/// too large for the checker to list.
bool writesOverlap(const Request& r) {
    if (r.rank == vek::fft::lineRank)
        return false;
    vek::test::Layout layout;
    try {
        layout = vek::test::resolveLayout(r);
    } catch (const std::exception&) {
        return false;
    }
    for (const vek::test::SideLayout* side : {&layout.in, &layout.out})
        if (side->maxOffset() - side->minOffset() >= maxCheckedExtent)
            return false;
    for (const vek::test::SideLayout* side : {&layout.in, &layout.out})
        if (std::ssize(side->scalarOffsets()) !=
            side->count * side->pointsPerTransform() * side->scalarsPerPoint())
            return true;
    return false;
}

[[noreturn]] void fail(const Case& c, const char* what, const std::string& detail) {
    const Request& r = c.request;
    std::fprintf(stderr, "%s: %s %s rank %lld, howmany %lld (%lld, %lld):", what,
                 r.kind == Kind::cc ? "cc" : "rc",
                 r.storage == Storage::inplace ? "in place" : "out of place",
                 static_cast<long long>(r.rank), static_cast<long long>(r.batch.howmany),
                 static_cast<long long>(r.batch.inDistance),
                 static_cast<long long>(r.batch.outDistance));
    for (const Dim& d : r.dims)
        std::fprintf(stderr, " {%lld, %lld, %lld}", static_cast<long long>(d.n),
                     static_cast<long long>(d.inStride), static_cast<long long>(d.outStride));
    std::fprintf(stderr, "\n%s\n", detail.c_str());
    std::abort();
}

template <class T, class Factory>
void runCase(Factory& factory, const Case& c) {
    const Request& r = c.request;
    std::shared_ptr<T[]> params;
    if (c.measured) {
        // A value for every dimension and the copies the slices receive.
        params.reset(new T[static_cast<std::size_t>(r.dims.size()) + 2]);
        for (std::size_t i = 0; i < r.dims.size() + 2; ++i)
            params[i] = static_cast<T>(0.5f);
        params[0] = static_cast<T>(-1.0f);
    }
    const std::uint32_t flags = c.measured ? vek::fft::flagMayLockPlanner : 0;
    const Dim* dims = c.nullDims ? nullptr : r.dimsData();
    const bool check = c.checkable && holdable(r);
    const bool overlapping = c.checkable && writesOverlap(r);
    vek::test::CheckOptions<T> options;
    options.shift = c.shift;
    if (r.storage == Storage::inplace) {
        auto plan = factory.createInplace(r.rank, dims, r.batch, flags, nullptr, params);
        if (c.nullDims && plan)
            fail(c, "a plan from null records", plan->describe());
        if (overlapping && plan)
            fail(c, "a plan of overlapping written points", plan->describe());
        if (plan && check)
            for (const Direction direction : {Direction::forward, Direction::backward})
                if (auto result = vek::test::checkPlan(*plan, r, direction, options); !result)
                    fail(c, "wrong result", plan->describe() + ": " + result.message());
    } else {
        auto plan = factory.createOutOfPlace(r.rank, dims, r.batch, flags, nullptr, params);
        if (c.nullDims && plan)
            fail(c, "a plan from null records", plan->describe());
        if (overlapping && plan)
            fail(c, "a plan of overlapping written points", plan->describe());
        if (plan && check)
            for (const Direction direction : {Direction::forward, Direction::backward})
                if (auto result = vek::test::checkPlan(*plan, r, direction, options); !result)
                    fail(c, "wrong result", plan->describe() + ": " + result.message());
    }
}

template <class T>
void runType(const Case& c) {
    vek::Configuration config = vek::test::teamSettings(c.threads, c.l1, c.l2, c.l3);
    config.set(vek::Parameter::packages, c.packages);
    const vek::test::NestingLevels levels(c.levels);
    if (c.request.kind == Kind::cc) {
        auto factory = vek::fft::omp::makeFactory<vek::fft::ComplexFactory<T>>(
            std::unique_ptr<vek::fft::ComplexFactory<T>>(vek::fft::makeSerialComplexFactory<T>()),
            config);
        runCase<T>(*factory, c);
    } else {
        auto factory = vek::fft::omp::makeFactory<vek::fft::RealFactory<T>>(
            std::unique_ptr<vek::fft::RealFactory<T>>(vek::fft::makeSerialRealFactory<T>()),
            config);
        runCase<T>(*factory, c);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider bytes(data, size);
    const int type = bytes.ConsumeIntegralInRange<int>(0, 2);
    const Case c = drawCase(bytes);
    if (type == 0)
        runType<float>(c);
    else if (type == 1)
        runType<double>(c);
    else
        runType<_Float16>(c);
    return 0;
}
