#pragma once

// Guarded arrays for plan tests: every scalar starts as a sentinel, the points
// of a layout get random data, and after a run every scalar outside the
// layout (and in the margins around the array) must still hold its sentinel.
// Also the comparison of a result with the reference.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "support/reference.hpp"

namespace vek::test {

/// Machine epsilon of T (2^-10 for _Float16).
template <class T>
constexpr long double epsilonOf() {
    if constexpr (sizeof(T) == 2)
        return 0x1p-10L;
    else
        return static_cast<long double>(std::numeric_limits<T>::epsilon());
}

/// Accepted relative error for a transform of `points` points:
/// factor * epsilon(T) * max(1, log2(points)).
template <class T>
long double tolerance(std::int64_t points, long double factor = 4.0L) {
    const long double lg = points > 1 ? std::log2(static_cast<long double>(points)) : 1.0L;
    return factor * epsilonOf<T>() * std::max(1.0L, lg);
}

/// Largest |got - expected| over the layout's points, relative to the largest
/// |expected| (1 when that is 0). NaN results count as infinitely wrong.
template <class T>
long double maxRelativeError(const T* base, const SideLayout& side, const Values& expected,
                             std::int64_t* worst = nullptr) {
    const Values got = gather(base, side);
    long double scale = 0;
    for (const auto& e : expected)
        scale = std::max(scale, std::abs(e));
    if (scale == 0)
        scale = 1;
    long double error = 0;
    for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
        long double e = std::abs(got[i] - expected[i]) / scale;
        if (std::isnan(e))
            e = std::numeric_limits<long double>::infinity();
        if (e > error || i == 0) {
            error = e;
            if (worst != nullptr)
                *worst = static_cast<std::int64_t>(i);
        }
    }
    return got.size() == expected.size() ? error : std::numeric_limits<long double>::infinity();
}

/// Passes when the result in `side` matches `expected` within `limit`
/// (relative, as maxRelativeError measures it).
template <class T>
::testing::AssertionResult matchesReference(const T* base, const SideLayout& side,
                                            const Values& expected, long double limit) {
    std::int64_t worst = -1;
    const long double error = maxRelativeError(base, side, expected, &worst);
    if (error <= limit)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "relative error " << static_cast<double>(error) << " above "
            << static_cast<double>(limit);
    if (worst >= 0 && static_cast<std::size_t>(worst) < expected.size()) {
        const Values got = gather(base, side);
        const std::int64_t points = side.pointsPerTransform();
        const auto& g = got[static_cast<std::size_t>(worst)];
        const auto& e = expected[static_cast<std::size_t>(worst)];
        failure << " at transform " << worst / points << " point " << worst % points << ": got ("
                << static_cast<double>(g.real()) << ", " << static_cast<double>(g.imag())
                << "), expected (" << static_cast<double>(e.real()) << ", "
                << static_cast<double>(e.imag()) << ")";
    }
    return failure;
}

/// The same with the default tolerance for the request's size.
template <class T>
::testing::AssertionResult matchesReference(const T* base, const SideLayout& side,
                                            const Values& expected) {
    return matchesReference(base, side, expected, tolerance<T>(side.pointsPerTransform()));
}

/// An array whose scalar offsets [first, last] from base() are the room a
/// layout needs (negative offsets included), with `margin` guard scalars on
/// both sides. base() sits `shift` scalars past a 64-byte boundary, so tests
/// can hand plans unaligned pointers.
template <class T>
class GuardedBuffer {
public:
    GuardedBuffer(std::int64_t first, std::int64_t last, std::int64_t margin = 64,
                  std::int64_t shift = 0)
        : first_(first), last_(std::max(last, first - 1)), margin_(margin) {
        const std::int64_t scalars = (last_ - first_ + 1) + 2 * margin_;
        constexpr std::int64_t align = 64 / sizeof(T);
        storage_.resize(static_cast<std::size_t>(scalars + align));
        // The lowest base index that leaves room before it, moved up to the
        // wanted distance from a 64-byte boundary.
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        const std::int64_t aligned =
            static_cast<std::int64_t>((64 - address % 64) % 64 / sizeof(T));
        std::int64_t baseIndex = margin_ - first_;
        baseIndex += ((aligned + shift - baseIndex) % align + align) % align;
        begin_ = baseIndex - margin_ + first_;
        end_ = begin_ + scalars;
        base_ = storage_.data() + baseIndex;
        fillSentinel();
    }

    /// Room for every scalar of the given sides (for example both sides of an
    /// in-place request).
    explicit GuardedBuffer(std::initializer_list<const SideLayout*> sides, std::int64_t margin = 64,
                           std::int64_t shift = 0)
        : GuardedBuffer(lowest(sides), highest(sides), margin, shift) {}

    T* base() { return base_; }
    const T* base() const { return base_; }
    /// Scalars from base() that the array may use (inclusive) and its margin.
    std::int64_t first() const { return first_; }
    std::int64_t last() const { return last_; }
    std::int64_t margin() const { return margin_; }

    /// Every scalar (margins included) back to its sentinel.
    void fillSentinel() {
        for (std::int64_t i = begin_; i < end_; ++i)
            storage_[static_cast<std::size_t>(i)] = sentinelAt(i);
    }

    /// Random values in [-1, 1) on the points of `side`; other scalars keep
    /// what they hold.
    void fillRandom(const SideLayout& side, std::uint64_t seed) {
        std::mt19937_64 engine(seed);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        Values v(static_cast<std::size_t>(side.count * side.pointsPerTransform()));
        for (auto& x : v)
            x = {uniform(engine), side.complex ? uniform(engine) : 0.0};
        scatter(v, base_, side);
    }

    /// Passes when every scalar outside the given sides, the margins included,
    /// still holds its sentinel.
    ::testing::AssertionResult
    sentinelsIntact(std::initializer_list<const SideLayout*> sides) const {
        std::vector<bool> allowed(storage_.size(), false);
        for (const SideLayout* s : sides)
            for (std::int64_t offset : s->scalarOffsets()) {
                const std::int64_t i = indexOf(offset);
                if (i >= 0 && i < static_cast<std::int64_t>(allowed.size()))
                    allowed[static_cast<std::size_t>(i)] = true;
            }
        return check(allowed);
    }

    /// Passes when every scalar outside offsets [from, to] still holds its
    /// sentinel (a workspace: from 0 to workspaceSize() - 1).
    ::testing::AssertionResult sentinelsIntactOutside(std::int64_t from, std::int64_t to) const {
        std::vector<bool> allowed(storage_.size(), false);
        for (std::int64_t offset = from; offset <= to; ++offset) {
            const std::int64_t i = indexOf(offset);
            if (i >= begin_ && i < end_)
                allowed[static_cast<std::size_t>(i)] = true;
        }
        return check(allowed);
    }

    /// A copy of the whole array, to show later that it was not written.
    std::vector<T> snapshot() const { return storage_; }

    /// Passes when every scalar holds the same bits as in `before`.
    ::testing::AssertionResult unchangedSince(const std::vector<T>& before) const {
        for (std::int64_t i = begin_; i < end_; ++i)
            if (!sameBits(storage_[static_cast<std::size_t>(i)],
                          before[static_cast<std::size_t>(i)]))
                return ::testing::AssertionFailure()
                       << "scalar at offset " << i - (base_ - storage_.data()) << " was written";
        return ::testing::AssertionSuccess();
    }

    /// The sentinel of one storage index: a quiet NaN whose payload depends on
    /// the index, so a plan that reads it spoils its result and a shifted copy
    /// of the array does not pass.
    static T sentinelAt(std::int64_t index) {
        std::uint64_t h = static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        T value;
        if constexpr (sizeof(T) == 2) {
            const std::uint16_t bits = static_cast<std::uint16_t>(0x7E00u | (h & 0x1FFu));
            std::memcpy(&value, &bits, 2);
        } else if constexpr (sizeof(T) == 4) {
            const std::uint32_t bits = 0x7FC00000u | static_cast<std::uint32_t>(h & 0x3FFFFFu);
            std::memcpy(&value, &bits, 4);
        } else {
            const std::uint64_t bits = 0x7FF8000000000000ull | (h & 0x7FFFFFFFFFFFFull);
            std::memcpy(&value, &bits, 8);
        }
        return value;
    }

private:
    static bool sameBits(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

    std::int64_t indexOf(std::int64_t offset) const { return (base_ - storage_.data()) + offset; }

    ::testing::AssertionResult check(const std::vector<bool>& allowed) const {
        std::int64_t changed = 0;
        std::int64_t firstChanged = 0;
        for (std::int64_t i = begin_; i < end_; ++i)
            if (!allowed[static_cast<std::size_t>(i)] &&
                !sameBits(storage_[static_cast<std::size_t>(i)], sentinelAt(i))) {
                if (changed++ == 0)
                    firstChanged = i;
            }
        if (changed == 0)
            return ::testing::AssertionSuccess();
        const std::int64_t offset = firstChanged - (base_ - storage_.data());
        auto failure = ::testing::AssertionFailure();
        failure << changed << " scalar(s) outside the layout were written, the first at offset "
                << offset;
        if (offset < first_ || offset > last_)
            failure << " (in the margin; the array spans " << first_ << " to " << last_ << ")";
        return failure;
    }

    static std::int64_t lowest(std::initializer_list<const SideLayout*> sides) {
        std::int64_t v = std::numeric_limits<std::int64_t>::max();
        for (const SideLayout* s : sides)
            v = std::min(v, s->minOffset());
        return v;
    }
    static std::int64_t highest(std::initializer_list<const SideLayout*> sides) {
        std::int64_t v = std::numeric_limits<std::int64_t>::min();
        for (const SideLayout* s : sides)
            v = std::max(v, s->maxOffset());
        return v;
    }

    std::int64_t first_;
    std::int64_t last_;
    std::int64_t margin_;
    std::vector<T> storage_;
    std::int64_t begin_ = 0; // storage indices of the guarded range
    std::int64_t end_ = 0;
    T* base_ = nullptr;
};

/// A workspace of `size` scalars with guard margins: plans may write offsets
/// 0 to size - 1 only.
template <class T>
class GuardedWorkspace {
public:
    explicit GuardedWorkspace(std::uint64_t size, std::int64_t margin = 64)
        : size_(static_cast<std::int64_t>(size)), buffer_(0, size_ - 1, margin) {}

    T* data() { return buffer_.base(); }
    std::uint64_t size() const { return static_cast<std::uint64_t>(size_); }
    /// Passes when nothing before the workspace or past its size was written.
    ::testing::AssertionResult marginsIntact() const {
        return buffer_.sentinelsIntactOutside(0, size_ - 1);
    }
    void reset() { buffer_.fillSentinel(); }

private:
    std::int64_t size_;
    GuardedBuffer<T> buffer_;
};

} // namespace vek::test
