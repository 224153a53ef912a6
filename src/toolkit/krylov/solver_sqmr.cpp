// Symmetric QMR as the iterative mode runs it: with a first try of the preconditioner alone, a test for stagnation,
// and the optimizer's callback.
#include "toolkit/krylov/sqmr_recurrence.h"

namespace vost::toolkit {
namespace {

// Solves a symmetric system, real or complex by T, in stages that run() puts in order. needs_steps
// first tries the preconditioner alone, then settles the starting point and prepares the
// recurrence, and iterate takes steps only if a residual is left. The stages share the vectors of
// method_ and the norms in monitor_, so each residual must be measured before it is judged. When
// IpoptFunction is set, its answer replaces the monitor's tests for convergence and stagnation.
template <class T>
class Sqmr {
 public:
  explicit Sqmr(const KrylovProblem& problem)
      : problem_(problem), monitor_(problem, {"SQMR", "solver_sqmr"}), method_(problem.A, problem) {}

  KrylovResult run() {
    // Without steps only the relative residual is filled in, and the other fields keep their
    // defaults. Either way x is final before it is offered as the best.
    const KrylovResult result =
        needs_steps() ? iterate() : KrylovResult{.relative_residual = monitor_.relative_residual()};
    monitor_.keep_as_best(problem_.x);
    return result;
  }

 private:
  bool needs_steps() {
    // The solution is then x = 0, and leaving now avoids measuring residuals relative to a zero
    // norm.
    if (b_norm_ == 0) {
      TOOLKIT_STAT("Zero right hand side");
      TOOLKIT_STAT("Norm of RHS:          %e", b_norm_);
      vec_clear(problem_.x);
      return false;
    }
    if (preconditioner_solves()) return false;
    // A starting point worse than none, or not finite, is dropped before the preconditioner sees its residual.
    monitor_.start(b_norm_, residual(method_.r(), problem_.A, problem_.x, problem_.b));
    // Written as a negation so that NaN is dropped too. With |b| = 2 and |r| = 3 the ratio is 1.5,
    // and x = 0, whose ratio is 1, is the better start.
    if (!(monitor_.relative_residual() <= 1)) {
      TOOLKIT_STAT("Initial residual is too large, set starting point to zero");
      TOOLKIT_STAT("[SQMR restart)...]");
      vec_clear(problem_.x);
    }
    // Measures the residual again, since x may just have been cleared.
    start();
    TOOLKIT_STAT("Norm of RHS:\t   %e", b_norm_);
    TOOLKIT_STAT("Rel Residual Norm %e", monitor_.relative_residual());
    if (monitor_.relative_residual() == 0) TOOLKIT_STAT("The solution is already correct");
    return monitor_.relative_residual() != 0;
  }

  // Takes z = M^-1 b as the solution if it is good enough, or if no step is wanted.
  bool preconditioner_solves() {
    // z and r borrow the recurrence's own vectors as work space, so this has to come before
    // start(), which fills r anew.
    const Vec<T>& z = method_.t();
    const Vec<T>& r = method_.r();
    precondition(z, problem_.P, problem_.b);
    monitor_.start(b_norm_, residual(r, problem_.A, z, problem_.b));
    TOOLKIT_STAT("[SQMR] Accuracy after first solution with preconditioner: %e", monitor_.relative_residual());
    const bool accepted = IpoptFunction ? optimizer_accepts(z, r, 0) : monitor_.converged();
    // With max_iters = 0 the preconditioner's answer is taken even if it was refused. In other
    // cases a refused z leaves the caller's x untouched as the starting point.
    if (!accepted && problem_.max_iters != 0) return false;
    vec_copy(problem_.x, z);
    return true;
  }

  void start() {
    const vec *r = method_.r(), *t = method_.t();
    monitor_.start(b_norm_, residual(method_.r(), problem_.A, problem_.x, problem_.b));
    log_vector("Initial solution x:", problem_.x);
    log_vector("Vector initial r:", r);
    TOOLKIT_STAT("[SQMR solving before precon_solve t ...]");
    method_.start();
    TOOLKIT_STAT("Norm of s:\t   %e", norm2(r));
    TOOLKIT_STAT("Norm of t:\t   %e", norm2(t));
    TOOLKIT_STAT("Inf Norm of s:\t   %e", vec_inf_norm(r));
    TOOLKIT_STAT("Inf Norm of t:\t   %e", vec_inf_norm(t));
    if constexpr (!is_complex<T>) {
      TOOLKIT_STAT("Compute rho, norm of q:\t   %e", norm2(t));
      TOOLKIT_STAT("Compute rho, norm of s:\t   %e", norm2(r));
    }
    TOOLKIT_STAT("Initial residual: %e", monitor_.r_norm());
  }

  KrylovResult iterate() {
    TOOLKIT_ITER("[SQMR process with tol %.3e and non_improvement %d]", problem_.tolerance, problem_.patience);
    int k = 1;
    for (; k <= problem_.max_iters; ++k) {
      if (const Verdict end = step(k)) return finish(k, *end);
      TOOLKIT_ITER("[SQMR step %4d (%4d),  rel.res.: %.3e,  rate: %2.3f]", k, problem_.max_iters,
                   monitor_.relative_residual(), monitor_.rate());
    }
    return finish(k, KrylovStatus::kIterationLimit);
  }

  Verdict step(int k) {
    if (const Verdict end = method_.step()) {
      if (end == KrylovStatus::kRhoZero) TOOLKIT_STAT("SQMR convergence error (rho is zero)  Exitus");
      return end;
    }
    // Comes before every test below, because the callback is also handed the norm stored here.
    monitor_.measure(norm2(method_.residual()));
    if (IpoptFunction) {
      TOOLKIT_STAT("[IPOPT -  using function pointer defined in the IPOPT package with iter %d max_iter %d", k,
                   problem_.max_iters);
      return optimizer_accepts(problem_.x, method_.residual(), k) ? Verdict(KrylovStatus::kConverged) : Verdict();
    }
    // Stagnation is tested first, so it wins when a step meets both conditions.
    if (monitor_.stagnates(Monitor::kLongestWindow)) return KrylovStatus::kNoImprovement;
    return monitor_.converged() ? Verdict(KrylovStatus::kConverged) : Verdict();
  }

  // Any nonzero answer accepts x. k is 0 for the try with the preconditioner alone and counts from
  // 1 in the iteration.
  bool optimizer_accepts(vec* x, vec* r, int k) const {
    return IpoptFunction(b_norm_, monitor_.r_norm(), length(x), x->v, r->v, k) != 0;
  }

  KrylovResult finish(int steps, KrylovStatus status) {
    KrylovResult result = monitor_.finish(steps, status);
    log_vector("Final solution x:", problem_.x);
    if (result.status != KrylovStatus::kConverged) {
      if (status != KrylovStatus::kIterationLimit) TOOLKIT_WARN("SQMR err: %d", static_cast<int>(status));
      // Reaching the limit hides another failure in the returned status. With max_iters = 10, a
      // breakdown in step 10 is returned as kIterationLimit, but one in step 9 keeps the monitor's
      // status. The warning above still logs the original code.
      if (steps >= problem_.max_iters) result.status = KrylovStatus::kIterationLimit;
    }
    TOOLKIT_STAT("SQMR final error: %d", static_cast<int>(result.status));
    return result;
  }

  // Held by reference, so the problem must outlive this object. It is declared first because
  // b_norm_ and the members after it are built from it.
  const KrylovProblem& problem_;
  const double b_norm_ = norm2(problem_.b);
  Monitor monitor_;
  SqmrRecurrence<T> method_;
};

}  // namespace

KrylovResult run_sqmr(const KrylovProblem& problem) {
  check_system(problem.A, problem.x, problem.b);
  // One scalar type T serves both vectors, so they have to be of the same kind.
  TOOLKIT_ASSERT(problem.x->is_complex == problem.b->is_complex);
  return with_scalar(problem.b->is_complex, [&]<class T>(T) { return Sqmr<T>(problem).run(); });
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

int solve_sqmr_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters, int no_improve,
                     int* status, int sc, solver* S, double tol) {
  TOOLKIT_ASSERT(status != NULL);
  const KrylovProblem problem = exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol);
  const KrylovResult result = run_with_record(problem, run_sqmr, S, IpoptFunction != nullptr);
  *status = static_cast<int>(result.status);
  // The outcome goes out through status, and the return value is the number of steps.
  return result.steps;
}

int solve_sqmr(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  // Passed as no_improve, where solve_pcg and solve_qmr pass maxiter. The status stays local, so
  // the caller gets back just the step count.
  constexpr int kStalledSteps = 5;
  int status = 0;
  return solve_sqmr_param(A, x, nullptr, b, P, maxiter, kStalledSteps, &status, QIRA_SC_RELATIVE, S, eps);
}
