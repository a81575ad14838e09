// The benchmark's problem names and the rows of a run: every name the table
// prints reads back as the same problem, malformed names are refused with a
// reason, and a run measures each problem once.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fft_bench_problem.hpp"

namespace vek::bench {
namespace {

/// The problem that `name` reads as, with the modes of `like`; fails the test
/// when it reads as none.
Problem parsedLike(const std::string& name, const Problem& like) {
    const ParsedProblem parsed = parseProblem(name);
    EXPECT_TRUE(parsed.problem) << name << ": " << parsed.error;
    Problem problem = parsed.problem.value_or(like);
    problem.modes = like.modes;
    return problem;
}

TEST(ProblemNames, EveryTableProblemAndPassReadsBack) {
    std::size_t names = 0;
    for (const Problem& problem : problemTable()) {
        EXPECT_EQ(parsedLike(problemName(problem), problem), problem) << problemName(problem);
        for (const Problem& pass : passesOf(problem))
            EXPECT_EQ(parsedLike(problemName(pass), pass), pass) << problemName(pass);
        ++names;
    }
    EXPECT_GT(names, 100u);
}

TEST(ProblemNames, NamesOfTheUsersOwnReadAsWritten) {
    // Any rank, lengths, batch, precision, storage and direction; a batch of
    // one, which the table leaves out, may be written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cc2d f32 in 3000x3000", "cc2d f32 in 3000x3000"},
        {"rc3d f64 out 100x200x300 bwd", "rc3d f64 out 100x200x300 bwd"},
        {"rc1d f64 out 1000 b4000 bwd", "rc1d f64 out 1000 b4000 bwd"},
        {"cc5d f16 out 2x3x5x7x11 b13", "cc5d f16 out 2x3x5x7x11 b13"},
        {"cc1d-strided f64 out 17 b3 bwd", "cc1d-strided f64 out 17 b3 bwd"},
        {"rc2d-padded f32 in 31x33", "rc2d-padded f32 in 31x33"},
        {"cc1d f32 in 1", "cc1d f32 in 1"},
        {"cc2d f32 in 8x8 b1", "cc2d f32 in 8x8"},
        {"  cc1d   f32 in 64  b8 ", "cc1d f32 in 64 b8"},
    };
    for (const auto& [name, printed] : cases) {
        const ParsedProblem parsed = parseProblem(name);
        ASSERT_TRUE(parsed.problem) << name << ": " << parsed.error;
        EXPECT_EQ(problemName(*parsed.problem), printed);
    }
    const Problem problem = *parseProblem("rc3d f64 out 100x200x300 bwd").problem;
    EXPECT_EQ(problem.kind, Kind::rc);
    EXPECT_EQ(problem.precision, Precision::f64);
    EXPECT_EQ(problem.storage, Storage::outOfPlace);
    EXPECT_EQ(problem.direction, Direction::backward);
    EXPECT_EQ(problem.lengths, (std::vector<std::int64_t>{100, 200, 300}));
    EXPECT_EQ(problem.howmany, 1);
    EXPECT_EQ(problem.lines, LineLayout::packed);
}

TEST(ProblemNames, MalformedNamesAreRefusedWithTheirFault) {
    // One dimension more than a request may have.
    std::string pastLargestRank = "1";
    for (int k = 1; k <= 64; ++k)
        pastLargestRank += "x1";
    // Each name, and a word of the reason it is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cc65d f32 in " + pastLargestRank, "at most 64"},
        {"", "four words"},
        {"cc2d f32 in", "four words"},
        {"xc2d f32 in 8x8", "cc (complex) or rc (real)"},
        {"cc f32 in 8", "rank"},
        {"cc0d f32 in 8", "rank"},
        {"ccd f32 in 8", "rank"},
        {"cc-1d f32 in 8", "rank"},
        {"cc2x f32 in 8x8", "rank"},
        {"cc2d-wide f32 in 8x8", "-strided, -padded"},
        {"cc2dd f32 in 8x8", "-strided, -padded"},
        {"cc1d f8 in 8", "f16, f32 or f64"},
        {"cc1d F32 in 8", "f16, f32 or f64"},
        {"cc1d f32 inplace 8", "in or out"},
        {"cc2d f32 in 8x", "lengths"},
        {"cc2d f32 in x8", "lengths"},
        {"cc2d f32 in 8x0", "lengths"},
        {"cc1d f32 in -8", "lengths"},
        {"cc1d f32 in +8", "lengths"},
        {"cc1d f32 in 8.5", "lengths"},
        {"cc1d f32 in 99999999999999999999", "lengths"},
        {"cc2d f32 in 8x8x8", "takes 2 lengths"},
        {"cc3d f32 in 8x8", "takes 3 lengths"},
        {"cc1d f32 in 8 b0", "batch"},
        {"cc1d f32 in 8 b-2", "batch"},
        {"cc1d f32 in 8 b", "after the lengths"},
        {"cc1d f32 in 8 bwd b4", "after the lengths"},
        {"cc1d f32 in 8 b4 b4", "after the lengths"},
        {"cc1d f32 in 8 fwd", "after the lengths"},
        {"cc1d f32 in 8 bwd bwd", "after the lengths"},
        {"rc1d-strided f32 in 8 b4", "complex lines of rank 1"},
        {"cc2d-strided f32 in 8x8", "complex lines of rank 1"},
        {"cc1d-padded f32 in 8", "rank 2 or more"},
        {"cc2d f64 out 16777216x16777216", "too large"},
        {"cc1d f64 out 1048576 b1073741824", "too large"},
    };
    for (const auto& [name, reason] : cases) {
        const ParsedProblem parsed = parseProblem(name);
        EXPECT_FALSE(parsed.problem)
            << '"' << name << "\" read as " << problemName(*parsed.problem);
        EXPECT_NE(parsed.error.find(reason), std::string::npos)
            << '"' << name << "\": " << parsed.error;
    }
}

/// The name of each row, a pass marked by its kind: "columns: cc1d-...".
std::vector<std::string> rowNames(const std::vector<PlannedRow>& rows) {
    std::vector<std::string> names;
    for (const PlannedRow& row : rows)
        names.push_back((row.pass.empty() ? "" : row.pass + ": ") + problemName(row.problem));
    return names;
}

Problem named(const std::string& name) {
    return *parseProblem(name).problem;
}

TEST(RunRows, PassesFollowTheirTransformAndEachProblemIsMeasuredOnce) {
    // The listed rows pass of the first transform, an in-place and an
    // out-of-place transform sharing their columns pass, a problem given
    // twice.
    const std::vector<Problem> problems = {
        named("cc1d f32 in 64 b32"),  named("cc2d f32 in 32x64"),  named("cc2d f32 out 32x64"),
        named("rc1d f64 out 60 b7"),  named("rc1d f64 out 60 b7"), named("cc2d f32 in 32x64 b2"),
        named("cc1d f32 out 64 b32"),
    };
    const std::vector<PlannedRow> rows = planRows(problems, true);
    const std::vector<std::string> expected = {
        "cc2d f32 in 32x64",  "rows: cc1d f32 in 64 b32",  "columns: cc1d-strided f32 in 32 b64",
        "cc2d f32 out 32x64", "rows: cc1d f32 out 64 b32", "columns: cc1d-strided f32 in 32 b64",
        "rc1d f64 out 60 b7", "cc2d f32 in 32x64 b2",
    };
    EXPECT_EQ(rowNames(rows), expected);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_EQ(rows[k].sameAs, k == 5 ? 2 : -1) << expected[k];

    // Without passes, the problems as given, each once.
    const std::vector<std::string> alone = {
        "cc1d f32 in 64 b32", "cc2d f32 in 32x64",    "cc2d f32 out 32x64",
        "rc1d f64 out 60 b7", "cc2d f32 in 32x64 b2", "cc1d f32 out 64 b32",
    };
    EXPECT_EQ(rowNames(planRows(problems, false)), alone);
}

TEST(RunRows, EveryListMeasuresEachProblemOnce) {
    for (const unsigned mode : {modeFull, modeQuick, modeSmoke}) {
        std::vector<Problem> problems;
        for (const Problem& problem : problemTable())
            if (problem.modes & mode)
                problems.push_back(problem);
        for (const bool withPasses : {true, false}) {
            const std::vector<PlannedRow> rows = planRows(problems, withPasses);
            std::map<std::string, std::ptrdiff_t> measured;
            std::size_t listed = 0;
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const std::string name = problemName(rows[k].problem);
                listed += rows[k].pass.empty();
                if (rows[k].sameAs < 0) {
                    EXPECT_TRUE(measured.emplace(name, k).second) << name << " measured twice";
                } else {
                    EXPECT_EQ(measured.at(name), rows[k].sameAs) << name;
                    EXPECT_FALSE(rows[k].pass.empty()) << name;
                }
                // A listed row is never a pass of another listed row.
                if (!rows[k].pass.empty() || !withPasses)
                    continue;
                for (const Problem& other : problems)
                    for (const Problem& pass : passesOf(other))
                        EXPECT_NE(problemName(pass), name);
            }
            // Every listed problem has a row: the table lists no pass.
            EXPECT_EQ(listed, problems.size()) << mode << ' ' << withPasses;
        }
    }
}

} // namespace
} // namespace vek::bench
