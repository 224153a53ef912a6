// What the factorization makes of the values it is given: those that are not finite, zero Cholesky pivots, the scale
// of the matrix, and the range of single precision. Refinement is off throughout, since it would hide a bad factor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/capture.h"
#include "common/solver.h"

namespace vost::test {
namespace {

constexpr Grid kGrid{6, 5, 4, 1};

class Factorization : public Solver {
 public:
  explicit Factorization(const TestMatrix& a, int threads = 1) : Solver(a, threads) { iparam(8) = kNoRefinement; }

  // The error of the call, and what it printed.
  std::pair<int, std::string> run_printing(int phase) {
    message_level = 1;
    int error = 0;
    const Printed printed = capture([&] { error = run(phase); });
    message_level = 0;
    return {error, printed.out + printed.err};
  }
};

// How a test reaches the values: which schedule, precision or variant factors them, or whether the analysis reads
// them first.
enum class Road { kSerial, kTwoLevel, kSingle, kOutOfCore, kByParts, kMatching };

struct ValueCase {
  int mtype;
  Road road;
};

void take_road(Factorization& solver, Road road) {
  solver.iparam(11) = solver.iparam(13) = 0;
  if (road == Road::kTwoLevel) solver.iparam(3) = 4, solver.iparam(24) = 1;
  if (road == Road::kSingle) solver.iparam(29) = 1;
  if (road == Road::kOutOfCore) solver.iparam(50) = 1;
  if (road == Road::kByParts) solver.iparam(3) = 4, solver.iparam(51) = 1, solver.iparam(52) = 2;
  if (road == Road::kMatching) solver.iparam(11) = solver.iparam(13) = 1;
}

TEST(Values, ANonFiniteValueIsRefusedByEveryRoadThatReadsIt) {
  const double inf = std::numeric_limits<double>::infinity();
  const ValueCase cases[] = {{1, Road::kSerial},    {2, Road::kSerial},   {-2, Road::kSerial},   {3, Road::kSerial},
                             {4, Road::kSerial},    {-4, Road::kSerial},  {6, Road::kSerial},    {11, Road::kSerial},
                             {13, Road::kSerial},   {2, Road::kTwoLevel}, {-4, Road::kTwoLevel}, {13, Road::kTwoLevel},
                             {1, Road::kSingle},    {-2, Road::kSingle},  {11, Road::kSingle},   {-2, Road::kOutOfCore},
                             {6, Road::kOutOfCore}, {-2, Road::kByParts}, {-2, Road::kMatching}, {11, Road::kMatching},
                             {13, Road::kMatching}};
  for (const ValueCase& c : cases) {
    for (const double value : {std::nan(""), inf, -inf}) {
      SCOPED_TRACE(testing::Message() << "type " << c.mtype << ", road " << static_cast<int>(c.road) << ", " << value);
      const TestMatrix good = grid_matrix(c.mtype, kGrid);
      TestMatrix bad = good;
      // Rows 5 and 9, counting from 1: the first is named.
      bad.set(4, 4, value);
      bad.set(8, 9, Complex(1, value));
      Factorization solver(good, 2);
      take_road(solver, c.road);
      const int analysed = c.road == Road::kMatching ? 11 : 22;
      if (analysed == 22) {
        ASSERT_EQ(solver.run(11), 0);
      }
      solver.set_matrix(bad);
      const auto [error, printed] = solver.run_printing(analysed);
      EXPECT_EQ(error, -4);
      EXPECT_NE(printed.find("row 5 of the matrix holds a value that is not finite"), std::string::npos) << printed;
      if (analysed == 11) continue;
      // No factor is left behind to be solved with.
      solver.set_rhs(random_vectors(c.mtype, good.n()));
      EXPECT_EQ(solver.run(33), -4);
    }
  }
}

// The pure Neumann Laplacian: a positive semidefinite matrix whose null space is the constant vector.
TestMatrix neumann_laplacian(int mtype, int nx, int ny) {
  TestMatrix a(mtype, nx * ny);
  for (int k = 0; k < a.n(); ++k) {
    if (k % nx + 1 < nx) a.set(k, k + 1, -1);
    if (k + nx < a.n()) a.set(k, k + nx, -1);
  }
  for (int k = 0; k < a.n(); ++k) {
    double degree = 0;
    for (const auto& [j, value] : a.row(k)) degree -= j == k ? 0 : value.real();
    a.set(k, k, degree);
  }
  return a;
}

// B B^H with B of n - deficiency random columns, dense.
TestMatrix rank_deficient_gram(int mtype, int n, int deficiency) {
  const Dense b = random_vectors(mtype, n, n - deficiency, 7);
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      Complex sum = 0;
      for (int k = 0; k < b.cols; ++k) sum += b(i, k) * std::conj(b(j, k));
      a.set(i, j, sum);
    }
  }
  return a;
}

TEST(Cholesky, ASingularSemidefiniteMatrixIsRefusedInEverySchedule) {
  for (const int mtype : {2, 4}) {
    for (const TestMatrix& a : {neumann_laplacian(mtype, 10, 10), neumann_laplacian(mtype, 40, 30),
                                rank_deficient_gram(mtype, 120, 1), rank_deficient_gram(mtype, 120, 3)}) {
      for (const int threads : {1, 4}) {
        Factorization solver(a, threads);
        solver.iparam(24) = threads > 1;
        const auto [error, printed] = solver.run_printing(12);
        EXPECT_EQ(error, -4) << mtype << ' ' << a.n() << ' ' << threads;
        EXPECT_NE(printed.find("zero or neg. pivot, A not spd"), std::string::npos) << printed;
      }
    }
  }
}

// Pivots are small beside the norm, not beside their own diagonal: neither a condition number of 1e13 nor a scaling
// that grades the entries over hundreds of orders of magnitude is a reason to refuse.
TEST(Cholesky, IllConditionedDefiniteMatricesStillFactor) {
  for (const int mtype : {2, 4}) {
    for (const int grading : {0, 40}) {
      const int n = 10;
      TestMatrix a(mtype, n);
      for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) a.set(i, j, std::ldexp(1.0 / (i + j + 1), grading * (i + j) - 200));
      }
      const Dense b = random_vectors(mtype, n);
      Factorization solver(a);
      solver.set_rhs(b);
      ASSERT_EQ(solver.run(13), 0) << mtype << ' ' << grading;
      if (grading == 0) {
        EXPECT_LT(backward_error(a, solver.solution(), b), 1e-14);
      }
    }
  }
}

// x for b = (1, ..., 1), times 2^power, and how many pivots were perturbed on the way. Matching and scaling are
// off, so that nothing but the multiple changes.
struct Answer {
  Dense x;
  int perturbed;
  bool operator==(const Answer&) const = default;
};

Answer solve_multiple(const TestMatrix& a, int power, int single = 0) {
  const auto times_power = [power](Complex value) {
    return Complex(std::ldexp(value.real(), power), std::ldexp(value.imag(), power));
  };
  TestMatrix multiple(a.mtype(), a.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) multiple.set(i, j, times_power(value));
  }
  Factorization solver(multiple);
  solver.iparam(11) = solver.iparam(13) = 0;
  solver.iparam(29) = single;
  Dense b(a.n(), 1);
  for (int i = 0; i < a.n(); ++i) b(i, 0) = 1;
  Answer answer{solver.solve(b), solver.iparam(14)};
  for (Complex& value : answer.x.values) value = times_power(value);
  return answer;
}

// The second matrix is made of pairs of unknowns, [1 1; 1 1] for the types that perturb, so that one pivot of each
// is replaced; the other types get a regular one.
TEST(Scale, AMultipleByAPowerOfTwoIsSolvedAlikeBitForBit) {
  for (const int mtype : {-2, -4, 6, 11, 13, 1, 3, 2, 4}) {
    const bool perturbs = mtype != 1 && mtype != 3 && !is_definite_type(mtype);
    TestMatrix pairs(mtype, 8);
    for (int i = 0; i < pairs.n(); ++i) {
      pairs.set(i, i, perturbs ? 1 : 2 + i % 2);
      pairs.set(i, i ^ 1, 1);
      if (i + 2 < pairs.n()) pairs.set(i, i + 2, 0.25);
    }
    for (const TestMatrix& a : {matrix_from_rows(mtype, {{2, 1}, {1, 3}}), pairs, grid_matrix(mtype, kGrid)}) {
      const Answer answer = solve_multiple(a, 0);
      if (a.n() == pairs.n()) {
        EXPECT_EQ(answer.perturbed > 0, perturbs) << mtype;
      }
      for (const int power : {-660, -333, -1, 1, 98, 600}) {
        // The square root of an odd power of two is not exact.
        if (is_definite_type(mtype) && power % 2 != 0) continue;
        EXPECT_TRUE(solve_multiple(a, power) == answer) << "type " << mtype << ", order " << a.n() << ", 2^" << power;
      }
    }
  }
}

// In single precision, a multiple that overflows or underflows a float is brought near 1 first, and the solve undoes
// that; within the range of floats, the bits do not change.
TEST(SinglePrecision, TheFactorIsOfTheMatrixBroughtNearOne) {
  for (const int mtype : {1, -2, 11}) {
    for (const double scale : {1e39, 1e-45, 1e-300, 1e300}) {
      const TestMatrix a = matrix_from_rows(mtype, {{2 * scale, scale}, {scale, 3 * scale}});
      Factorization solver(a);
      solver.iparam(11) = solver.iparam(13) = 0;
      solver.iparam(29) = solver.iparam(33) = 1;
      Dense b(2, 1);
      b(0, 0) = b(1, 0) = 1;
      const Dense x = solver.solve(b);
      EXPECT_LT(std::abs(x(0, 0) * scale - 0.4), 1e-6) << mtype << ' ' << scale;
      EXPECT_LT(std::abs(x(1, 0) * scale - 0.2), 1e-6) << mtype << ' ' << scale;
      EXPECT_NEAR(solver.dparam(33), std::log(5.0) + 2 * std::log(scale), 1e-6) << mtype << ' ' << scale;
    }
    const TestMatrix grid = grid_matrix(mtype, kGrid);
    EXPECT_TRUE(solve_multiple(grid, 100, 1) == solve_multiple(grid, 0, 1)) << mtype;
  }
}

}  // namespace
}  // namespace vost::test
