// A failed call names its cause at message level 1: the entry or the row, the value, and what would serve instead.
#include <functional>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

using Settings = std::vector<std::pair<int, int>>;

TestMatrix rows(int mtype, const std::vector<std::vector<Complex>>& values) { return matrix_from_rows(mtype, values); }

// The order of elimination given as the order of the rows.
void in_order(Solver& solver, std::vector<int> order) {
  solver.iparam(5) = 1;
  solver.perm = std::move(order);
}

struct Case {
  const char* name;
  std::function<void(Solver&)> prepare;  // before the first phase
  std::vector<int> phases;               // the earlier ones succeed; the last one fails
  Settings before_last;
  int error;
  std::vector<std::string> lines;  // each is part of standard error
  TestMatrix a = grid_matrix(-2, {3, 3});
};

const std::string kError = "[VOSTREL] *** error vostrel: ";
const std::string kIndefinite = ": type -2 (symmetric indefinite) or 11 factors it\n";
const std::string kSquareRoot = "the split solve of iparam(26) = -12 divides by the square root of D";

const Case kCases[] = {
    {"a matching that there is not, of type -2",
     [](Solver& s) { s.iparam(13) = 7; },
     {11},
     {},
     -6,
     {"struct. sing. or input/parameter problem (matrixtype 11,13)\n" + kError +
      "iparam(13) 7 chooses no matching for type -2: it takes 0 to 4, and 0 is none\n"}},
    {"a zero on the diagonal of type 2",
     [](Solver&) {},
     {12},
     {},
     -4,
     {"zero or neg. pivot, A not spd\n" + kError +
      "row 2 holds the diagonal entry 0, where a positive definite matrix holds a positive one" + kIndefinite},
     rows(2, {{2, 1, 0}, {1, 0, 1}, {0, 1, 2}})},
    {"a negative diagonal entry of type 4",
     [](Solver&) {},
     {12},
     {},
     -4,
     {"row 2 holds the diagonal entry -1, where a positive definite matrix holds a positive one: type -4 (Hermitian "
      "indefinite) or 13 factors it\n"},
     rows(4, {{3, Complex(1, 1)}, {Complex(1, -1), -1}})},
    // A positive diagonal, and the pivot of the row that is eliminated second is negative.
    {"an indefinite matrix of type 2, in order",
     [](Solver& s) {
       in_order(s, {1, 2});
     },
     {12},
     {},
     -4,
     {kError + "the pivot of row 2 is not positive, so A is not positive definite, or too near a singular matrix" +
      kIndefinite},
     rows(2, {{1, 2}, {2, 1}})},
    {"an indefinite matrix of type 2, in reverse order",
     [](Solver& s) {
       in_order(s, {2, 1});
     },
     {12},
     {},
     -4,
     {kError + "the pivot of row 1 is not positive"},
     rows(2, {{1, 2}, {2, 1}})},
    {"a given order with an entry out of range",
     [](Solver& s) {
       in_order(s, {1, 2, 3, 4, 10, 6, 7, 8, 9});
     },
     {11},
     {},
     -3,
     {"reordering, symb. factorization\n" + kError +
      "iparam(5) = 1 gives perm for the order, which is no permutation: perm(5) = 10 lies outside 1 to 9\n"}},
    {"a given order with an entry repeated",
     [](Solver& s) {
       in_order(s, {1, 2, 3, 4, 5, 6, 3, 8, 9});
     },
     {11},
     {},
     -3,
     {kError + "iparam(5) = 1 gives perm for the order, which is no permutation: perm(7) = 3, as perm(3) is\n"}},
    {"an unknown mode of phase -22",
     [](Solver& s) { s.iparam(36) = 3; },
     {12, -22},
     {},
     -1,
     {kError + "phase -22 inverts nothing with iparam(36) 3, which takes 0 to 2: 0 replaces the factor by the "
               "inverse, 1 and 2 keep it, in memory or in scratch files\n"}},
    // Whatever the order of elimination, the pivot of the second row is the negative one.
    {"a split solve through a negative pivot",
     [](Solver&) {},
     {12, 33},
     {{26, -12}},
     -4,
     {"(solve_and_refinement    ) error_num= -26\n" + kError + "zero pivot\n" + kError + kSquareRoot +
      ", and the pivot of row 2 is negative: iparam(26) = 0 chooses the whole solve\n"},
     rows(-2, {{5, 1, 1}, {1, -6, 1}, {1, 1, 7}})},
    {"a split solve through a negative pivot, in reverse order and one column a supernode",
     [](Solver& s) {
       in_order(s, {3, 2, 1});
       s.iparam(30) = 1;
     },
     {12, 33},
     {{26, -12}},
     -4,
     {kError + kSquareRoot + ", and the pivot of row 1 is negative"},
     rows(-2, {{-3, 1, 0}, {1, 4, 0}, {0, 0, 2}})},
    {"a split solve with Bunch-Kaufman pivots",
     [](Solver& s) { s.iparam(21) = 1; },
     {12, 33},
     {{26, -12}},
     -4,
     {kError + kSquareRoot +
      ", which Bunch-Kaufman pivots (iparam(21) = 1) do not give: iparam(21) = 0 chooses diagonal pivots, and "
      "iparam(26) = 0 the whole solve\n"}},
    {"type 2 in the iterative mode, without its parameters",
     [](Solver& s) { s.iparam(32) = 1; },
     {13},
     {},
     -1,
     {kError + "iterative mode: dparam(1) 0 allows no iteration; it is the greatest number of iterations, at least 1, "
               "and vostrelinit writes 300 with solver 1 for the types -2, 6 and 11\n"},
     grid_matrix(2, {3, 3})},
};

TEST(ErrorReport, NamesTheCauseOfEachFailure) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Solver solver(c.a);
    c.prepare(solver);
    solver.set_rhs(random_vectors(c.a.mtype(), c.a.n()));
    for (std::size_t k = 0; k + 1 < c.phases.size(); ++k) ASSERT_EQ(solver.run(c.phases[k]), 0);
    for (const auto& [k, value] : c.before_last) solver.iparam(k) = value;
    const Reported report = run_verbosely(solver, c.phases.back());
    EXPECT_EQ(report.error, c.error);
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(report.err, line));
  }
}

// A matrix with as many entries as rows is taken for a diagonal one. Where a row holds two, another holds none, and
// that one is named: here the second row of a saddle point whose zero block is not stored.
TEST(ErrorReport, NamesTheRowWithoutItsDiagonal) {
  Solver solver(rows(-2, {{1, 1}, {1, 0}}));
  solver.matrix = {-2, 2, {1, 3, 3}, {1, 2}, {1, 1}};
  const Reported report = run_verbosely(solver, 12);
  EXPECT_EQ(report.error, 2);
  EXPECT_TRUE(contains(report.err,
                       "*** something wrong with diagonal matrix row 2\n[VOSTREL] *** Input check: a matrix with as "
                       "many entries as rows is taken for a diagonal one; row 2 holds no entry; type -2 stores every "
                       "diagonal entry, a zero one too\n"));
  EXPECT_EQ(solver.run(13), -7);
}

// The iterative mode names the types that it serves before anything else it would refuse: vostrelinit left type 13
// to the direct solver, and wrote none of the mode's dparam.
TEST(ErrorReport, OfTheIterativeModeNamesTheTypesFirst) {
  const TestMatrix a = grid_matrix(13, {3, 3});
  Solver solver(a, 1, Mode::kIterative);
  EXPECT_EQ(solver.iparam(32), 0);
  solver.iparam(32) = 1;
  solver.set_rhs(random_vectors(13, a.n()));
  const Reported report = run_verbosely(solver, 13);
  EXPECT_EQ(report.error, -1);
  EXPECT_EQ(
      report.err,
      "[VOSTREL] *** error vostrel: iterative mode: it takes the types -2, 2, 6 and 11, not 13: set iparam(32) to "
      "0 for the direct solver\n");
}

// Phase -22 refuses an unknown iparam(36) at every message level, and leaves a and the factor as they were.
TEST(ErrorReport, OfAnUnknownModeOfTheInverseLeavesEverything) {
  const TestMatrix a = grid_matrix(11, {4, 4});
  for (const int mode : {-1, 3}) {
    Solver solver(a);
    ASSERT_EQ(solver.run(12), 0);
    solver.iparam(36) = mode;
    const std::vector<double> values = solver.matrix.a;
    const Printed quiet = capture([&] { EXPECT_EQ(solver.run(-22), -1); });
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(solver.matrix.a, values);
    EXPECT_TRUE(solves(solver, a, 33));
  }
}

}  // namespace
}  // namespace vost::test
