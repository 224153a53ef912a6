// Calls made as callers make them, on small matrices whose answers a dense reference knows. Whatever the matrix and
// the settings, a call that answers 0 must have done what it says, and any other answer must be a documented code:
// - a solve gives a finite x whose normwise backward error, measured here in long double, is at most 1e-10; where the
//   caller waived refinement or asked for a part of the solve, x is finite;
// - selected inversion gives the entries of A^-1 on the pattern, and never a value that is not finite;
// - the iterative mode gives a true relative residual of at most ten times the tolerance asked for.
//
// To run it long, from the build folder (the iterative mode gets a third of the runs):
//   VOSTREL_PROMISE_RUNS=100000 VOSTREL_PROMISE_SEED=1 tests/robustness_tests --gtest_filter='Promise.*'
// A broken promise names its seed and the calls up to it, and VOSTREL_PROMISE_SEED with VOSTREL_PROMISE_RUNS=1 repeats
// it. VOSTREL_PROMISE_TRACE=1 describes each call before it is made, for a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/dense.h"
#include "common/generators.h"
#include "common/solver.h"

namespace vost::test {
namespace {

using LongComplex = std::complex<long double>;

constexpr double kBackwardErrorBound = 1e-10;
constexpr double kInverseTolerance = 1e-8;
constexpr double kWorstInvertedCondition = 1e6;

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

// Pairs [[1e-15, 1], [1, 1e-15]] on the diagonal, weakly coupled to their neighbours.
TestMatrix tiny_pivot_matrix(int mtype, int pairs, Dice& dice) {
  TestMatrix a(mtype, 2 * pairs);
  for (int p = 0; p < pairs; ++p) {
    const int i = 2 * p;
    a.set(i, i, 1e-15);
    a.set(i + 1, i + 1, dice.one_in(2) ? 1e-15 : -1e-15);
    a.set(i, i + 1, 1);
    if (!is_triangle_type(mtype)) a.set(i + 1, i, 1);
    if (p > 0) a.set(i, i - 1, 0.01 * dice.uniform());
    if (p > 0 && !is_triangle_type(mtype)) a.set(i - 1, i, 0.01 * dice.uniform());
  }
  return a;
}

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
  std::string name;
  TestMatrix matrix;
};

Family random_family(int mtype, Dice& dice) {
  const bool definite = is_definite_type(mtype), unsymmetric = is_unsymmetric_type(mtype);
  const int n = dice.one_in(10) ? dice.between(1, 3) : dice.between(1, 60);
  switch (dice.between(0, 13)) {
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
      return {"tiny pivots", with_phases(tiny_pivot_matrix(mtype, dice.between(1, 20), dice), dice)};
    case 10:
      if (definite) break;
      return {"interchanges", dice.one_in(2) ? interchange_matrix(mtype, random_grid(dice, 2), dice.seed())
                                             : paired_matrix(mtype, random_grid(dice, 2), dice.seed())};
    case 11:
      if (!unsymmetric) break;
      return {"shuffled rows", shuffled_rows(grid_matrix(mtype, random_grid(dice, dice.between(1, 2))), dice)};
    case 12: return {"diagonal", diagonal_matrix(mtype, n, dice)};
    case 13: return {"dense", dense_matrix(mtype, dice.between(1, 24), dice.seed())};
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
    {4, {0, 61, 62, -61, 31, 102, -62, 2}},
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
  int values = 0;  // which of the two matrices on the pattern
  int matrix_number = 1;
};

// The phase sequences that callers use.
const std::vector<std::vector<Step>> kPlans = {
    {{13}},
    {{12}, {33}},
    {{11}, {22}, {33}},
    {{12}, {33}, {22, 1}, {33, 1}},
    {{13}, {23, 1}, {33, 1}},
    {{12}, {22, 1, 2}, {33, 0, 1}, {33, 1, 2}},
    {{12}, {-22}, {33}},
};

// What a solve promised, from the parameters as they were when it ran.
struct Promise {
  bool transposed = false;
  bool finite_only = false;      // refinement waived, or only a part of the solve asked for
  std::vector<int> wanted_rows;  // of a partial solve with full vectors; empty for all
};

class Scenario {
 public:
  explicit Scenario(unsigned seed)
      : seed_(seed),
        dice_(seed),
        mtype_(dice_.pick(kAllTypes)),
        family_(random_family(mtype_, dice_)),
        solver_(family_.matrix, dice_.between(1, 4)) {
    matrices_ = {family_.matrix, family_.matrix};
    describe_matrix();
    choose_settings();
    plan_ = dice_.pick(kPlans);
    matrices_[1] = nearby(matrices_[0], dice_);
    solver_.max_fac_store = 2;
    nb_ = dice_.between(1, 3);
  }

  void run() {
    for (const Step& step : plan_) {
      if (!call(step) || is_broken_) return;
    }
  }

 private:
  int n() const { return family_.matrix.n(); }

  void describe_matrix() {
    if (dice_.one_in(5)) family_.name += spoil_scaling(matrices_[0], dice_);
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
      }
    }
    poisoned_rhs_ = dice_.one_in(15);
    if (poisoned_rhs_) family_.name += ", a NaN in b";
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
    if (dice_.one_in(25)) set(38, dice_.between(1, n()));
    if (dice_.one_in(25)) choose_partial_solve();
    if (dice_.one_in(4)) set(36, dice_.pick({0, 1, 2}));
    if (is_triangle_type(mtype_) && dice_.one_in(3)) set(37, 1);
    settings_ << " threads " << solver_.iparam(3);
    for (const auto& [k, value] : chosen_) settings_ << " iparam(" << k << ")=" << value;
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

  bool call(const Step& step) {
    solver_.set_matrix(matrices_[step.values]);
    solver_.matrix_number = step.matrix_number;
    const bool solves = step.phase % 10 == 3;
    const int own_settings = solver_.iparam(1);
    if (step.phase / 10 == 1) partial_ = solver_.iparam(31) != 0 && own_settings != 0;
    const bool transposed = solver_.iparam(12) != 0 && solver_.iparam(12) != -1 && own_settings != 0;
    if (solves) make_rhs();
    if (step.phase == -22) make_room_for_inverse();

    calls_ << " " << step.phase << (step.values ? "'" : "") << (step.matrix_number > 1 ? "#2" : "");
    if (solves) calls_ << "(nb " << nb_ << ")";
    if (tracing()) fprintf(stderr, "%s\n", described().c_str());
    const int error = solver_.run(step.phase);
    if (tracing()) fprintf(stderr, "  answered %d\n", error);
    if (error != 0) {
      expect_documented(error, step.phase);
      return false;
    }
    if (step.phase == -22) {
      check_inverse(matrices_[step.values]);
      // Only a factor that was kept can solve again.
      return solver_.iparam(36) == 1 || solver_.iparam(36) == 2;
    }
    if (solves) check_solution(matrices_[step.values], promise_of(transposed));
    return true;
  }

  Promise promise_of(bool transposed) {
    Promise promise;
    // The symmetric types are their own transposes, and that of a Hermitian one is conj(A).
    promise.transposed = transposed;
    const int schur = solver_.iparam(38);
    promise.finite_only = solver_.iparam(8) == kNoRefinement || partial_ || solver_.iparam(31) != 0 ||
                          (schur > 0 && schur <= n()) || solver_.iparam(26) != 0;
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

  // Both triangles of the inverse need room behind ja and a.
  void make_room_for_inverse() {
    StoredMatrix& stored = solver_.matrix;
    stored.ja.resize(2 * stored.ja.size() + 1, 0);
    stored.a.resize(2 * stored.a.size() + 2, 0);
  }

  void check_inverse(const TestMatrix& a) {
    const StoredMatrix& computed = solver_.matrix;
    if (!has_finite_values(a)) return broken("answered 0 for a matrix with a value that is not finite");
    const Dense dense = a.dense();
    Dense inverse(n(), n());
    bool reliable = false;  // of a singular matrix only finiteness can be checked
    try {
      inverse = dense_inverse(dense);
      reliable = condition_number(dense, inverse) < kWorstInvertedCondition;
    } catch (const std::runtime_error&) {
    }
    const double largest = max_abs(inverse);
    double worst = 0;
    for (int i = 0; i < computed.n; ++i) {
      for (int k = computed.ia[i] - 1; k < computed.ia[i + 1] - 1; ++k) {
        const Complex value = computed.value(k);
        if (!std::isfinite(std::abs(value))) return broken("answered 0 with an entry of A^-1 that is not finite");
        if (reliable) worst = std::max(worst, std::abs(value - inverse(i, computed.ja[k] - 1)) / largest);
      }
    }
    if (worst > kInverseTolerance) {
      std::ostringstream what;
      what << "answered 0 but the entries of A^-1 are off by " << worst << " of the largest";
      broken(what.str());
    }
  }

  void expect_documented(int error, int phase) {
    // A matrix with as many entries as rows is divided by, and names the row of a zero (-i) or of a broken row (i).
    const bool diagonal = family_.matrix.stored().nnz() == n() && error != 0 && std::abs(error) <= n();
    const bool documented =
        std::ranges::count(kDirectFailures, error) > 0 || (phase == -22 && error == kNoMemoryToInvert) || diagonal;
    if (!documented) broken("answered the undocumented code " + std::to_string(error));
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
  }

  unsigned seed_;
  Dice dice_;
  int mtype_;
  Family family_;
  Solver solver_;
  std::vector<TestMatrix> matrices_;
  std::vector<Step> plan_;
  int nb_ = 1;
  bool poisoned_rhs_ = false;
  bool partial_ = false;       // the analysis flagged rows for partial solves
  Dense b_;                    // with n rows
  std::map<int, int> chosen_;  // the settings that differ from those of vostrelinit, or may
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

TEST(Promise, EverySuccessOfTheDirectSolverIsRight) {
  for (int seed = first_seed(); seed < first_seed() + runs(1); ++seed) Scenario(seed).run();
}

TEST(Promise, EverySuccessOfTheIterativeModeMeetsItsTolerance) {
  for (int seed = first_seed(); seed < first_seed() + runs(3); ++seed) IterativeScenario(seed).run();
}

}  // namespace
}  // namespace vost::test
