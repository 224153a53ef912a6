// The solver object and the table of methods.
#include <strings.h>

#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "vostrel/solver_methods.h"

using namespace vost::toolkit;

// Looks up a method by name, keeps it with its settings in a solver object, and runs it with them.
// solver_set_method_by_name() puts the function of the table entry into S->solve, which
// solver_solve() calls. The residual history is optional and belongs to the object.
const solver_method methods[11] = {
    {"GS", solve_gs},           {"BICGSTAB", solve_bicgstab}, {"QMR", solve_qmr},       {"SQMR", solve_sqmr},
    {"QMRPACK", solve_qmrpack}, {"PCG", solve_pcg},           {"PCG2", solve_pcg2},     {"GMRES", solve_gmres},
    {"GMRESDR", solve_gmresdr}, {"SYMMLQ", solve_symmlq},     {"MINRES", solve_minres},
};

solver* solver_new(const char* name) {
  solver* const S = allocate_zeroed<solver>();
  S->epsilon = 1e-8;
  S->maxiter = 100;
  // A null or unknown name is reported and replaced, so S->solve is set when the object is
  // returned.
  if (!solver_set_method_by_name(S, name)) {
    TOOLKIT_ERROR("Solver `%s' unknown, using BICGSTAB!", name ? name : "(null)");
    solver_set_method_by_name(S, "BICGSTAB");
  }
  return S;
}

void solver_free(solver* S) {
  if (!S) return;
  vec_release(S->history);
  // The preconditioner and param are held as bare pointers and are not released here; they stay
  // with the caller.
  std::free(S);
}

int solver_set_method_by_name(solver* S, const char* name) {
  if (!name) return 0;
  const auto* const found =
      std::ranges::find_if(methods, [&](const solver_method& method) { return strcasecmp(method.name, name) == 0; });
  if (found == std::end(methods)) return 0;
  S->method = found;
  S->solve = found->solve;
  // The position is counted from 1, so that 0 can mean not found: "qmr" gives 3.
  return static_cast<int>(found - methods) + 1;
}

void solver_set_maxiter(solver* S, int maxiter) { S->maxiter = maxiter; }
void solver_set_epsilon(solver* S, double epsilon) { S->epsilon = epsilon; }
void solver_set_precon(solver* S, struct precon* P) { S->precon = P; }
void solver_set_param(solver* S, void* param) { S->param = param; }

vec* solver_set_residual_history(solver* S) {
  vec_release(S->history);
  // The capacity follows the maxiter of this moment; a negative one counts as 0.
  return S->history = vec_new_zero(std::max(S->maxiter, 0), 0);
}

int solver_solve(solver* S, const smat* A, vec* x, const vec* b) {
  TOOLKIT_ASSERT(S != NULL);
  const int steps = S->solve(A, x, b, S->precon, S->maxiter, S, S->epsilon);
  if (vec* const history = S->history) {
    // A step count can exceed the limit by one, and the limit may have been raised.
    const unsigned old_capacity = history->capacity;
    // The length becomes the iteration count kept in S. If the buffer grew, its new tail is
    // zeroed; if the capacity is unchanged, the range is empty.
    vec_resize(history, S->iterations);
    std::fill(history->v + old_capacity, history->v + history->capacity, 0.0);
  }
  return steps;
}

int solve_qmrpack(const smat*, vec*, const vec*, struct precon*, int, solver*, double) {
  stop_with_error(ExitStatus::kUnavailable, "QMRPACK not available.");
}
