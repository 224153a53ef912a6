// The factor whose fronts pass on the pivots they cannot take, made on the analysis of a call through the public entry
// and solved without refinement, which would hide a poor factor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "accuracy/factored_system.h"
#include "accuracy/stable_refactor.h"
#include "common/solver.h"
#include "factor/fronts/delayed_factorize.h"
#include "interface/handle.h"
#include "support/blas_threads.h"
#include "vostrel.h"

namespace vost::test {
namespace {

struct DelayedCase {
  const char* what;
  TestMatrix a;
  int matching = 0;  // iparam(13)
};

// The delayed factor of a's analysis, which a call made with `threads`, and its solve of b by these settings.
class DelayedFactor {
 public:
  DelayedFactor(const DelayedCase& c, int threads) : solver_(c.a, threads), stored_(c.a.stored()) {
    solver_.iparam(8) = kNoRefinement;
    solver_.iparam(13) = c.matching;
    solver_.iparam(11) = c.matching > 0;
    EXPECT_EQ(solver_.run(11), 0) << c.what;
    analysis_ = &*Handle(solver_.handle.data()).basic()->analysis;
    Factor unmade;
    unmade.settings = analysis_->settings;
    settings_ = delayed_settings(analysis_->settings, unmade).value();
  }

  // The solution of A x = b, or A^T x = b, with `threads`; also how many pivots were passed on.
  Dense solve(const Dense& b, int threads, bool transposed, Index* delayed = nullptr) {
    Settings settings = settings_;
    settings.threads = threads;
    settings.solve.transposed = transposed;
    const CsrMatrix matrix{stored_.n, stored_.ia.data(), stored_.ja.data(), stored_.a.data()};
    Ledger ledger;
    const SerialBlas serial_blas;  // as a call holds it: BLAS starts no team of its own
    SecondFactor second(*analysis_, settings, matrix, ledger);
    EXPECT_TRUE(second.factor().fronts);
    if (delayed) *delayed = second.factor().fronts->delayed;
    Workspace workspace;
    FactoredSystem system(second.analysis(), workspace, ledger, second.factor(), settings, matrix, b.cols);
    std::vector<double> rhs = pack(b, stored_.mtype), x(rhs.size());
    system.solve_into_x(rhs.data(), x.data());
    return unpack(x, b.rows, stored_.mtype);
  }

 private:
  Solver solver_;
  StoredMatrix stored_;
  const Analysis* analysis_ = nullptr;
  Settings settings_;
};

std::vector<DelayedCase> cases_of(int mtype) {
  std::vector<DelayedCase> cases = {
      {"grid", grid_matrix(mtype, {6, 6, 6, 2})},
      {"interchanges", interchange_matrix(mtype, {5, 5, 5, 2})},
      {"interchanges, matched", interchange_matrix(mtype, {5, 5, 5, 2}), mtype > 10 ? 1 : 2},
      {"pairs", paired_matrix(mtype, {5, 5, 4, 2})},
      {"dense", dense_matrix(mtype, 40)},
      {"saddle point", saddle_point_matrix(mtype, {8, 8, 4}, 100)},
  };
  if (!is_complex_type(mtype)) cases.push_back({"shifted Laplacian", laplacian_matrix(mtype, {9, 9, 9}, 1.2345)});
  return cases;
}

// Threshold pivots keep the factor's growth small on every kind of matrix: the backward error of an unrefined solve
// is near the rounding error. Each front waits only for its children's contributions, which it takes in a fixed
// order, so a team computes the bits of one thread.
TEST(DelayedPivots, SolveEveryTypeThatPivotsAccuratelyAndAlikeOnAnyTeam) {
  for (const int mtype : {-2, -4, 6, 1, 3, 11, 13}) {
    Index delayed_anywhere = 0;
    for (const DelayedCase& c : cases_of(mtype)) {
      SCOPED_TRACE(testing::Message() << c.what << ", type " << mtype);
      DelayedFactor factor(c, 4);
      const Dense b = random_vectors(mtype, c.a.n(), 2);
      const bool has_transpose = is_unsymmetric_type(mtype) || !is_triangle_type(mtype) || is_hermitian_type(mtype);
      for (const bool transposed : {false, true}) {
        if (transposed && !has_transpose) continue;
        Index delayed = 0;
        const Dense alone = factor.solve(b, 1, transposed, &delayed);
        const Dense team = factor.solve(b, 4, transposed);
        const TestMatrix& a = c.a;
        EXPECT_LE(backward_error(transposed ? a.transposed() : a, alone, b), 1e-13) << (transposed ? "transposed" : "");
        EXPECT_EQ(0, std::memcmp(alone.values.data(), team.values.data(), alone.values.size() * sizeof(Complex)));
        delayed_anywhere += delayed;
      }
    }
    // The tiny diagonals of the interchange and pair matrices, and a saddle point's zeros, cannot all be taken
    // where they first appear.
    EXPECT_GT(delayed_anywhere, 0) << "type " << mtype;
  }
}

// D1 A D2, by powers of two from 2^-40 to 2^40; a triangle's D2 is D1.
TestMatrix scaled_apart(const TestMatrix& a, unsigned seed) {
  std::mt19937 dice(seed);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::vector<double> rows(a.n()), columns(a.n());
  for (int i = 0; i < a.n(); ++i) rows[i] = std::ldexp(1.0, exponent(dice));
  for (int i = 0; i < a.n(); ++i) columns[i] = is_triangle_type(a.mtype()) ? rows[i] : std::ldexp(1.0, exponent(dice));
  TestMatrix scaled(a.mtype(), a.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      if (!is_triangle_type(a.mtype()) || j >= i) scaled.set(i, j, value * rows[i] * columns[j]);
    }
  }
  return scaled;
}

// Where the analysis scales nothing, the fronts scale A by a matching first: a pivot is then not passed on for being
// small beside a neighbour that is large only by A's scaling, and a matrix scaled apart passes on about as many as A.
TEST(DelayedPivots, PassOnNoMoreOfAMatrixScaledApart) {
  for (const int mtype : {-2, -4, 6, 1, 3, 11}) {
    for (const DelayedCase& c : cases_of(mtype)) {
      if (c.matching > 0) continue;
      SCOPED_TRACE(testing::Message() << c.what << ", type " << mtype);
      const TestMatrix scaled = scaled_apart(c.a, 7);
      const Dense b = random_vectors(mtype, c.a.n());
      Index as_given = 0, apart = 0;
      DelayedFactor(c, 1).solve(b, 1, false, &as_given);
      const Dense x = DelayedFactor({c.what, scaled}, 1).solve(b, 1, false, &apart);
      EXPECT_LE(backward_error(scaled, x, b), 1e-13);
      EXPECT_LE(apart, as_given + c.a.n() / 20);
    }
  }
}

// A singular matrix reaches the root with a pivot too small to divide by, which is replaced and counted; the factor
// stands, and a solve says what it can.
TEST(DelayedPivots, ReplaceAtTheRootOnlyWhatNoRowCanServe) {
  for (const int mtype : {-2, 11}) {
    TestMatrix a = laplacian_matrix(mtype, {6, 6, 1});
    for (int i = 0; i < a.n(); ++i) a.set(i, 0, 0);
    a.set(0, 0, 0);
    Solver solver(a);
    solver.iparam(8) = kNoRefinement;
    solver.iparam(10) = 8;
    ASSERT_EQ(solver.run(12), 0);
    Basic& basic = *Handle(solver.handle.data()).basic();
    const Settings settings = delayed_settings(basic.analysis->settings, *basic.find_factor(1)).value();
    const StoredMatrix stored = a.stored();
    Ledger ledger;
    SecondFactor second(*basic.analysis, settings, {stored.n, stored.ia.data(), stored.ja.data(), stored.a.data()},
                        ledger);
    EXPECT_EQ(second.factor().counts.perturbed, 1) << "type " << mtype;
  }
}

// Beside a Schur block, the fronts below it take every pivot that reaches them, and those of the block take in what the
// others leave: the block that they give is the dense formula's, on one thread and on a team, bit for bit.
TEST(DelayedPivots, LeaveTheSchurComplementOfTheLeadingBlock) {
  for (const int mtype : {-2, 6, 11, 13}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    const TestMatrix a = interchange_matrix(mtype, {8, 8, 8, 2});
    constexpr int kOrder = 40;
    std::vector<Dense> blocks;
    for (const int threads : {1, 4}) {
      Solver solver(a, 4);
      solver.iparam(38) = kOrder;
      ASSERT_EQ(solver.run(12), 0);
      Basic& basic = *Handle(solver.handle.data()).basic();
      ASSERT_GT(basic.analysis->factor_plan.threads, 1) << "the plan of a team";
      Factor& factor = *basic.find_factor(1);
      Settings settings = delayed_settings(basic.analysis->settings, factor, /*for_schur_block=*/true).value();
      settings.threads = threads;
      const StoredMatrix stored = a.stored();
      Ledger ledger;
      const SerialBlas serial_blas;
      SecondFactor second(*basic.analysis, settings, {stored.n, stored.ia.data(), stored.ja.data(), stored.a.data()},
                          ledger);
      copy_schur_block(*basic.analysis, second.factor(), factor);
      const int entries = std::max(solver.iparam(39), 1);
      std::vector<int> ia(kOrder + 1), ja(entries);
      std::vector<double> values(entries * (is_complex_type(mtype) ? 2 : 1));
      vostrel_get_schur(solver.handle.data(), &solver.max_fac_store, &solver.matrix_number, &solver.matrix.mtype,
                        values.data(), ia.data(), ja.data());
      Dense s(kOrder, kOrder);
      const Dense packed = unpack(values, entries, mtype);
      for (int i = 0; i < kOrder; ++i) {
        for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
          s(i, ja[k] - 1) = packed(k, 0);
          if (is_triangle_type(mtype)) s(ja[k] - 1, i) = packed(k, 0);
        }
      }
      EXPECT_LT(relative_error(s, dense_schur_complement(a.dense(), kOrder)), 1e-13);
      blocks.push_back(s);
    }
    EXPECT_EQ(blocks[0], blocks[1]);
  }
}

}  // namespace
}  // namespace vost::test
