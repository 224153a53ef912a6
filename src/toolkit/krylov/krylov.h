// The Krylov methods as the library itself calls them: unlike the exported entries, they say why a run ended.
#pragma once

#include "vostrel/solver_methods.h"

namespace vost::toolkit {

struct KrylovProblem {
  const smat* A = nullptr;
  vec* x = nullptr;
  vec* best = nullptr;
  const vec* b = nullptr;
  struct precon* P = nullptr;
  int max_iters = 0;
  int patience = 0;  // steps in a row without a new smallest residual before the run gives up
  int criterion = QIRA_SC_RELATIVE;
  double tolerance = 0;
  bool always_sets_best = true;  // to x, when the run ends before a step is complete
  double shift = 0;              // SYMMLQ's: it solves (A - shift I) x = b
  const linop* op = nullptr;     // a caller's operator, which a run on one multiplies by in place of A
};

// The values are those that the iterative mode reports.
enum class KrylovStatus {
  kConverged = 0,
  kIterationLimit = -100,
  kNoImprovement = -101,
  kBreakdown = -102,  // a zero denominator, or a residual that is not finite
  kRhoZero = -103,
};

struct KrylovResult {
  int steps = 0;  // as the method's exported entry counts them
  double relative_residual = 0;
  KrylovStatus status = KrylovStatus::kConverged;
};

KrylovResult run_pcg(const KrylovProblem& problem);
KrylovResult run_bicgstab(const KrylovProblem& problem);
KrylovResult run_qmr(const KrylovProblem& problem);
KrylovResult run_sqmr(const KrylovProblem& problem);
KrylovResult run_gmres(const KrylovProblem& problem, int restart);
// With its own restart length and the relative criterion, whatever the problem says.
KrylovResult run_gmresdr(const KrylovProblem& problem);

}  // namespace vost::toolkit
