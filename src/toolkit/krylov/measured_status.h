// How the true residual of a Krylov method's answer, measured once at the end, bears on the status of its run: the one
// rule, which the toolkit's record and the direct solver's verdict on the iterative mode both follow.
#pragma once

#include "toolkit/krylov/krylov.h"

namespace vost::toolkit {

// The residual that a method updates drifts from the true one, and GMRES steers by another one, M^-1 r. A claim to
// have converged stands where the true residual is within this factor of the tolerance.
inline constexpr double kToleratedDrift = 10;

// A run as its method ended it, with the measure of the answer that x holds.
struct MeasuredEnd {
  KrylovStatus status = KrylovStatus::kConverged;  // the method's, for that answer
  bool tested = false;   // the measure weighs a claim: the relative criterion, with steps allowed, and no callback
                         // that judges for itself
  bool claimed = false;  // x is the answer of a run that claimed to have converged, or of the fresh starts after it
  double relative_residual = 0;  // true, of x
};

inline bool broke_down(KrylovStatus status) {
  return status == KrylovStatus::kBreakdown || status == KrylovStatus::kRhoZero;
}

// The status that the measure gives a run: a claim stands within the drift of the tolerance, and is kNoImprovement
// beyond it, or the stop of a fresh start after it; a breakdown whose x meets the tolerance has converged. Untested, a
// run ends as its method ended it.
inline KrylovStatus measured_status(const MeasuredEnd& end, double tolerance) {
  if (!end.tested) return end.status;
  const double residual = end.relative_residual;
  if (end.claimed || end.status == KrylovStatus::kConverged) {
    if (residual <= kToleratedDrift * tolerance) return KrylovStatus::kConverged;
    return end.status == KrylovStatus::kConverged ? KrylovStatus::kNoImprovement : end.status;
  }
  return broke_down(end.status) && residual <= tolerance ? KrylovStatus::kConverged : end.status;
}

}  // namespace vost::toolkit
