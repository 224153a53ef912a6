// Direct factorizations through operations that do not name the solver.
#include "toolkit/precon/solvers_direct.h"

#include <strings.h>

#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/solver_block.h"

namespace vost::toolkit {
namespace {

// Lets the rest of the toolkit factorize and solve directly without naming the solver. The two
// functions on a Precon keep the record and its block in P->direct and act only in the phases that
// call for them, while solves and releases go through the functions that the record carries.
[[noreturn]] void stop_as_unavailable() {
  print("Yurk Marbel: This is not yet available. \n");
  stop(ExitStatus::kSolveFailed);
}

// Ignores case, so "Vostrel" is accepted. For another name the callers return null or -1.
bool is_known_solver(const char* name) {
  if (strcasecmp(name, "VOSTREL") == 0) return true;
  TOOLKIT_ERROR("Direct solver %s not available!", name);
  return false;
}

}  // namespace

direct_factorization* factorize_directly(smat* A) {
  // Owned frees the record if the factorization leaves by an exception.
  Owned<direct_factorization> record(qira_vostrel_analyse(A, nullptr, nullptr));
  qira_vostrel_factorize(record, A, nullptr, nullptr);
  return record.release();
}

int perturbed_pivots(const direct_factorization* record) { return SolverBlock::of(record)[Iparam::kPerturbedPivots]; }

}  // namespace vost::toolkit

using namespace vost::toolkit;

// All its function pointers are null, so direct_solve() answers -1 and direct_free() just frees
// the memory.
direct_factorization* direct_factorization_new() { return allocate_zeroed<direct_factorization>(); }

void direct_analyze_vostrel(Precon* P, smat* A, int* iparam, double* dparam) {
  TOOLKIT_ASSERT(A != NULL);
  if (!analyses(phase_of(P))) return;
  // The earlier record goes first, as the analysis overwrites the pointer to it.
  discard(P->direct.record);
  qira_vostrel_analyse_2(&P->direct.record, &P->direct.block, A, iparam, dparam);
}

void direct_factorize_vostrel(Precon* P, smat* A, int* iparam, double* dparam) {
  TOOLKIT_ASSERT(A != NULL);
  if (!factors(phase_of(P))) return;
  if (!P->direct.record) qira_vostrel_analyse_2(&P->direct.record, &P->direct.block, A, iparam, dparam);
  // Kept in the block and not among the parameters, which the factorization reloads before it
  // looks at this flag.
  SolverBlock::of(P->direct.record).wants_log_det = true;
  qira_vostrel_factorize_2(&P->direct.record, &P->direct.block, A, iparam, dparam);
}

int direct_solve(direct_factorization* record, vec* x, vec* b) {
  // Here -1 means that there is nothing to solve with, not an error from the solver.
  return record && record->solve ? record->solve(record, x, b) : -1;
}

int direct_solve_multiple_rhs(direct_factorization* record, int nrhs, double* x, double* b) {
  return record && record->solve_multiple_rhs ? record->solve_multiple_rhs(record, nrhs, x, b) : -1;
}

void direct_free(direct_factorization* record) {
  if (record && record->free) return record->free(record);
  std::free(record);
}

direct_factorization* direct_factorize(smat* A) {
  TOOLKIT_ASSERT(A != NULL);
  stop_as_unavailable();
}

int direct_fact_solve(smat* /*A*/, vec* /*x*/, vec* /*b*/) { stop_as_unavailable(); }

direct_factorization* direct_factorize_using(smat* A, const char* name) {
  TOOLKIT_ASSERT(A != NULL);
  return is_known_solver(name) ? direct_factorize(A) : nullptr;
}

int direct_fact_solve_using(smat* A, vec* x, vec* b, const char* name) {
  TOOLKIT_ASSERT(A != NULL);
  return is_known_solver(name) ? direct_fact_solve(A, x, b) : -1;
}
