// Solves with a factor in single precision, whatever the magnitude of the matrix and of the right-hand sides: what a
// float cannot hold enters the solve times a power of two, which the solution leaves again.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

constexpr std::array kSingleTypes = {1, -2, 11};

// Two steps of refinement take a system this well conditioned to the rounding of a double, at any magnitude, even
// where its residuals fall below the normal numbers.
constexpr double kAsInDouble = 1e-15;

// 4 on the diagonal and 1 beside it, times 2^power: of condition below 3.
TestMatrix tridiagonal(int mtype, int n, int power) {
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    a.set(i, i, std::ldexp(4.0, power));
    if (i + 1 < n) a.set(i, i + 1, std::ldexp(1.0, power)), a.set(i + 1, i, std::ldexp(1.0, power));
  }
  return a;
}

Dense times_power(Dense vectors, int power) {
  for (Complex& value : vectors.values) value = std::ldexp(value.real(), power);
  return vectors;
}

class SingleSolver : public Solver {
 public:
  explicit SingleSolver(const TestMatrix& a) : Solver(a) { iparam(29) = 1; }
};

// Each column has a magnitude of its own, and the matrix another, so that each column's x does too.
TEST(SinglePrecision, TakesRightHandSidesOfAnyMagnitude) {
  struct Case {
    int matrix_power;
    std::array<int, 2> column_powers;
  };
  // 2^166 is about 1e50, 2^199 about 1e60.
  const Case cases[] = {{0, {-996, 996}},   {0, {-166, 166}},   {0, {-199, 199}},  {0, {-600, 0}},
                        {996, {996, 0}},    {996, {166, 700}},  {-996, {-996, 0}}, {-996, {-166, -700}},
                        {498, {-498, 998}}, {-300, {-199, 199}}};
  for (const int mtype : kSingleTypes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << ", A times 2^" << c.matrix_power << ", b times 2^"
                                      << c.column_powers[0] << " and 2^" << c.column_powers[1]);
      const TestMatrix a = tridiagonal(mtype, 50, c.matrix_power);
      const Dense unit = random_vectors(mtype, a.n(), 1);
      Dense b(a.n(), 2);
      for (int column = 0; column < 2; ++column) {
        for (int i = 0; i < a.n(); ++i) b(i, column) = std::ldexp(unit(i, 0).real(), c.column_powers[column]);
      }
      SingleSolver solver(a);
      solver.set_rhs(b);
      ASSERT_EQ(solver.run(13), 0);
      EXPECT_LT(backward_error(a, solver.solution(), b), kAsInDouble);
      EXPECT_EQ(solver.iparam(7), 2) << "a single-precision factor is refined";
    }
  }
}

// Powers of two keep the bits, unless the values leave the normal numbers; within 2^+-32 nothing is scaled at all.
TEST(SinglePrecision, AMultipleOfTheRightHandSideByAPowerOfTwoIsSolvedAlikeBitForBit) {
  for (const int mtype : kSingleTypes) {
    const TestMatrix a = grid_matrix(mtype, {6, 5, 2, 2});
    const Dense b = random_vectors(mtype, a.n(), 3);
    SingleSolver solver(a);
    ASSERT_EQ(solver.run(12), 0);
    const Dense x = solver.solve(b, 33);
    const int steps = solver.iparam(7);
    for (const int power : {-700, -200, -40, 20, 40, 200, 700}) {
      EXPECT_TRUE(solver.solve(times_power(b, power), 33) == times_power(x, power)) << mtype << ", 2^" << power;
      EXPECT_EQ(solver.iparam(7), steps) << mtype << ", 2^" << power;
    }
  }
}

// The lines of the trace that follow the steps of refinement.
std::string refinement_trace(Solver& solver, const Dense& b) {
  solver.set_rhs(b);
  const Reported report = run_verbosely(solver, 33);
  EXPECT_EQ(report.error, 0);
  std::string lines;
  for (std::size_t start = 0, end; start < report.out.size(); start = end + 1) {
    end = std::min(report.out.find('\n', start), report.out.size());
    const std::string line = report.out.substr(start, end - start);
    if (line.find("ref_it") != std::string::npos) lines += line + '\n';
  }
  return lines;
}

TEST(SinglePrecision, RefinementTracesTheSameStepsAtEveryMagnitude) {
  for (const int mtype : kSingleTypes) {
    const TestMatrix a = grid_matrix(mtype, {6, 5, 2, 2});
    const Dense b = random_vectors(mtype, a.n());
    SingleSolver solver(a);
    ASSERT_EQ(solver.run(12), 0);
    const std::string lines = refinement_trace(solver, b);
    EXPECT_TRUE(contains(lines, "ref_it:  2 rel res")) << lines;
    for (const int power : {-900, 900}) {
      EXPECT_EQ(refinement_trace(solver, times_power(b, power)), lines) << mtype << ", 2^" << power;
    }
  }
}

// The stages of a split solve are judged by finiteness alone, so that each column is on its own, and the vectors
// between them are in the factor's order. So many columns fill several slices of the work vectors.
TEST(SinglePrecision, EachStageOfASplitSolveTakesEachColumnAtItsOwnMagnitude) {
  constexpr int kColumns = 40;
  const std::array powers = {-990, 700, 0, -40, 990, -700, 40};
  const auto stages = [](Solver& solver, Dense vectors) {
    for (const int stage : {1, 2}) {
      solver.iparam(26) = stage;
      vectors = solver.solve(vectors, 33);
    }
    return vectors;
  };
  for (const int mtype : kSingleTypes) {
    const TestMatrix a = tridiagonal(mtype, 40, 0);
    const Dense b = random_vectors(mtype, a.n(), kColumns);
    SingleSolver solver(a);
    solver.iparam(8) = kNoRefinement;  // the stages of floats, taken as they are
    ASSERT_EQ(solver.run(12), 0);
    const Dense x = stages(solver, b);
    EXPECT_LT(relative_error(x, dense_solve(a.dense(), b)), 1e-6);
    Dense scaled = b;
    for (int j = 0; j < kColumns; ++j) {
      for (int i = 0; i < a.n(); ++i) scaled(i, j) = std::ldexp(b(i, j).real(), powers[j % powers.size()]);
    }
    const Dense scaled_x = stages(solver, scaled);
    for (int j = 0; j < kColumns; ++j) {
      const int power = powers[j % powers.size()];
      EXPECT_TRUE(times_power(x.block(0, j, a.n(), 1), power) == scaled_x.block(0, j, a.n(), 1))
          << mtype << ", column " << j << " times 2^" << power;
    }
  }
}

}  // namespace
}  // namespace vost::test
