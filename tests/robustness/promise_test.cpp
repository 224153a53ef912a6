// Calls made as callers make them, on small matrices whose answers a dense or an exact reference knows. Whatever the
// matrix and the settings, a call that answers 0 must have done what it says, and any other answer must be a
// documented code:
// - a solve gives a finite x whose normwise backward error, measured here in long double, is at most 1e-10; where the
//   caller waived refinement or asked for a part of the solve, x is finite;
// - selected inversion gives the entries of A^-1 on the pattern, and never a value that is not finite, nor any for a
//   matrix singular to working precision; where it fails, `a` is as it was and the factor still solves;
// - a factorization with a Schur block leaves a finite block, and where the caller did not waive the measure, that of
//   a matrix within a normwise backward error of 1e-10 of A, by the first-order bound, with some slack; a refused
//   one fails the library's own measure where that is taken with A11^-1 in long double; and log |det A| and the
//   inertia are those of A, by exact elimination;
// - the iterative mode gives a true relative residual, of the system that was asked for, of at most ten times the
//   tolerance asked for;
// - an unknown phase, or a factorization of a pattern other than the analysed one, never answers 0.
// Refusing is no way out. Where the system has a sound answer (finite and well-scaled values, a condition below 1e8,
// and a dense solver that answers it as the request needs) and the request is valid, a refusal breaks the promise too,
// unless one of the library's documented limits allows it (see documented_limit). Each run asserts what its classes
// of scenarios came to: no broken promise, and answers to most of the requests that are owed one.
//
// The roads drawn apart from the others: A and b scaled independently anywhere from 1e-300 to 1e300, whose answers at
// scale 1 are owed at every scale where the dense solver still answers; matrices with one entry a row, which the
// library divides by, under every setting that the general road takes; Schur blocks, with the imaginary parts that a
// Hermitian diagonal may store; determinants and inertia of small matrices of small integers; and transposed solves
// of the iterative mode.
//
// To run it long, from the build folder (the other roads get a share of the runs):
//   VOSTREL_PROMISE_RUNS=100000 VOSTREL_PROMISE_SEED=1 tests/robustness_tests --gtest_filter='Promise.*'
// A broken promise names its seed and the calls up to it, and VOSTREL_PROMISE_SEED with VOSTREL_PROMISE_RUNS=1 repeats
// it (times the road's share, as the test's name in runs() says). VOSTREL_PROMISE_TRACE=1 describes each call before
// it is made, for a crash, and prints the tallies; VOSTREL_PROMISE_TRACE=2 also lets the library explain its refusals,
// at message level 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/capture.h"
#include "common/dense.h"
#include "common/exact.h"
#include "common/generators.h"
#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

using LongComplex = std::complex<long double>;

constexpr double kBackwardErrorBound = 1e-10;
constexpr double kInverseTolerance = 1e-8;
constexpr double kWorstSolvableCondition = 1e8;  // below it, by the dense reference, a refusal needs a reason
constexpr double kDenseBackwardError = 1e-14;    // LAPACK's, at or below which the library owes an answer too
constexpr double kDoubleRounding = 0x1p-53;
constexpr double kLongDoubleRounding = 0x1p-64;
constexpr double kSingleBound = 1e-5;  // of a Schur block, and of the figures, of a factor in floats
constexpr double kSchurSlack = 10;     // the library measures the block in one direction only
constexpr double kFiguresSlack = 10;   // and the factor that gives the figures

// Reference, the promise of error 0: beyond 2^+-767, 256 powers of two short of either end of the doubles, a matrix is
// factored as its multiple by a power of two, which a Schur block does not take.
constexpr double kEdgeOfTheRange = 0x1p767;

class Dice {
 public:
  explicit Dice(unsigned seed) : engine_(seed) {}

  int between(int low, int high) { return low + static_cast<int>(engine_() % (high - low + 1)); }
  bool one_in(int chances) { return between(1, chances) == 1; }
  double uniform() { return between(-1000000, 1000000) / 1e6; }
  auto pick(const auto& choices) { return *(choices.begin() + between(0, static_cast<int>(choices.size()) - 1)); }
  int pick(std::initializer_list<int> choices) { return pick<std::initializer_list<int>>(choices); }
  double pick(std::initializer_list<double> choices) { return pick<std::initializer_list<double>>(choices); }
  void shuffle(std::vector<int>& values) { std::shuffle(values.begin(), values.end(), engine_); }
  unsigned seed() { return engine_(); }

 private:
  std::mt19937 engine_;
};

// VOSTREL_PROMISE_TRACE: each call is described on standard error before it is made, so that a crash names it.
bool tracing() {
  static const bool wanted = std::getenv("VOSTREL_PROMISE_TRACE") != nullptr;
  return wanted;
}

// VOSTREL_PROMISE_TRACE=2: the library says why it refuses, which changes the code of an input error from -7 to -1.
int message_level() {
  static const bool explained = tracing() && std::atoi(std::getenv("VOSTREL_PROMISE_TRACE")) == 2;
  return explained ? 1 : 0;
}

// Every stored entry, or of a triangle the upper one, replaced by f(i, j, value); set() keeps the type's symmetry.
template <class F>
TestMatrix with_values(const TestMatrix& a, F&& f) {
  TestMatrix result = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      if (!is_triangle_type(a.mtype()) || j >= i) result.set(i, j, f(i, j, value));
    }
  }
  return result;
}

// The leading block of this order, as a matrix of its own.
TestMatrix leading_block(const TestMatrix& a, int order) {
  TestMatrix block(a.mtype(), order);
  for (int i = 0; i < order; ++i) {
    for (const auto& [j, value] : a.row(i)) {
      if (j < order) block.set(i, j, value);
    }
  }
  return block;
}

// D A E with unit diagonals D and E: the spectrum's moduli stay, and a real matrix becomes a complex one of its type.
// E is conj(D) for a Hermitian type and D for a complex symmetric one, so that the symmetry stays too.
TestMatrix with_phases(const TestMatrix& a, Dice& dice) {
  if (!is_complex_type(a.mtype())) return a;
  std::vector<Complex> left(a.n()), right(a.n());
  for (int i = 0; i < a.n(); ++i) {
    left[i] = std::polar(1.0, 3.14159 * dice.uniform());
    right[i] = is_hermitian_type(a.mtype())  ? std::conj(left[i])
               : is_triangle_type(a.mtype()) ? left[i]
                                             : std::polar(1.0, 3.14159 * dice.uniform());
  }
  return with_values(a, [&](int i, int j, Complex value) { return left[i] * value * right[j]; });
}

TestMatrix random_pattern(int mtype, int n, Dice& dice) {
  TestMatrix a(mtype, n);
  for (int k = n * dice.between(0, 6) / 2; k > 0; --k) a.set(dice.between(0, n - 1), dice.between(0, n - 1), 1);
  for (int i = 0; i < n; ++i) {
    if (is_unsymmetric_type(mtype) && dice.one_in(2)) a.set(i, i, 1);
  }
  return a;
}

Complex random_value(int mtype, Dice& dice) { return {dice.uniform(), is_complex_type(mtype) ? dice.uniform() : 0}; }

// Diagonal entries of `margin` plus the larger sum of the moduli in their row and column, with random signs unless
// the type is definite: dominant both ways. A margin near 0 makes a definite matrix nearly singular.
TestMatrix with_random_values(const TestMatrix& pattern, double margin, Dice& dice) {
  TestMatrix a = with_values(pattern, [&](int, int, Complex) { return random_value(pattern.mtype(), dice); });
  std::vector<double> row_sums(a.n()), column_sums(a.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      row_sums[i] += j == i ? 0 : std::abs(value);
      column_sums[j] += j == i ? 0 : std::abs(value);
    }
  }
  for (int i = 0; i < a.n(); ++i) {
    const double size = std::max(row_sums[i], column_sums[i]) + margin;
    a.set(i, i, is_definite_type(a.mtype()) || dice.one_in(2) ? size : -size);
  }
  return a;
}

// Random values with no dominance: often well conditioned, sometimes nearly singular.
TestMatrix with_general_values(const TestMatrix& pattern, Dice& dice) {
  if (is_definite_type(pattern.mtype())) return with_random_values(pattern, dice.pick({1e-3, 1e-8, 1e-13}), dice);
  return with_values(pattern, [&](int, int, Complex) { return random_value(pattern.mtype(), dice); });
}

Grid random_grid(Dice& dice, int unknowns = 1) {
  const Grid grid{dice.between(1, 7), dice.between(1, 4), dice.between(1, 2), unknowns};
  return grid;
}

// The Laplacian with Neumann ends: each diagonal entry is the degree, so the constant vector spans the kernel.
TestMatrix neumann_matrix(int mtype, Grid grid) {
  TestMatrix a = laplacian_matrix(mtype, grid);
  for (int i = 0; i < a.n(); ++i) {
    double degree = 0;
    for (const auto& [j, value] : a.row(i)) degree += j == i ? 0 : 1;
    a.set(i, i, degree);
  }
  return a;
}

// Two equal constraints, so that [H B^T; B 0] is singular.
TestMatrix with_dependent_constraints(TestMatrix a, int constraints) {
  const int last = a.n() - 1, copied = a.n() - 2;
  const int m = a.n() - constraints;
  const TestMatrix::Row old_row = a.row(last), copied_row = a.row(copied);
  for (const auto& [j, value] : old_row) {
    if (j < m) a.set(last, j, 0);
  }
  for (const auto& [j, value] : copied_row) {
    if (j < m) a.set(last, j, value);
  }
  return a;
}

// Row `k` of zeros, and of a triangle column `k` too; the diagonal stays stored.
TestMatrix with_zero_line(TestMatrix a, int k) {
  const TestMatrix::Row row = a.row(k);
  for (const auto& [j, value] : row) a.set(k, j, 0);
  return a;
}

// Pairs [[tiny, 1], [1, ±tiny]] on the diagonal, weakly coupled to their neighbours or, if `dense`, to all other
// unknowns. The pairs keep it well conditioned, but a pivot on `tiny` lets the factor grow by 1 / tiny.
TestMatrix tiny_pivot_matrix(int mtype, int pairs, double tiny, bool dense, Dice& dice) {
  TestMatrix a(mtype, 2 * pairs);
  const auto couple = [&](int i, int j, double size) {
    a.set(i, j, size * dice.uniform());
    if (!is_triangle_type(mtype)) a.set(j, i, size * dice.uniform());
  };
  for (int p = 0; p < pairs; ++p) {
    const int i = 2 * p;
    a.set(i, i, tiny);
    a.set(i + 1, i + 1, dice.one_in(2) ? tiny : -tiny);
    a.set(i, i + 1, 1);
    if (!is_triangle_type(mtype)) a.set(i + 1, i, 1);
    if (p > 0 && !dense) couple(i, i - 1, 0.01);
    for (int j = 0; dense && j < i; ++j) {
      couple(i, j, 0.01 / pairs);
      couple(i + 1, j, 0.01 / pairs);
    }
  }
  return a;
}

// The smallest pivot that the perturbation of iparam(10) = `digits` keeps, by a margin: those below 10^-digits of
// the median coupling are perturbed, and the couplings of tiny_pivot_matrix are at most 1.
double kept_tiny_pivot(int digits) { return 20 * std::pow(10.0, -digits); }

// One entry a row, on the diagonal or, for the unsymmetric types, in a permuted place: the solver divides.
TestMatrix diagonal_matrix(int mtype, int n, Dice& dice) {
  std::vector<int> columns(n);
  std::iota(columns.begin(), columns.end(), 0);
  if (is_unsymmetric_type(mtype) && dice.one_in(2)) dice.shuffle(columns);
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    const Complex value = random_value(mtype, dice) + (is_definite_type(mtype) ? 2.0 : 0.0);
    a.set(i, columns[i], dice.one_in(12) ? 0 : value);
  }
  return a;
}

// Rows of a well-conditioned unsymmetric matrix in another order, which only a matching undoes.
TestMatrix shuffled_rows(const TestMatrix& a, Dice& dice) {
  std::vector<int> rows(a.n());
  std::iota(rows.begin(), rows.end(), 0);
  dice.shuffle(rows);
  TestMatrix shuffled(a.mtype(), a.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) shuffled.set(rows[i], j, value);
  }
  return shuffled;
}

struct Family {
  Family(std::string family_name, TestMatrix a, std::map<int, int> settings = {})
      : name(std::move(family_name)), matrix(std::move(a)), exposing(std::move(settings)) {}

  std::string name;  // up to its first comma, the class that the scenario is counted in
  TestMatrix matrix;
  std::map<int, int> exposing;  // settings under which the family's fault shows best, taken in half the scenarios
  bool well_scaled = true;      // false where rows or columns lie far apart, which no normwise condition forgives
};

// P A P^T: the same matrix with its unknowns renumbered.
TestMatrix renumbered(const TestMatrix& a, Dice& dice) {
  std::vector<int> order(a.n());
  std::iota(order.begin(), order.end(), 0);
  dice.shuffle(order);
  TestMatrix result(a.mtype(), a.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) result.set(order[i], order[j], value);
  }
  return result;
}

// Of an unsymmetric type, the entries that are not zero.
TestMatrix without_stored_zeros(const TestMatrix& a) {
  TestMatrix result(a.mtype(), a.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      if (value != 0.0) result.set(i, j, value);
    }
  }
  return result;
}

// Wilkinson's matrix with its columns scaled by powers of two and its rows signed, which keep the growth of partial
// pivoting, and complex phases, which keep it up to rounding. Now and then its rows are scaled far apart too, or its
// unknowns renumbered, its rows shuffled or its zeros left out, which a matching or an ordering may or may not undo.
Family wilkinson_family(int mtype, Dice& dice) {
  const int n = dice.one_in(3) ? dice.between(2, 40) : dice.between(40, 64);
  const bool scaled_rows = dice.one_in(4);
  const auto phase = [&] { return is_complex_type(mtype) ? std::polar(1.0, 3.14159 * dice.uniform()) : Complex(1); };
  std::vector<Complex> row(n), column(n);
  for (int i = 0; i < n; ++i) {
    row[i] = (dice.one_in(2) ? -1.0 : 1.0) * std::ldexp(1.0, scaled_rows ? dice.between(-30, 30) : 0) * phase();
    column[i] = (dice.one_in(2) ? -1.0 : 1.0) * std::ldexp(1.0, dice.between(-4, 4)) * phase();
  }
  Family family{"Wilkinson", with_values(wilkinson_matrix(mtype, n),
                                         [&](int i, int j, Complex value) { return row[i] * value * column[j]; })};
  // Supernodes of one column leave the types 11 and 13 no pivots to choose, as a matching and scaling may.
  if (is_unsymmetric_type(mtype)) family.exposing = {{30, 1}, {11, 0}, {13, 0}};
  if (scaled_rows) family.name += ", rows scaled";
  family.well_scaled = !scaled_rows;
  if (dice.one_in(4)) {
    family.matrix = renumbered(family.matrix, dice);
    family.name += ", renumbered";
  }
  if (is_unsymmetric_type(mtype) && dice.one_in(4)) {
    family.matrix = shuffled_rows(family.matrix, dice);
    family.name += ", rows shuffled";
  }
  if (is_unsymmetric_type(mtype) && dice.one_in(2)) {
    family.matrix = without_stored_zeros(family.matrix);
    family.name += ", zeros not stored";
  }
  return family;
}

// Pivots just large enough for the type's perturbation, or one that the family chooses, to keep them: no local test
// sees them as small, yet the factor grows by their inverse. Diagonal pivots let it happen to the triangles.
Family kept_tiny_pivot_family(int mtype, bool dense, Dice& dice) {
  const int digits = dice.pick({8, 10, 13});
  const double tiny = kept_tiny_pivot(digits);
  const int pairs = dense ? dice.between(1, 20) : dice.between(1, 30);
  TestMatrix a = with_phases(tiny_pivot_matrix(mtype, pairs, tiny, dense, dice), dice);
  Family family{dense ? "dense kept tiny pivots" : "kept tiny pivots", std::move(a), {{10, digits}}};
  if (is_triangle_type(mtype)) family.exposing[21] = 0;
  return family;
}

// Small integers of a rank below the order, exactly: U V, or U D U^T (U^H of a Hermitian type) with D = ±1 of a
// triangle, positive for a definite type; and the classic one, [1 2 3; 4 5 6; 7 8 9].
TestMatrix rank_deficient_matrix(int mtype, Dice& dice) {
  if (!is_triangle_type(mtype) && dice.one_in(4)) return matrix_from_rows(mtype, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  const int n = dice.between(2, 12), rank = dice.between(1, n - 1);
  const auto integer = [&] { return Complex(dice.between(-3, 3), is_complex_type(mtype) ? dice.between(-3, 3) : 0); };
  std::vector<std::vector<Complex>> left(n, std::vector<Complex>(rank)), right(rank, std::vector<Complex>(n));
  std::vector<double> middle(rank);
  for (auto& row : left) std::ranges::generate(row, integer);
  for (auto& row : right) std::ranges::generate(row, integer);
  for (double& sign : middle) sign = is_definite_type(mtype) || dice.one_in(2) ? 1 : -1;
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    for (int j = is_triangle_type(mtype) ? i : 0; j < n; ++j) {
      Complex sum = 0;
      for (int k = 0; k < rank; ++k) {
        const Complex mirrored = is_hermitian_type(mtype) ? std::conj(left[j][k]) : left[j][k];
        sum += is_triangle_type(mtype) ? left[i][k] * middle[k] * mirrored : left[i][k] * right[k][j];
      }
      a.set(i, j, sum);
    }
  }
  return a;
}

Family random_family(int mtype, Dice& dice) {
  const bool definite = is_definite_type(mtype), unsymmetric = is_unsymmetric_type(mtype);
  const int n = dice.one_in(10) ? dice.between(1, 3) : dice.between(1, 60);
  switch (dice.between(0, 16)) {
    case 0: return {"random dominant", with_random_values(random_pattern(mtype, n, dice), 1, dice)};
    case 1: return {"random", with_general_values(random_pattern(mtype, n, dice), dice)};
    case 2: return {"grid", grid_matrix(mtype, random_grid(dice, dice.between(1, 3)), dice.seed())};
    case 3: {
      const Grid grid = random_grid(dice);
      const double shift = definite ? dice.pick({0.0, 1.0}) : dice.between(0, 24) / 2.0 + 0.01;
      return {"Laplacian", with_phases(laplacian_matrix(mtype, grid, shift), dice)};
    }
    case 4: return {"Neumann Laplacian", with_phases(neumann_matrix(mtype, random_grid(dice)), dice)};
    case 5: {
      const Grid grid = random_grid(dice);
      const std::vector<double> spectrum = laplacian_eigenvalues(grid);
      const double near = definite ? spectrum.front() : dice.pick(spectrum);
      const double shift = near * (1 - dice.pick({1e-8, 1e-11, 1e-14}));
      return {"nearly singular Laplacian", with_phases(laplacian_matrix(mtype, grid, shift), dice)};
    }
    case 6:
    case 7: {
      if (definite) break;
      const Grid grid = random_grid(dice);
      const int nodes = grid.nx * grid.ny * grid.nz, constraints = dice.between(1, std::max(nodes / 2, 1));
      const TestMatrix a = saddle_point_matrix(mtype, grid, constraints, dice.seed());
      if (constraints < 2 || dice.one_in(2)) return {"saddle point", a};
      return {"saddle point with dependent constraints", with_dependent_constraints(a, constraints)};
    }
    case 8: {
      const TestMatrix a = with_random_values(random_pattern(mtype, n, dice), 1, dice);
      return {"zero row and column", with_zero_line(a, dice.between(0, n - 1))};
    }
    case 9:
      if (definite) break;
      return {"tiny pivots", with_phases(tiny_pivot_matrix(mtype, dice.between(1, 20), 1e-15, false, dice), dice)};
    case 10:
      if (definite) break;
      return {"interchanges", dice.one_in(2) ? interchange_matrix(mtype, random_grid(dice, 2), dice.seed())
                                             : paired_matrix(mtype, random_grid(dice, 2), dice.seed())};
    case 11:
      if (!unsymmetric) break;
      return {"shuffled rows", shuffled_rows(grid_matrix(mtype, random_grid(dice, dice.between(1, 2))), dice)};
    case 12: return {"diagonal", diagonal_matrix(mtype, n, dice)};
    case 13: return {"dense", dense_matrix(mtype, dice.between(1, 24), dice.seed())};
    case 14:
      // Of the triangles, which have no Wilkinson's matrix, their growth at pivots that no test sees as small.
      if (definite) break;
      return is_triangle_type(mtype) ? kept_tiny_pivot_family(mtype, true, dice) : wilkinson_family(mtype, dice);
    case 15:
      if (definite) break;
      return kept_tiny_pivot_family(mtype, false, dice);
    case 16: return {"rank deficient", rank_deficient_matrix(mtype, dice)};
  }
  return {"grid", grid_matrix(mtype, random_grid(dice), dice.seed())};
}

// Scales rows, rows and columns alike, or the whole matrix, into far corners of the range of doubles or of floats.
std::string spoil_scaling(TestMatrix& a, Dice& dice) {
  const double size = dice.pick({1e30, 1e-30, 1e200, 1e-200, 1e300, 1e-300, 3e38, 1e-38, 1e-42});
  std::ostringstream what;
  if (dice.one_in(3)) {
    a = with_values(a, [&](int, int, Complex value) { return size * value; });
    what << ", scaled by " << size;
    return what.str();
  }
  // A triangle is scaled by D A D, so that its diagonal entries move by `size` at most and stay finite.
  const bool symmetric = is_triangle_type(a.mtype()), powers_of_two = dice.one_in(3);
  const double factor = symmetric ? std::sqrt(size) : size;
  std::vector<double> row(a.n(), 1), column(a.n(), 1);
  for (int i = 0; i < a.n(); ++i) {
    if (powers_of_two) row[i] = std::ldexp(1.0, dice.between(-60, 60));
    if (!powers_of_two && dice.one_in(3)) row[i] = dice.one_in(2) ? factor : 1 / factor;
    column[i] = symmetric ? row[i] : 1;
  }
  a = with_values(a, [&](int i, int j, Complex value) { return row[i] * value * column[j]; });
  what << ", rows " << (symmetric ? "and columns " : "") << "scaled by ";
  if (powers_of_two) {
    what << "powers of two";
  } else {
    what << factor << " or " << 1 / factor;
  }
  return what.str();
}

// The same pattern, with values that differ by a few per cent.
TestMatrix nearby(const TestMatrix& a, Dice& dice) {
  return with_values(a, [&](int, int, Complex value) { return value * (1 + 0.03 * dice.uniform()); });
}

// A complex value is finite when both its parts are, though its modulus may lie beyond the doubles, by up to sqrt(2).
bool all_finite(const Dense& x) {
  return std::ranges::all_of(x.values,
                             [](Complex value) { return std::isfinite(value.real()) && std::isfinite(value.imag()); });
}

bool has_finite_values(const TestMatrix& a) {
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) return false;
    }
  }
  return true;
}

// |A|_inf |A^-1|_inf; infinite if either has a value that is not finite.
double condition_number(const Dense& a, const Dense& inverse) {
  double norm = 0, inverse_norm = 0;
  for (int i = 0; i < a.rows; ++i) {
    double sum = 0, inverse_sum = 0;
    for (int j = 0; j < a.cols; ++j) {
      sum += std::abs(a(i, j));
      inverse_sum += std::abs(inverse(i, j));
    }
    norm = std::max(norm, sum);
    inverse_norm = std::max(inverse_norm, inverse_sum);
  }
  const double condition = norm * inverse_norm;
  return std::isfinite(condition) ? condition : INFINITY;
}

// The exponent of the largest modulus, 0 for a zero or a matrix with a value that is not finite.
int power_of_two_exponent(const Dense& a) {
  const double largest = max_abs(a);
  int exponent = 0;
  if (largest > 0 && std::isfinite(largest)) std::frexp(largest, &exponent);
  return exponent;
}

// |A|_inf |A^-1|_inf of A divided first by a power of two near its largest modulus, which leaves the condition as it
// is and keeps A^-1 in range; infinite where LAPACK finds A singular.
double scale_free_condition(Dense a) {
  const double largest = max_abs(a);
  if (!(largest > 0) || !std::isfinite(largest)) return INFINITY;
  a = times_power_of_two(a, -power_of_two_exponent(a));
  try {
    return condition_number(a, dense_inverse(a));
  } catch (const std::runtime_error&) {
    return INFINITY;
  }
}

// The inverse that judges phase -22, and how far off it may be itself, relative to its largest entry: LAPACK's where
// that is well within the tolerance, for which the growth of its elimination counts as much as the condition, and
// otherwise one in long double.
struct InverseReference {
  Dense inverse;
  double condition = 0;
  double doubt = 0;
};

InverseReference unscaled_inverse_reference(const Dense& a) {
  try {
    Dense inverse = dense_inverse(a);
    const double condition = condition_number(a, inverse);
    const double doubt = a.rows * condition * elimination_growth(a) * kDoubleRounding;
    if (doubt < kInverseTolerance / 100) return {std::move(inverse), condition, doubt};
  } catch (const std::runtime_error&) {
  }
  PreciseInverse precise = precise_inverse(a);
  return {std::move(precise.inverse), precise.condition, a.rows * precise.condition * kLongDoubleRounding};
}

// max_i sum_j |a_ij|; NaN if an entry is.
double row_sum_norm(const Dense& a) {
  double largest = 0;
  for (int i = 0; i < a.rows; ++i) {
    double sum = 0;
    for (int j = 0; j < a.cols; ++j) sum += std::abs(a(i, j));
    if (!(sum <= largest)) largest = sum;
  }
  return largest;
}

// S = A22 - A21 A11^-1 A12 for a trailing block of this order, from A11^-1 in long double, with its own doubt; and
// how far, to first order, the S of a matrix within a normwise backward error omega of A may lie from it, per unit of
// omega: |A| (1 + |A11^-1 A12|) (1 + |A21 A11^-1|), all in the maximum norm. Beyond first order, the inverse of a
// perturbed A11 grows by 1 / (1 - omega |A| |A11^-1|) at most, and where omega |A| |A11^-1| reaches 1, a matrix that
// close to A may have a singular A11, and any block. Empty if A11 is singular.
struct SchurReference {
  Dense s;
  double per_backward_error = 0;
  double doubt = 0;
  double leading_condition = 0;  // |A| |A11^-1|
};

std::optional<SchurReference> schur_reference(const Dense& a, int order) {
  const int m = a.rows - order;
  if (m == 0) return SchurReference{a, row_sum_norm(a), 0, 0};
  const PreciseInverse inverse = precise_inverse(a.block(0, 0, m, m));
  if (inverse.inverse.values.empty()) return std::nullopt;
  const Dense a12 = a.block(0, m, m, order), a21 = a.block(m, 0, order, m);
  const Dense x = inverse.inverse * a12, y = a21 * inverse.inverse;
  const double products = row_sum_norm(a21) * row_sum_norm(inverse.inverse) * row_sum_norm(a12);
  return SchurReference{a.block(m, m, order, order) - a21 * x,
                        row_sum_norm(a) * (1 + row_sum_norm(x)) * (1 + row_sum_norm(y)),
                        m * (inverse.condition * kLongDoubleRounding + 2 * kDoubleRounding) * products,
                        row_sum_norm(a) * row_sum_norm(inverse.inverse)};
}

// How far the block lies from that of A, per unit of a normwise backward error, of a block that is claimed to be that
// of a matrix within `omega` of A: the first-order distance times the share 1 - omega |A| |A11^-1| that holds beyond
// first order. NaN if A11 is singular, or within omega of it.
double schur_deviation(const Dense& block, const TestMatrix& a, double omega) {
  const std::optional<SchurReference> reference = schur_reference(a.dense(), block.rows);
  if (!reference) return NAN;
  // A block that is exactly that of A is none off, even where A is zero and a backward error weighs nothing.
  const double excess = std::max(row_sum_norm(block - reference->s) - reference->doubt, 0.0);
  if (excess == 0) return 0;
  const double linear = 1 - omega * reference->leading_condition;
  return linear > 0 ? excess / reference->per_backward_error * linear : NAN;
}

// The library's own measure, with y from A11 in long double: the largest over a few probes v of the backward error
// of [y; v], A11 y = -A12 v, as a solution of A x = [0; S v]. NaN if A11 is singular.
double schur_measure(const Dense& block, const TestMatrix& a, unsigned seed) {
  const int n = a.n(), order = block.rows, m = n - order;
  const Dense dense = a.dense();
  const PreciseInverse inverse = m > 0 ? precise_inverse(dense.block(0, 0, m, m)) : PreciseInverse{};
  if (m > 0 && inverse.inverse.values.empty()) return NAN;
  const Dense v = random_vectors(a.mtype(), order, 3, seed);
  Dense x(n, v.cols), b(n, v.cols);
  const Dense y = m > 0 ? inverse.inverse * dense.block(0, m, m, order) * v : Dense(0, v.cols), sv = block * v;
  for (int k = 0; k < v.cols; ++k) {
    for (int i = 0; i < m; ++i) x(i, k) = -y(i, k);
    for (int i = 0; i < order; ++i) {
      x(m + i, k) = v(i, k);
      b(m + i, k) = sv(i, k);
    }
  }
  return precise_backward_error(a, x, b);
}

// Of A divided by a power of two near its largest modulus, so that neither A^-1 nor the condition goes out of range
// on the way where A^-1 itself fits; its inverse then divided by the same.
InverseReference inverse_reference(const Dense& given) {
  const int exponent = power_of_two_exponent(given);
  InverseReference reference = unscaled_inverse_reference(times_power_of_two(given, -exponent));
  reference.inverse = times_power_of_two(reference.inverse, -exponent);
  return reference;
}

// Whether LAPACK's inverse lies within a hundredth of the tolerance of phase -22, by its own bound, which the growth
// of its elimination raises as much as the condition, or else beside one in long double that is itself well within
// it, both of A divided by a power of two near its largest modulus, and whose entries fit the doubles at A's own
// scale: a dense solver then inverts A as a call of phase -22 asks.
bool dense_inverts(const Dense& given) {
  const int exponent = power_of_two_exponent(given);
  const Dense a = times_power_of_two(given, -exponent);
  try {
    const Dense inverse = dense_inverse(a);
    // The inverse of the caller's A is this one times 2^-exponent, which must fit the doubles.
    if (!std::isfinite(std::ldexp(max_abs(inverse), -exponent))) return false;
    const double condition = condition_number(a, inverse);
    if (a.rows * condition * elimination_growth(a) * kDoubleRounding <= kInverseTolerance / 100) return true;
    const PreciseInverse precise = precise_inverse(a);
    if (!(a.rows * precise.condition * kLongDoubleRounding < kInverseTolerance / 1e4)) return false;
    return max_abs_difference(inverse, precise.inverse) <= kInverseTolerance / 100 * max_abs(precise.inverse);
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The same order and count of stored entries, one of them moved off the diagonal to a place that held none: for the
// types 1 and 3 a pair, to keep the pattern symmetric, and of a triangle an entry of the stored one. Empty where no
// entry or place is free, or where the matrix is taken for a diagonal one, which has no use for an analysis.
std::optional<TestMatrix> with_moved_entry(const TestMatrix& a, Dice& dice) {
  const int n = a.n(), mtype = a.mtype();
  const bool pairs = !is_unsymmetric_type(mtype);
  if (a.stored().nnz() == n) return std::nullopt;
  std::vector<std::pair<int, int>> taken, free;
  for (int i = 0; i < n; ++i) {
    for (int j = pairs ? i + 1 : 0; j < n; ++j) {
      if (j != i) (a.row(i).contains(j) ? taken : free).emplace_back(i, j);
    }
  }
  if (taken.empty() || free.empty()) return std::nullopt;
  const auto [i, j] = dice.pick(taken);
  const auto [k, l] = dice.pick(free);
  TestMatrix moved(mtype, n);
  for (int r = 0; r < n; ++r) {
    for (const auto& [c, value] : a.row(r)) {
      if ((r != i || c != j) && (!pairs || r != j || c != i)) moved.set(r, c, value);
    }
  }
  moved.set(k, l, a.at(i, j));
  if (!is_triangle_type(mtype) && pairs) moved.set(l, k, a.at(j, i));
  return moved;
}

constexpr std::array kDirectFailures = {-1, -2, -3, -4, -6, -7, -8};
constexpr std::array kIterativeFailures = {-1, -2, -4, -7, -100, -101, -102, -103};
constexpr int kNoMemoryToInvert = 5014;

struct Choices {
  int k;
  std::vector<int> values;
};

// Settings that matter for accuracy, each set with some chance. Those that only some types take are chosen apart.
const std::vector<Choices> kSettings = {
    {2, {0, 1, 2, 3, 4}},
    {4, {0, 61, 62, -61, 31, 101, 102, -101, -62, 2}},
    {6, {0, 1}},
    {8, {0, 1, 3, -3, 10, kNoRefinement}},
    {10, {0, 4, 8, 13, 16}},
    {11, {0, 1, 2}},
    {12, {0, 1, 2}},
    {13, {0, 1, 2, 3, 4}},
    {21, {0, 1}},
    {24, {0, 1}},
    {25, {0, 1}},
    {28, {0, 1}},
    {29, {0, 1}},
    {33, {0, 1}},
};

struct Step {
  int phase;
  int values = 0;  // which of the two matrices on the pattern, or kOtherPattern
  int matrix_number = 1;
};

constexpr int kOtherPattern = 2;                                    // the same order and count of entries, moved
constexpr int kSomeUnknownPhase = std::numeric_limits<int>::min();  // a placeholder for one of kUnknownPhases

// Neither a phase of the table nor a release or a query.
constexpr std::array kUnknownPhases = {-4, -5, -7, -11, -12, -23, -33, -100, 1, 3, 10, 14, 21, 31, 32, 34, 44, 99};

// The phase sequences that callers use, and some that they should not: a pattern other than the analysed one, and
// phases that do not exist, fresh or after an analysis, followed by calls that show that the handle still serves.
const std::vector<std::vector<Step>> kPlans = {
    {{13}},
    {{12}, {33}},
    {{11}, {22}, {33}},
    {{12}, {33}, {22, 1}, {33, 1}},
    {{13}, {23, 1}, {33, 1}},
    {{12}, {22, 1, 2}, {33, 0, 1}, {33, 1, 2}},
    {{12}, {-22}, {33}},
    {{13}, {-22}, {33}},
    {{11}, {22, kOtherPattern}, {22}, {33}},
    {{12}, {23, kOtherPattern}, {33}},
    {{kSomeUnknownPhase}, {13}},
    {{11}, {kSomeUnknownPhase}, {22}, {33}},
};

const std::vector<std::vector<Step>> kInversionPlans = {
    {{12}, {-22}, {33}},
    {{13}, {-22}, {33}},
    {{11}, {22, 1}, {-22, 1}, {33, 1}},
};

bool is_analysis(int phase) { return phase == 11 || phase == 12 || phase == 13; }
bool is_solve(int phase) { return phase == 13 || phase == 23 || phase == 33; }
bool is_factorization(int phase) { return phase == 12 || phase == 13 || phase == 22 || phase == 23; }
bool is_unknown(int phase) { return std::ranges::count(kUnknownPhases, phase) > 0; }

// What a solve promised, from the parameters as they were when it ran.
struct Promise {
  bool transposed = false;
  bool finite_only = false;      // refinement waived, or only a part of the solve asked for
  std::vector<int> wanted_rows;  // of a partial solve with full vectors; empty for all
};

// What the scenarios of a class came to. A scenario counts in the class of its family and in those of the roads that
// it takes, and a call in those of its scenario.
struct Tally {
  int scenarios = 0;
  int judged = 0;           // answers of 0, each checked
  int refused = 0;          // refusals where no sound answer is owed: bad values, singular, ill-conditioned
  int refused_allowed = 0;  // refusals of a solvable system that a documented limit allows
  int refused_wrongly = 0;
  int broken = 0;    // scenarios with a broken promise, wrongful refusals included
  int owed = 0;      // valid requests answered, and those refused for a system with a sound answer
  int answered = 0;  // of those, the answers of 0

  Tally& operator+=(const Tally& other) {
    scenarios += other.scenarios;
    judged += other.judged;
    refused += other.refused;
    refused_allowed += other.refused_allowed;
    refused_wrongly += other.refused_wrongly;
    broken += other.broken;
    owed += other.owed;
    answered += other.answered;
    return *this;
  }
};

std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> by_class;
  return by_class;
}

std::map<std::string, int>& allowed_refusals() {
  static std::map<std::string, int> by_limit;
  return by_limit;
}

void clear_tallies() {
  tallies().clear();
  allowed_refusals().clear();
}

std::string tally_report() {
  std::ostringstream report;
  char line[160];
  snprintf(line, sizeof line, "%-44s %9s %8s %8s %8s %8s %7s %8s %8s\n", "class", "scenarios", "judged", "refused",
           "allowed", "wrongly", "broken", "owed", "answered");
  report << line;
  for (const auto& [name, tally] : tallies()) {
    snprintf(line, sizeof line, "%-44s %9d %8d %8d %8d %8d %7d %8d %8d\n", name.c_str(), tally.scenarios, tally.judged,
             tally.refused, tally.refused_allowed, tally.refused_wrongly, tally.broken, tally.owed, tally.answered);
    report << line;
  }
  report << "refusals of solvable systems that a documented limit allows, or that a remedy under way will spare:\n";
  for (const auto& [limit, count] : allowed_refusals()) {
    snprintf(line, sizeof line, "%8d  %s\n", count, limit.c_str());
    report << line;
  }
  return report.str();
}

// Below it, a count tells too little for a share to be asserted, as where one seed is repeated.
constexpr int kTellingCount = 40;

// What a run must come to: no broken promise, and answers of 0 to at least `least_share` of the valid requests for
// systems with a sound answer, in all the classes of families together and in each that met enough of them, so that
// a library that refuses everything fails as one that answers wrongly does. The classes of the roads ("+ ...") hold
// scenarios of every family, and are left to those.
void expect_tallies(double least_share) {
  Tally total;
  for (const auto& [name, tally] : tallies()) {
    if (name.starts_with("+")) continue;
    total += tally;
    if (tally.owed >= kTellingCount) {
      EXPECT_GE(tally.answered, least_share * tally.owed) << "the class " << name << " is answered too rarely";
    }
  }
  EXPECT_EQ(total.broken, 0);
  EXPECT_EQ(total.refused_wrongly, 0);
  if (total.scenarios >= kTellingCount) {
    EXPECT_GE(total.answered, least_share * total.owed);
    // The scenarios owe answers often enough that a library that refuses everything cannot pass for lack of them.
    EXPECT_GE(total.owed, total.scenarios / 2);
  }
  if (tracing() || testing::Test::HasFailure()) printf("%s", tally_report().c_str());
}

// The roads that a scenario may be held to, besides any: a matrix with one entry a row, which the library divides by,
// under the settings that the general road takes; and A and b each scaled by its own power of two, anywhere between
// 1e-300 and 1e300.
enum class Road { kAny, kDiagonal, kScaledApart };

Family family_for(Road road, int mtype, Dice& dice) {
  if (road != Road::kDiagonal) return random_family(mtype, dice);
  const int n = dice.between(1, 12);
  return {"diagonal", diagonal_matrix(mtype, n, dice)};
}

// Of A by 2^exponent, each value, and whether none of them left the normal numbers on the way, so that A is its
// multiple exactly.
bool scales_exactly(const TestMatrix& a, int exponent) {
  const auto exact = [&](double value) { return std::ldexp(std::ldexp(value, exponent), -exponent) == value; };
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      if (std::isfinite(std::abs(value)) && (!exact(value.real()) || !exact(value.imag()))) return false;
    }
  }
  return true;
}

TestMatrix scaled_by(const TestMatrix& a, int exponent) {
  return with_values(a, [&](int, int, Complex value) {
    return Complex(std::ldexp(value.real(), exponent), std::ldexp(value.imag(), exponent));
  });
}

// The backward error of a solve with the solver's factor as it stands, unrefined, of b of the size of A, so that x
// lies near 1; infinite where the solve fails otherwise than by its measure. It is the rounding error times the
// growth of the factor.
double unrefined_backward_error(Solver& solver, const TestMatrix& a) {
  const std::array kept = {std::exchange(solver.iparam(8), kNoRefinement), std::exchange(solver.iparam(12), 0)};
  const Dense b = times_power_of_two(random_vectors(a.mtype(), a.n(), 1), power_of_two_exponent(a.dense()));
  solver.set_rhs(b);
  const int error = solver.run(33);
  solver.iparam(8) = kept[0];
  solver.iparam(12) = kept[1];
  return error == 0 || error == -4 ? precise_backward_error(a, solver.solution(), b) : INFINITY;
}

// Reference, the promise of error 0: the second factor takes the most stable pivoting that the type allows, on the
// caller's constrained matching (iparam(13) = 3, 4) if it chose one, within supernodes that iparam(30) = 1 leaves of
// one column; where it grows too, phase -22 reports its first failure.
bool second_factor_may_grow(Solver& solver) {
  return solver.iparam(13) == 3 || solver.iparam(13) == 4 || solver.iparam(30) == 1;
}

class Scenario {
 public:
  // `at_scale_one` makes the twin of a scenario of A and b scaled apart: the same draws, with A and b as they were
  // drawn, and calls that are made but not judged.
  explicit Scenario(unsigned seed, Road road = Road::kAny, bool at_scale_one = false)
      : seed_(seed),
        road_(road),
        is_twin_(at_scale_one),
        dice_(seed),
        mtype_(dice_.pick(kAllTypes)),
        family_(family_for(road, mtype_, dice_)),
        solver_(family_.matrix, dice_.between(1, 4)) {
    classes_ = {family_.name.substr(0, family_.name.find(','))};
    if (road == Road::kDiagonal) classes_.push_back("+ the diagonal road");
    matrices_.assign(2, family_.matrix);
    describe_matrix();
    choose_plan();
    choose_settings();
    matrices_[1] = nearby(matrices_[0], dice_);
    if (road == Road::kScaledApart && !is_twin_) scale_apart();
    solver_.max_fac_store = 2;
    solver_.message_level = message_level();
    solver_.guards_bounds = true;
    nb_ = dice_.between(1, 3);
    if (!is_twin_) {
      for (const std::string& name : classes_) ++tallies()[name].scenarios;
    }
  }

  void run() {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    for (const Step& step : plan_) {
      if (!call(step) || is_broken_) return;
    }
  }

 private:
  int n() const { return family_.matrix.n(); }

  void describe_matrix() {
    badly_scaled_ = !family_.well_scaled;
    if (road_ == Road::kScaledApart) {
      choose_scales();
    } else if (dice_.one_in(5)) {
      const std::string spoiled = spoil_scaling(matrices_[0], dice_);
      family_.name += spoiled;
      // A multiple of A is as well scaled as A: its condition is the same.
      badly_scaled_ = badly_scaled_ || !spoiled.starts_with(", scaled by");
    }
    if (dice_.one_in(12)) {
      const double poison = dice_.one_in(2) ? NAN : INFINITY;
      const int i = dice_.between(0, n() - 1);
      const auto& row = matrices_[0].row(i);
      if (!row.empty()) {
        const int j = std::next(row.begin(), dice_.between(0, static_cast<int>(row.size()) - 1))->first;
        // Of a triangle, the entry in the stored one.
        const bool swap = is_triangle_type(mtype_) && j < i;
        matrices_[0].set(swap ? j : i, swap ? i : j, poison);
        family_.name += std::isnan(poison) ? ", a NaN in A" : ", an Inf in A";
        poisoned_matrix_ = true;
      }
    }
    poisoned_rhs_ = dice_.one_in(15);
    if (poisoned_rhs_) family_.name += ", a NaN in b";
    if (is_hermitian_type(mtype_) && dice_.one_in(3)) choose_imaginary_diagonal();
  }

  // The powers of two that A and b are multiplied by, each near one end of the range now and then: x = A^-1 b lies
  // anywhere from 2^-2000 to 2^2000 times its size at scale 1, and where it leaves the range no answer is owed.
  void choose_scales() {
    const auto exponent = [&] {
      return dice_.one_in(4) ? dice_.pick({-1, 1}) * dice_.between(960, 1020) : dice_.between(-1000, 1000);
    };
    matrix_exponent_ = exponent();
    rhs_exponent_ = exponent();
    family_.name += ", A by 2^" + std::to_string(matrix_exponent_) + " and b by 2^" + std::to_string(rhs_exponent_);
    classes_.push_back("+ A and b scaled apart");
  }

  // Powers of two change no bit of an exact computation until a value leaves the normal numbers, so that where A and
  // b are multiples of those at scale 1 exactly, the answer at scale 1 is owed too.
  void scale_apart() {
    exactly_scaled_ = true;
    for (TestMatrix& a : matrices_) {
      exactly_scaled_ = exactly_scaled_ && scales_exactly(a, matrix_exponent_);
      a = scaled_by(a, matrix_exponent_);
    }
    for (double& part : imaginary_diagonal_) {
      part = std::ldexp(part, matrix_exponent_);
      // An imaginary part that no double holds is a value that is not finite, which the library refuses.
      poisoned_matrix_ = poisoned_matrix_ || !std::isfinite(part);
    }
  }

  // A Hermitian matrix with imaginary parts stored on its diagonal, which a factorization does not read: the caller
  // means the matrix without them, which judges the answer.
  void choose_imaginary_diagonal() {
    const double size = dice_.pick({1e-3, 1.0, 100.0});
    for (int i = 0; i < n(); ++i) {
      imaginary_diagonal_.push_back(size * dice_.uniform() * std::max(1.0, std::abs(matrices_[0].at(i, i))));
    }
    family_.name += ", imaginary parts on the diagonal";
    classes_.push_back("+ imaginary parts on a Hermitian diagonal");
  }

  // Each row of a triangle starts with its diagonal entry.
  void store_imaginary_diagonal() {
    StoredMatrix& stored = solver_.matrix;
    for (int i = 0; i < n(); ++i) stored.a[2 * (stored.ia[i] - 1) + 1] = imaginary_diagonal_[i];
  }

  void choose_plan() {
    // Selected inversion needs a plan of its own more often than the others do.
    const bool inverts = mtype_ != 2 && mtype_ != 4 && mtype_ != -4;
    plan_ = inverts && dice_.one_in(4) ? dice_.pick(kInversionPlans) : dice_.pick(kPlans);
    const bool moves = std::ranges::any_of(plan_, [](const Step& step) { return step.values == kOtherPattern; });
    std::optional<TestMatrix> moved = moves ? with_moved_entry(matrices_[0], dice_) : std::nullopt;
    if (moves && !moved) plan_ = kPlans.front();
    if (moved) {
      matrices_.push_back(*moved);
      classes_.push_back("+ another pattern");
    }
    for (Step& step : plan_) {
      if (step.phase != kSomeUnknownPhase) continue;
      step.phase = dice_.pick(kUnknownPhases);
      classes_.push_back("+ unknown phase");
    }
    if (has_phase(-22)) classes_.push_back("+ phase -22");
  }

  bool has_phase(int phase) const {
    return std::ranges::any_of(plan_, [&](const Step& step) { return step.phase == phase; });
  }

  void set(int k, int value) { chosen_[k] = solver_.iparam(k) = value; }

  void choose_settings() {
    if (dice_.one_in(12)) set(1, 0);
    for (const Choices& choice : kSettings) {
      if (dice_.one_in(5)) set(choice.k, dice_.pick(choice.values));
    }
    if ((mtype_ == -2 || mtype_ == 11) && dice_.one_in(8)) set(21, dice_.pick({2, 3}));
    if ((mtype_ == 1 || mtype_ == -2 || mtype_ == 11) && dice_.one_in(5)) set(29, 1);
    if ((mtype_ == -2 || mtype_ == 6) && dice_.one_in(10)) set(50, dice_.pick({1, 2}));
    // The diagonal road must serve each of these as the general road does, or hand the call to it.
    const int rare = road_ == Road::kDiagonal ? 3 : 25;
    if (dice_.one_in(rare)) set(26, dice_.pick({1, 2, -1, -2, -3, -12, -23}));
    if (dice_.one_in(rare)) {
      set(38, dice_.between(1, n()));
      classes_.push_back("+ Schur block");
    }
    if (dice_.one_in(rare)) choose_partial_solve();
    if (road_ == Road::kDiagonal) choose_diagonal_settings();
    if (dice_.one_in(4)) set(36, dice_.pick({0, 1, 2}));
    if (is_triangle_type(mtype_) && dice_.one_in(3)) set(37, 1);
    if (has_phase(-22)) choose_inversion_settings();
    if (dice_.one_in(2)) {
      for (const auto& [k, value] : family_.exposing) set(k, value);
    }
    settings_ << " threads " << solver_.iparam(3);
    for (const auto& [k, value] : chosen_) settings_ << " iparam(" << k << ")=" << value;
  }

  // Of the diagonal road, the settings that the random ones above take too rarely: the transpose, b overwritten, the
  // built-in settings, a single-precision factor, out of core and the steps of refinement.
  void choose_diagonal_settings() {
    if (dice_.one_in(3)) set(12, dice_.pick({1, 2, -1}));
    if (dice_.one_in(3)) set(6, 1);
    if (dice_.one_in(3)) set(1, 0);
    if (dice_.one_in(4)) set(29, 1);
    if (dice_.one_in(6)) set(50, dice_.pick({1, 2}));
    if (dice_.one_in(3)) set(8, dice_.pick({0, 1, 3, -3, kNoRefinement}));
    if (dice_.one_in(4)) set(33, 1);
  }

  // Perturbed pivots of every size that the correction of an inverse meets, with and without interchanges and a
  // matching, and each way of keeping the factor.
  void choose_inversion_settings() {
    if (dice_.one_in(2)) set(10, dice_.between(2, 8));
    if ((mtype_ == -2 || mtype_ == 6) && dice_.one_in(3)) set(21, dice_.pick({0, 1}));
    if ((is_triangle_type(mtype_) || is_unsymmetric_type(mtype_)) && dice_.one_in(3)) set(13, dice_.pick({0, 1, 2}));
    if (dice_.one_in(2)) set(36, dice_.pick({0, 1, 2}));
  }

  // Flags for the rows of b that are not zero and of x that are wanted.
  void choose_partial_solve() {
    set(31, dice_.pick({1, 2}));
    for (int i = 0; i < n(); ++i) solver_.perm[i] = dice_.one_in(3);
    solver_.perm[dice_.between(0, n() - 1)] = 1;
  }

  std::vector<int> flagged_rows() const {
    std::vector<int> rows;
    for (int i = 0; i < n(); ++i) {
      if (solver_.perm[i] != 0) rows.push_back(i);
    }
    return rows;
  }

  // Right-hand sides as the call takes them, and the same with n rows for the reference.
  void make_rhs() {
    b_ = random_vectors(mtype_, n(), nb_, dice_.seed());
    rhs_exactly_scaled_ = road_ == Road::kScaledApart && max_abs(times_power_of_two(b_, rhs_exponent_)) > 0;
    for (const Complex value : b_.values) {
      const auto exact = [&](double part) {
        return std::ldexp(std::ldexp(part, rhs_exponent_), -rhs_exponent_) == part;
      };
      rhs_exactly_scaled_ = rhs_exactly_scaled_ && exact(value.real()) && exact(value.imag());
    }
    if (!is_twin_) b_ = times_power_of_two(b_, rhs_exponent_);
    if (poisoned_rhs_) b_(dice_.between(0, n() - 1), dice_.between(0, nb_ - 1)) = NAN;
    Dense given = b_;
    if (partial_) {
      const std::vector<int> rows = flagged_rows();
      std::vector<bool> flagged(n());
      for (const int i : rows) flagged[i] = true;
      for (int i = 0; i < n(); ++i) {
        for (int k = 0; k < nb_; ++k) b_(i, k) = flagged[i] ? b_(i, k) : 0;
      }
      given = b_;
      if (solver_.iparam(31) == 2) {
        given = Dense(static_cast<int>(rows.size()), nb_);
        for (int r = 0; r < given.rows; ++r) {
          for (int k = 0; k < nb_; ++k) given(r, k) = b_(rows[r], k);
        }
      }
    }
    solver_.set_rhs(given);
  }

  void prepare(const Step& step) {
    solver_.set_matrix(matrices_[step.values]);
    if (!imaginary_diagonal_.empty()) store_imaginary_diagonal();
    solver_.matrix_number = step.matrix_number;
    constexpr std::array kMarks = {"", "'", "~"};  // of the matrices, as in the described calls
    calls_ << " " << step.phase << kMarks[step.values] << (step.matrix_number > 1 ? "#2" : "");
  }

  int run(int phase) {
    if (tracing()) fprintf(stderr, "%s\n", described().c_str());
    const int error = solver_.run(phase);
    if (tracing()) fprintf(stderr, "  answered %d\n", error);
    return error;
  }

  bool call(const Step& step) {
    if (step.values == kOtherPattern || is_unknown(step.phase)) return call_refused(step);
    prepare(step);
    const bool solves = is_solve(step.phase);
    if (is_analysis(step.phase)) partial_ = solver_.iparam(31) != 0 && solver_.iparam(1) != 0;
    const bool transposed = transposes(step.phase);
    if (solves) make_rhs();
    if (step.phase == -22) make_room_for_inverse();
    if (solves) calls_ << "(nb " << nb_ << ")";
    const StoredMatrix given = solver_.matrix;

    const int error = run(step.phase);
    errors_.push_back(error);
    iterations_ = solver_.iparam(20);
    refinement_steps_ = solver_.iparam(7);
    if (is_factorization(step.phase)) perturbed_by_number_[step.matrix_number] = solver_.iparam(14);
    // The settings as the analysis left them are those that the next calls take, the built-in ones or the caller's.
    if (error == 0 && is_analysis(step.phase)) partial_ = solver_.iparam(31) != 0;
    if (error == 0 && step.phase != 11 && documented_limit(step) == nullptr) {
      count(&Tally::owed);
      count(&Tally::answered);
    }
    if (error != 0) {
      if (is_twin_) return step.phase == -22;
      expect_documented(error, step.phase);
      // A failed inversion leaves `a` and the factor, which must still solve.
      if (step.phase == -22) expect_untouched(given);
      if (!is_broken_) judge_refusal(error, step);
      return step.phase == -22;
    }
    count(&Tally::judged);
    note_factor(step);
    if (step.phase == -22) {
      if (!is_twin_) check_inverse(matrices_[step.values], given);
      // Only a factor that was kept can solve again.
      return solver_.iparam(36) == 1 || solver_.iparam(36) == 2;
    }
    if (is_twin_) return true;
    if (is_factorization(step.phase) && asks_for_schur_block()) check_schur_block(matrices_[step.values]);
    if (solves) check_solution(matrices_[step.values], promise_of(transposed));
    return true;
  }

  // A step that must not answer 0: an unknown phase, which is an input error, or a factorization of a pattern that
  // was not analysed. The plan goes on, to show that the handle still serves.
  bool call_refused(const Step& step) {
    prepare(step);
    make_rhs();
    int error = 0;
    // Negative phases print a line whatever the message level.
    capture([&] { error = run(step.phase); });
    errors_.push_back(error);
    if (is_twin_) return true;
    if (error == 0) {
      broken(step.values == kOtherPattern ? "answered 0 for a pattern other than the analysed one"
                                          : "answered 0 to an unknown phase");
    } else if (is_unknown(step.phase) && error != -1 && error != -7) {
      broken("answered " + std::to_string(error) + " to an unknown phase, which is an input error");
    } else {
      expect_documented(error, step.phase);
      count(&Tally::refused);
    }
    return true;
  }

  // What the twin at scale 1 answered to the step that this scenario has just made, the same calls having answered
  // the same before it, and how many pivots its factor perturbed; nothing where they did not, or where a probe of this
  // one has drawn what the twin did not.
  struct TwinAnswer {
    int error = 0;
    int perturbed = 0;
    double largest_unmeasured = 0;  // of a solution that the verdict took for finite alone
    int perturbed_in_solve = 0;     // by the factor of the step's matrix number
  };

  std::optional<TwinAnswer> answer_at_scale_one() const {
    if (probed_) return std::nullopt;
    Scenario twin(seed_, road_, true);
    for (const Step& step : twin.plan_) {
      const bool goes_on = twin.call(step);
      const std::size_t last = twin.errors_.size() - 1;
      if (last + 1 == errors_.size()) {
        const bool unmeasured = twin.solver_.iparam(8) == kNoRefinement || !twin.solves_whole_system();
        const double largest = is_solve(step.phase) && unmeasured ? max_abs(twin.solver_.solution()) : 0;
        const auto counted = twin.perturbed_by_number_.find(step.matrix_number);
        const int perturbed = counted == twin.perturbed_by_number_.end() ? twin.solver_.iparam(14) : counted->second;
        return TwinAnswer{twin.errors_[last], twin.solver_.iparam(14), largest, perturbed};
      }
      if (twin.errors_[last] != errors_[last] || !goes_on) return std::nullopt;
    }
    return std::nullopt;
  }

  // Whether the refusal is of what the same calls answer at scale 1, where A and b are its multiples by powers of two
  // exactly, which settles it.
  bool judged_at_scale_one(int error, const Step& step) {
    if (road_ != Road::kScaledApart || !exactly_scaled_ || (is_solve(step.phase) && !rhs_exactly_scaled_)) return false;
    const std::optional<TwinAnswer> twin = answer_at_scale_one();
    if (!twin || twin->error != 0) return false;
    // Reference, iparam(10): a multiple of A by a power of two gets the same answer, up to the scaling of a matching,
    // which rounds otherwise at another scale and may replace other pivots; without one, the pivots are the same.
    const bool scaled_by_matching = solver_.iparam(11) != 0 && solver_.iparam(13) != 0;
    if (scaled_by_matching && solver_.iparam(14) != twin->perturbed) {
      allow("a matching's scaling, which rounds otherwise at another scale, replaced other pivots");
      return true;
    }
    // Reference, iparam(13): the constrained matching reads the sizes of A as given, so another scale of A may be
    // analysed otherwise.
    if (solver_.iparam(13) == 3 || solver_.iparam(13) == 4) {
      allow("a constrained matching, which reads the sizes of A as given, at another scale");
      return true;
    }
    // CG/CGS: the number of their iterations follows the clock, so two runs of the same calls may part there.
    if (solver_.iparam(4) != 0) {
      allow("CG/CGS, whose iterations follow the clock, at another scale");
      return true;
    }
    // An answer that the verdict takes for finite alone may be off by far more than the solution's size, which the
    // scale of b over A's may then take beyond the doubles, though the solution fits them. The stages of a split solve
    // that end before the division by A's pivots take the scale of b alone.
    const int scale = rhs_exponent_ - (solver_.iparam(26) == 0 ? matrix_exponent_ : std::min(matrix_exponent_, 0));
    if (!std::isfinite(std::ldexp(twin->largest_unmeasured, scale))) {
      allow("an unmeasured answer at scale 1 whose error leaves the doubles at this scale");
      return true;
    }
    // Its solve, through a factor that replaced pivots and grew at them, may leave the doubles on the way where b
    // enters nearer an edge than at scale 1, which only a measured solve would try again.
    if (twin->largest_unmeasured > 0 && twin->perturbed_in_solve > 0) {
      allow("an unmeasured solve of a factor with replaced pivots, whose growth leaves the doubles at this scale");
      return true;
    }
    count(&Tally::refused_wrongly);
    std::ostringstream what;
    what << "refused with " << error << " what the same calls answer at scale 1 (" << solver_.iparam(14)
         << " perturbed pivots for " << twin->perturbed << ")";
    broken(what.str());
    return true;
  }

  // Which values the factor of the step's matrix number was made of. With CG/CGS a factorization of other values may
  // keep the factor that there is.
  void note_factor(const Step& step) {
    const bool factors = is_factorization(step.phase);
    const bool made = factored_values_.contains(step.matrix_number);
    if ((factors && (!made || solver_.iparam(4) == 0)) || (step.phase == 33 && !made)) {
      factored_values_[step.matrix_number] = step.values;
    }
  }

  // Whether the solve is of A^T x = b, by the setting as it stands; that of the built-in settings, which an analysis
  // writes over the caller's, never is.
  bool transposes(int phase) {
    const bool built_in = is_analysis(phase) && solver_.iparam(1) == 0;
    return solver_.iparam(12) != 0 && solver_.iparam(12) != -1 && !built_in;
  }

  // Not a partial solve, a split one, or one with a Schur block, which no residual of A can judge.
  bool solves_whole_system() {
    const int schur = solver_.iparam(38);
    return !partial_ && solver_.iparam(31) == 0 && !(schur > 0 && schur <= n()) && solver_.iparam(26) == 0;
  }

  Promise promise_of(bool transposed) {
    Promise promise;
    // The symmetric types are their own transposes, and that of a Hermitian one is conj(A).
    promise.transposed = transposed;
    promise.finite_only = solver_.iparam(8) == kNoRefinement || !solves_whole_system();
    if (partial_ && solver_.iparam(31) != 2) promise.wanted_rows = flagged_rows();
    return promise;
  }

  void check_solution(const TestMatrix& a, const Promise& promise) {
    const Dense x = solver_.solution();
    if (promise.finite_only) {
      bool finite = all_finite(x);
      if (!promise.wanted_rows.empty()) {
        finite = std::ranges::all_of(promise.wanted_rows, [&](int i) { return all_finite(x.block(i, 0, 1, x.cols)); });
      }
      if (!finite) return broken("answered 0 but x is not finite");
      return check_divided_solution(promise.transposed ? a.transposed() : a, x);
    }
    const double omega = precise_backward_error(promise.transposed ? a.transposed() : a, x, b_);
    if (!(omega <= kBackwardErrorBound)) {
      std::ostringstream what;
      what << "answered 0 but omega = " << omega << (all_finite(x) ? "" : ", x not finite");
      broken(what.str());
    }
  }

  // The built-in settings, which an analysis writes over the caller's, have none.
  bool asks_for_schur_block() {
    const int order = solver_.iparam(38);
    return order > 0 && order <= n() && solver_.iparam(1) != 0;
  }

  // Of a real type other than 2, a factor in floats.
  bool single_precision() { return solver_.iparam(29) == 1 && (mtype_ == 1 || mtype_ == -2 || mtype_ == 11); }

  // The Schur block that the last factorization left, in both triangles; empty if there is none to read.
  std::optional<Dense> schur_block() {
    const int order = solver_.iparam(38), entries = solver_.iparam(39), width = is_complex_type(mtype_) ? 2 : 1;
    if (!asks_for_schur_block() || entries < 1) return std::nullopt;
    const bool floats = single_precision();
    std::vector<int> is(order + 1, 0), js(entries, 0);
    std::vector<double> values(width * entries);
    std::vector<float> float_values(floats ? width * entries : 0);
    void* const s = floats ? static_cast<void*>(float_values.data()) : values.data();
    vostrel_get_schur(solver_.handle.data(), &solver_.max_fac_store, &solver_.matrix_number, &mtype_, s, is.data(),
                      js.data());
    if (is[0] != 1) return std::nullopt;
    if (floats) values.assign(float_values.begin(), float_values.end());
    Dense block(order, order);
    for (int i = 0; i < order; ++i) {
      for (int k = is[i] - 1; k < is[i + 1] - 1; ++k) {
        if (k < 0 || k >= entries || js[k] < 1 || js[k] > order) {
          broken("the Schur block has an entry out of its range");
          return std::nullopt;
        }
        const int j = js[k] - 1;
        const Complex value = width == 2 ? Complex(values[2 * k], values[2 * k + 1]) : Complex(values[k]);
        block(i, j) = value;
        if (is_triangle_type(mtype_) && j != i) block(j, i) = is_hermitian_type(mtype_) ? std::conj(value) : value;
      }
    }
    return block;
  }

  double schur_bound() { return single_precision() ? kSingleBound : kBackwardErrorBound; }

  void check_schur_block(const TestMatrix& a) {
    const std::optional<Dense> block = schur_block();
    if (!block) return broken("answered 0 but left no Schur block");
    if (!all_finite(*block)) return broken("answered 0 with a Schur block that is not finite");
    if (solver_.iparam(8) == kNoRefinement) return;
    const double deviation = schur_deviation(*block, a, schur_bound());
    if (deviation > kSchurSlack * schur_bound()) {
      std::ostringstream what;
      what << "answered 0 with a Schur block off by " << deviation << " in units of the backward error";
      broken(what.str());
    }
  }

  // Whether the nonzero moduli reach below the normal floats once the largest is brought near 1, as a factor in floats
  // and its right-hand sides are.
  template <class Values>
  static bool spans_beyond_floats(const Values& values) {
    double smallest = INFINITY, largest = 0;
    for (const auto& value : values) {
      const double modulus = std::abs(value);
      if (modulus == 0) continue;
      smallest = std::min(smallest, modulus);
      largest = std::max(largest, modulus);
    }
    return smallest < FLT_MIN * largest;
  }

  // Of a matrix with one entry a row, which the library divides by, the answer is known to the rounding of a
  // division even where only finiteness is promised: the flagged rows of a partial solve, whose b is zero elsewhere;
  // A11^-1 b1 and the last rows of b passed through, with a Schur block; and x with refinement waived. A split
  // solve gives stages in the factor's order, and perturbed pivots another matrix's answer, which are left to
  // finiteness.
  void check_divided_solution(const TestMatrix& system, const Dense& x) {
    if (system.stored().nnz() != n() || solver_.iparam(26) != 0 || solver_.iparam(14) != 0) return;
    if (poisoned_matrix_ || poisoned_rhs_) return;
    const int schur = solver_.iparam(38), m = schur > 0 && schur <= n() ? n() - schur : n();
    if (m == 0 || (m < n() && partial_)) return;
    Dense expected = b_;
    try {
      const Dense leading = dense_solve(leading_block(system, m).dense(), b_.block(0, 0, m, nb_));
      for (int i = 0; i < m; ++i) {
        for (int k = 0; k < nb_; ++k) expected(i, k) = leading(i, k);
      }
    } catch (const std::runtime_error&) {
      return;
    }
    if (!all_finite(expected)) return;
    // Beside a Schur block the general road solves, and a factor in floats gives x1 within the backward error that
    // it promises, which does not bound each row: where b1 or the residual spans more than the range of floats, the
    // rows that the floats hold in their subnormal numbers lose digits that no step of refinement regains. So do the
    // rows of a partial solve, which the general road solves too, where the entries of A or of b span more than it.
    const bool single = solver_.iparam(29) == 1 && (mtype_ == 1 || mtype_ == -2 || mtype_ == 11);
    if (single && (m < n() || spans_beyond_floats(system.stored().a) || spans_beyond_floats(b_.values))) return;
    // A compact partial solve holds the flagged rows alone, in increasing order.
    std::vector<int> rows(n());
    std::iota(rows.begin(), rows.end(), 0);
    if (partial_) rows = flagged_rows();
    const bool compact = x.rows != n();
    // An x below the normal numbers holds fewer digits: a division rounds it to a few of the least subnormal.
    constexpr double kSubnormalRounding = 8 * std::numeric_limits<double>::denorm_min();
    double worst = 0;
    for (int k = 0; k < nb_; ++k) {
      const double largest = max_abs(expected.block(0, k, n(), 1));
      for (std::size_t r = 0; r < rows.size() && largest > 0; ++r) {
        const Complex value = x(compact ? static_cast<int>(r) : rows[r], k);
        const double error = std::max(0.0, std::abs(value - expected(rows[r], k)) - kSubnormalRounding);
        worst = std::max(worst, error / largest);
      }
    }
    if (!(worst <= (single ? 1e-6 : 1e-13))) {
      std::ostringstream what;
      what << "answered 0 with the rows of x off by " << worst << " of the largest, for a matrix that it divides by";
      broken(what.str());
    }
  }

  // A factorization that refuses its Schur block leaves it, and the measure must find it near its bound or beyond:
  // the probes are not the library's.
  bool leaves_schur_block_off(const Step& step) {
    if (!is_factorization(step.phase) || !asks_for_schur_block()) return false;
    const std::optional<Dense> block = schur_block();
    return block && !(schur_measure(*block, matrices_[step.values], seed_) <= schur_bound() / kSchurSlack);
  }

  // Both triangles of the inverse need room behind ja and a.
  void make_room_for_inverse() {
    StoredMatrix& stored = solver_.matrix;
    stored.ja.resize(2 * stored.ja.size() + 1, 0);
    stored.a.resize(2 * stored.a.size() + 2, 0);
  }

  // A failed phase -22 writes nothing: `a` stays to the last bit, a NaN included, and so do `ia` and `ja`.
  void expect_untouched(const StoredMatrix& given) {
    const StoredMatrix& now = solver_.matrix;
    const bool same = now.ia == given.ia && now.ja == given.ja && now.a.size() == given.a.size() &&
                      std::memcmp(now.a.data(), given.a.data(), now.a.size() * sizeof(double)) == 0;
    if (!same) broken("phase -22 failed but changed a, ia or ja");
  }

  // Every entry that the call wrote must lie on the pattern, mirrored where iparam(37) asks for both triangles, and
  // agree with the reference inverse to within 1e-8 of its largest entry and the reference's own error.
  void check_inverse(const TestMatrix& a, const StoredMatrix& given) {
    const StoredMatrix& computed = solver_.matrix;
    if (!has_finite_values(a)) return broken("answered 0 for a matrix with a value that is not finite");
    const bool mirrored = solver_.iparam(37) == 1 && (mtype_ == -2 || mtype_ == 6);
    const int wanted = mirrored ? 2 * given.nnz() - n() : given.nnz();
    if (computed.nnz() != wanted) {
      return broken("answered 0 with " + std::to_string(computed.nnz()) + " entries of A^-1 for " +
                    std::to_string(wanted));
    }
    const InverseReference reference = inverse_reference(a.dense());
    // Rows scaled far apart can make a matrix look singular whose inverse a scaling finds.
    if (!badly_scaled_ && !(reference.condition * kDoubleRounding < 1)) {
      std::ostringstream what;
      what << "answered 0 for a matrix singular to working precision (condition " << reference.condition << ")";
      return broken(what.str());
    }
    const bool judged = reference.condition * kDoubleRounding < 1;
    const double largest = judged ? max_abs(reference.inverse) : 0;
    double worst = 0;
    for (int i = 0; i < computed.n; ++i) {
      for (int k = computed.ia[i] - 1; k < computed.ia[i + 1] - 1; ++k) {
        const int j = computed.ja[k] - 1;
        const bool on_pattern =
            j >= 0 && j < n() && a.row(i).contains(j) && (mirrored || !is_triangle_type(mtype_) || j >= i);
        const bool increasing = k == computed.ia[i] - 1 || computed.ja[k] > computed.ja[k - 1];
        if (!on_pattern || !increasing) return broken("answered 0 with an entry of A^-1 off the pattern");
        const Complex value = computed.value(k);
        if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) {
          return broken("answered 0 with an entry of A^-1 that is not finite");
        }
        if (judged) worst = std::max(worst, std::abs(value - reference.inverse(i, j)) / largest);
      }
    }
    // Refined solves, which the measure compares the entries with, are off by about n condition 2^-53 themselves.
    if (worst > kInverseTolerance + reference.doubt) {
      std::ostringstream what;
      what << "answered 0 but the entries of A^-1 are off by " << worst << " of the largest (condition "
           << reference.condition << ", " << solver_.iparam(14) << " perturbed pivots)";
      broken(what.str());
    }
  }

  void expect_documented(int error, int phase) {
    // A matrix with as many entries as rows is divided by, and names the row of a zero (-i) or of a broken row (i).
    const bool diagonal = solver_.matrix.nnz() == n() && error != 0 && std::abs(error) <= n();
    const bool documented =
        std::ranges::count(kDirectFailures, error) > 0 || (phase == -22 && error == kNoMemoryToInvert) || diagonal;
    if (!documented) broken("answered the undocumented code " + std::to_string(error));
  }

  struct Probe {
    int error = 0;
    int perturbed = 0;     // pivots of the factor, as its factorization counted them
    double measure = NAN;  // the backward error of x, or for phase -22 the error of A^-1 by solves
  };

  // A refusal needs a reason: a system with no sound answer, or a limit of the library that its documents state and
  // that the request, or a measurement, shows to apply. A scaling of A and b by powers of two is none.
  void judge_refusal(int error, const Step& step) {
    if (!has_sound_answer(step.values) || !dense_answers(step)) return count(&Tally::refused);
    if (const char* limit = documented_limit(step)) return allow(limit);
    count(&Tally::owed);
    if (leaves_schur_block_off(step)) return allow("a Schur block that its measure, with y from A11 exactly, fails");
    if (judged_at_scale_one(error, step)) return;
    const Probe unrefined = probe(step);
    if (const char* limit = measured_limit(step, unrefined)) return allow(limit);
    count(&Tally::refused_wrongly);
    std::ostringstream what;
    what << "refused with " << error << " a valid request for a system of condition " << condition(step.values)
         << ", which a solve with the factor unrefined answers with " << unrefined.error;
    if (!std::isnan(unrefined.measure)) {
      what << (step.phase == -22 ? " and A^-1 to " : " and a backward error of ") << unrefined.measure;
    }
    what << ", with " << unrefined.perturbed << " perturbed pivots";
    broken(what.str());
  }

  void allow(const char* limit) {
    ++allowed_refusals()[limit];
    count(&Tally::refused_allowed);
  }

  // Whether a dense solver answers the step's system as the request needs: LAPACK's x of b has a backward error of
  // at most kDenseBackwardError by the same measure, or for phase -22 its inverse lies within a hundredth of the
  // tolerance of one in long double. For a step that only factors, b is of the size of A, so that x lies near 1.
  bool dense_answers(const Step& step) {
    if (step.phase == 11) return true;
    if (dense_answer_.first == errors_.size()) return dense_answer_.second;
    const TestMatrix& a = matrices_[step.values];
    bool answers = false;
    try {
      if (step.phase == -22) {
        answers = dense_inverts(a.dense());
      } else {
        const Dense b =
            is_solve(step.phase) ? b_ : times_power_of_two(random_vectors(mtype_, n(), 1), matrix_exponent_);
        const TestMatrix system = is_solve(step.phase) && transposes(step.phase) ? a.transposed() : a;
        // Beside a Schur block a solve gives x1 = A11^-1 b1, which may leave the doubles, or be ill-conditioned,
        // where x does not.
        const int schur = solver_.iparam(38), m = n() - schur;
        if (is_solve(step.phase) && schur > 0 && m > 0) {
          const TestMatrix leading = leading_block(system, m);
          const Dense b1 = b.block(0, 0, m, b.cols);
          answers = precise_backward_error(leading, dense_solve(leading.dense(), b1), b1) <= kDenseBackwardError;
        } else {
          answers = precise_backward_error(system, dense_solve(system.dense(), b), b) <= kDenseBackwardError;
        }
      }
    } catch (const std::runtime_error&) {
    }
    dense_answer_ = {errors_.size(), answers};
    return answers;
  }

  // Solves by the factor as it stands give A^-1 to no better than 1e-12: pivots that were kept let it grow.
  static bool grew(const Probe& unrefined) { return !(unrefined.measure <= kInverseTolerance / 1e4); }

  // Finite, well-scaled values of condition below kWorstSolvableCondition, positive definite for a definite type.
  bool has_sound_answer(int values) {
    if (poisoned_matrix_ || poisoned_rhs_ || badly_scaled_) return false;
    return condition(values) < kWorstSolvableCondition;
  }

  // A diagonal entry that is zero, or tiny beside the rest of its row for the precision of the factor, may leave a
  // supernode without a pivot.
  bool has_weak_diagonal(int values) {
    const TestMatrix& a = matrices_[values];
    const double tiny = solver_.iparam(29) == 1 && mtype_ == 1 ? 1e-5 : 1e-8;
    for (int i = 0; i < n(); ++i) {
      double largest = 0;
      for (const auto& [j, value] : a.row(i)) largest = std::max(largest, std::abs(value));
      if (std::abs(a.at(i, i)) <= tiny * largest) return true;
    }
    return false;
  }

  // Infinite for a definite type whose matrix is not positive definite, which has no factor.
  double condition(int values) {
    if (std::isnan(conditions_[values])) {
      const Dense a = matrices_[values].dense();
      const bool finite = has_finite_values(matrices_[values]);
      const auto definite = [&] { return eigenvalues(times_power_of_two(a, -power_of_two_exponent(a))).front() > 0; };
      conditions_[values] = finite && (!is_definite_type(mtype_) || definite()) ? scale_free_condition(a) : INFINITY;
    }
    return conditions_[values];
  }

  // Requests that the library may refuse whatever the system, each with the place that documents it. The settings
  // are read as the call left them, after an analysis wrote its built-in ones.
  const char* documented_limit(const Step& step) {
    const auto iparam = [&](int k) { return solver_.iparam(k); };
    const bool schur = iparam(38) > 0 && iparam(38) <= n();
    const bool single = iparam(29) == 1 && (mtype_ == 1 || mtype_ == -2 || mtype_ == 11);
    // README, "What it doesn't do": no selected inversion of these types, nor of such factors.
    if (step.phase == -22 && (mtype_ == 2 || mtype_ == 4 || mtype_ == -4)) return "phase -22 of types 2, 4 and -4";
    if (step.phase == -22 && (single || iparam(50) > 0 || iparam(51) > 0 || schur)) {
      return "phase -22 of a factor in single precision, in files, by parts or with a Schur block";
    }
    // README: out of core only for the types -2 and 6, in double precision, and not with a Schur block or partial
    // solves.
    if (iparam(50) > 0 && ((mtype_ != -2 && mtype_ != 6) || single || schur || iparam(31) != 0)) {
      return "out of core for another type, in single precision, with a Schur block or with partial solves";
    }
    // Guide, out of core: the files have fixed names, so a folder holds one factor at a time, and the factor of one
    // matrix number replaces those of another, whose solves then fail.
    if (iparam(50) > 0 && factored_values_.size() > 1) return "out-of-core factors of several matrix numbers";
    // Reference, requests that are refused.
    if ((iparam(21) == 2 || iparam(21) == 3) && mtype_ != -2 && mtype_ != 11) {
      return "a scaling recomputed (iparam(21) = 2, 3) for a type other than -2 and 11";
    }
    if (iparam(31) == 2 && (schur || iparam(26) != 0)) return "compact partial solves with a Schur block or split";
    // Reference, the promise: the stages of a split solve cannot be measured, and are refused from a factor that
    // perturbed pivots, grew large at some or holds floats, unless refinement is off. Without a D the negative modes
    // are the whole solve.
    const bool stages = iparam(26) > 0 || (iparam(26) < 0 && (mtype_ == -2 || mtype_ == -4 || mtype_ == 6));
    if (is_solve(step.phase) && stages && iparam(8) != kNoRefinement) {
      return "a split solve of a factor whose pivots or precision give reason to doubt its stages";
    }
    // Guide, Schur complements: of a single-precision factor the block is of floats, which cannot hold one of A beyond
    // their range.
    const double size = max_abs(matrices_[step.values].dense());
    if (single && schur && !(size > 1e-30 && size < 1e30)) return "a single-precision Schur block beyond floats";
    // Guide, Schur complements: the block keeps the caller's scale, so that beyond the edges of the range the update
    // of a leading block that grows may leave the doubles.
    if (is_factorization(step.phase) && schur && !(size > 1 / kEdgeOfTheRange && size < kEdgeOfTheRange)) {
      return "a Schur block beyond the edges of the range, beside a leading block that may grow";
    }
    // README: the square-root split solves need diagonal pivots, and of -2 and -4 positive ones.
    if ((iparam(26) == -12 || iparam(26) == -23) && (mtype_ == -2 || mtype_ == -4 || mtype_ == 6)) {
      return "split solves that the pivots do not allow";
    }
    // Reference, iparam(4) and -4: CG/CGS iterate to 10^-d, which the verdict then fails if it is above the bound;
    // CG is refused for a complex type, and needs a positive definite matrix to converge.
    const int iterated = std::abs(iparam(4));
    if (is_solve(step.phase) && iterated != 0 && (iterated / 10 < 10 || (iterated % 10 == 2 && mtype_ != 2))) {
      return "CG/CGS to a tolerance above the bound, or CG of a matrix that is not real positive definite";
    }
    // Reference, iparam(4): CG/CGS may keep the factor of other values, which then only preconditions, and a method
    // that fails is -4.
    const auto factor = factored_values_.find(step.matrix_number);
    if (is_solve(step.phase) && iterated != 0 && factor != factored_values_.end() && factor->second != step.values) {
      return "CG/CGS with the factor of other values";
    }
    return nullptr;
  }

  // Limits that the matrix or a measurement, of the call or of the factor by the probe, shows to apply, each
  // documented. The types 1 and 3 pivot only inside a block of columns and never perturb a pivot (reference, the
  // types), so that they fail at a zero one, and phase -22 fails where the rounding of the inverse grows with the
  // multipliers of a tiny one that they keep (guide). A perturbed pivot is made up for by refinement where it can be
  // (README). Any other factor that grew must be mended before a refusal: a system of condition below
  // kWorstSolvableCondition that LAPACK answers has an answer that the library owes.
  const char* measured_limit(const Step& step, const Probe& unrefined) {
    const bool unperturbed = mtype_ == 1 || mtype_ == 3;
    if (unperturbed && unrefined.error != 0 && has_weak_diagonal(step.values)) return "a zero pivot of types 1 and 3";
    if (unperturbed && step.phase == -22 && (grew(unrefined) || has_weak_diagonal(step.values))) {
      return "phase -22 of types 1 and 3 at a tiny pivot that they kept";
    }
    // Reference, the promise: a stage of a split solve beside a tiny pivot that the factor kept may leave the doubles
    // where the whole solution does not, as an order 2 matrix [[e, c], [c, e]] with e = 1e-312 and c = 1e-300 shows.
    const bool stage = solver_.iparam(26) != 0 && solver_.iparam(8) == kNoRefinement;
    if (is_solve(step.phase) && stage && has_weak_diagonal(step.values)) {
      return "a split stage beside a tiny pivot that the factor kept, whose values leave the doubles";
    }
    // Reference, iparam(30): supernodes of one column choose no pivot, and a factor whose elimination grows so may
    // leave the doubles; then even the probe has none.
    if (solver_.iparam(30) == 1 && unrefined.error != 0) return "a factor of supernodes of one column that grew";
    // Reference, near either end of the range: a factorization whose values leave the doubles at scale 1 fails. A
    // matrix of one entry a row, off the diagonal, factored without a matching perturbs a pivot at each row of a cycle
    // of its rows but the last, each of which multiplies the factor by about the inverse of the threshold; the probe,
    // which needs no factor, is divided by and tells nothing of it.
    const bool permuted_rows = solver_.matrix.nnz() == n() && has_weak_diagonal(step.values);
    if (is_factorization(step.phase) && permuted_rows && solver_.iparam(13) == 0) {
      return "a matrix of one entry a row off the diagonal, factored without a matching, whose perturbed pivots grew";
    }
    if (step.phase == -22 && grew(unrefined) && second_factor_may_grow(solver_)) {
      return "phase -22 whose second factor, on a constrained matching or supernodes of one column, may grow too";
    }
    // Reference, the promise of error 0: where the second factor perturbs more pivots than the correction takes, the
    // first failure stands, and a caller's threshold above 1e-8 (iparam(10) < 8) perturbs them in both.
    const int digits = solver_.iparam(10);
    if (step.phase == -22 && grew(unrefined) && unrefined.perturbed > 0 && digits > 0 && digits < 8) {
      return "phase -22 of a factor with pivots that the caller's threshold perturbs, in the second factor too";
    }
    // Refinement contracts the error by about the backward error of the factor's solve times the condition.
    const bool contracts = unrefined.error == 0 && unrefined.measure * condition(step.values) <= 0.1;
    if (is_solve(step.phase) && unrefined.perturbed > 0 && !contracts) {
      return "perturbed pivots that refinement cannot make up for";
    }
    // Guide: a single-precision factor replaces only zero pivots, so that a matrix whose elimination grows may take
    // it beyond its range or beyond what refinement makes up for.
    const bool single = solver_.iparam(29) == 1 && (mtype_ == 1 || mtype_ == -2 || mtype_ == 11);
    if (single && !contracts) return "a single-precision factor that grew beyond what refinement makes up for";
    // Guide: a single-precision factor needs refinement, whatever the probe, which a matrix of one entry a row takes
    // to the division, finds.
    const int limit = solver_.iparam(8);
    // Beside a Schur block the probe solves with A11 unmeasured, and the steps that the call took tell instead.
    const bool used_up_steps = limit > 0 && refinement_steps_ >= limit;
    const bool needs_steps = unrefined.measure > kBackwardErrorBound || single || used_up_steps;
    if (step.phase != -22 && limit != 0 && limit != kNoRefinement && needs_steps) {
      return "a caller's limit on the steps of refinement that the factor needs";
    }
    // Guide, CG/CGS: iterations that fail by their own measure, as iparam(20) tells, answer -4, and only the next
    // phase that may factor does so. Their number follows the clock, so a slow build meets this more often.
    if (is_solve(step.phase) && solver_.iparam(4) != 0 && iterations_ < 0) {
      return "CG/CGS that failed by its own measure";
    }
    // Guide, CG/CGS: with refinement switched off only a restart takes an answer further, which a factor that grew,
    // or one in floats, may not precondition well enough.
    const bool poor_preconditioner = grew(unrefined) || solver_.iparam(29) == 1;
    if (is_solve(step.phase) && solver_.iparam(4) != 0 && limit == kNoRefinement && poor_preconditioner) {
      return "CG/CGS with refinement switched off, whose restart missed the bound";
    }
    return nullptr;
  }

  // A solve of the whole system with the factor as it stands, unrefined and not iterated, which makes the factor if
  // it is missing. Its backward error is the rounding error times the growth of the factor. After phase -22 it solves
  // for the columns of A^-1, whose error it measures against the reference.
  Probe probe(const Step& step) {
    constexpr std::array kCleared = {4, 12, 26, 31};
    std::map<int, int> kept;
    for (const int k : kCleared) kept[k] = std::exchange(solver_.iparam(k), 0);
    kept[8] = std::exchange(solver_.iparam(8), kNoRefinement);
    prepare({33, step.values, step.matrix_number});
    const TestMatrix& a = matrices_[step.values];
    // b of the size of A, so that x lies near 1 at every scale.
    const Dense b = times_power_of_two(
        step.phase == -22 ? identity(n()) : random_vectors(mtype_, n(), nb_, dice_.seed()), matrix_exponent_);
    probed_ = true;
    solver_.set_rhs(b);
    calls_ << "(unrefined, nb " << b.cols << ")";
    // A solve leaves iparam(14) as the caller set it, or as the last factorization of any matrix number did.
    const auto counted = perturbed_by_number_.find(step.matrix_number);
    Probe probe{.perturbed = counted == perturbed_by_number_.end() ? solver_.iparam(14) : counted->second};
    probe.error = run(33);
    for (const auto& [k, value] : kept) solver_.iparam(k) = value;
    const int schur = solver_.iparam(38);
    const bool measured = probe.error == 0 || (probe.error == -4 && step.phase != -22 && has_finite_values(a));
    // A matrix of one entry a row, asked for nothing that needs a factor, is divided by, and tells nothing of it.
    const bool divided = a.stored().nnz() == n();
    if (!measured || (schur > 0 && schur <= n()) || divided) return probe;
    if (step.phase == -22) {
      const Dense inverse = times_power_of_two(inverse_reference(a.dense()).inverse, matrix_exponent_);
      probe.measure = max_abs_difference(solver_.solution(), inverse) / max_abs(inverse);
    } else {
      probe.measure = precise_backward_error(a, solver_.solution(), b);
    }
    return probe;
  }

  void count(int Tally::*field) {
    if (is_twin_) return;
    for (const std::string& name : classes_) ++(tallies()[name].*field);
  }

  std::string described() const {
    std::ostringstream line;
    line << "seed " << seed_ << (is_twin_ ? " at scale 1" : "") << ": type " << mtype_ << ", order " << n() << ", "
         << family_.name << "," << settings_.str() << ", phases" << calls_.str();
    return line.str();
  }

  // Later calls would only repeat the first broken promise.
  void broken(const std::string& what) {
    ADD_FAILURE() << described() << ": " << what;
    is_broken_ = true;
    count(&Tally::broken);
  }

  unsigned seed_;
  Road road_;
  bool is_twin_;
  Dice dice_;
  int mtype_;
  Family family_;
  Solver solver_;
  std::vector<std::string> classes_;
  int matrix_exponent_ = 0;  // A and b are multiplied by their powers of two
  int rhs_exponent_ = 0;
  bool exactly_scaled_ = false;  // A is a multiple of the twin's exactly, and so is the last b
  bool rhs_exactly_scaled_ = false;
  std::vector<TestMatrix> matrices_;  // two on the pattern, and one on another where the plan asks for it
  std::array<double, 2> conditions_{NAN, NAN};
  std::map<int, int> factored_values_;  // by matrix number
  std::vector<Step> plan_;
  int nb_ = 1;
  bool badly_scaled_ = false;
  bool poisoned_matrix_ = false;
  bool poisoned_rhs_ = false;
  std::vector<double> imaginary_diagonal_;  // of a Hermitian type, if it has them
  bool partial_ = false;                    // the analysis flagged rows for partial solves
  Dense b_;                                 // with n rows
  std::map<int, int> chosen_;               // the settings that differ from those of vostrelinit, or may
  std::ostringstream settings_;
  std::ostringstream calls_;
  std::vector<int> errors_;                                // of the calls made, in turn
  std::map<int, int> perturbed_by_number_;                 // as the last factorization of each matrix number counted
  std::pair<std::size_t, bool> dense_answer_{~0u, false};  // for the call of that count
  int iterations_ = 0;                                     // iparam(20) as the last call left it, before a probe
  int refinement_steps_ = 0;                               // iparam(7), the same
  bool probed_ = false;
  bool is_broken_ = false;
};

const std::vector<std::vector<Step>> kIterativePlans = {
    {{13}},
    {{12}, {33}},
    {{11}, {22}, {33}},
    {{13}, {23, 1}, {33, 1}},
};

// Of every family, scaled now and then, and once in a while with a value that is not finite.
Family iterative_family(int mtype, Dice& dice) {
  Family family = random_family(mtype, dice);
  if (dice.one_in(6)) family.name += spoil_scaling(family.matrix, dice);
  if (dice.one_in(20)) {
    family.matrix.set(0, 0, dice.one_in(2) ? NAN : INFINITY);
    family.name += ", a value not finite";
  }
  return family;
}

// The solves of the iterative mode whose systems have a sound answer (finite values of condition below
// kWorstSolvableCondition), and how many of them answered 0: a mode that refuses everything must fail too.
struct IterativeTally {
  int sound = 0;
  int answered = 0;

  void expect_enough(int runs) const {
    if (runs >= kTellingCount) {
      EXPECT_GE(answered, kLeastShare * sound) << answered << " of " << sound << " answered";
      EXPECT_GE(sound, runs / 4);
    }
    if (tracing()) printf("%d of %d sound systems answered\n", answered, sound);
  }

  static constexpr double kLeastShare = 0.6;
};

class IterativeScenario {
 public:
  IterativeScenario(unsigned seed, IterativeTally& tally)
      : seed_(seed),
        tally_(tally),
        dice_(seed),
        mtype_(dice_.pick({-2, 6, 11, 11, 2})),
        family_(iterative_family(mtype_, dice_)),
        solver_(family_.matrix, 1, Mode::kIterative) {
    matrices_ = {family_.matrix, nearby(family_.matrix, dice_)};
    solver_.guards_bounds = true;
    // vostrelinit leaves type 2 to the direct solver, and a caller may ask for the iterative mode by hand.
    if (mtype_ == 2) set(32, 1);
    if (dice_.one_in(2)) set(12, dice_.pick({0, 1, 2, -1}));
    if (dice_.one_in(3)) set_real(1, dice_.pick({1.0, 5.0, 50.0, 1000.0}));
    if (dice_.one_in(2)) set_real(2, dice_.pick({1e-3, 1e-8, 1e-10, 1e-12}));
    if (dice_.one_in(4)) set(42, dice_.pick({0, 1, 2}));
    if (dice_.one_in(6)) set(2, 4);
    plan_ = dice_.pick(kIterativePlans);
    nb_ = dice_.between(1, 3);
  }

  void run() {
    for (const Step& step : plan_) {
      if (!call(step) || is_broken_) return;
    }
  }

 private:
  int n() const { return family_.matrix.n(); }

  void set(int k, int value) {
    solver_.iparam(k) = value;
    settings_ << " iparam(" << k << ")=" << value;
  }

  double condition(int values) {
    if (std::isnan(conditions_[values])) conditions_[values] = scale_free_condition(matrices_[values].dense());
    return conditions_[values];
  }

  void set_real(int k, double value) {
    solver_.dparam(k) = value;
    settings_ << " dparam(" << k << ")=" << value;
  }

  bool call(const Step& step) {
    solver_.set_matrix(matrices_[step.values]);
    const bool solves = step.phase % 10 == 3;
    if (solves) {
      b_ = random_vectors(mtype_, n(), nb_, dice_.seed());
      solver_.set_rhs(b_);
      const double start = dice_.pick({0.0, 0.0, 1.0});
      for (double& entry : solver_.x) entry = start * dice_.uniform();
    }
    calls_ << " " << step.phase << (step.values ? "'" : "");
    if (solves) calls_ << "(nb " << nb_ << ")";
    if (tracing()) fprintf(stderr, "%s\n", described().c_str());
    const int error = solver_.run(step.phase);
    if (tracing()) fprintf(stderr, "  answered %d\n", error);
    const bool sound =
        solves && has_finite_values(matrices_[step.values]) && condition(step.values) < kWorstSolvableCondition;
    tally_.sound += sound;
    if (error != 0) {
      if (std::ranges::count(kIterativeFailures, error) == 0) {
        broken("answered the undocumented code " + std::to_string(error));
      }
      return false;
    }
    tally_.answered += sound;
    if (solves) check_residual(matrices_[step.values]);
    return true;
  }

  // |b - A x|_2 / |b|_2 of the worst column, of A^T x = b where iparam(12) asks for it, in long double with b and A x
  // divided by the largest modulus of b, so that no square leaves the range. Where the terms of a row cancel far
  // beyond its residual, as for a nearly singular A, even long double rounds that residual by a share of it: the figure
  // is the least residual that the rounding allows, a few units of it on each term of |A| |x|.
  void check_residual(const TestMatrix& given) {
    const bool transposed = solver_.iparam(12) != 0 && solver_.iparam(12) != -1 && is_unsymmetric_type(mtype_);
    const TestMatrix a = transposed ? given.transposed() : given;
    const Dense x = solver_.solution();
    double worst = 0;
    for (int k = 0; k < nb_; ++k) {
      long double size = 0;
      for (int i = 0; i < n(); ++i) size = std::max(size, std::abs(LongComplex(b_(i, k))));
      long double residual = 0, rhs = 0, doubt = 0;
      for (int i = 0; i < n(); ++i) {
        LongComplex r = LongComplex(b_(i, k)) / size;
        long double weight = std::abs(r);
        for (const auto& [j, value] : a.row(i)) {
          const LongComplex term = LongComplex(value) * (LongComplex(x(j, k)) / size);
          r -= term;
          weight += std::abs(term);
        }
        residual += std::norm(r);
        rhs += std::norm(LongComplex(b_(i, k)) / size);
        const long double row_doubt = 4 * (std::ssize(a.row(i)) + 2) * kLongDoubleRounding * weight;
        doubt += row_doubt * row_doubt;
      }
      const double relative =
          static_cast<double>(std::max(0.0L, std::sqrt(residual) - std::sqrt(doubt)) / std::sqrt(rhs));
      if (!(relative <= worst)) worst = relative;
    }
    const double tolerance = solver_.dparam(2);
    // Below some rounding errors of long double, this measure cannot tell a residual from its own error, as where a
    // caller asks for a tolerance of 0.
    if (!(worst <= std::max(10 * tolerance, 64 * kLongDoubleRounding)) || !all_finite(x)) {
      std::ostringstream what;
      what << "answered 0 but the relative residual" << (transposed ? " of the transpose" : "") << " is " << worst
           << " (tolerance " << tolerance << ")";
      broken(what.str());
    }
  }

  std::string described() const {
    std::ostringstream line;
    line << "seed " << seed_ << ": iterative mode, type " << mtype_ << ", order " << n() << ", " << family_.name << ","
         << settings_.str() << ", phases" << calls_.str();
    return line.str();
  }

  void broken(const std::string& what) {
    ADD_FAILURE() << described() << ": " << what;
    is_broken_ = true;
  }

  unsigned seed_;
  IterativeTally& tally_;
  Dice dice_;
  int mtype_;
  Family family_;
  Solver solver_;
  std::vector<TestMatrix> matrices_;
  std::array<double, 2> conditions_{NAN, NAN};
  std::vector<Step> plan_;
  int nb_ = 1;
  Dense b_;
  std::ostringstream settings_;
  std::ostringstream calls_;
  bool is_broken_ = false;
};

// Settings of the factorization that may change its pivots, each taken with some chance.
void choose_factor_settings(Solver& solver, Dice& dice, std::ostringstream& settings) {
  for (const Choices& choice : kSettings) {
    const bool factoring = choice.k == 2 || choice.k == 10 || choice.k == 11 || choice.k == 13 || choice.k == 21 ||
                           choice.k == 24 || choice.k == 25 || choice.k == 28;
    if (!factoring || !dice.one_in(4)) continue;
    solver.iparam(choice.k) = dice.pick(choice.values);
    settings << " iparam(" << choice.k << ")=" << solver.iparam(choice.k);
  }
}

// The imaginary parts that a Hermitian diagonal may store, which a factorization does not read, up to 100 times the
// real part, or the largest modulus of the row where that is zero; `a` as the caller passes it. Empty for the other
// types.
std::vector<double> store_imaginary_diagonal(const TestMatrix& matrix, StoredMatrix& a, Dice& dice) {
  if (!is_hermitian_type(matrix.mtype())) return {};
  const double size = dice.pick({1e-3, 1.0, 100.0});
  std::vector<double> parts(matrix.n());
  for (int i = 0; i < matrix.n(); ++i) {
    double reference = std::abs(matrix.at(i, i));
    for (const auto& [j, value] : matrix.row(i)) reference = reference == 0 ? std::abs(value) : reference;
    parts[i] = size * dice.uniform() * (reference == 0 ? 1 : reference);
    a.a[2 * (a.ia[i] - 1) + 1] = parts[i];
  }
  return parts;
}

// What the scenarios of a side road came to: how many were drawn, and how many of their answers were judged against
// the reference, the others being refusals that had a reason, answers of matrices with no sound answer, or answers
// that a remedy under way is awaited for.
struct SideTally {
  int drawn = 0;
  int judged = 0;
  std::map<std::string, int> not_judged;  // by reason

  void expect_enough(double least_share) const {
    if (drawn >= kTellingCount) {
      EXPECT_GE(judged, least_share * drawn) << judged << " of " << drawn << " judged";
    }
    if (tracing() || testing::Test::HasFailure()) {
      printf("%d of %d judged\n", judged, drawn);
      for (const auto& [reason, count] : not_judged) printf("%8d  %s\n", count, reason.c_str());
    }
  }
};

// A trailing block left as a Schur complement, of every type, with the imaginary parts that a Hermitian diagonal
// may store: S = A22 - A21 A11^-1 A12 of the matrix as the factorization reads it, to 1e-8 of the largest entry of
// A or S where A11 is well conditioned; and a refusal only where A11 has no sound factor.
class SchurScenario {
 public:
  SchurScenario(unsigned seed, SideTally& tally)
      : seed_(seed),
        tally_(tally),
        dice_(seed),
        mtype_(dice_.pick(kAllTypes)),
        family_(dice_.one_in(6) ? Family{"diagonal", diagonal_matrix(mtype_, dice_.between(1, 12), dice_)}
                                : random_family(mtype_, dice_)),
        solver_(family_.matrix, dice_.between(1, 4)) {
    if (dice_.one_in(3)) {
      const double scale = std::pow(10.0, 300 * dice_.uniform());
      family_.matrix = with_values(family_.matrix, [&](int, int, Complex value) { return scale * value; });
      std::ostringstream what;
      what << ", scaled by " << scale;
      family_.name += what.str();
    }
    solver_.set_matrix(family_.matrix);
    solver_.message_level = message_level();
    solver_.guards_bounds = true;
    order_ = dice_.between(1, n());
    solver_.iparam(38) = order_;
    settings_ << " iparam(38)=" << order_;
    choose_factor_settings(solver_, dice_, settings_);
    imaginary_ = store_imaginary_diagonal(family_.matrix, solver_.matrix, dice_);
    if (!imaginary_.empty()) family_.name += ", imaginary parts on the diagonal";
    phases_ = dice_.one_in(2) ? std::vector<int>{12} : std::vector<int>{11, 22};
    ++tally_.drawn;
  }

  void run() {
    for (const int phase : phases_) {
      const int error = solver_.run(phase);
      calls_ << " " << phase;
      if (error != 0) return judge_refusal(error);
    }
    check_schur();
  }

 private:
  int n() const { return family_.matrix.n(); }

  // A11 must be nonsingular, and positive definite for a definite type, for S to exist.
  double leading_condition() const {
    const Dense leading = leading_block(family_.matrix, n() - order_).dense();
    if (leading.rows == 0) return 1;
    if (!has_finite_values(family_.matrix)) return INFINITY;
    const Dense scaled = times_power_of_two(leading, -power_of_two_exponent(leading));
    if (is_definite_type(mtype_) && !(eigenvalues(scaled).front() > 0)) return INFINITY;
    return scale_free_condition(leading);
  }

  void judge_refusal(int error) {
    // The types 1 and 3 never perturb a pivot, and fail at a zero one (reference, the types).
    const bool unperturbed = (mtype_ == 1 || mtype_ == 3) && family_.matrix.stored().nnz() != n();
    if (std::ranges::count(kDirectFailures, error) == 0 && std::abs(error) > n()) {
      return broken("answered the undocumented code " + std::to_string(error));
    }
    // Reference, input errors: a matrix needs at least as many entries as rows.
    if ((error == -1 || error == -7) && family_.matrix.stored().nnz() < n()) return not_judged("too few entries");
    // Reference, the promise of error 0: a block that its measure finds off fails, and stays.
    const Dense computed = computed_schur();
    if (computed.rows == order_ &&
        !(schur_measure(computed, family_.matrix, seed_) <= kBackwardErrorBound / kSchurSlack)) {
      return not_judged("a Schur block that its measure, with y from A11 exactly, fails");
    }
    if (leading_condition() < kWorstSolvableCondition && !unperturbed) {
      return broken("refused with " + std::to_string(error) + " a Schur block whose A11 has condition " +
                    std::to_string(leading_condition()));
    }
    not_judged("a refusal");
  }

  // As compressed rows in the block's numbering, of a triangle the upper one, mirrored here. Every value stays as it
  // came, an imaginary part on a Hermitian diagonal included, which a TestMatrix would drop.
  Dense computed_schur() {
    const int entries = std::max(solver_.iparam(39), 1);
    StoredMatrix rows{mtype_, order_, std::vector<int>(order_ + 1, 0), std::vector<int>(entries, 0), {}};
    rows.a.assign(entries * (is_complex_type(mtype_) ? 2 : 1), NAN);
    vostrel_get_schur(solver_.handle.data(), &solver_.max_fac_store, &solver_.matrix_number, &mtype_, rows.a.data(),
                      rows.ia.data(), rows.ja.data());
    Dense s(order_, order_);
    for (int i = 0; i < order_; ++i) {
      for (int k = rows.ia[i] - 1; k >= 0 && k < rows.ia[i + 1] - 1 && k < entries; ++k) {
        const int j = rows.ja[k] - 1;
        if (j < 0 || j >= order_ || (is_triangle_type(mtype_) && j < i)) return Dense();
        s(i, j) = rows.value(k);
        if (is_triangle_type(mtype_) && j != i) s(j, i) = is_hermitian_type(mtype_) ? std::conj(s(i, j)) : s(i, j);
      }
    }
    return s;
  }

  // The block is that of a matrix within a backward error of 1e-10 of A, by the first-order bound, with some slack
  // (reference, the promise of error 0), also where the factor perturbed pivots.
  void check_schur() {
    if (!has_finite_values(family_.matrix)) return broken("answered 0 for a matrix with a value that is not finite");
    const double condition = leading_condition();
    if (!(condition < kWorstSolvableCondition)) return not_judged("A11 of no sound factor");
    const Dense computed = computed_schur();
    if (computed.rows != order_) return broken("answered 0 with a Schur block off its rows");
    if (!all_finite(computed)) return broken("answered 0 with a Schur block that is not finite");
    const Dense expected = dense_schur_complement(family_.matrix.dense(), order_);
    if (!all_finite(expected)) return not_judged("a Schur block beyond the range of doubles");
    const double deviation = schur_deviation(computed, family_.matrix, kBackwardErrorBound);
    if (std::isnan(deviation)) return not_judged("A11 within the bound of singular, whose block may be any");
    if (deviation <= kSchurSlack * kBackwardErrorBound) {
      ++tally_.judged;
      return;
    }
    std::ostringstream what;
    what << "answered 0 with a Schur block off by " << deviation << " in units of the backward error (A11 of condition "
         << condition << ", " << solver_.iparam(39) << " entries";
    if (order_ <= 2) what << ", S = " << computed(0, 0) << " for " << expected(0, 0);
    const double largest = std::max(max_abs(expected), max_abs(family_.matrix.dense()));
    if (!imaginary_.empty()) what << "; " << imaginary_leak(computed, largest) << " of that of the stored diagonal";
    broken(what.str() + ")");
  }

  // How far the block is from that of the matrix with the imaginary parts that its diagonal stores, or their
  // negatives, which the factorization must not read.
  double imaginary_leak(const Dense& computed, double largest) const {
    double nearest = INFINITY;
    for (const double sign : {1.0, -1.0}) {
      Dense stored = family_.matrix.dense();
      for (int i = 0; i < n(); ++i) stored(i, i) += Complex(0, sign * imaginary_[i]);
      nearest = std::min(nearest, max_abs_difference(computed, dense_schur_complement(stored, order_)) / largest);
    }
    return nearest;
  }

  void not_judged(const std::string& reason) { ++tally_.not_judged[reason]; }

  void broken(const std::string& what) {
    ADD_FAILURE() << "seed " << seed_ << ": Schur block, type " << mtype_ << ", order " << n() << ", " << family_.name
                  << "," << settings_.str() << " threads " << solver_.iparam(3) << ", phases" << calls_.str() << ": "
                  << what;
  }

  unsigned seed_;
  SideTally& tally_;
  Dice dice_;
  int mtype_;
  Family family_;
  Solver solver_;
  int order_ = 0;
  std::vector<double> imaginary_;
  std::vector<int> phases_;
  std::ostringstream settings_;
  std::ostringstream calls_;
};

// Small integers, or small integers times powers of two, on a random pattern with its diagonal, so that the exact
// determinant mostly stays within 128 bits; a definite type gets a dominant positive diagonal, and now and then the
// matrix has one entry a row, which the library divides by, or a diagonal of some 1e-13, at which the factor may grow.
TestMatrix small_exact_matrix(int mtype, int n, Dice& dice) {
  TestMatrix a(mtype, n);
  const bool dyadic = dice.one_in(2), diagonal = dice.one_in(6), tiny = !is_definite_type(mtype) && dice.one_in(4);
  const auto entry = [&] {
    const double scale = dyadic ? std::ldexp(1.0, dice.between(-6, 6)) : 1;
    return Complex(dice.between(-3, 3) * scale, is_complex_type(mtype) ? dice.between(-3, 3) * scale : 0);
  };
  const int density = dice.between(1, 4);
  for (int i = 0; i < n && !diagonal; ++i) {
    for (int j = is_triangle_type(mtype) ? i + 1 : 0; j < n; ++j) {
      if (j != i && dice.between(1, 4) <= density) a.set(i, j, entry());
    }
  }
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (const auto& [j, value] : a.row(i)) sum += j == i ? 0 : std::abs(value.real()) + std::abs(value.imag());
    const Complex value = tiny ? std::ldexp(1.0, -43) * entry() : entry();
    a.set(i, i, is_definite_type(mtype) ? std::ceil(sum) + dice.between(1, 3) : value);
  }
  return a;
}

// log |det A| of iparam(33) = 1 against the exact one, by rational elimination or else in long double, of A times 2^s
// for an s that takes it anywhere between 1e-300 and 1e300, and for the complex types 3, 6 and 13 also its argument: to
// a few units of n (condition + |log det A|) 2^-52, or where the factor's unrefined solves have a larger backward error
// omega, which must then be within the bound, of n (condition omega + |log det A| 2^-52). The types 4, -4 and 6 compute
// no determinant and write 0, and the types 3 and 13 get about single precision (reference, dparam). Of type -2 also
// the inertia, against the signs of A's eigenvalues, also where the factor perturbed pivots.
class DeterminantScenario {
 public:
  DeterminantScenario(unsigned seed, SideTally& tally)
      : seed_(seed),
        tally_(tally),
        dice_(seed),
        mtype_(dice_.pick(kAllTypes)),
        exact_matrix_(small_exact_matrix(mtype_, dice_.between(1, is_complex_type(mtype_) ? 6 : 8), dice_)),
        exponent_(dice_.one_in(2) ? 0 : dice_.between(-990, 990)),
        matrix_(scaled_by(exact_matrix_, exponent_)),
        solver_(matrix_, dice_.between(1, 4)) {
    solver_.iparam(33) = 1;
    solver_.message_level = message_level();
    solver_.guards_bounds = true;
    choose_factor_settings(solver_, dice_, settings_);
    // The built-in settings that an analysis writes ask for no determinant, so iparam(33) follows phase 11.
    built_in_ = dice_.one_in(4);
    if (built_in_) settings_ << " iparam(1)=" << (solver_.iparam(1) = 0);
    if ((mtype_ == 1 || mtype_ == -2 || mtype_ == 11) && dice_.one_in(6)) {
      settings_ << " iparam(29)=" << (solver_.iparam(29) = 1);
    }
    imaginary_ = store_imaginary_diagonal(matrix_, solver_.matrix, dice_);
    phases_ = built_in_ ? std::vector<int>{11, 22} : dice_.pick(std::vector<std::vector<int>>{{12}, {13}, {11, 22}});
    solver_.set_rhs(times_power_of_two(random_vectors(mtype_, n(), 1, dice_.seed()), exponent_));
    ++tally_.drawn;
  }

  void run() {
    try {
      exact_ = exact_determinant(exact_matrix_.dense());
    } catch (const ExactOverflow&) {
      // Off by about n condition 2^-64, far below what is asked of the library.
      exact_ = precise_determinant(exact_matrix_.dense());
    }
    condition_ = scale_free_condition(exact_matrix_.dense());
    for (const int phase : phases_) {
      calls_ << " " << phase;
      const int error = solver_.run(phase);
      if (error != 0) return judge_refusal(error);
      solver_.iparam(33) = 1;
    }
    if (!judged()) return not_judged("a matrix of no sound answer");
    const std::string wrong = wrong_determinant(rounding()) + wrong_inertia();
    if (wrong.empty()) {
      ++tally_.judged;
      return;
    }
    // Figures that answer 0 are those of a matrix within the backward error of the factor's solves, which its
    // factorization measured and found within the bound.
    const double unrefined = unrefined_backward_error(solver_, matrix_);
    if (!(unrefined <= kFiguresSlack * figures_bound())) {
      return broken(wrong + "; and its unrefined solves reach a backward error of " + std::to_string(unrefined));
    }
    const std::string still_wrong = wrong_determinant(std::max(rounding(), unrefined)) + wrong_inertia();
    if (!still_wrong.empty())
      return broken(still_wrong + " with unrefined solves of backward error " + std::to_string(unrefined));
    ++tally_.judged;
  }

 private:
  int n() const { return exact_matrix_.n(); }

  bool judged() const { return !exact_.singular && condition_ < kWorstSolvableCondition; }

  void judge_refusal(int error) {
    const bool unperturbed = (mtype_ == 1 || mtype_ == 3) && matrix_.stored().nnz() != n();
    const bool single = this->single();
    const bool zero_diagonal = matrix_.stored().nnz() == n() && exact_.singular;
    if (std::ranges::count(kDirectFailures, error) == 0 && !(matrix_.stored().nnz() == n() && std::abs(error) <= n())) {
      return broken("answered the undocumented code " + std::to_string(error));
    }
    // A solve may fail its measure where the factor is singular, or where refinement cannot make up for perturbed
    // pivots (README); a factorization of types 1 and 3 where a pivot is.
    const bool perturbed = solver_.iparam(14) > 0;
    if (judged() && !unperturbed && !single && !zero_diagonal && !perturbed) {
      return broken("refused with " + std::to_string(error) + " a matrix of condition " + std::to_string(condition_));
    }
    not_judged("a refusal");
  }

  // Of the logarithms, which the types 3 and 13 take in floats, and of a factor in floats.
  double rounding() { return mtype_ == 3 || mtype_ == 13 || single() ? 0x1p-23 : 0x1p-52; }
  bool single() { return solver_.iparam(29) == 1; }
  double figures_bound() { return single() ? kSingleBound : kBackwardErrorBound; }

  // Empty where log |det A|, and of the types 3, 6 and 13 arg det A, are those of a matrix within a backward error of
  // `closeness` of A, which moves them by up to n times the condition times it.
  std::string wrong_determinant(double closeness) {
    const long double logarithm = exact_.log_modulus + n() * exponent_ * std::numbers::ln2_v<long double>;
    const double tolerance =
        8 * n() * (condition_ * closeness + (std::abs(static_cast<double>(logarithm)) + 1) * rounding());
    const double computed = solver_.dparam(33);
    const bool documented_zero = (mtype_ == 4 || mtype_ == -4 || mtype_ == 6) && computed == 0;
    std::ostringstream what;
    if (!documented_zero && !(std::abs(computed - logarithm) <= tolerance)) {
      what << "log|det A| = " << computed << " for the exact " << static_cast<double>(logarithm) << " (off by "
           << std::abs(computed - static_cast<double>(logarithm)) << ", condition " << condition_
           << "; LAPACK's is off by "
           << std::abs(log_determinant(exact_matrix_.dense()).real() + n() * exponent_ * std::numbers::ln2 -
                       static_cast<double>(logarithm))
           << ")";
      return what.str();
    }
    if (mtype_ != 3 && mtype_ != 6 && mtype_ != 13) return "";
    const double argument = solver_.dparam(32), exact_argument = static_cast<double>(exact_.argument);
    const bool documented = mtype_ == 6 && argument == 0 && computed == 0;
    const double off = std::abs(std::remainder(argument - exact_argument, 2 * std::numbers::pi));
    if (!documented && !(off <= tolerance)) {
      what << "arg det A = " << argument << " for the exact " << exact_argument << " (off by " << off << ")";
    }
    return what.str();
  }

  // Empty where iparam(22) and iparam(23) count the positive and negative eigenvalues of a type -2 matrix, whose
  // signs its condition below kWorstSolvableCondition makes sure of.
  std::string wrong_inertia() {
    if (mtype_ != -2) return "";
    const int negative = negative_eigenvalues(exact_matrix_.dense());
    const int positive = n() - negative;
    if (solver_.iparam(22) == positive && solver_.iparam(23) == negative) return "";
    std::ostringstream what;
    what << "inertia " << solver_.iparam(22) << " positive and " << solver_.iparam(23) << " negative for " << positive
         << " and " << negative;
    return what.str();
  }

  void not_judged(const std::string& reason) { ++tally_.not_judged[reason]; }

  void broken(const std::string& what) {
    std::ostringstream entries;
    const Dense dense = exact_matrix_.dense();
    for (int i = 0; i < n(); ++i) {
      entries << (i ? "; " : "");
      for (int j = 0; j < n(); ++j) entries << (j ? " " : "") << dense(i, j);
    }
    ADD_FAILURE() << "seed " << seed_ << ": determinant, type " << mtype_ << ", order " << n() << ", A = 2^"
                  << exponent_ << " [" << entries.str() << "]" << (imaginary_.empty() ? "" : ", imaginary diagonal")
                  << "," << settings_.str() << " threads " << solver_.iparam(3) << ", phases" << calls_.str() << ": "
                  << what;
  }

  unsigned seed_;
  SideTally& tally_;
  Dice dice_;
  int mtype_;
  TestMatrix exact_matrix_;
  int exponent_;
  TestMatrix matrix_;
  Solver solver_;
  std::vector<double> imaginary_;
  bool built_in_ = false;
  std::vector<int> phases_;
  ExactDeterminant exact_;
  double condition_ = INFINITY;
  std::ostringstream settings_;
  std::ostringstream calls_;
};

int from_environment(const char* name, int otherwise) {
  const char* const value = std::getenv(name);
  return value ? std::atoi(value) : otherwise;
}

int first_seed() { return from_environment("VOSTREL_PROMISE_SEED", 1); }

// A share of VOSTREL_PROMISE_RUNS, by default as many as take some 30 s on one core under the address sanitizer.
int runs(int share) { return std::max(from_environment("VOSTREL_PROMISE_RUNS", 8000) / share, 1); }

TEST(Promise, EverySuccessOfTheDirectSolverIsRightAndEveryRefusalHasAReason) {
  clear_tallies();
  for (int seed = first_seed(); seed < first_seed() + runs(1); ++seed) Scenario(seed).run();
  expect_tallies(0.75);
}

// Scenarios beyond the everyday seeds that once broke the promise: a Schur block of order 28 beside four rows with two
// weak pivots, which its four probes passed at 7e-11 and was off by 1e-9 along its worst row; and a solve beside a
// block of 3 rows whose refinement against A11 of order 9, condition 72, ended at 0.12 and was refused.
TEST(Promise, TheScenariosThatOnceBrokeItKeepIt) {
  clear_tallies();
  for (const int seed : {5210013, 6086117}) Scenario(seed).run();
  expect_tallies(0.75);
}

TEST(Promise, EverySuccessOfTheIterativeModeMeetsItsTolerance) {
  IterativeTally tally;
  for (int seed = first_seed(); seed < first_seed() + runs(3); ++seed) IterativeScenario(seed, tally).run();
  tally.expect_enough(runs(3));
}

TEST(Promise, TheDiagonalRoadKeepsThePromiseUnderEverySetting) {
  clear_tallies();
  for (int seed = first_seed(); seed < first_seed() + runs(8); ++seed) Scenario(seed, Road::kDiagonal).run();
  expect_tallies(0.75);
}

TEST(Promise, AAndBScaledApartAreSolvedWhereverTheAnswerFitsADouble) {
  clear_tallies();
  for (int seed = first_seed(); seed < first_seed() + runs(8); ++seed) Scenario(seed, Road::kScaledApart).run();
  expect_tallies(0.75);
}

TEST(Promise, SchurBlocksAreThoseOfTheMatrixAsFactored) {
  SideTally tally;
  for (int seed = first_seed(); seed < first_seed() + runs(8); ++seed) SchurScenario(seed, tally).run();
  tally.expect_enough(0.3);
}

TEST(Promise, DeterminantsAndInertiaAreTheExactOnes) {
  SideTally tally;
  for (int seed = first_seed(); seed < first_seed() + runs(4); ++seed) DeterminantScenario(seed, tally).run();
  tally.expect_enough(0.5);
}

TEST(Promise, TheExactDeterminantIsExact) {
  const Dense a = matrix_from_rows(11, {{1, 2}, {3, 4}}).dense();
  const ExactDeterminant real = exact_determinant(a);
  EXPECT_NEAR(static_cast<double>(real.log_modulus), std::log(2.0), 1e-15);
  EXPECT_NEAR(static_cast<double>(real.argument), std::numbers::pi, 1e-15);
  // det [[i, 1], [1, 0.25 i]] = -1/4 - 1 = -5/4, and with a row interchange first, still -5/4.
  const Dense b = matrix_from_rows(13, {{Complex(0, 1), 1}, {1, Complex(0, 0.25)}}).dense();
  EXPECT_NEAR(static_cast<double>(exact_determinant(b).log_modulus), std::log(1.25), 1e-15);
  const Dense c = matrix_from_rows(13, {{0, 1}, {Complex(0, 2), 3}}).dense();
  EXPECT_NEAR(static_cast<double>(exact_determinant(c).argument), -std::numbers::pi / 2, 1e-15);
  EXPECT_TRUE(exact_determinant(matrix_from_rows(11, {{1, 2}, {2, 4}}).dense()).singular);
  EXPECT_THROW(Rational::of(1e300), ExactOverflow);
  // Long double gives the same, with its interchanges of columns too.
  for (const Dense& m : {a, b, c}) {
    const ExactDeterminant precise = precise_determinant(m), exact = exact_determinant(m);
    EXPECT_NEAR(static_cast<double>(precise.log_modulus), static_cast<double>(exact.log_modulus), 1e-15);
    EXPECT_NEAR(std::remainder(static_cast<double>(precise.argument - exact.argument), 2 * std::numbers::pi), 0, 1e-15);
  }
}

}  // namespace
}  // namespace vost::test
