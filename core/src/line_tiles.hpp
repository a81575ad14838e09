#pragma once

// Copies between the rows of an array and the buffered lines of a block of
// neighbouring lines (the columns of those rows), a tile of rows at a time
// through vector registers. A tile spans as many rows as one cache line of a
// buffered line holds values, so each copy fills or drains whole cache lines
// of the buffer, and the rows are read and written as whole runs.

#include <cstdint>

namespace vek::fft::core {

template <class R>
struct LineTiles {
    /// Rows of one tile: the complex values of R in a cache line.
    static constexpr std::int64_t rows = 64 / (2 * static_cast<std::int64_t>(sizeof(R)));

    /// Reads `rows` rows, `stride` scalars apart, of `lines` neighbouring
    /// complex values each, into value 0 to rows - 1 of `lines` buffered lines
    /// `pitch` scalars apart from `column` on (64-byte aligned).
    using Gather = void (*)(const R* row, std::int64_t stride, std::int64_t lines, R* column,
                            std::int64_t pitch);
    /// The reverse: value 0 to rows - 1 of the buffered lines into the rows.
    using Scatter = void (*)(const R* column, std::int64_t pitch, std::int64_t lines, R* row,
                             std::int64_t stride);

    Gather gather = nullptr;
    Scatter scatter = nullptr;
    /// Writes past the caches: every row's run is whole 32-byte words on
    /// 32-byte boundaries.
    Scatter scatterStream = nullptr;

    /// The tiles this processor runs; all null where it has no vector unit
    /// for them, and the caller copies value by value.
    static LineTiles select();
};

} // namespace vek::fft::core

namespace vek {
/// False where a test sends line blocks value by value.
bool vectorLineTilesAllowed();
} // namespace vek
