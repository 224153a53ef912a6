// The inverse of fronts that delayed pivots, by the recurrence from the roots, against the dense inverse.
#include <gtest/gtest.h>

#include "accuracy/stable_refactor.h"
#include "common/dense.h"
#include "common/solver.h"
#include "interface/handle.h"
#include "inverse/front_inversion.h"
#include "support/blas_threads.h"

namespace vost::test {
namespace {

struct FrontCase {
  const char* what;
  TestMatrix a;
  int scaling = 0;  // iparam(11), without a matching
};

// The entries of A^-1 at A's stored entries, as the fronts of a call's analysis give them, and how many pivots the
// fronts passed on.
std::vector<Complex> inverse_of_fronts(const FrontCase& c, Index& delayed) {
  Solver solver(c.a);
  solver.iparam(11) = c.scaling;
  solver.iparam(13) = 0;
  EXPECT_EQ(solver.run(11), 0);
  const Analysis& analysis = *Handle(solver.handle.data()).basic()->analysis;
  Factor unmade;
  unmade.settings = analysis.settings;
  const Settings settings = delayed_settings(analysis.settings, unmade).value();
  const StoredMatrix stored = c.a.stored();
  const CsrMatrix matrix{stored.n, stored.ia.data(), stored.ja.data(), stored.a.data()};
  Ledger ledger;
  const SerialBlas serial_blas;
  SecondFactor second(analysis, settings, matrix, ledger);
  const Factor& factor = second.factor();
  EXPECT_TRUE(fronts_hold_the_inverse(analysis, factor));
  delayed = factor.fronts->delayed;
  std::vector<Complex> entries(stored.ja.size());
  if (is_complex_type(c.a.mtype())) {
    invert_fronts<Complex>(analysis, factor, matrix, entries, ledger);
  } else {
    std::vector<double> real(entries.size());
    invert_fronts<double>(analysis, factor, matrix, real, ledger);
    std::ranges::copy(real, entries.begin());
  }
  return entries;
}

// Every front hands its parent's block on to its own pivots, through 1x1 and 2x2 pivots, interchanges of rows, pivots
// passed on and a scaling: each entry is the dense inverse's to the rounding of a well-conditioned A.
TEST(FrontInversion, GivesTheDenseInverseOnThePatternOfA) {
  for (const int mtype : {-2, -4, 6, 1, 3, 11, 13}) {
    const std::vector<FrontCase> cases = {
        {"interchanges", interchange_matrix(mtype, {5, 5, 5, 2})},
        {"pairs", paired_matrix(mtype, {5, 5, 4, 2})},
        {"saddle point", saddle_point_matrix(mtype, {6, 6, 3}, 40)},
        {"saddle point, scaled", saddle_point_matrix(mtype, {6, 6, 3}, 40), 1},
        {"dense", dense_matrix(mtype, 30)},
    };
    Index delayed_anywhere = 0;
    for (const FrontCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", type " << mtype);
      Index delayed = 0;
      const std::vector<Complex> entries = inverse_of_fronts(c, delayed);
      delayed_anywhere += delayed;
      const Dense z = dense_inverse(c.a.dense());
      const StoredMatrix stored = c.a.stored();
      double worst = 0;
      for (int i = 0; i < stored.n; ++i) {
        for (int k = stored.ia[i] - 1; k < stored.ia[i + 1] - 1; ++k) {
          worst = std::max(worst, std::abs(entries[k] - z(i, stored.ja[k] - 1)));
        }
      }
      EXPECT_LE(worst, 1e-11 * max_abs(z));
    }
    EXPECT_GT(delayed_anywhere, 0) << "type " << mtype;
  }
}

}  // namespace
}  // namespace vost::test
