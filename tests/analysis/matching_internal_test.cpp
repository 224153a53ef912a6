// The matchings against brute force and against their own certificates, and the pivots that are cut from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "analysis/matching_stage.h"
#include "analysis/symmetric_pivots.h"
#include "common/generators.h"

namespace vost::test {
namespace {

using Table = std::vector<std::vector<double>>;

// A few values only, so that there are ties, or any over many orders of magnitude.
enum class Values { kFew, kAny };

// The generator's sequence is fixed by the standard, so a seed stands for the same pattern
// everywhere. An entry stays zero with probability 1 - density; the others are 1, 2 or 4, or lie
// between exp(-10) and exp(10).
Table random_moduli(int n, double density, Values values, std::mt19937& random) {
  const auto uniform = [&] { return static_cast<double>(random()) / std::mt19937::max(); };
  Table a(n, std::vector<double>(n));
  for (auto& row : a) {
    for (double& modulus : row) {
      if (uniform() < density) modulus = values == Values::kFew ? 1 << random() % 3 : std::exp(20 * uniform() - 10);
    }
  }
  return a;
}

WeightedRows logarithms_of(const Table& a, Ledger& ledger) {
  const auto n = static_cast<Index>(a.size());
  const auto entries = [&](auto add) {
    for (Index k = 0; k < n * n; ++k) add(k / n, k % n, a[k / n][k % n]);
  };
  return log_moduli(n, n, entries, ledger);
}

// By every method, with u by rows.
std::vector<Assignment> match(const Table& a) {
  Ledger ledger;
  // Each method gets logarithms made afresh, so none depends on what another does to its input.
  std::vector<Assignment> all{max_product_matching(logarithms_of(a, ledger), ledger),
                              shifted_product_matching(logarithms_of(a, ledger), {}, ledger),
                              max_product_matching_by_columns(logarithms_of(a, ledger), ledger)};
  expand_matching(all[1].row_of);
  const std::vector<double> by_columns = all[2].u;
  // Here u came by columns, and the row matched to column j takes the value of j. The copy is
  // needed because the places overlap: with row_of = {1, 0} and u = {3, 5} the result is {5, 3},
  // while moving in place would give {3, 3}.
  for (std::size_t j = 0; j < a.size(); ++j) all[2].u[all[2].row_of[j]] = by_columns[j];
  return all;
}

// How many nonzeros a permutation brings onto the diagonal, and the logarithm of their product.
std::pair<int, double> worth(const Table& a, const std::vector<Index>& row_of) {
  // Pairs compare by the count first and by the logarithm only on a tie, which is the order in
  // which std::max ranks permutations below.
  std::pair<int, double> result{0, 0};
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (a[row_of[j]][j] > 0) result = {result.first + 1, result.second + std::log(a[row_of[j]][j])};
  }
  return result;
}

TEST(WeightedMatching, IsTheBestOfAllPermutations) {
  std::mt19937 random(1);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + trial % 6;
    // The periods 6, 5 and 7 of order, density and kind of value have no common factor, so 210
    // trials go through every combination.
    const Table a = random_moduli(n, trial % 5 * 0.2 + 0.15, trial % 7 < 3 ? Values::kFew : Values::kAny, random);
    std::vector<Index> row_of = identity_permutation(n);
    // The identity is the first permutation in lexicographic order, so the loop that follows
    // visits all of them, 720 at most.
    std::pair<int, double> best = worth(a, row_of);
    while (std::ranges::next_permutation(row_of).found) best = std::max(best, worth(a, row_of));

    for (const Assignment& assignment : match(a)) {
      ASSERT_TRUE(is_permutation(assignment.row_of)) << trial;
      ASSERT_EQ(n - std::ssize(assignment.unmatched_rows), best.first) << trial;
      // Where no permutation fills the diagonal, only the number of matched entries is compared,
      // not their product.
      if (best.first == n) {
        ASSERT_NEAR(worth(a, assignment.row_of).second, best.second, 1e-10) << trial;
      }
    }
  }
}

TEST(WeightedMatching, ScalesMatchedEntriesToOneAndNoneAbove) {
  constexpr int kOrder = 400;
  std::mt19937 random(2);
  for (const Values values : {Values::kFew, Values::kAny}) {
    Table a = random_moduli(kOrder, 0.01, values, random);
    // As 7 and 400 have no common factor, these entries fall in a different column for each row,
    // so a full matching exists whatever the random part holds.
    for (int i = 0; i < kOrder; ++i) a[i][i * 7 % kOrder] = 1;
    for (const auto& [row_of, u, v, unmatched_rows] : match(a)) {
      EXPECT_TRUE(unmatched_rows.empty());
      for (int j = 0; j < kOrder; ++j) {
        // The two checks together prove the matching best: no permutation can have a product above
        // exp(-sum u - sum v), and the matched entries, each scaled to 1, attain it.
        for (int i = 0; i < kOrder; ++i) ASSERT_LE(a[i][j] * std::exp(u[i] + v[j]), 1 + 1e-9);
        ASSERT_NEAR(a[row_of[j]][j] * std::exp(u[row_of[j]] + v[j]), 1, 1e-9);
      }
    }
  }
}

TEST(WeightedMatching, MatchesAllThatALargeSingularMatrixAllows) {
  constexpr int kOrder = 600, kEmptyColumns = 20;
  std::mt19937 random(3);
  Table a = random_moduli(kOrder, 0.01, Values::kAny, random);
  for (int i = 0; i < kOrder; ++i) {
    std::fill_n(a[i].begin(), kEmptyColumns, 0);
    // Only the last rows reach the last columns, so their searches go on past the dead end.
    if (i < 500) std::fill(a[i].begin() + 500, a[i].end(), 0);
  }
  // The diagonal gives each column from kEmptyColumns on a partner, so exactly 580 columns can be
  // matched.
  for (int i = 0; i < kOrder; ++i) a[i][i] = i < kEmptyColumns ? 0 : 1e-3;
  for (const auto& [row_of, u, v, unmatched_rows] : match(a)) {
    EXPECT_EQ(worth(a, row_of).first, kOrder - kEmptyColumns);
    for (int i = 0; i < kOrder; ++i) {
      // The logarithm of a zero entry is minus infinity, which passes as long as u and v are
      // finite. The empty columns are left out.
      for (int j = kEmptyColumns; j < kOrder; ++j) ASSERT_LE(std::log(a[i][j]) + u[i] + v[j], 1e-9);
    }
  }
}

TEST(WeightedMatching, FactorsArePositiveAndFinite) {
  constexpr double kHuge = std::numeric_limits<double>::max(), kClamp = 9.999999562023526e24;
  // For a symmetric type the factor is the exponential of the mean of u and v: 800 and -798 give
  // exp(1), though exp(800) alone overflows. What overflows is cut to kClamp, and what underflows
  // to zero or is not a number becomes 1.
  const Assignment extreme{{}, {kHuge, -800, 800, std::nan("")}, {kHuge, -800, -798, 0}};
  Ledger ledger;
  const auto as_vector = [](const Array<double>& factors) { return std::vector(factors.begin(), factors.end()); };
  EXPECT_EQ(as_vector(scaling_from_assignment(extreme, MatrixType::kRealIndefinite, ledger).columns),
            std::vector({kClamp, 1.0, std::exp(1.0), 1.0}));
  EXPECT_EQ(as_vector(scaling_from_assignment(extreme, MatrixType::kRealUnsymmetric, ledger).rows),
            std::vector({kClamp, 1.0, kClamp, 1.0}));
}

// The view only points into the matrix. A temporary passed here lives until the end of the full
// expression, so the view must not be kept beyond it.
CsrMatrix view_of(const StoredMatrix& a) { return {a.n, a.ia.data(), a.ja.data(), a.a.data()}; }

TEST(SymmetricPivots, AreCutFromTheCycles) {
  // The cycles (0 1 2 3 4), (5 6), (7) and (8 9). Only 5, 6 and 8 can stand alone.
  TestMatrix a(-2, 10);
  for (const int i : {5, 6, 8}) a.set(i, i, 2e-8);
  a.set(9, 9, 1e-8);
  const std::vector<Index> row_of = {1, 2, 3, 4, 0, 6, 5, 7, 9, 8};
  const Groups pivots = symmetric_pivots(view_of(a.stored()), MatrixType::kRealIndefinite, row_of);
  // The groups are 7, (1 2), (3 4), 5, 6, (8 9) and 0. The odd cycle leaves 0 over, which goes
  // last. 5 and 6 are split because both diagonals suffice; 8 stays with 9, whose 1e-8 does not.
  EXPECT_EQ(pivots.members, std::vector({7, 1, 2, 3, 4, 5, 6, 8, 9, 0}));
  EXPECT_EQ(pivots.start, std::vector({0, 1, 3, 5, 6, 7, 9, 10}));
}

TEST(SymmetricPivots, CanBeBroughtTogetherAfterTheOrdering) {
  // Minimum degree takes these isolated variables from the last down. The pairs are (1 3) and (2 4), and (5 6) of
  // which the earlier can stand alone.
  TestMatrix a(-2, 7);
  for (const auto& [i, diagonal] : {std::pair(1, 1.0), {3, 9e-5}, {4, 9e-5}, {6, 1e-4}}) a.set(i, i, diagonal);
  Settings settings;
  settings.type = MatrixType::kRealIndefinite;
  settings.analysis.ordering = Ordering::kMinimumDegree;
  Ledger ledger;
  // Variable 6 stands alone with 1e-4, so 5 simply follows in its turn. 4 with 9e-5 does not, and
  // draws 2 to itself; 3 likewise draws 1. In both pairs the larger diagonal entry leads, which
  // puts 1 before 3.
  EXPECT_EQ(pivot_order_after_ordering(view_of(a.stored()), settings, std::vector{0, 3, 4, 1, 2, 6, 5}, ledger),
            std::vector({6, 5, 4, 2, 1, 3, 0}));
}

TEST(SymmetricScaling, PassesAChangeOnAlongTheMatching) {
  // The pairs (0 1) and (2 3), and 4 alone. Raising 0 lowers 1 and 2, which raises 3, which lowers 4.
  const Table a = {{0, 1, 0.5, 0, 0}, {1, 0, 0, 0, 0}, {0.5, 0, 0, 1, 0}, {0, 0, 1, 0, 1}, {0, 0, 0, 1, 1}};
  const std::vector<Index> row_of = {1, 0, 3, 2, 4};
  const std::vector<double> expected = {4, 0.25, 0.5, 2, 0.5};
  Ledger ledger;
  std::vector<double> raised(5, 1), lowered(5, 1);
  // The 16 acts on row and column together, so variable 0 rises by its root, 4. Its partner 1
  // falls to 1/4 to keep their entry at 1, and 2 falls to 0.5 because 4 * 0.5 * 0.5 is 1. Lowering
  // 1 by 16 starts the same chain from the other end.
  raise_symmetric_scaling(logarithms_of(a, ledger), row_of, raised, 0, 16);
  adapt_symscaling_smaller(logarithms_of(a, ledger), row_of, lowered, 1, 16);
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(raised[i], expected[i]);
    EXPECT_DOUBLE_EQ(lowered[i], expected[i]);
  }
}

TEST(ConstrainedMatching, PairsConstraintsWithTheBestVariables) {
  struct Case {
    const char* name;
    std::vector<std::vector<Complex>> rows;
    std::vector<Index> row_of;
  };
  // In the first case constraint 3 couples to variables 0 and 1 with 5/10 and 1/1, and constraint
  // 4 to 1 and 2 with 3/1 and 5/2. The best product is 1 * 2.5, so 3 takes 1 and 4 takes 2. By
  // plain moduli 5 * 5 would win and 3 would take 0.
  const std::vector<Case> cases = {
      {"couplings count relative to the root of the diagonal",
       {{100, 0, 0, 5, 0}, {0, 1, 0, 1, 3}, {0, 0, 4, 0, 5}, {5, 1, 0, 0, 0}, {0, 3, 5, 0, 0}},
       {0, 3, 4, 1, 2}},
      {"a constraint without a path evicts no pair",
       {{1, 0, 0, 0, 2}, {0, 1, 3, 3, 0}, {0, 3, 0, 0, 0}, {0, 3, 0, 0, 0}, {2, 0, 0, 0, 0}},
       {4, 2, 1, 3, 0}},
      {"the last row alone is no block", {{4, 0, 1}, {0, 9, 1}, {1, 1, 0}}, {0, 1, 2}},
  };
  for (const int mtype : {-2, 11}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const TestMatrix a = matrix_from_rows(mtype, c.rows);
      Settings settings;
      settings.type = static_cast<MatrixType>(mtype);
      Ledger ledger;
      const auto [row_of, u, v, unmatched_rows] = match_constraints(view_of(a.stored()), settings, ledger);
      EXPECT_EQ(row_of, c.row_of);
      for (int j = 0; j < a.n(); ++j) {
        const double matched = std::abs(a.at(row_of[j], j));
        // A constraint left without a partner sits on a zero entry, which no scaling can bring to
        // 1.
        if (matched > 0) {
          EXPECT_NEAR(matched * std::exp(u[row_of[j]] + v[j]), 1, 1e-12);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vost::test
