/*
 * Defines the transforms a benchmark run can measure, converts them to and from one-line names,
 * and works out where their elements lie in memory and how much work they take. A Problem comes
 * from the fixed table or from parseProblem, and planRows orders a list of them into rows, adding
 * the rows and columns passes of single 2-D transforms on request. The name from problemName
 * serves as the identity of a problem there, so two problems differing only in their modes count
 * as one. requestLayout turns a problem into the records a plan factory takes and the resolved
 * strides used to walk the arrays; bytesPerPass builds on it. The functions keep no state between
 * calls, and the table is constant.
 */
#include "fft_bench_problem.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "support/reference.hpp"

namespace vek::bench {
namespace {

// Short aliases keep a table row on one line. Rows are aggregate initialisers, so their values
// follow the order of the members of Problem: precision, kind, storage, direction, lengths,
// howmany, lines, modes.
constexpr auto f16 = Precision::f16;
constexpr auto f32 = Precision::f32;
constexpr auto f64 = Precision::f64;
constexpr auto cc = Kind::cc;
constexpr auto rc = Kind::rc;
constexpr auto in = Storage::inplace;
constexpr auto out = Storage::outOfPlace;
constexpr auto fwd = Direction::forward;
constexpr auto bwd = Direction::backward;
constexpr auto packed = LineLayout::packed;
constexpr auto strided = LineLayout::strided;
constexpr auto padded = LineLayout::paddedRows;
// Modes are separate bits, so F | Q enters one row in both the full and the quick run.
constexpr unsigned F = modeFull;
constexpr unsigned Q = modeQuick;
constexpr unsigned S = modeSmoke;

// Sizes for the full run go from L2-resident to at least 256 MiB; the quick
// run keeps to sizes whose planning and timing fit in about two minutes; the
// smoke run uses tiny sizes (run with small configured caches so that they
// still reach the parallel classes). The rows and columns passes of a single
// 2-D transform are not listed: the run times them after it (passesOf).
const std::vector<Problem> table = {
    // A batch whose data fits the level 1 cache goes to the serial factory.
    {f32, cc, in, fwd, {64}, 32, packed, F | Q},
    {f32, cc, in, fwd, {8}, 4, packed, S},
    // Batches of contiguous complex lines.
    {f32, cc, in, fwd, {1024}, 256, packed, F | Q},
    {f32, cc, in, fwd, {4096}, 1024, packed, Q},
    {f32, cc, in, fwd, {4096}, 8192, packed, F},
    {f32, cc, out, fwd, {4096}, 8192, packed, F},
    {f32, cc, out, bwd, {4096}, 1024, packed, Q},
    {f64, cc, in, fwd, {1024}, 16384, packed, F},
    {f64, cc, out, fwd, {65536}, 256, packed, F},
    {f16, cc, in, fwd, {4096}, 8192, packed, F},
    {f16, cc, in, fwd, {4096}, 1024, packed, Q},
    {f32, cc, in, fwd, {64}, 48, packed, S},
    {f64, cc, out, bwd, {60}, 37, packed, S},
    {f16, cc, in, fwd, {64}, 40, packed, S},
    // One long line: a batch of one transform, not split.
    {f64, cc, in, fwd, {1 << 22}, 1, packed, F},
    // Strided complex lines (the columns of a matrix).
    {f32, cc, in, fwd, {1024}, 1024, strided, F | Q},
    {f32, cc, out, fwd, {4096}, 4096, strided, F},
    {f32, cc, in, fwd, {33}, 20, strided, S},
    {f64, cc, out, bwd, {24}, 41, strided, S},
    // Batches of real lines.
    {f32, rc, in, fwd, {1024}, 512, packed, F | Q},
    {f32, rc, in, fwd, {4096}, 16384, packed, F},
    {f32, rc, in, bwd, {4096}, 16384, packed, F},
    {f64, rc, out, fwd, {4096}, 8192, packed, F},
    {f64, rc, out, bwd, {4096}, 8192, packed, F},
    {f32, rc, out, fwd, {4096}, 2048, packed, Q},
    {f32, rc, out, bwd, {4096}, 2048, packed, Q},
    // Many short real lines of a length with odd factors.
    {f32, rc, out, fwd, {1000}, 4000, packed, F | Q},
    {f32, rc, out, fwd, {40}, 30, packed, S},
    {f64, rc, in, bwd, {40}, 30, packed, S},
    {f16, rc, out, fwd, {32}, 40, packed, S},
    // Short and odd real lines (dealt in pairs).
    {f32, rc, in, fwd, {16}, 4194304, packed, F},
    {f32, rc, in, fwd, {16}, 131072, packed, Q},
    {f64, rc, out, fwd, {8}, 4194304, packed, F},
    {f32, rc, out, fwd, {63}, 1048576, packed, F},
    {f32, rc, out, fwd, {63}, 32768, packed, Q},
    {f64, rc, in, bwd, {17}, 2097152, packed, F},
    {f32, rc, in, fwd, {16}, 100, packed, S},
    {f64, rc, out, bwd, {17}, 55, packed, S},
    {f32, rc, in, fwd, {63}, 70, packed, S},
    // Two-dimensional complex transforms.
    {f32, cc, in, fwd, {256, 256}, 1, packed, F | Q},
    {f32, cc, in, fwd, {128, 128}, 512, packed, F},
    // A batch of 2-D transforms of 2 MiB each.
    {f32, cc, in, fwd, {512, 512}, 16, packed, F | Q},
    {f32, cc, in, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, cc, out, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, cc, in, fwd, {4096, 4096}, 1, packed, F},
    {f32, cc, out, fwd, {4096, 4096}, 1, packed, F},
    {f32, cc, out, bwd, {4096, 4096}, 1, packed, F},
    {f32, cc, in, fwd, {8192, 8192}, 1, packed, F},
    {f16, cc, in, fwd, {4096, 4096}, 1, packed, F},
    {f64, cc, in, fwd, {2048, 2048}, 1, packed, F | Q},
    {f64, cc, out, fwd, {2048, 2048}, 1, packed, F},
    {f64, cc, in, fwd, {4096, 4096}, 1, packed, F},
    {f64, cc, out, fwd, {4096, 4096}, 1, packed, F},
    {f32, cc, in, fwd, {40, 48}, 1, packed, S},
    {f32, cc, out, bwd, {33, 20}, 2, packed, S},
    {f64, cc, in, bwd, {24, 36}, 1, packed, S},
    {f16, cc, out, fwd, {40, 48}, 1, packed, S},
    // Two-dimensional real transforms.
    {f32, rc, in, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, rc, out, fwd, {2048, 2048}, 1, packed, F | Q},
    {f32, rc, out, bwd, {2048, 2048}, 1, packed, Q},
    {f32, rc, in, fwd, {4096, 4096}, 1, packed, F},
    {f32, rc, in, bwd, {4096, 4096}, 1, packed, F},
    {f32, rc, out, fwd, {4096, 4096}, 1, packed, F},
    {f32, rc, out, bwd, {4096, 4096}, 1, packed, F},
    {f64, rc, in, fwd, {4096, 4096}, 1, packed, F},
    {f64, rc, out, fwd, {4096, 4096}, 1, packed, F},
    {f64, rc, out, bwd, {4096, 4096}, 1, packed, F},
    {f32, rc, in, fwd, {32, 36}, 1, packed, S},
    {f32, rc, in, bwd, {31, 36}, 1, packed, S},
    {f64, rc, out, fwd, {30, 34}, 2, packed, S},
    {f64, rc, out, bwd, {30, 34}, 2, packed, S},
    // Three-dimensional transforms: planes that fit half the level 2 cache
    // (slabs) and planes that do not.
    {f32, cc, in, fwd, {128, 128, 128}, 1, packed, Q},
    {f32, cc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f64, rc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f32, cc, in, fwd, {64, 512, 512}, 1, packed, F},
    {f32, rc, in, fwd, {32, 1024, 1024}, 1, packed, F},
    // Planes of 256 KiB and more, in place, with their two passes alone:
    // the planes (a batch of 2-D transforms) and the pencils along the first
    // dimension (strided lines a plane apart). Which of them run the large
    // 3-D plans depends on the level 2 cache: on 1 MiB the float planes of
    // 256 x 256 (512 KiB) still make slab plans, the double ones do not.
    {f32, cc, in, fwd, {256, 256}, 256, packed, F},
    {f32, cc, in, fwd, {256}, 65536, strided, F},
    {f64, cc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f64, cc, in, fwd, {256, 256}, 256, packed, F},
    {f64, cc, in, fwd, {256}, 65536, strided, F},
    {f32, rc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, in, bwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, in, fwd, {256, 256}, 256, packed, F},
    {f32, cc, in, fwd, {256}, 33024, strided, F},
    {f64, rc, in, fwd, {256, 256, 256}, 1, packed, F},
    {f64, rc, in, fwd, {256, 256}, 256, packed, F},
    {f64, cc, in, fwd, {256}, 33024, strided, F},
    {f32, cc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f32, cc, in, fwd, {512, 128}, 512, packed, F},
    {f32, cc, in, fwd, {512}, 65536, strided, F},
    {f64, cc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f64, cc, in, fwd, {512, 128}, 512, packed, F},
    {f64, cc, in, fwd, {512}, 65536, strided, F},
    {f32, rc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f32, rc, in, fwd, {512, 128}, 512, packed, F},
    {f32, cc, in, fwd, {512}, 33280, strided, F},
    {f64, rc, in, fwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, in, fwd, {512, 128}, 512, packed, F},
    {f64, cc, in, fwd, {512}, 33280, strided, F},
    // Out of place, and with padded rows (the strided classes).
    {f32, cc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f64, cc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f32, cc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f64, cc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f32, cc, out, fwd, {256, 256, 256}, 1, padded, F},
    {f64, cc, out, fwd, {256, 256, 256}, 1, padded, F},
    {f32, rc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f64, rc, in, fwd, {256, 256, 256}, 1, padded, F},
    {f32, rc, out, fwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, out, bwd, {256, 256, 256}, 1, packed, F},
    {f32, rc, in, bwd, {256, 256, 256}, 1, padded, F},
    {f64, rc, out, bwd, {256, 256, 256}, 1, packed, F},
    {f64, rc, in, bwd, {256, 256, 256}, 1, packed, F},
    {f32, cc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f64, cc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f32, cc, in, fwd, {512, 512, 128}, 1, padded, F},
    {f64, cc, in, fwd, {512, 512, 128}, 1, padded, F},
    {f32, rc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f32, rc, out, bwd, {512, 512, 128}, 1, packed, F},
    {f32, rc, in, bwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, out, fwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, out, bwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, in, bwd, {512, 512, 128}, 1, packed, F},
    {f64, rc, in, fwd, {512, 512, 128}, 1, padded, F},
    {f32, cc, in, fwd, {4, 36, 40}, 1, padded, S},
    {f64, rc, out, bwd, {4, 40, 36}, 1, padded, S},
    {f32, cc, in, fwd, {128, 1024, 1024}, 1, packed, F},
    {f32, cc, in, fwd, {1024, 1024}, 128, packed, F},
    {f32, cc, in, fwd, {128}, 1048576, strided, F},
    {f32, rc, in, fwd, {128, 1024, 1024}, 1, packed, F},
    {f32, rc, in, fwd, {1024, 1024}, 128, packed, F},
    {f32, cc, in, fwd, {128}, 524800, strided, F},
    // Slabs: planes that stay in cache, pencils in blocks of adjacent lines.
    {f32, cc, in, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, cc, out, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, cc, in, fwd, {64, 64, 64}, 8, packed, F},
    {f32, cc, in, fwd, {32, 128, 128}, 1, packed, F | Q},
    {f32, cc, out, bwd, {32, 128, 128}, 1, packed, F},
    {f64, cc, in, fwd, {64, 64, 64}, 4, packed, F | Q},
    {f64, cc, out, fwd, {32, 128, 128}, 1, packed, F},
    {f32, rc, in, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, rc, in, bwd, {64, 64, 64}, 1, packed, F},
    {f32, rc, out, fwd, {64, 64, 64}, 1, packed, F | Q},
    {f32, rc, out, bwd, {64, 64, 64}, 1, packed, F | Q},
    {f64, rc, in, fwd, {64, 64, 64}, 4, packed, F},
    {f64, rc, out, bwd, {64, 64, 64}, 4, packed, F | Q},
    {f32, cc, in, fwd, {8, 12, 10}, 1, packed, S},
    {f64, rc, out, bwd, {6, 10, 12}, 1, packed, S},
    {f32, rc, in, fwd, {4, 40, 36}, 1, packed, S},
    // Four dimensions: a parallel slab plan of rank 3, then the lines along
    // dimension 0.
    {f32, cc, in, fwd, {32, 64, 64, 64}, 1, packed, F | Q},
    {f32, cc, in, fwd, {24, 48, 48, 48}, 1, packed, F | Q},
    {f32, cc, out, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f32, rc, in, fwd, {32, 64, 64, 64}, 1, packed, F | Q},
    {f64, cc, in, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f64, cc, out, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f64, rc, in, fwd, {32, 64, 64, 64}, 1, packed, F},
    {f32, cc, out, bwd, {3, 4, 6, 8}, 1, packed, S},
    {f32, rc, in, bwd, {4, 6, 4, 10}, 1, packed, S},
    {f64, rc, out, bwd, {3, 4, 5, 6}, 1, packed, S},
};

} // namespace

// The table is built during dynamic initialisation, so static initialisers in other source files
// cannot rely on it being filled. The reference stays good until the program ends.
const std::vector<Problem>& problemTable() {
    return table;
}

// Size of one real scalar; a complex value takes two of them. Strides, distances and extents are
// counted in these scalars, not in bytes.
int scalarBytes(Precision precision) {
    switch (precision) {
    case Precision::f16:
        return 2;
    case Precision::f32:
        return 4;
    case Precision::f64:
        return 8;
    }
    // Reached only by a value that is not an enumerator. requestLayout divides by the result for
    // padded rows, so a new precision needs a case of its own above.
    return 0;
}

// parseProblem reads this form back, and planRows uses it as a key, so a new field that changes
// what is measured has to show up here and in the parser. The modes are left out: {f32, cc, in,
// fwd, {1024}, 256, packed, F | Q} gives "cc1d f32 in 1024 b256".
std::string problemName(const Problem& problem) {
    static const char* const precisionNames[] = {"f16", "f32", "f64"};
    std::string name = problem.kind == Kind::cc ? "cc" : "rc";
    name += std::to_string(problem.lengths.size()) + "d";
    if (problem.lines == LineLayout::strided)
        name += "-strided";
    if (problem.lines == LineLayout::paddedRows)
        name += "-padded";
    // The enumerator's value is the index, so precisionNames must stay in the order of Precision.
    name += std::string(" ") + precisionNames[static_cast<int>(problem.precision)];
    name += problem.storage == Storage::inplace ? " in " : " out ";
    for (std::size_t k = 0; k < problem.lengths.size(); ++k)
        name += (k ? "x" : "") + std::to_string(problem.lengths[k]);
    // A batch of one is not written, so "b1" and no batch at all lead to the same name.
    if (problem.howmany > 1)
        name += " b" + std::to_string(problem.howmany);
    if (problem.direction == Direction::backward)
        name += " bwd";
    return name;
}

const char* const problemNameForm =
    "KIND RANKd[-strided|-padded] PRECISION in|out N0xN1x... [bCOUNT] [bwd], KIND cc (complex) "
    "or rc (real), PRECISION f16, f32 or f64, the lengths outermost first, for example "
    "\"cc2d f32 in 3000x3000\" or \"rc1d f64 out 1000 b4000 bwd\"";

namespace {

/// A count of one or more in decimal digits alone, or nothing.
std::optional<std::int64_t> positiveCount(std::string_view text) {
    // from_chars would accept a minus sign, hence the test of the first character. The end check
    // then rejects trailing characters as in "12a", the status rejects counts beyond 64 bits, and
    // the last test rejects 0. Leading zeros pass: "007" is 7.
    std::int64_t value = 0;
    const char* const end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (status != std::errc{} || stop != end || value < 1)
        return std::nullopt;
    return value;
}

/// Arrays up to this many scalars: beyond, the sizes and offsets the run
/// computes could overflow, and no machine holds them.
constexpr std::int64_t largestArray = std::int64_t{1} << 48;

} // namespace

// Works word by word and stops at the first mistake. The checks that compare words with each other
// (rank against lengths, layout against kind) wait until all words are read.
ParsedProblem parseProblem(const std::string& name) {
    ParsedProblem parsed;
    // Fills in only the error and returns a copy of the result; `problem` is set at the very end,
    // so a failed parse never carries a half-read problem.
    const auto fail = [&](const std::string& why) {
        parsed.error = why;
        return parsed;
    };
    // Extraction splits at any run of white space, so extra blanks between words or at either end
    // do no harm.
    std::istringstream stream(name);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    if (words.size() < 4)
        return fail("a name has at least four words (kind and rank, precision, storage, lengths)");

    // Forward, a batch of one and packed lines are the defaults for the parts a name may omit.
    // Precision, kind and storage are placeholders here, since their words are required and
    // overwrite them.
    Problem p{Precision::f32,
              Kind::cc,
              Storage::inplace,
              Direction::forward,
              {},
              1,
              LineLayout::packed,
              modeFull | modeQuick | modeSmoke};
    // The views taken from here on point into the strings of `words`, which must therefore not
    // change until parsing ends.
    std::string_view shape = words[0];
    if (shape.substr(0, 2) == "cc")
        p.kind = Kind::cc;
    else if (shape.substr(0, 2) == "rc")
        p.kind = Kind::rc;
    else
        return fail("\"" + words[0] + "\" does not start with cc (complex) or rc (real)");
    shape.remove_prefix(2);
    // For "cc2d-strided" what is left is "2d-strided": the first d is at 1, the text before it is
    // the rank 2, and the text after it is the layout suffix "-strided".
    const std::size_t d = shape.find('d');
    const std::optional<std::int64_t> rank =
        d == std::string_view::npos ? std::nullopt : positiveCount(shape.substr(0, d));
    if (!rank)
        return fail("\"" + words[0] + "\": cc or rc, then the rank (1 or more) and d, as in cc2d");
    // Valid only after the rank check: a missing d has already returned, so d + 1 is at most the
    // size of the view.
    const std::string_view lines = shape.substr(d + 1);
    if (lines == "-strided")
        p.lines = LineLayout::strided;
    else if (lines == "-padded")
        p.lines = LineLayout::paddedRows;
    else if (!lines.empty())
        return fail("\"" + words[0] + "\" ends in \"" + std::string(lines) +
                    "\", not -strided, -padded or nothing");

    if (words[1] == "f16")
        p.precision = Precision::f16;
    else if (words[1] == "f32")
        p.precision = Precision::f32;
    else if (words[1] == "f64")
        p.precision = Precision::f64;
    else
        return fail("the precision is f16, f32 or f64, not \"" + words[1] + "\"");

    if (words[2] == "in")
        p.storage = Storage::inplace;
    else if (words[2] == "out")
        p.storage = Storage::outOfPlace;
    else
        return fail("the storage is in or out (of place), not \"" + words[2] + "\"");

    // Takes one length per turn from the front of the view.
    std::string_view lengths = words[3];
    for (;;) {
        // Without a further x, find gives npos and the minimum turns it into the end of the text,
        // which marks the last length. "40x48" is cut at 2, leaving "48", whose end is also 2.
        const std::size_t x = std::min(lengths.find('x'), lengths.size());
        const std::optional<std::int64_t> n = positiveCount(lengths.substr(0, x));
        if (!n)
            return fail("the lengths are counts of one or more joined by x, as in 3000x3000, not "
                        "\"" +
                        words[3] + "\"");
        p.lengths.push_back(*n);
        if (x == lengths.size())
            break;
        // Drops the length and its x. After a trailing x, as in "64x", the view is empty, and the
        // next turn fails on the empty count.
        lengths.remove_prefix(x + 1);
    }

    // Index of the first optional word. It moves on only when a word is recognised, so the batch
    // must come before bwd and whatever is left at the end is an error.
    std::size_t next = 4;
    // "bwd" starts with b too and must not be read as a batch. A lone "b" is not taken here either
    // and ends in the error about words after the lengths.
    if (next < words.size() && words[next].size() > 1 && words[next][0] == 'b' &&
        words[next] != "bwd") {
        const std::optional<std::int64_t> count =
            positiveCount(std::string_view(words[next]).substr(1));
        if (!count)
            return fail("a batch is b and a count of one or more, as in b4000, not \"" +
                        words[next] + "\"");
        p.howmany = *count;
        ++next;
    }
    if (next < words.size() && words[next] == "bwd") {
        p.direction = Direction::backward;
        ++next;
    }
    if (next < words.size())
        return fail("\"" + words[next] +
                    "\" after the lengths: only a batch (b and a count), then bwd, may follow");

    // A mismatch is reported in terms of the user's own words: "cc1d f32 in 8x8" gives `cc1d takes
    // 1 length, "8x8" gives 2`.
    const auto given = static_cast<std::int64_t>(p.lengths.size());
    if (given != *rank)
        return fail(words[0] + " takes " + std::to_string(*rank) +
                    (*rank == 1 ? " length" : " lengths") + ", \"" + words[3] + "\" gives " +
                    std::to_string(given));
    // LibraryPlan in the run fills one planning parameter for each of maxRank dimensions, so a
    // higher rank would have no parameters for the rest.
    if (*rank > vek::fft::maxRank)
        return fail("the rank is at most " + std::to_string(vek::fft::maxRank));
    // requestLayout sets strides for dimension 0 alone and counts two scalars a point, which fits
    // only complex lines of rank 1.
    if (p.lines == LineLayout::strided && (p.kind != Kind::cc || given != 1))
        return fail("-strided lines are complex lines of rank 1 (cc1d-strided)");
    // The padding goes into the stride of the dimension before the last, which rank 1 does not
    // have.
    if (p.lines == LineLayout::paddedRows && given < 2)
        return fail("-padded rows need rank 2 or more");
    // Four scalars a point, about both arrays, keep the sizes the run
    // computes far from overflow.
    std::int64_t scalars = 4 * p.howmany;
    for (const std::int64_t n : p.lengths) {
        // Comparing with the quotient tests the product before it is formed; n is at least 1 here.
        // For 1048576x1048576x1048576 the count goes from 4 to 2^22 and 2^42, and the third length
        // fails because 2^42 exceeds 2^48 / 2^20 = 2^28.
        if (scalars > largestArray / n)
            return fail("the arrays would be too large to hold");
        scalars *= n;
    }
    parsed.problem = p;
    return parsed;
}

// Counts points over the whole batch, without padding or gaps. A complex point counts once, so
// callers multiply by elementScalars to get scalars.
std::int64_t SideLayout::elements() const {
    std::int64_t product = count;
    for (const auto n : lengths)
        product *= n;
    return product;
}

// The last element is the last point of the last transform, so its offset is the sum of the
// largest step in each dimension and in the batch. Padding behind the final row is not included.
// With length 33, stride 40, count 20 and distance 2, the offset is 19 * 2 + 32 * 40 = 1318, and a
// complex value ends at 1320.
std::int64_t SideLayout::extent() const {
    std::int64_t last = (count - 1) * distance;
    for (std::size_t k = 0; k < lengths.size(); ++k)
        last += (lengths[k] - 1) * strides[k];
    return last + elementScalars;
}

namespace {

/// A side as the benchmark walks it, from the shared resolution.
SideLayout sideOf(const vek::test::SideLayout& side) {
    return {side.lengths, side.strides, side.count, side.distance,
            static_cast<int>(side.scalarsPerPoint())};
}

} // namespace

// Both results have rank 1, so they have no passes themselves and planRows need not look deeper.
std::vector<Problem> passesOf(const Problem& p) {
    if (p.lengths.size() != 2 || p.howmany != 1 || p.lines != LineLayout::packed)
        return {};
    const std::int64_t n0 = p.lengths[0], n1 = p.lengths[1];
    // A real row of n1 values has n1 / 2 + 1 complex values in its spectrum, with the division
    // rounding down: 19 columns for 36, 16 for 31.
    const std::int64_t columns = p.kind == Kind::rc ? n1 / 2 + 1 : n1;
    // The columns are complex and in place whatever the 2-D transform is, so its in-place and
    // out-of-place versions share the same columns problem. That is what lets planRows find
    // repeated passes.
    return {{p.precision, p.kind, p.storage, p.direction, {n1}, n0, LineLayout::packed, p.modes},
            {p.precision,
             Kind::cc,
             Storage::inplace,
             p.direction,
             {n0},
             columns,
             LineLayout::strided,
             p.modes}};
}

// Works in two sweeps: first the names of all passes are collected, then the rows are laid out. A
// single sweep would miss a 1-D problem listed ahead of the 2-D transform it is a pass of.
std::vector<PlannedRow> planRows(const std::vector<Problem>& problems, bool withPasses) {
    std::set<std::string> passNames;
    if (withPasses)
        for (const Problem& problem : problems)
            for (const Problem& pass : passesOf(problem))
                passNames.insert(problemName(pass));
    std::vector<PlannedRow> rows;
    // Index of the first row under each name; later rows of that name do not change it.
    std::map<std::string, std::ptrdiff_t> firstRow;
    const auto add = [&](const Problem& problem, const char* pass) {
        // The index is taken before the push, so it is the position the new row is about to get.
        // emplace leaves an existing entry alone, so sameAs refers to an earlier row that is
        // itself measured.
        const auto [first, added] =
            firstRow.emplace(problemName(problem), static_cast<std::ptrdiff_t>(rows.size()));
        rows.push_back({problem, pass, added ? -1 : first->second});
    };
    for (const Problem& problem : problems) {
        const std::string name = problemName(problem);
        // A problem left out as a pass still gets its row: the 2-D transform it belongs to has
        // rank 2, so it is never a pass and is kept. Without passes passNames is empty and only
        // repeated problems are dropped.
        if (passNames.count(name) || firstRow.count(name))
            continue;
        add(problem, "");
        if (withPasses) {
            const std::vector<Problem> passes = passesOf(problem);
            // The order follows passesOf, rows first. With 4096x4096 in place and then out of
            // place (f32, complex, forward), the rows are 0 to 2 and 3 to 5, and row 5, the
            // columns of the second, has sameAs 2.
            for (std::size_t k = 0; k < passes.size(); ++k)
                add(passes[k], k == 0 ? "rows" : "columns");
        }
    }
    return rows;
}

// Keeps two descriptions of the same memory: dims and batch, where a zero stands for the default,
// go to the plan factories, while in and out hold the resolved strides that filling, gathering and
// comparing walk. They must agree, so both come from the same records.
RequestLayout requestLayout(const Problem& problem) {
    const auto& n = problem.lengths;
    const std::size_t rank = n.size();
    const std::int64_t count = problem.howmany;
    const bool inplace = problem.storage == Storage::inplace;
    RequestLayout layout;
    for (const auto length : n)
        layout.dims.push_back({length, 0, 0});
    layout.batch = {count, 0, 0};
    if (problem.lines == LineLayout::strided) {
        // Lines one complex value apart, points `count` complex values apart.
        layout.dims[0] = {n[0], 2 * count, inplace ? 0 : 2 * count};
        layout.batch = {count, 2, inplace ? 0 : 2};
    }
    if (problem.lines == LineLayout::paddedRows && rank >= 2) {
        // 64 bytes more per row than packed, on both sides (in place the one
        // array's, given on the in side only); the outer strides follow.
        const std::int64_t pad = 64 / scalarBytes(problem.precision);
        const std::int64_t last = n[rank - 1];
        // A complex value is two scalars, so a spectrum row of a real length 36 is 2 * 19 = 38
        // scalars.
        const std::int64_t spectrumRow = problem.kind == Kind::cc ? 2 * last : 2 * (last / 2 + 1);
        // In place the real row shares its memory with the spectrum and needs the longer spectrum
        // length. For f32 and a real length of 36 the pad is 16 scalars: the row stride is 54 in
        // place, and 52 in and 54 out when out of place.
        const std::int64_t inRow = problem.kind == Kind::rc && !inplace ? last : spectrumRow;
        // The stride of the dimension before the last is the distance from one row to the next, so
        // enlarging it alone opens the gap after the rows.
        layout.dims[rank - 2].inStride = inRow + pad;
        layout.dims[rank - 2].outStride = inplace ? 0 : spectrumRow + pad;
    }
    // The same request in the types of the reference code, whose resolveLayout works out the
    // strides and distances left at zero.
    vek::test::Request request;
    request.kind = problem.kind == Kind::cc ? vek::test::Kind::cc : vek::test::Kind::rc;
    request.storage = inplace ? vek::test::Storage::inplace : vek::test::Storage::outOfPlace;
    request.rank = static_cast<std::int64_t>(n.size());
    request.dims = layout.dims;
    request.batch = layout.batch;
    const vek::test::Layout resolved = vek::test::resolveLayout(request);
    layout.in = sideOf(resolved.in);
    layout.out = sideOf(resolved.out);
    return layout;
}

// The batch is not counted; flopCount multiplies by it separately, and memoryPasses looks at one
// transform alone.
std::int64_t transformPoints(const Problem& problem) {
    std::int64_t points = 1;
    for (const auto n : problem.lengths)
        points *= n;
    return points;
}

double flopCount(const Problem& problem) {
    const double points = static_cast<double>(transformPoints(problem));
    // The logarithm is of all points of the transform, whatever its rank. A complex length of 1024
    // gives 5 * 1024 * 10 = 51200, and a batch of 256 gives 13107200. A single point gives 0, as
    // its logarithm is 0.
    const double perTransform = (problem.kind == Kind::cc ? 5.0 : 2.5) * points * std::log2(points);
    return perTransform * static_cast<double>(problem.howmany);
}

// The batch plays no part, only the size of one transform. With l2Scalars 131072, a complex
// 256x256x256 has planes of 2 * 65536 = 131072 scalars, which just fit, so the result is 2; with
// 65536 they do not fit and it is 3.
int memoryPasses(const Problem& problem, std::int64_t l2Scalars) {
    const std::int64_t complexFactor = problem.kind == Kind::cc ? 2 : 1;
    if (complexFactor * transformPoints(problem) <= l2Scalars)
        return 1;
    const std::size_t rank = problem.lengths.size();
    // Returning here also guards the plane below, which reads the last two lengths.
    if (rank <= 2)
        return 2;
    const std::int64_t plane =
        complexFactor * problem.lengths[rank - 1] * problem.lengths[rank - 2];
    // Rank 4 and above count 3 passes even when a plane fits.
    return rank == 3 && plane <= l2Scalars ? 2 : 3;
}

// Adds both sides, in place as well, where the one array is read and written. Padding is not
// counted but the whole batch is: a complex f32 256x256 in place gives 2 * 65536 * 2 scalars of 4
// bytes, 1048576 bytes.
double bytesPerPass(const Problem& problem) {
    const RequestLayout layout = requestLayout(problem);
    const double scalars = static_cast<double>(layout.in.elements() * layout.in.elementScalars +
                                               layout.out.elements() * layout.out.elementScalars);
    return scalars * scalarBytes(problem.precision);
}

} // namespace vek::bench
