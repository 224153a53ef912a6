// A breakdown of a Krylov method, as the measured run reports it: the convergence that it is where the answer meets
// the tolerance, and otherwise a breakdown that leaves the last sound iterate.
#include <cmath>

#include "toolkit/krylov/krylov.h"
#include "toolkit/krylov/measured_run.h"
#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

using toolkit::KrylovProblem;
using toolkit::KrylovResult;
using toolkit::KrylovStatus;

constexpr double kDelta = 0x1p-10;

// BiCGSTAB from 0 with b = e1 takes alpha = 1, and its half step s = (0, -1, 1) is far from the tolerance. Since
// A s = t = (0, -2, 2 + delta) is nearly parallel to s, the smoothing leaves r = s - omega t of some 3e-4 |b|, whose
// first entry is exactly 0: so rho = (e1, r) = 0 at the second step, where x = e1 + omega s is already good.
Dense nearly_invariant() { return from_rows({{1, 1, 1}, {1, 2, 0}, {-1, 0, 2 + kDelta}}); }
double omega() { return (4 + kDelta) / (4 + (2 + kDelta) * (2 + kDelta)); }

// A skew matrix has (r, A r) = 0 for every r, so alpha is not finite at the first step, which changes nothing. From
// x = (0, 1 + 2^-20), which misses the answer (0, 1) by 2^-20 in the norm of b.
Dense skew() { return from_rows({{0, 1}, {-1, 0}}); }

struct Case {
  const char* name;
  Dense a;
  Doubles start;
  double tolerance;
  KrylovStatus status;
  Doubles answer;  // the iterate that the run leaves
};

TEST(Breakdown, IsTheConvergenceThatItIsWhereTheAnswerMeetsTheToleranceAndElseLeavesTheLastSoundIterate) {
  const Case cases[] = {
      {"rho = 0 after a good step",
       nearly_invariant(),
       {0, 0, 0},
       1e-3,
       KrylovStatus::kConverged,
       {1, -omega(), omega()}},
      {"rho = 0 after a step short of the tolerance",
       nearly_invariant(),
       {0, 0, 0},
       1e-6,
       KrylovStatus::kRhoZero,
       {1, -omega(), omega()}},
      {"alpha not finite at a poor start", skew(), {0, 1 + 0x1p-20}, 1e-8, KrylovStatus::kBreakdown, {0, 1 + 0x1p-20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Smat A = sparse(c.a);
    const Vec x = vec_of(c.start), b = vec_of(Doubles(c.start.size(), 0.0));
    b->v[0] = 1;
    KrylovProblem problem{.A = A, .x = x, .b = b, .max_iters = 50, .patience = 50, .tolerance = c.tolerance};
    qira_debug_set_level(0);
    const KrylovResult result =
        toolkit::run_measured(A.get(), problem, toolkit::run_bicgstab, false).judged(c.tolerance);
    qira_debug_set_level(1);

    EXPECT_EQ(static_cast<int>(result.status), static_cast<int>(c.status));
    EXPECT_TRUE(near(dense(x), dense(vec_of(c.answer)), 1e-15));
    const double truth = two_norm(dense(b) - c.a * dense(x)) / two_norm(dense(b));
    EXPECT_NEAR(result.relative_residual, truth, 1e-12 * truth);
    EXPECT_EQ(result.relative_residual <= c.tolerance, c.status == KrylovStatus::kConverged) << truth;
  }
}

}  // namespace
}  // namespace vost::test
