// The iterative mode: checks a call, has its preconditioner prepared, and runs one Krylov method.
#include "vostrel/iterative.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "toolkit/base/aborted.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/bridge/iterative_mode.h"
#include "toolkit/bridge/kept_precon.h"
#include "toolkit/bridge/methods.h"
#include "toolkit/krylov/measured_run.h"
#include "toolkit/precon/direct_solver.h"
#include "toolkit/precon/incomplete.h"
#include "vostrel/precon_mildlt.h"
#include "vostrel/solver_methods.h"

qira_pars qiraPars;
qira_info qiraInfo;

namespace vost::toolkit {
namespace {

constexpr int kRefused = -1;
constexpr int kOutOfMemory = -2;
constexpr int kSetupFailed = -4;
constexpr int kInternal = -7;

// A count of negative pivots this close to the expected one is taken to be that one, spoilt by dropping.
constexpr double kSnapBelow = 0.999;
constexpr double kSnapAbove = 1.0005;

// A start whose relative residual is beyond this would drown the solution in its own rounding errors.
constexpr double kWorstStart = 1e6;

int refuse(const char* reason) {
  print("\n IterativeQiraScalar: %s", reason);
  return kRefused;
}

class MessageLevel {
 public:
  explicit MessageLevel(int level) : saved_(qira_debug_get_level()) { qira_debug_set_level(level); }
  ~MessageLevel() { qira_debug_set_level(saved_); }
  MessageLevel(const MessageLevel&) = delete;
  MessageLevel& operator=(const MessageLevel&) = delete;

 private:
  int saved_;
};

// The caller's values under a 0-based copy of the pattern, or a copy of their transpose.
class CallerMatrix {
 public:
  // Says whether the arrays hold a consistent matrix of a type that the methods take.
  bool wrap(int n, bool is_complex, MatrixType type, const int* ia, const int* ja, double* a, bool transposed) {
    const bool is_general = type == MatrixType::kRealUnsymmetric;
    // The other types would pass for a symmetric upper triangle, which they are not.
    if (is_general ? is_complex : !type_row(type).iterative) return false;
    if (n < 0 || !ia || !ja || !a || ia[0] != 1 || !std::is_sorted(ia, ia + n + 1)) return false;
    if (!std::all_of(ja, ja + ia[n] - 1, [](int j) { return j >= 1; })) return false;
    ia_.assign(ia, ia + n + 1);
    ja_.assign(ja, ja + ia[n] - 1);
    record_.reset(is_complex ? smat_new_from_cpx(n, n, ia_.data(), ja_.data(), a, 1, 1)
                             : smat_new_from(n, n, ia_.data(), ja_.data(), a, type_code(!is_general, false), 1));
    if (!smat_is_consistent(record_)) return false;
    // The symmetric types are their own transposes.
    if (transposed && is_general) transpose_.reset(smat_copy_trans(record_));
    return true;
  }

  smat* get() const { return transpose_ ? transpose_.get() : record_.get(); }
  bool is_transposed() const { return transpose_ != nullptr; }

 private:
  Array<Index> ia_;
  Array<Index> ja_;
  OwnedBlock<smat> record_;
  Owned<smat> transpose_;
};

// Logs the inertia of the kept MILDLT object, and returns the count of negative pivots to report.
int reported_negatives(const qira_pars& pars, const smat* A, int expected) {
  const int computed = ::precon->integer[MILDLT_SLOT_NEGATIVE];
  const bool snaps = A->m > pars.min_level_size && kSnapBelow * expected < computed && computed < kSnapAbove * expected;
  const int reported = snaps ? expected : computed;
  log_blank_line();
  TOOLKIT_STAT("Eigenvalue distribution: Dimension %d Neg. %d Comp. %d Returned %d", A->m, expected, computed,
               reported);
  log_blank_line();
  TOOLKIT_STAT("   Fill: %7.2f Dim: %d Eig Neg. %d Comp. %d Returned %d \n",
               percent(::precon->integer[MILDLT_SLOT_FILL], A->nnz), A->m, expected, computed, reported);
  return reported;
}

// Runs the method and leaves its best iterate in x.
KrylovResult run_best(const IterativeMethod& method, qira_pars& pars, const KrylovProblem& problem) {
  const KrylovResult result = method.run(pars, problem);
  vec_copy(problem.x, problem.best);
  return result;
}

// Where the run's answer is worse than its start or than x = 0, x becomes the better of those two, and the end takes
// its residual. x = 0 has the relative residual 1, or 0 where b is 0, and none where b is not finite. Neither is an
// answer of the method's, which claims nothing for it.
void keep_better_start(const smat* A, vec* x, const vec* start, const vec* b, MeasuredEnd& end) {
  const double from_start = true_relative_residual(A, start, b);
  const double b_norm = scaled_norm2(b);
  const double from_zero = std::isfinite(b_norm) ? (b_norm > 0 ? 1 : 0) : std::numeric_limits<double>::quiet_NaN();
  const bool start_wins = from_start <= from_zero;  // a NaN loses
  const double better = start_wins ? from_start : from_zero;
  if (end.relative_residual <= better) return;
  if (start_wins) {
    vec_copy(x, start);
  } else {
    vec_clear(x);
  }
  end.relative_residual = better;
  end.claimed = false;
  if (end.status == KrylovStatus::kConverged) end.status = KrylovStatus::kNoImprovement;
  TOOLKIT_STAT("The run ended above the residual of its start, which is kept");
}

// How a solve ended: the run as measured, with the true relative residual of what x holds, and the status that
// IterativeQiraScalar returns, which the measure gave the method's answer.
struct Solved {
  MeasuredRun run;
  KrylovStatus status;
};

Solved solve(const IterativeMethod& method, qira_pars& pars, const smat* A, double* b_values, double* x_values,
             bool solution_to_b) {
  const auto wrap = [&](double* v) { return A->is_complex ? vec_over(as<Complex>(v), A->m) : vec_over(v, A->m); };
  vec b = wrap(b_values);
  // A caller who wants the solution in b may have no x of its own.
  const Owned<vec> own_x(x_values && x_values != b_values ? nullptr : new_vec_like(&b));
  vec x = wrap(own_x ? own_x->v : x_values);
  const Owned<vec> best(new_vec_like(&b));
  // Callers pass arrays that they never set. SQMR has a stricter rule of its own.
  if (!method.checks_start && true_relative_residual(A, &x, &b) > kWorstStart) vec_clear(&x);
  // The start, and x = 0, are answers too: a run that ends worse than both, as one may that stops early, leaves the
  // better of them.
  const Owned<vec> start(vec_copy(nullptr, &x));

  TOOLKIT_STAT("Inf norm of right hand side %e", vec_inf_norm(&b));
  TOOLKIT_STAT("MaxItersNoImprovement is %d", pars.max_iters_no_improvement);
  const KrylovProblem problem{.A = A,
                              .x = &x,
                              .best = best,
                              .b = &b,
                              .P = ::precon,
                              .max_iters = pars.max_iters,
                              .patience = pars.max_iters_no_improvement,
                              .criterion = pars.stopping_criterion,
                              .tolerance = pars.tolerance};
  // An optimizer's callback judges for itself.
  const auto run = [&](const KrylovProblem& attempt) { return run_best(method, pars, attempt); };
  MeasuredRun measured = run_measured(A, problem, run, IpoptFunction != nullptr);
  const KrylovStatus status = measured_status(measured.end, pars.tolerance);
  Solved solved{std::move(measured), status};
  if (solved.status != KrylovStatus::kConverged) keep_better_start(A, &x, start, &b, solved.run.end);
  TOOLKIT_STAT("\n IterativeQiraScalar: status %d.", static_cast<int>(solved.status));
  log_blank_line();
  TOOLKIT_STAT("Residual against original matrix:  %e", solved.run.end.relative_residual);
  log_blank_line();
  if (solution_to_b || own_x) vec_copy(&b, &x);
  return solved;
}

// The code of the stop, the abort or the exhausted memory that ended a call. The kept preconditioner may be half built,
// or hold a factorization that failed, so it goes. No exception leaves the entry, whatever its kind.
int code_of_stop() {
  release_kept_precon();
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const Stopped& stopped) {
    if (stopped.status == ExitStatus::kOutOfMemory) return kOutOfMemory;
    return stopped.status == ExitStatus::kSolveFailed ? kSetupFailed : kInternal;
  } catch (const Aborted& aborted) {
    return aborted.in_setup ? kSetupFailed : kInternal;
  } catch (...) {
    return kInternal;
  }
}

// The vectors of the call and of the method, each with its record.
double working_bytes(const IterativeMethod& method, const qira_pars& pars, double n) {
  return 32 * (n + 3) + method.bytes(n, pars.restart);
}

void fill_info(qira_info& info, const qira_pars& pars, const MeasuredRun& run, double bytes) {
  constexpr double kBytesPerKb = 1024;
  info.memory_kb = bytes / kBytesPerKb;
  if (pars.verbosity <= 0) return;
  info.relative_residual = run.end.relative_residual;
  info.iterations = run.steps;
  info.reserved_1 = info.reserved_2 = 0;
  if (pars.precon_type == QIRA_PRECON_ILDLT_PM && ::precon) info.factor_nnz = ::precon->integer[PRECON_SLOT_NNZ];
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

int InitQiraPars(int mode, qira_pars* pars) {
  *pars = {.solver_type = QIRA_SOLVER_SQMR,
           .max_iters = 190,
           .max_iters_no_improvement = 25,
           .restart = 100,
           .tolerance = 1e-6,
           .stopping_criterion = QIRA_SC_RELATIVE,
           .reserved_option_1 = 0,
           .reserved_option_2 = 0,
           .precon_type = QIRA_PRECON_MILDLT,
           .drop_tol = 0.01,
           .condest_strategy = mode == 0 ? 3 : pars->condest_strategy,
           .bk_pivot_2x2 = 1.0,
           .kappa = 50.0,
           .max_levels = 10,
           .min_level_size = 5000,
           .fill_factor = 4.0,
           .schur_sparsify_tol = 0.01,
           .small_pivot_tol = 1e-8,
           .pivot_2x2_tol = 0.616,
           .fill_max_mode = 0,
           .verbosity = 2,
           .perm = nullptr,
           .buffer = nullptr,
           .iparam = pars->iparam,
           .dparam = pars->dparam,
           .level_preorder = QIRA_PREORDER_METIS_MATCHED};
  if (mode != 0) {
    constexpr int kUnassignedPrecon = 4;
    pars->precon_type = kUnassignedPrecon;
    pars->tolerance = 1e-11;
    pars->drop_tol = pars->schur_sparsify_tol = 0.0;
  }
  return 1;
}

int SetQiraPars(qira_pars* pars, int solver_type, int max_iters, int max_iters_no_improvement, int restart,
                int stopping_criterion, int reserved_option_1, int reserved_option_2, int precon_type, int fill,
                int fill_max_mode, int verbosity, double tolerance, double drop_tol) {
  pars->solver_type = solver_type;
  pars->max_iters = max_iters;
  pars->max_iters_no_improvement = max_iters_no_improvement;
  pars->restart = restart;
  pars->stopping_criterion = stopping_criterion;
  pars->reserved_option_1 = reserved_option_1;
  pars->reserved_option_2 = reserved_option_2;
  pars->precon_type = precon_type;
  pars->fill_factor = fill;
  pars->fill_max_mode = fill_max_mode;
  pars->verbosity = verbosity;
  pars->tolerance = tolerance;
  pars->drop_tol = drop_tol;
  return 1;
}

int FreeQiraPars(qira_pars* pars) {
  discard(pars->perm);
  std::free(std::exchange(pars->buffer, nullptr));
  return 1;
}

namespace vost::toolkit {
namespace {

int run_phase(bool transposed, qira_pars* pars, int n, int is_complex, int mtype, int* ia, int* ja, double* a,
              double* b, int phase, int solution_to_b, double* x, qira_info* info, int* expected_negatives,
              int* perturbed, int* positives, int* negatives, double* log_det, int* factor_nnz, double* residual,
              int* iterations, MeasuredEnd* end) {
  if (phase == kReleaseAll) {
    release_kept_precon();
    return 0;
  }
  CallerMatrix matrix;
  if (!matrix.wrap(n, is_complex, MatrixType{mtype}, ia, ja, a, transposed)) return refuse("Matrix not consistent!");
  smat* const A = matrix.get();
  if (pars->stopping_criterion < QIRA_SC_RELATIVE || pars->stopping_criterion > QIRA_SC_REDUCTION) {
    return refuse("Stopping criterion unknown.");
  }
  if (pars->fill_max_mode != 0) return refuse("fill_max_mode unknown.");
  if (!has_steps(Phase{phase})) return 0;
  if (solves(Phase{phase}) && (!b || (!x && solution_to_b != 1))) return kRefused;

  const Preparation preparation = prepare_kept_precon(*pars, A, matrix.is_transposed(), Phase{phase});
  if (preparation == Preparation::kUnfeasible) return refuse("Preconditioner unfeasible for scalar iterative solver.");
  if (preparation == Preparation::kFailed) return kSetupFailed;
  const bool is_new = preparation == Preparation::kBuilt;
  if (is_new && pars->precon_type == QIRA_PRECON_MILDLT) {
    *positives = ::precon->integer[MILDLT_SLOT_POSITIVE];
    *negatives = reported_negatives(*pars, A, *expected_negatives);
    *perturbed = ::precon->integer[MILDLT_SLOT_PERTURBED];
    *factor_nnz = ::precon->integer[MILDLT_SLOT_FILL];
    *log_det = ::precon->real[MILDLT_SLOT_LOG_DET];
  }
  if (!solves(Phase{phase})) return 0;

  if (!is_feasible_method(pars->solver_type, A)) return refuse("Solver type unfeasible for scalar iterative solver.");
  const IterativeMethod& method = *find_method(pars->solver_type);
  const Solved solved = solve(method, *pars, A, b, x, solution_to_b == 1);
  *iterations = solved.run.steps;
  *residual = solved.run.end.relative_residual;
  if (end) *end = solved.run.end;
  const double precon_bytes = is_new ? kept_precon_bytes(pars->precon_type) : 0;
  if (info) fill_info(*info, *pars, solved.run, working_bytes(method, *pars, n) + precon_bytes);
  return static_cast<int>(solved.status);
}

}  // namespace

int run_iterative_phase(bool transposed, qira_pars* pars, int n, int is_complex, int mtype, int* ia, int* ja, double* a,
                        double* b, int phase, int solution_to_b, double* x, qira_info* info, int* expected_negatives,
                        int* perturbed, int* positives, int* negatives, double* log_det, int* factor_nnz,
                        double* residual, int* iterations, MeasuredEnd* end) {
  const MessageLevel level(pars->verbosity > 0 ? 2 : 0);
  const ReturningStops returning;
  try {
    return run_phase(transposed, pars, n, is_complex, mtype, ia, ja, a, b, phase, solution_to_b, x, info,
                     expected_negatives, perturbed, positives, negatives, log_det, factor_nnz, residual, iterations,
                     end);
  } catch (...) {
    return code_of_stop();
  }
}

}  // namespace vost::toolkit

int IterativeQiraScalar(int /*selector*/, qira_pars* pars, int n, int is_complex, int mtype, int* ia, int* ja,
                        double* a, double* b, int phase, int solution_to_b, double* x, qira_info* info,
                        int* expected_negatives, int* perturbed, int* positives, int* negatives, double* log_det,
                        int* factor_nnz, double* residual, int* iterations) {
  return run_iterative_phase(false, pars, n, is_complex, mtype, ia, ja, a, b, phase, solution_to_b, x, info,
                             expected_negatives, perturbed, positives, negatives, log_det, factor_nnz, residual,
                             iterations, nullptr);
}
