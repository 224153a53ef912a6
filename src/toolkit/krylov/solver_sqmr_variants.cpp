// Three more forms of symmetric QMR: the classical one, one preconditioned on the right, and one for any operator.
#include "toolkit/krylov/sqmr_recurrence.h"

namespace vost::toolkit {
namespace {

// Runs the shared recurrence in three set-ups and returns the step count. Each entry point checks
// the system, packs its arguments into a KrylovProblem and passes on a runner. The runner builds a
// Monitor and an SqmrRecurrence, fills r with b - A x before start(), and then alternates step()
// with a test of a residual norm. The classical and right forms share iterate(), which tests r;
// the operator form has its own loop and tests the smoothed residual.
constexpr MethodNames kNames{"SQMR", "solver_sqmr"};

// How the variants number a failure.
int error_code(KrylovStatus status) {
  // Statuses without a number of their own, the iteration limit among them, come out as 1.
  if (status == KrylovStatus::kConverged) return 0;
  return status == KrylovStatus::kRhoZero ? 2 : 1;
}

void warn_of_breakdown(KrylovStatus status) {
  if (status == KrylovStatus::kBreakdown || status == KrylovStatus::kRhoZero) {
    TOOLKIT_WARN("SQMR err: %d", error_code(status));
  }
}

// Steps that are judged by the conjugate-gradient residual. Returns the step count and what ended the run.
template <class T>
std::pair<int, KrylovStatus> iterate(SqmrRecurrence<T>& method, Monitor& monitor, int last_step) {
  method.start();
  int k = 1;
  for (; k <= last_step; ++k) {
    // Breakdown is returned before the residual is judged: when theta is not finite, step() has
    // already changed r but not x, so the norm of r would describe a point that x never reached.
    if (const Verdict end = method.step()) return {k, *end};
    if (const Verdict end = monitor.judge(norm2(method.r()))) return {k, *end};
    if (logs_details()) monitor.log_step(k);
  }
  // k is last_step + 1 here, one more than the steps taken.
  return {k, KrylovStatus::kIterationLimit};
}

template <class T>
KrylovResult run_classical(const KrylovProblem& problem) {
  Monitor monitor(problem, kNames);
  const double b_norm = norm2(problem.b);
  if (b_norm == 0) {
    TOOLKIT_STAT("Zero right hand side");
    monitor.keep_as_best(vec_clear(problem.x));
    return {};
  }

  SqmrRecurrence<T> method(problem.A, problem);
  monitor.start(b_norm, start_residual(method.r(), problem.A, problem.x, problem.b));
  if (!monitor.solved()) {
    // x is overwritten here, not corrected, so r is computed again below: start() needs r = b - A
    // x for the x that the steps will update.
    precondition(problem.x, problem.P, method.r());
    monitor.measure(residual(method.r(), problem.A, problem.x, problem.b));
    TOOLKIT_STAT("Initial preconditioned relative residual: %e", monitor.relative_residual());
  }
  if (monitor.solved()) {
    TOOLKIT_STAT("The solution is already correct");
    monitor.keep_as_best(problem.x);
    return {};
  }

  // With max_iters 100 at most 99 steps run, and iterate() gives 100 when it reaches the limit.
  // For 0 or less no step runs and it gives 1.
  const auto [steps, end] = iterate(method, monitor, std::max(problem.max_iters, 1) - 1);
  const KrylovResult result = monitor.finish(steps, end);
  const int code = error_code(result.status);
  if (code != 0 && end != KrylovStatus::kIterationLimit) TOOLKIT_WARN("SQMR err: %d", code);
  TOOLKIT_WARN("SQMR 2 err: %d", code);
  return result;
}

KrylovResult run_right(const KrylovProblem& problem) {
  Monitor monitor(problem, kNames);
  // kRight puts the norm of r, not of M^-1 r, into theta and tau; the preconditioner is still
  // applied in each step.
  SqmrRecurrence<double> method(problem.A, problem, {.side = SqmrRules::Side::kRight});
  monitor.start(norm2(problem.b), start_residual(method.r(), problem.A, problem.x, problem.b));
  const auto [steps, end] = iterate(method, monitor, problem.max_iters);
  const KrylovResult result = monitor.finish(steps, end);
  warn_of_breakdown(end);
  return result;
}

template <class T>
KrylovResult run_on_operator(const linop* A, const KrylovProblem& problem) {
  Monitor monitor(problem, kNames);
  // sigma counts as zero below 1e-32 |q| |Aq|, and rho likewise with r and t. The other two forms
  // leave tiny at 0 and stop for an exact zero only.
  SqmrRecurrence<T, linop> method(A, problem, {.tiny = 1e-32});
  monitor.start(norm2(problem.b), start_residual(method.r(), A, problem.x, problem.b));
  method.start();

  int k = 1;
  for (; k <= problem.max_iters; ++k) {
    if (const Verdict end = method.step()) {
      const KrylovResult result = monitor.finish(k, *end);
      warn_of_breakdown(*end);
      return result;
    }
    // Measures the residual that belongs to the smoothed x, not the conjugate-gradient r that
    // iterate() judges.
    monitor.measure(norm2(method.residual()));
    if (monitor.converged()) return monitor.finish(k, KrylovStatus::kConverged);
    monitor.log_step(k);
  }
  return monitor.finish(k, KrylovStatus::kIterationLimit);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

int solve_sqmr_param_drumo(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                           int no_improve, int* status, int sc, solver* S, double tol) {
  check_system(A, x, b);
  TOOLKIT_ASSERT(status != NULL);
  TOOLKIT_STAT("[SQMR solving (%s prec.)...]", name_of(P));
  const KrylovProblem problem = exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol);
  const auto run = [&](const KrylovProblem& attempt) {
    return with_scalar(b->is_complex, [&]<class T>(T) { return run_classical<T>(attempt); });
  };
  const KrylovResult result = run_with_record(problem, run, S);
  *status = error_code(result.status);
  return result.steps;
}

int solve_sqmr_right_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                           int no_improve, int sc, solver* S, double tol) {
  check_real_system(A, x, b);
  TOOLKIT_STAT("[SQMR with right Precond solving (%s prec.)...]", name_of(P));
  return report(exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol), run_right, S);
}

int solve_sqmr_lo_param(const linop* A, vec* x, vec*, const vec* b, struct precon* P, int max_iters, int, int sc,
                        solver* S, double tol) {
  check_system(A, x, b);
  TOOLKIT_STAT("[SQMR solving (%s prec.)... (linop)]", name_of(P));
  // The operator goes into op, and A keeps its default. The caller's best vector and
  // no-improvement limit are not passed on.
  const KrylovProblem problem{
      .x = x, .b = b, .P = P, .max_iters = max_iters, .criterion = sc, .tolerance = tol, .op = A};
  const auto run = [&](const KrylovProblem& attempt) {
    return with_scalar(b->is_complex, [&]<class T>(T) { return run_on_operator<T>(attempt.op, attempt); });
  };
  return run_with_record(A, problem, run, S).steps;
}
