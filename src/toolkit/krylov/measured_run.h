// The measure of a Krylov method's answer, whoever runs it: its true relative residual, measured once at the end with
// the caller's matrix, and fresh starts where that belies the method's claim to have converged.
#pragma once

#include <functional>

#include "toolkit/krylov/krylov.h"
#include "toolkit/krylov/measured_status.h"

namespace vost::toolkit {

// Runs after a claim that the true residual belies, while steps are left.
inline constexpr int kFreshStarts = 3;

// The Euclidean norm, of the moduli of complex entries, from the smallest to the largest double. NaN if an entry is.
double scaled_norm2(const vec* v);

// |b - (A - shift I) x|_2 / |b|_2, or |b - (A - shift I) x|_2 if b = 0. Scaling A, b and x by any factor leaves it as
// it is. A x is carried to about twice the working precision: of a large x of a nearly singular A, a residual in
// working precision is rounding errors alone, far below the true one or far above.
double true_relative_residual(const smat* A, const vec* x, const vec* b, double shift = 0);
// The same with an operator's own product.
double true_relative_residual(const linop* A, const vec* x, const vec* b);

// One run of a method from the start that x holds. It leaves its answer in x.
using KrylovRun = std::function<KrylovResult(const KrylovProblem&)>;

// A run that was measured: the steps of all its starts, and how it ended.
struct MeasuredRun {
  int steps = 0;
  MeasuredEnd end;

  // Its result, with the status that the measure gives it (see measured_status).
  KrylovResult judged(double tolerance) const {
    return {steps, end.relative_residual, measured_status(end, tolerance)};
  }
};

// Runs the method on (A - shift I) x = b, and returns how it ended, with the true relative residual of x. The method
// runs on A and b brought near 1 by powers of two, which is exact and changes no step, so that no inner product
// overflows or vanishes: a stored A by its largest modulus, a caller's operator by the size of one product A b against
// b. A preconditioner is applied at the same scale, and an absolute tolerance is taken at b's. A claim to have
// converged under the relative criterion that this puts above the tolerance gets fresh starts from x while steps are
// left, each asked for less by as much as the true residual was above, and the better answer stays. Where the
// caller's callback decides the end, or no step is allowed, there is no claim to test.
template <class Operator>
MeasuredRun run_measured(const Operator* A, KrylovProblem problem, const KrylovRun& run, bool caller_judges);

// The run of an exported entry: measured as above where there is a record, which then receives the step count and the
// measured residual, and the status that the measure gives; as the method alone, near the scale of 1 but unmeasured,
// where there is none.
KrylovResult run_with_record(const KrylovProblem& problem, const KrylovRun& run, solver* S, bool caller_judges = false);
KrylovResult run_with_record(const linop* A, const KrylovProblem& problem, const KrylovRun& run, solver* S);

// The same, returning the step count.
inline int report(const KrylovProblem& problem, const KrylovRun& run, solver* S, bool caller_judges = false) {
  return run_with_record(problem, run, S, caller_judges).steps;
}

}  // namespace vost::toolkit
