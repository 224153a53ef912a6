// Calls made as callers make them, on small matrices whose answers a dense reference knows. Whatever the matrix and
// the settings, a call that answers 0 must have done what it says, and any other answer must be a documented code:
// - a solve gives a finite x whose normwise backward error, measured here in long double, is at most 1e-10; where the
//   caller waived refinement or asked for a part of the solve, x is finite;
// - selected inversion gives the entries of A^-1 on the pattern, and never a value that is not finite, nor any for a
//   matrix singular to working precision; where it fails, `a` is as it was and the factor still solves;
// - a factorization with a Schur block leaves a finite block, and where the caller did not waive the measure, that of
//   a matrix within a normwise backward error of 1e-10 of A, by the first-order bound, with some slack; a refused
//   one fails the library's own measure where that is taken with A11^-1 in long double;
// - the iterative mode gives a true relative residual of at most ten times the tolerance asked for;
// - an unknown phase, or a factorization of a pattern other than the analysed one, never answers 0.
// Refusing is no way out. Where the system has a sound answer (finite and well-scaled values, a condition below 1e6)
// and the request is valid, a refusal breaks the promise too, unless one of the library's documented limits allows it
// (see documented_limit). A run ends by printing what each class of scenarios came to.
//
// To run it long, from the build folder (the iterative mode gets a third of the runs):
//   VOSTREL_PROMISE_RUNS=100000 VOSTREL_PROMISE_SEED=1 tests/robustness_tests --gtest_filter='Promise.*'
// A broken promise names its seed and the calls up to it, and VOSTREL_PROMISE_SEED with VOSTREL_PROMISE_RUNS=1 repeats
// it. VOSTREL_PROMISE_TRACE=1 describes each call before it is made, for a crash; VOSTREL_PROMISE_TRACE=2 also lets the
// library explain its refusals, at message level 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/capture.h"
#include "common/dense.h"
#include "common/generators.h"
#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

using LongComplex = std::complex<long double>;

constexpr double kBackwardErrorBound = 1e-10;
constexpr double kInverseTolerance = 1e-8;
constexpr double kWorstSolvableCondition = 1e6;  // below it, by the dense reference, a refusal needs a reason
constexpr double kDoubleRounding = 0x1p-53;
constexpr double kLongDoubleRounding = 0x1p-64;
constexpr double kSingleSchurBound = 1e-5;  // of a Schur block that a factor in floats holds
constexpr double kSchurSlack = 10;          // the library measures the block in one direction only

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

bool all_finite(const Dense& x) {
  return std::ranges::all_of(x.values, [](Complex value) { return std::isfinite(std::abs(value)); });
}

// omega = max over the columns k of |b_k - A x_k|_inf / (|A|_inf |x_k|_inf + |b_k|_inf), in long double so that
// neither A x nor |A| |x| overflows. NaN if anything is not finite.
double backward_error_of(const TestMatrix& a, const Dense& x, const Dense& b) {
  long double norm = 0;
  for (int i = 0; i < a.n(); ++i) {
    long double sum = 0;
    for (const auto& [j, value] : a.row(i)) sum += std::abs(LongComplex(value));
    norm = std::max(norm, sum);
  }
  double worst = 0;
  for (int k = 0; k < b.cols; ++k) {
    long double residual = 0, solution = 0, rhs = 0;
    for (int i = 0; i < a.n(); ++i) {
      LongComplex r = b(i, k);
      for (const auto& [j, value] : a.row(i)) r -= LongComplex(value) * LongComplex(x(j, k));
      residual = std::max(residual, std::abs(r));
      solution = std::max(solution, std::abs(LongComplex(x(i, k))));
      rhs = std::max(rhs, std::abs(LongComplex(b(i, k))));
    }
    if (!std::isfinite(residual + solution + rhs + norm)) return NAN;
    const long double denominator = norm * solution + rhs;
    const double omega = residual == 0 ? 0 : static_cast<double>(residual / denominator);
    worst = std::max(worst, omega);
  }
  return worst;
}

bool has_finite_values(const TestMatrix& a) {
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      if (!std::isfinite(std::abs(value))) return false;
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

// The inverse that judges phase -22, and how far off it may be itself, relative to its largest entry: LAPACK's where
// that is well within the tolerance, for which the growth of its elimination counts as much as the condition, and
// otherwise one in long double.
struct InverseReference {
  Dense inverse;
  double condition = 0;
  double doubt = 0;
};

InverseReference inverse_reference(const Dense& a) {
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
// omega: |A| (1 + |A11^-1 A12|) (1 + |A21 A11^-1|), all in the maximum norm. Empty if A11 is singular.
struct SchurReference {
  Dense s;
  double per_backward_error = 0;
  double doubt = 0;
};

std::optional<SchurReference> schur_reference(const Dense& a, int order) {
  const int m = a.rows - order;
  if (m == 0) return SchurReference{a, row_sum_norm(a), 0};
  const PreciseInverse inverse = precise_inverse(a.block(0, 0, m, m));
  if (inverse.inverse.values.empty()) return std::nullopt;
  const Dense a12 = a.block(0, m, m, order), a21 = a.block(m, 0, order, m);
  const Dense x = inverse.inverse * a12, y = a21 * inverse.inverse;
  const double products = row_sum_norm(a21) * row_sum_norm(inverse.inverse) * row_sum_norm(a12);
  return SchurReference{a.block(m, m, order, order) - a21 * x,
                        row_sum_norm(a) * (1 + row_sum_norm(x)) * (1 + row_sum_norm(y)),
                        m * (inverse.condition * kLongDoubleRounding + 2 * kDoubleRounding) * products};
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
  int broken = 0;  // scenarios with a broken promise, wrongful refusals included
};

std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> by_class;
  return by_class;
}

std::map<std::string, int>& allowed_refusals() {
  static std::map<std::string, int> by_limit;
  return by_limit;
}

void print_tallies() {
  printf("%-44s %9s %8s %8s %8s %8s %7s\n", "class", "scenarios", "judged", "refused", "allowed", "wrongly", "broken");
  for (const auto& [name, tally] : tallies()) {
    printf("%-44s %9d %8d %8d %8d %8d %7d\n", name.c_str(), tally.scenarios, tally.judged, tally.refused,
           tally.refused_allowed, tally.refused_wrongly, tally.broken);
  }
  printf("refusals of solvable systems that a documented limit allows:\n");
  for (const auto& [limit, count] : allowed_refusals()) printf("%8d  %s\n", count, limit.c_str());
}

class Scenario {
 public:
  explicit Scenario(unsigned seed)
      : seed_(seed),
        dice_(seed),
        mtype_(dice_.pick(kAllTypes)),
        family_(random_family(mtype_, dice_)),
        solver_(family_.matrix, dice_.between(1, 4)) {
    classes_ = {family_.name.substr(0, family_.name.find(','))};
    matrices_.assign(2, family_.matrix);
    describe_matrix();
    choose_plan();
    choose_settings();
    matrices_[1] = nearby(matrices_[0], dice_);
    solver_.max_fac_store = 2;
    solver_.message_level = message_level();
    nb_ = dice_.between(1, 3);
    for (const std::string& name : classes_) ++tallies()[name].scenarios;
  }

  void run() {
    for (const Step& step : plan_) {
      if (!call(step) || is_broken_) return;
    }
  }

 private:
  int n() const { return family_.matrix.n(); }

  void describe_matrix() {
    badly_scaled_ = !family_.well_scaled;
    if (dice_.one_in(5)) {
      family_.name += spoil_scaling(matrices_[0], dice_);
      badly_scaled_ = true;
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
    if (dice_.one_in(25)) set(26, dice_.pick({1, 2, -1, -2, -3, -12, -23}));
    if (dice_.one_in(25)) {
      set(38, dice_.between(1, n()));
      classes_.push_back("+ Schur block");
    }
    if (dice_.one_in(25)) choose_partial_solve();
    if (dice_.one_in(4)) set(36, dice_.pick({0, 1, 2}));
    if (is_triangle_type(mtype_) && dice_.one_in(3)) set(37, 1);
    if (has_phase(-22)) choose_inversion_settings();
    if (dice_.one_in(2)) {
      for (const auto& [k, value] : family_.exposing) set(k, value);
    }
    settings_ << " threads " << solver_.iparam(3);
    for (const auto& [k, value] : chosen_) settings_ << " iparam(" << k << ")=" << value;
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
    const bool transposed = transposes();
    if (solves) make_rhs();
    if (step.phase == -22) make_room_for_inverse();
    if (solves) calls_ << "(nb " << nb_ << ")";
    const StoredMatrix given = solver_.matrix;

    const int error = run(step.phase);
    if (error != 0) {
      expect_documented(error, step.phase);
      // A failed inversion leaves `a` and the factor, which must still solve.
      if (step.phase == -22) expect_untouched(given);
      if (!is_broken_) judge_refusal(error, step);
      return step.phase == -22;
    }
    count(&Tally::judged);
    note_factor(step);
    if (step.phase == -22) {
      check_inverse(matrices_[step.values], given);
      // Only a factor that was kept can solve again.
      return solver_.iparam(36) == 1 || solver_.iparam(36) == 2;
    }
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

  // Which values the factor of the step's matrix number was made of. With CG/CGS a factorization of other values may
  // keep the factor that there is.
  void note_factor(const Step& step) {
    const bool factors = is_factorization(step.phase);
    const bool made = factored_values_.contains(step.matrix_number);
    if ((factors && (!made || solver_.iparam(4) == 0)) || (step.phase == 33 && !made)) {
      factored_values_[step.matrix_number] = step.values;
    }
  }

  // Whether the solve is of A^T x = b. The built-in settings, which an analysis writes over the caller's, never are.
  bool transposes() { return solver_.iparam(12) != 0 && solver_.iparam(12) != -1 && solver_.iparam(1) != 0; }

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
      if (!finite) broken("answered 0 but x is not finite");
      return;
    }
    const double omega = backward_error_of(promise.transposed ? a.transposed() : a, x, b_);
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

  double schur_bound() { return single_precision() ? kSingleSchurBound : kBackwardErrorBound; }

  // How far the block lies from that of A, per unit of a normwise backward error; NaN if A11 is singular.
  double schur_deviation(const Dense& block, const TestMatrix& a) {
    const std::optional<SchurReference> reference = schur_reference(a.dense(), block.rows);
    if (!reference) return NAN;
    return std::max(row_sum_norm(block - reference->s) - reference->doubt, 0.0) / reference->per_backward_error;
  }

  void check_schur_block(const TestMatrix& a) {
    const std::optional<Dense> block = schur_block();
    if (!block) return broken("answered 0 but left no Schur block");
    if (!all_finite(*block)) return broken("answered 0 with a Schur block that is not finite");
    if (solver_.iparam(8) == kNoRefinement) return;
    const double deviation = schur_deviation(*block, a);
    if (deviation > kSchurSlack * schur_bound()) {
      std::ostringstream what;
      what << "answered 0 with a Schur block off by " << deviation << " in units of the backward error";
      broken(what.str());
    }
  }

  // The library's own measure, with y from A11 in long double: the largest over a few probes v of the backward error
  // of [y; v], A11 y = -A12 v, as a solution of A x = [0; S v]. NaN if A11 is singular.
  double schur_measure(const Dense& block, const TestMatrix& a) {
    const int order = block.rows, m = n() - order;
    const Dense dense = a.dense();
    const PreciseInverse inverse = m > 0 ? precise_inverse(dense.block(0, 0, m, m)) : PreciseInverse{};
    if (m > 0 && inverse.inverse.values.empty()) return NAN;
    const Dense v = random_vectors(mtype_, order, 3, seed_);
    Dense x(n(), v.cols), b(n(), v.cols);
    const Dense y = m > 0 ? inverse.inverse * dense.block(0, m, m, order) * v : Dense(0, v.cols), sv = block * v;
    for (int k = 0; k < v.cols; ++k) {
      for (int i = 0; i < m; ++i) x(i, k) = -y(i, k);
      for (int i = 0; i < order; ++i) {
        x(m + i, k) = v(i, k);
        b(m + i, k) = sv(i, k);
      }
    }
    return backward_error_of(a, x, b);
  }

  // A factorization that refuses its Schur block leaves it, and the measure must find it near its bound or beyond:
  // the probes are not the library's.
  bool leaves_schur_block_off(const Step& step) {
    if (!is_factorization(step.phase) || !asks_for_schur_block()) return false;
    const std::optional<Dense> block = schur_block();
    return block && !(schur_measure(*block, matrices_[step.values]) <= schur_bound() / kSchurSlack);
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
        if (!std::isfinite(std::abs(value))) return broken("answered 0 with an entry of A^-1 that is not finite");
        if (judged) worst = std::max(worst, std::abs(value - reference.inverse(i, j)) / largest);
      }
    }
    if (worst > kInverseTolerance + reference.doubt) {
      std::ostringstream what;
      what << "answered 0 but the entries of A^-1 are off by " << worst << " of the largest (condition "
           << reference.condition << ")";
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
  // that the request, or a measurement, shows to apply.
  void judge_refusal(int error, const Step& step) {
    if (!has_sound_answer(step.values)) return count(&Tally::refused);
    if (const char* limit = documented_limit(step)) return allow(limit);
    if (leaves_schur_block_off(step)) return allow("a Schur block that its measure, with y from A11 exactly, fails");
    const Probe unrefined = probe(step);
    if (const char* limit = measured_limit(step, unrefined)) return allow(limit);
    count(&Tally::refused_wrongly);
    std::ostringstream what;
    what << "refused with " << error << " a valid request for a system of condition " << condition(step.values)
         << ", which a solve with the factor unrefined answers with " << unrefined.error;
    if (!std::isnan(unrefined.measure)) {
      what << (step.phase == -22 ? " and A^-1 to " : " and a backward error of ") << unrefined.measure;
    }
    if (step.phase == -22) what << ", with " << unrefined.perturbed << " perturbed pivots";
    broken(what.str());
  }

  void allow(const char* limit) {
    ++allowed_refusals()[limit];
    count(&Tally::refused_allowed);
  }

  // Finite, well-scaled values of condition below kWorstSolvableCondition, positive definite for a definite type.
  bool has_sound_answer(int values) {
    if (poisoned_matrix_ || poisoned_rhs_ || badly_scaled_) return false;
    if (!(condition(values) < kWorstSolvableCondition)) return false;
    return !is_definite_type(mtype_) || eigenvalues(matrices_[values].dense()).front() > 0;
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

  double condition(int values) {
    if (std::isnan(conditions_[values])) {
      const Dense dense = matrices_[values].dense();
      try {
        conditions_[values] = condition_number(dense, dense_inverse(dense));
      } catch (const std::runtime_error&) {
        conditions_[values] = INFINITY;
      }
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
    // Guide, CG/CGS: iterations that fail by their own measure, as iparam(20) tells, answer -4, and only the next
    // phase that may factor does so. Their number follows the clock, so a slow build meets this more often.
    if (is_solve(step.phase) && iterated != 0 && iparam(20) < 0) return "CG/CGS that failed by its own measure";
    // Reference, iparam(4): CG/CGS may keep the factor of other values, which then only preconditions, and a method
    // that fails is -4.
    const auto factor = factored_values_.find(step.matrix_number);
    if (is_solve(step.phase) && iterated != 0 && factor != factored_values_.end() && factor->second != step.values) {
      return "CG/CGS with the factor of other values";
    }
    return nullptr;
  }

  // Limits that only a measurement of the factor, by the probe, can show to apply. Each is documented: the types 1 and
  // 3 never perturb a pivot (reference, the types), so a zero one fails; phase -22 fails entries that its measure
  // finds off (reference, the promise of error 0); refinement that ends above the bound fails, which it must where a
  // caller's limit of steps cuts it short or it cannot contract.
  const char* measured_limit(const Step& step, const Probe& unrefined) {
    const bool unperturbed = mtype_ == 1 || mtype_ == 3;
    if (unrefined.error != 0 && unperturbed && has_weak_diagonal(step.values)) return "a zero pivot of types 1 and 3";
    // Guide: a single-precision factor replaces only zero pivots, so that without a matching it may grow beyond its
    // range or beyond what refinement makes up for.
    const bool single = solver_.iparam(29) == 1 && (mtype_ == 1 || mtype_ == -2 || mtype_ == 11);
    if (unrefined.error != 0 && single && solver_.iparam(13) == 0) {
      return "a single-precision factor that grows without a matching";
    }
    // A solve that failed its measure still leaves its x, by which the rule of contraction below judges it.
    if (unrefined.error != 0 && (step.phase == -22 || std::isnan(unrefined.measure))) return nullptr;
    if (step.phase == -22) {
      // The factor grew, so that its own solves give A^-1 to no better than 1e-12, and the sweep, which runs on the
      // same factor and grows the rounding further with its multipliers, may miss the measure of its entries against
      // refined solves (reference, the promise of error 0).
      const bool inaccurate = unrefined.measure > kInverseTolerance / 1e4;
      if (inaccurate) return "phase -22 of a factor that grew, whose own solves give A^-1 to no better than 1e-12";
      // The types 1 and 3 keep a tiny pivot, whose multipliers grow the sweep's rounding (guide).
      const bool unperturbed = mtype_ == 1 || mtype_ == 3;
      return unperturbed && has_weak_diagonal(step.values) ? "phase -22 of types 1 and 3 at a tiny pivot" : nullptr;
    }
    const int limit = solver_.iparam(8);
    if (limit != 0 && limit != kNoRefinement && unrefined.measure > kBackwardErrorBound) {
      return "a caller's limit on the steps of refinement that the factor needs";
    }
    // Refinement contracts the error by about the backward error of the factor's solve times the condition.
    return unrefined.measure * condition(step.values) > 0.1 ? "a factor that refinement cannot contract" : nullptr;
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
    const Dense b = step.phase == -22 ? identity(n()) : random_vectors(mtype_, n(), nb_, dice_.seed());
    solver_.set_rhs(b);
    calls_ << "(unrefined, nb " << b.cols << ")";
    Probe probe{.perturbed = solver_.iparam(14)};
    probe.error = run(33);
    for (const auto& [k, value] : kept) solver_.iparam(k) = value;
    const int schur = solver_.iparam(38);
    const bool measured = probe.error == 0 || (probe.error == -4 && step.phase != -22 && has_finite_values(a));
    if (!measured || (schur > 0 && schur <= n())) return probe;
    if (step.phase == -22) {
      const Dense inverse = inverse_reference(a.dense()).inverse;
      probe.measure = max_abs_difference(solver_.solution(), inverse) / max_abs(inverse);
    } else {
      probe.measure = backward_error_of(a, solver_.solution(), b);
    }
    return probe;
  }

  void count(int Tally::*field) {
    for (const std::string& name : classes_) ++(tallies()[name].*field);
  }

  std::string described() const {
    std::ostringstream line;
    line << "seed " << seed_ << ": type " << mtype_ << ", order " << n() << ", " << family_.name << ","
         << settings_.str() << ", phases" << calls_.str();
    return line.str();
  }

  // Later calls would only repeat the first broken promise.
  void broken(const std::string& what) {
    ADD_FAILURE() << described() << ": " << what;
    is_broken_ = true;
    count(&Tally::broken);
  }

  unsigned seed_;
  Dice dice_;
  int mtype_;
  Family family_;
  Solver solver_;
  std::vector<std::string> classes_;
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

class IterativeScenario {
 public:
  explicit IterativeScenario(unsigned seed)
      : seed_(seed),
        dice_(seed),
        mtype_(dice_.pick({-2, 6, 11})),
        family_(iterative_family(mtype_, dice_)),
        solver_(family_.matrix, 1, Mode::kIterative) {
    matrices_ = {family_.matrix, nearby(family_.matrix, dice_)};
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
    if (error != 0) {
      if (std::ranges::count(kIterativeFailures, error) == 0) {
        broken("answered the undocumented code " + std::to_string(error));
      }
      return false;
    }
    if (solves) check_residual(matrices_[step.values]);
    return true;
  }

  // |b - A x|_2 / |b|_2 of the worst column, in long double.
  void check_residual(const TestMatrix& a) {
    const Dense x = solver_.solution();
    double worst = 0;
    for (int k = 0; k < nb_; ++k) {
      long double residual = 0, rhs = 0;
      for (int i = 0; i < n(); ++i) {
        LongComplex r = b_(i, k);
        for (const auto& [j, value] : a.row(i)) r -= LongComplex(value) * LongComplex(x(j, k));
        residual += std::norm(r);
        rhs += std::norm(LongComplex(b_(i, k)));
      }
      const double relative = static_cast<double>(std::sqrt(residual / rhs));
      if (!(relative <= worst)) worst = relative;
    }
    const double tolerance = solver_.dparam(2);
    if (!(worst <= 10 * tolerance) || !all_finite(x)) {
      std::ostringstream what;
      what << "answered 0 but the relative residual is " << worst << " (tolerance " << tolerance << ")";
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
  Dice dice_;
  int mtype_;
  Family family_;
  Solver solver_;
  std::vector<TestMatrix> matrices_;
  std::vector<Step> plan_;
  int nb_ = 1;
  Dense b_;
  std::ostringstream settings_;
  std::ostringstream calls_;
  bool is_broken_ = false;
};

int from_environment(const char* name, int otherwise) {
  const char* const value = std::getenv(name);
  return value ? std::atoi(value) : otherwise;
}

int first_seed() { return from_environment("VOSTREL_PROMISE_SEED", 1); }

// A share of VOSTREL_PROMISE_RUNS, by default as many as take some 30 s on one core under the address sanitizer.
int runs(int share) { return std::max(from_environment("VOSTREL_PROMISE_RUNS", 8000) / share, 1); }

TEST(Promise, EverySuccessOfTheDirectSolverIsRightAndEveryRefusalHasAReason) {
  tallies().clear();
  allowed_refusals().clear();
  for (int seed = first_seed(); seed < first_seed() + runs(1); ++seed) Scenario(seed).run();
  print_tallies();
}

TEST(Promise, EverySuccessOfTheIterativeModeMeetsItsTolerance) {
  for (int seed = first_seed(); seed < first_seed() + runs(3); ++seed) IterativeScenario(seed).run();
}

}  // namespace
}  // namespace vost::test
