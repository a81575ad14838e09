#pragma once

// The problems the benchmark runs, and where their elements lie in memory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vek/fft/types.hpp"

namespace vek::bench {

enum class Precision { f16, f32, f64 };
enum class Kind { cc, rc };
enum class Storage { inplace, outOfPlace };
enum class Direction { forward, backward };
/// `packed`: the default layout. `strided`: rank-1 complex lines whose points
/// lie `howmany` complex values apart, line j starting at complex value j (the
/// columns of a row-major matrix). `paddedRows`: the packed layout with 64
/// bytes after every row (the dimension before the last), on both sides.
enum class LineLayout { packed, strided, paddedRows };

/// Run modes a problem takes part in (bits of `Problem::modes`).
enum Mode : unsigned { modeFull = 1u, modeQuick = 2u, modeSmoke = 4u };

struct Problem {
    Precision precision;
    Kind kind;
    Storage storage;
    Direction direction;
    std::vector<std::int64_t> lengths; ///< outermost first
    std::int64_t howmany;
    LineLayout lines;
    unsigned modes;

    bool operator==(const Problem&) const = default;
};

/// Every problem of every mode, in table order.
const std::vector<Problem>& problemTable();

/// "cc2d f32 in 4096x4096", with " b<count>" for batches, "-strided" for
/// strided lines, "-padded" for padded rows and " bwd" for backward passes.
std::string problemName(const Problem& problem);

/// The form of a problem's name, for messages.
extern const char* const problemNameForm;

/// A problem named as problemName prints it (a batch of one may be written
/// "b1"); its modes are all of them. Without a problem, `error` says what is
/// wrong with the name.
struct ParsedProblem {
    std::optional<Problem> problem;
    std::string error;
};
ParsedProblem parseProblem(const std::string& name);

int scalarBytes(Precision precision);

/// One array of a transform: the elements of `count` transforms, each of the
/// lengths given, element i of dimension k at i · strides[k] scalars.
struct SideLayout {
    std::vector<std::int64_t> lengths;
    std::vector<std::int64_t> strides;
    std::int64_t count = 1;
    std::int64_t distance = 0;
    int elementScalars = 2; ///< 1 for real values, 2 for complex values

    std::int64_t elements() const;
    /// Scalars from the first to one past the last element (strides and
    /// distances are positive in every problem).
    std::int64_t extent() const;

    /// Calls visit(offset) for the first scalar of every element, transform by
    /// transform, the last dimension fastest.
    template <class Visit>
    void forEach(Visit&& visit) const {
        const auto rank = static_cast<std::ptrdiff_t>(lengths.size());
        std::vector<std::int64_t> index(lengths.size(), 0);
        for (std::int64_t t = 0; t < count; ++t) {
            std::fill(index.begin(), index.end(), 0);
            for (;;) {
                std::int64_t offset = t * distance;
                for (std::ptrdiff_t k = 0; k + 1 < rank; ++k)
                    offset += index[k] * strides[k];
                for (std::int64_t i = 0; i < lengths[rank - 1]; ++i)
                    visit(offset + i * strides[rank - 1]);
                std::ptrdiff_t k = rank - 2;
                while (k >= 0 && ++index[k] == lengths[k])
                    index[k--] = 0;
                if (k < 0)
                    break;
            }
        }
    }
};

/// A problem as the libraries see it: the request records (strides and
/// distances 0 for the packed defaults) and the two arrays of the forward
/// transform, `in` (complex or real values) and `out` (complex values).
struct RequestLayout {
    std::vector<vek::fft::Dim> dims;
    vek::fft::Batch batch{};
    SideLayout in;
    SideLayout out;

    /// The array a pass in `direction` reads, and the one it writes.
    const SideLayout& source(Direction direction) const {
        return direction == Direction::forward ? in : out;
    }
    const SideLayout& destination(Direction direction) const {
        return direction == Direction::forward ? out : in;
    }
};

RequestLayout requestLayout(const Problem& problem);

/// The two passes of a single packed 2-D transform as problems of their own:
/// its n0 rows (complex or real, in its storage), then its columns, the
/// complex lines of the first dimension in place (n1 of them, n1/2 + 1 for
/// real rows). Empty for other problems.
std::vector<Problem> passesOf(const Problem& problem);

/// A row of a run: a problem, or a pass of the 2-D transform before it.
struct PlannedRow {
    Problem problem;
    std::string pass; ///< "rows" or "columns" for a pass, else empty
    /// The earlier row of the same problem, whose measurement this row
    /// shows again; -1 when this row is measured.
    std::ptrdiff_t sameAs = -1;
};

/// The rows of a run over `problems`, each problem measured once. With
/// `withPasses`, each problem that has passes (passesOf) is followed by them;
/// a problem that is a pass of one of the others is then left out (its row
/// comes after its 2-D transform), and a pass met again repeats the first
/// row of it. A problem given twice runs once.
std::vector<PlannedRow> planRows(const std::vector<Problem>& problems, bool withPasses);

/// Points of one transform (the product of the lengths).
std::int64_t transformPoints(const Problem& problem);

/// 5·N·log2(N) per complex transform, 2.5·N·log2(N) per real one.
double flopCount(const Problem& problem);

/// Passes over memory a transform cannot avoid: 1 when one transform fits
/// `l2Scalars` (half the level 2 cache), else 2 for lines and planes, and for
/// rank 3 2 when a plane fits and 3 when it does not.
int memoryPasses(const Problem& problem, std::int64_t l2Scalars);

/// Bytes a transform reads and writes in one pass over its data.
double bytesPerPass(const Problem& problem);

} // namespace vek::bench
