// The parallel products against the test matrix's own, and against themselves on other teams and with other duties.
#include "accuracy/products.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "common/generators.h"
#include "records/structure_check.h"

namespace vost::test {
namespace {

template <class T>
std::span<T> as_values(std::vector<double>& packed) {
  // The view shares memory with `packed`, so results written through it land in the vector. When
  // `T` holds two doubles, the count halves: 10 doubles become 5 values.
  return {reinterpret_cast<T*>(packed.data()), packed.size() * sizeof(double) / sizeof(T)};
}

// Two levels of agreement: one thread must match the test matrix's own product within rounding,
// and larger teams must then match one thread exactly.
void expect_same_residual_on_every_team(const TestMatrix& a, bool transposed) {
  const int mtype = a.mtype();
  const StoredMatrix csr = a.stored();
  const Dense x = random_vectors(mtype, a.n(), 8, 1), b = random_vectors(mtype, a.n(), 8, 2);
  const auto residual = [&](int threads) {
    // The operator points into the arrays of `csr`, which must therefore outlive each call of this
    // lambda.
    const SparseOperator matrix{
        {csr.n, csr.ia.data(), csr.ja.data(), csr.a.data()}, MatrixType{mtype}, transposed, threads};
    // `r` starts as NaN, so an entry that the product fails to write cannot pass for a plausible
    // number.
    std::vector<double> xs = pack(x, mtype), bs = pack(b, mtype), r(bs.size(), NAN);
    const double norm = visit_caller_type(matrix.type, [&]<class T>(std::type_identity<T>) {
      return residual_and_norm(matrix, as_values<T>(xs), as_values<T>(bs), as_values<T>(r));
    });
    return std::pair(unpack(r, a.n(), mtype), norm);
  };
  const auto serial = residual(1);
  EXPECT_LT(relative_error(serial.first, b - (transposed ? a.transposed() : a) * x), 1e-14) << mtype;
  // The pair compares the norm along with the residual, with no tolerance, so a sum whose order
  // depended on the team would show here.
  for (const int threads : {2, 5}) EXPECT_TRUE(residual(threads) == serial) << mtype << " on " << threads;
}

TEST(Products, HaveTheSameBitsOnEveryTeam) {
  for (const int mtype : {-2, 4, 6, 11, 13}) {
    // A band, and rows that reach everywhere.
    for (const TestMatrix& a : {grid_matrix(mtype, {18, 18, 18}), arrow_matrix(mtype, 5000, 3)}) {
      expect_same_residual_on_every_team(a, false);
      if (is_unsymmetric_type(mtype)) expect_same_residual_on_every_team(a, true);
    }
  }
}

template <class T>
ResidualFigures figures_of(const SparseOperator& matrix, std::vector<double>& xs, std::vector<double>& bs) {
  // The pass needs one work element per row.
  std::vector<TermAndRowSum<T>> work(matrix.matrix.n);
  return residual_figures<T>(matrix, as_values<T>(xs), as_values<T>(bs), std::span(work));
}

// The largest of |b - A x|, of the row sums of |A|, of |x| and of |b|, from the test matrix's own rows and product.
std::array<double, 4> expected_figures(const TestMatrix& a, const Dense& x, const Dense& b) {
  double row_sum = 0;
  // The row sum is the infinity norm, diagonal included: rows (9, 1) and (3-4i, 9) sum to 10 and 5
  // + 9 = 14, which gives 14.
  for (int i = 0; i < a.n(); ++i) {
    double sum = 0;
    for (const auto& [j, value] : a.row(i)) sum += std::abs(value);
    row_sum = std::max(row_sum, sum);
  }
  return {max_abs(b - a * x), row_sum, max_abs(x), max_abs(b)};
}

// One pass of one team gives all four figures, with the same bits on every team.
TEST(Products, TheFiguresOfAResidualAreThoseOfItsVectorsOnEveryTeam) {
  for (const int mtype : {-2, 4, 6, 11, 13}) {
    for (const TestMatrix& a : {grid_matrix(mtype, {30, 30, 30}), arrow_matrix(mtype, 20000, 3)}) {
      for (const bool transposed : {false, true}) {
        if (transposed && !is_unsymmetric_type(mtype)) continue;
        const Dense x = random_vectors(mtype, a.n(), 1, 1), b = random_vectors(mtype, a.n(), 1, 2);
        std::vector<double> xs = pack(x, mtype), bs = pack(b, mtype);
        const auto figures = [&](int threads) {
          const StoredMatrix csr = a.stored();
          const SparseOperator matrix{
              {csr.n, csr.ia.data(), csr.ja.data(), csr.a.data()}, MatrixType{mtype}, transposed, threads};
          const ResidualFigures f = visit_caller_type(
              matrix.type, [&]<class T>(std::type_identity<T>) { return figures_of<T>(matrix, xs, bs); });
          // The order must be that of `expected_figures`, since the two arrays are compared index
          // by index.
          return std::array{f.residual, f.matrix, f.solution, f.rhs};
        };
        const auto serial = figures(1);
        // For a transposed operator the row sums are those of the transposed matrix, that is, the
        // column sums of the stored one.
        const auto expected = expected_figures(transposed ? a.transposed() : a, x, b);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(serial[k], expected[k], 1e-14 * expected[k]) << mtype << " " << k;
        for (const int threads : {2, 5}) EXPECT_EQ(figures(threads), serial) << mtype << " on " << threads;
      }
    }
  }
}

// A pass that checks the rows first refuses, on a team, just the patterns that the serial search refuses, and then
// delivers nothing. Otherwise its figures are those of a pass that does not check, and it delivers every row.
TEST(Products, APassThatChecksTheRowsReadsAndDeliversNothingOfABrokenOne) {
  // The default seed is replaced by a fixed one, so each run damages the same entries.
  std::mt19937 engine(5);
  int refused = 0;
  for (const int mtype : {2, -4, 11}) {
    const TestMatrix a = grid_matrix(mtype, {200, 200});  // enough entries for a team
    const StoredMatrix sound = a.stored();
    std::vector<double> xs = pack(random_vectors(mtype, a.n(), 1, 1), mtype);
    std::vector<double> bs = pack(random_vectors(mtype, a.n(), 1, 2), mtype);
    for (int trial = 0; trial < 60; ++trial) {
      StoredMatrix bad = sound;
      // Every third trial damages the row pointers and the others the column indices. As the
      // offsets repeat after six, `ia` gets just -1 (trial 0) and 1000 (trial 3).
      std::vector<int>& array = trial % 3 == 0 ? bad.ia : bad.ja;
      // The modulus leaves out the last element, so the end pointer in `ia` keeps the true number
      // of entries.
      array[engine() % (array.size() - 1)] += std::array{-1, 1, -2, 1000, -1000, 1 << 30}[trial % 6];
      if (bad.ia.back() != sound.ia.back()) continue;
      const SparseOperator matrix{{bad.n, bad.ia.data(), bad.ja.data(), bad.a.data()}, MatrixType{mtype}, false, 3};
      // The serial check decides what counts as broken, because a shifted index can still leave a
      // valid pattern.
      const bool broken = check_stored_rows(matrix.type, matrix.matrix).has_value();
      // The assertion and the early return below leave just this lambda, so a broken pattern still
      // reaches the count after it.
      visit_caller_type(matrix.type, [&]<class T>(std::type_identity<T>) {
        std::vector<double> delivered(xs.size(), NAN);
        const Delivery<T> delivery{.copies = {{{as_values<T>(xs), as_values<T>(delivered)}}}};
        const RowRules rules(matrix.type, matrix.matrix);
        std::vector<TermAndRowSum<T>> work(a.n());
        const auto checked = residual_figures<T>(matrix, as_values<T>(xs), as_values<T>(bs), std::span(work),
                                                 {.rules = &rules, .delivery = &delivery});
        // This must stop on a mismatch: the code below dereferences `checked`, which is empty
        // after a refusal.
        ASSERT_EQ(checked.has_value(), !broken) << mtype << " trial " << trial;
        if (broken) {
          EXPECT_TRUE(std::ranges::all_of(delivered, [](double v) { return std::isnan(v); }));
          return;
        }
        // This pass gets no rules and reads the rows unchecked, so it may run only once the
        // pattern is known to be sound; a column shifted by 2^30 would index far outside `x`.
        const ResidualFigures plain = figures_of<T>(matrix, xs, bs);
        EXPECT_EQ(std::tie(checked->residual, checked->matrix, checked->solution, checked->rhs),
                  std::tie(plain.residual, plain.matrix, plain.solution, plain.rhs));
        EXPECT_EQ(delivered, xs);
      });
      refused += broken;
    }
  }
  // Three types with 60 trials each make at most 180 patterns, of which more than a third must be
  // broken.
  EXPECT_GT(refused, 60) << "too few broken patterns to tell";
}

TEST(Products, TheNormOfTheCouplingsLeavesOutTheDiagonal) {
  // The off-diagonal magnitudes are 1 and |3-4i| = 5. A norm that included the diagonal would
  // return 9.
  const StoredMatrix csr = matrix_from_rows(13, {{9, 1}, {Complex(3, -4), 9}}).stored();
  EXPECT_EQ(maxnorm_a<Complex>({csr.n, csr.ia.data(), csr.ja.data(), csr.a.data()}), 5);
}

}  // namespace
}  // namespace vost::test
