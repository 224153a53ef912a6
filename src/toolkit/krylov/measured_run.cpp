// The true residual of a method's answer, and the fresh starts after a claim that it belies.
#include "toolkit/krylov/measured_run.h"

#include <algorithm>

#include "support/vector_kernels.h"
#include "toolkit/base/accurate_residual.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/base/vector_algebra.h"
#include "toolkit/base/views.h"
#include "vostrel/precon.h"

namespace vost::toolkit {
namespace {

double relative_to_b(const vec* r, const vec* b) {
  const double b_norm = scaled_norm2(b);
  return scaled_norm2(r) / (b_norm > 0 ? b_norm : 1.0);
}

double measured_residual(const smat* A, const KrylovProblem& problem) {
  return true_relative_residual(A, problem.x, problem.b, problem.shift);
}

double measured_residual(const linop* A, const KrylovProblem& problem) {
  return true_relative_residual(A, problem.x, problem.b);
}

// The real and imaginary parts of the entries that A stores.
std::span<const double> stored_parts(const smat* A) {
  return {A->a, std::size_t(A->ia[A->m]) * doubles_per_value(A->is_complex)};
}

double largest_magnitude(std::span<const double> parts) {
  double largest = 0;
  for (const double part : parts) largest = std::max(largest, std::abs(part));
  return largest;
}

// M_s = M / 2^a, whose inverse is 2^a M^-1. The kind's numbers stay at or above the scale of 1, where none is
// subnormal: with a > 0 it is given 2^a v, with a < 0 its answer is scaled.
struct ScaledPreconditioner {
  struct precon* original;
  int exponent;
};

vec* apply_scaled(vec* z, struct precon* P, vec* v, bool transposed) {
  const auto& scaled = *static_cast<const ScaledPreconditioner*>(P->state);
  const auto apply = transposed ? precon_solve_trans : precon_solve;
  if (scaled.exponent < 0) {
    z = apply(z, scaled.original, v);
    scale_by_power_of_two(doubles(z), scaled.exponent);
    return z;
  }
  const Owned<vec> raised(vec_copy(nullptr, v));
  scale_by_power_of_two(doubles(raised.get()), scaled.exponent);
  return apply(z, scaled.original, raised.get());
}

vec* apply_scaled(vec* z, struct precon* P, vec* v) { return apply_scaled(z, P, v, false); }
vec* apply_scaled_trans(vec* z, struct precon* P, vec* v) { return apply_scaled(z, P, v, true); }

// A caller's operator times a power of two, `factor`, which its own product applies with alpha: exact.
struct ScaledOperator {
  const linop* original;
  double factor;
};

vec* scaled_gemv(void* data, const vec* x, vec* y, double alpha, double beta, bool transposed) {
  const auto& scaled = *static_cast<const ScaledOperator*>(data);
  const linop& A = *scaled.original;
  return (transposed ? A.gemv_trans : A.gemv)(A.data, x, y, alpha * scaled.factor, beta);
}

vec* scaled_gemv(void* data, const vec* x, vec* y, double alpha, double beta) {
  return scaled_gemv(data, x, y, alpha, beta, false);
}
vec* scaled_gemv_trans(void* data, const vec* x, vec* y, double alpha, double beta) {
  return scaled_gemv(data, x, y, alpha, beta, true);
}

// A run on A / 2^a and b / 2^c from x 2^(a-c), with an absolute tolerance times 2^-c, takes every step as it would
// unscaled, since every figure that it tests scales with b; with 2^a near the size of A and 2^c near that of b, where
// these are far from 1, none of its inner products overflows or vanishes. Of b = 0 the residual keeps its scale, and
// a callback reads it at the caller's.
struct UnitScale {
  int a = 0, c = 0;

  UnitScale(const KrylovProblem& problem, bool caller_judges, auto&& exponent_of_A) {
    if (caller_judges) return;
    const double b_largest = largest_magnitude(doubles(problem.b));
    if (b_largest == 0) return;
    c = exponent_to_remove(b_largest);
    a = exponent_of_A(b_largest);
  }
  bool needed() const { return a != 0 || c != 0; }
};

// Runs the problem, whose operator is already scaled, on b / 2^c, with the preconditioner and the tolerance at that
// scale, and leaves x, and best, at the caller's scale.
KrylovResult run_scaled(const KrylovProblem& problem, const UnitScale& scale, const KrylovRun& run) {
  KrylovProblem scaled = problem;
  const Owned<vec> scaled_b(vec_copy(nullptr, problem.b));
  scale_by_power_of_two(doubles(scaled_b.get()), -scale.c);
  ScaledPreconditioner inner{problem.P, scale.a};
  struct precon scaled_P = problem.P ? *problem.P : precon{};
  if (problem.P) {
    scaled_P.state = &inner;
    scaled_P.apply = apply_scaled;
    scaled_P.apply_trans = problem.P->apply_trans ? apply_scaled_trans : nullptr;
  }
  scaled.b = scaled_b.get();
  scaled.P = problem.P ? &scaled_P : nullptr;
  scaled.shift = std::ldexp(problem.shift, -scale.a);
  if (problem.criterion == QIRA_SC_ABSOLUTE) scaled.tolerance = std::ldexp(problem.tolerance, -scale.c);

  const auto rescale = [&](int exponent) {
    scale_by_power_of_two(doubles(problem.x), exponent);
    if (problem.best && problem.best != problem.x) scale_by_power_of_two(doubles(problem.best), exponent);
  };
  rescale(scale.a - scale.c);
  const KrylovResult result = run(scaled);
  rescale(scale.c - scale.a);
  return result;
}

// Runs the method near the scale of 1, by the largest modulus of A. The scaled matrix copies the values, only where
// a scale is needed, so that a step's product costs what one of A does.
KrylovResult run_near_unit_scale(const smat* A, const KrylovProblem& problem, const KrylovRun& run,
                                 bool caller_judges) {
  if (!A->a) return run(problem);
  const UnitScale scale(problem, caller_judges, [&](double) { return matrix_exponent_to_remove(A); });
  if (!scale.needed()) return run(problem);
  const std::span<const double> parts = stored_parts(A);
  Array<double> values(parts.begin(), parts.end());
  scale_by_power_of_two(values, -scale.a);
  smat scaled_A = *A;
  scaled_A.a = values.data();
  scaled_A.linop.data = &scaled_A;

  KrylovProblem scaled = problem;
  scaled.A = &scaled_A;
  return run_scaled(scaled, scale, run);
}

// The same for a caller's operator, whose size is taken from one product with b near 1, against that b: any power of
// two is exact, and this one brings the products of the run near 1 where the operator is far from it.
KrylovResult run_near_unit_scale(const linop* A, const KrylovProblem& problem, const KrylovRun& run,
                                 bool caller_judges) {
  const UnitScale scale(problem, caller_judges, [&](double b_largest) {
    const Owned<vec> b(vec_copy(nullptr, problem.b));
    const int c = std::clamp(std::ilogb(b_largest), -kLargestExponent, kLargestExponent);
    scale_by_power_of_two(doubles(b.get()), -c);
    const Owned<vec> product(linop_vecmul(nullptr, A, b));
    return exponent_to_remove(largest_magnitude(doubles(product.get())) / std::ldexp(b_largest, -c));
  });
  if (!scale.needed()) return run(problem);
  ScaledOperator inner{A, power_of_two(-scale.a)};
  linop scaled_A = *A;
  scaled_A.data = &inner;
  scaled_A.gemv = scaled_gemv;
  scaled_A.gemv_trans = A->gemv_trans ? scaled_gemv_trans : nullptr;

  KrylovProblem scaled = problem;
  scaled.op = &scaled_A;
  return run_scaled(scaled, scale, run);
}

template <class Operator>
KrylovResult measured(const Operator* A, const KrylovProblem& problem, const KrylovRun& run, bool caller_judges) {
  KrylovResult result = run_near_unit_scale(A, problem, run, caller_judges);
  result.relative_residual = measured_residual(A, problem);
  return result;
}

template <class Operator>
KrylovResult written(const Operator* A, const KrylovProblem& problem, const KrylovRun& run, solver* S,
                     bool caller_judges) {
  if (!S) return run_near_unit_scale(A, problem, run, caller_judges);
  const KrylovResult result = run_measured(A, problem, run, caller_judges).judged(problem.tolerance);
  S->iterations = result.steps;
  S->relres = result.relative_residual;
  return result;
}

}  // namespace

double scaled_norm2(const vec* v) { return parallel_norm2(doubles(v), 1); }

// Where the residual's own error may matter, as where the terms of a row cancel beyond what its sums carry, the
// measure is of the largest residual that the sums allow: it may refuse what it cannot tell, and passes nothing that
// it has not measured.
double true_relative_residual(const smat* A, const vec* x, const vec* b, double shift) {
  double error_norm = 0;
  const Owned<vec> r(accurate_residual(nullptr, A, x, b, &error_norm));
  if (shift != 0) Vec<>(r) += shift * Vec<>(const_cast<vec*>(x));
  const double measured = relative_to_b(r, b);
  const double b_norm = scaled_norm2(b);
  const double uncertainty = error_norm / (b_norm > 0 ? b_norm : 1.0);
  constexpr double kNegligible = 0x1p-20;  // of the measured residual: the figure keeps its digits
  return uncertainty <= kNegligible * measured ? measured : measured + uncertainty;
}

double true_relative_residual(const linop* A, const vec* x, const vec* b) {
  const Owned<vec> r(linop_calc_residual(nullptr, A, x, b));
  return relative_to_b(r, b);
}

template <class Operator>
MeasuredRun run_measured(const Operator* A, KrylovProblem problem, const KrylovRun& run, bool caller_judges) {
  const double tolerance = problem.tolerance;
  const int limit = problem.max_iters;
  const bool tested = !caller_judges && limit != 0 && problem.criterion == QIRA_SC_RELATIVE;
  const auto falls_short = [&](const KrylovResult& result) {
    return tested && result.status == KrylovStatus::kConverged && !(result.relative_residual <= tolerance);
  };

  KrylovResult result = measured(A, problem, run, caller_judges);
  const bool claimed = tested && result.status == KrylovStatus::kConverged;
  // Such a claim comes from a measure that has drifted from the true one, or that differs from it, as GMRES's M^-1 r
  // does. A fresh start measures anew, asked for less by as much as the true residual is above: while steps are left,
  // also where the claim stands within the drift, which is taken only once none are.
  for (int start = 0; start < kFreshStarts && falls_short(result) && result.steps < limit; ++start) {
    const Owned<vec> previous(vec_copy(nullptr, problem.x));
    problem.max_iters = limit - result.steps;
    problem.tolerance *= std::min(1.0, tolerance / result.relative_residual);
    const KrylovResult next = measured(A, problem, run, caller_judges);
    const int steps = result.steps + next.steps;
    if (next.relative_residual <= result.relative_residual) {
      result = next;
    } else {
      vec_copy(problem.x, previous);
      if (problem.best) vec_copy(problem.best, previous);
    }
    result.steps = steps;
  }
  return {
      result.steps,
      {.status = result.status, .tested = tested, .claimed = claimed, .relative_residual = result.relative_residual}};
}

template MeasuredRun run_measured(const smat*, KrylovProblem, const KrylovRun&, bool);
template MeasuredRun run_measured(const linop*, KrylovProblem, const KrylovRun&, bool);

KrylovResult run_with_record(const KrylovProblem& problem, const KrylovRun& run, solver* S, bool caller_judges) {
  return written(problem.A, problem, run, S, caller_judges);
}

KrylovResult run_with_record(const linop* A, const KrylovProblem& problem, const KrylovRun& run, solver* S) {
  return written(A, problem, run, S, false);
}

}  // namespace vost::toolkit
