// The steps of a call that has passed the input check: analysis, factorization and solve.
#pragma once

#include <optional>

#include "accuracy/measured_solve.h"
#include "interface/call.h"
#include "interface/request.h"

namespace vost {

// One accepted call, as far as it has come.
struct Job {
  const Call& call;
  Basic& basic;
  Request request;
  Phase phase;          // the call's, extended by any step that it needs and did not name
  double start_time;    // of the call
  Index perturbed = 0;  // pivots of the factor in use
  std::optional<SecondFactorReport> second_factor = {};  // that the solve of this call made
  bool delayed_factor_stands_in = false;                 // for the factor of the settings, which stopped at a pivot
};

// Runs the job's steps, and writes their results into the caller's arrays. A failure is thrown.
void run_steps(Job& job);

}  // namespace vost
