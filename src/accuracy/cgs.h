// CG and CGS on the caller's matrix, preconditioned by the factor of an earlier one.
#pragma once

#include "accuracy/factored_system.h"

namespace vost {

// The caller sees these in the last digit of iparam(20).
enum class CgsCode : int {
  kConverged = 0,
  kDiverged = -1,
  kStagnated = -2,  // or CG broke down
  kLimitReached = -3,
  kRhoGrew = 1,
  kBetaVanished = 2,
  kSigmaVanished = 3,
  kAlphaVanished = 4,
  kNoComplexCg = -999990,
};

enum class CgsMethod { kCg, kCgs };

struct CgsControl {
  CgsMethod method;
  double tolerance;     // of a correction, relative to the first solution
  int limit;            // of the iterations
  int stagnation_step;  // by which half of the digits must be there
};

struct CgsResult {
  CgsCode code;
  int iterations;
};

// Improves x, which holds M^-1 b. Each column has its own coefficients, and is left alone once it has converged.
CgsResult improve_by_cg_or_cgs(FactoredSystem& system, const CgsControl& control, void* b, void* x);

}  // namespace vost
