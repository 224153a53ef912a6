// The operations of a preconditioner that need not know its kind: each forwards through the record's pointers, so that
// a Krylov method applies any kind without depending on one.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/precon.h"

namespace vost::toolkit {
namespace {

// Callers read the debug lines, so these keep the module that they named when the registry held the dispatch.
constexpr char kModule[] = "precons";

// A kind may read b after it has begun to write x, so the two are kept apart.
vec* apply_apart(decltype(precon::apply) apply, vec* x, struct precon* P, vec* b) {
  if (x != b) return apply(result_vector(x, b), P, b);
  const Owned<vec> result(apply(new_vec_like(b), P, b));
  return vec_copy(x, result);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

int precon_setup(struct precon* P, smat* A) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  if (P->setup) {
    TOOLKIT_ASSERT(A != NULL);
    return P->setup(P, A);
  }
  TOOLKIT_DEBUG("No setup necessary.");
  return 1;
}

vec* precon_solve(vec* x, struct precon* P, vec* b) {
  TOOLKIT_ASSERT(b != NULL);
  return P ? apply_apart(P->apply, x, P, b) : vec_copy(x, b);
}

vec* precon_solve_trans(vec* x, struct precon* P, vec* b) {
  TOOLKIT_ASSERT(b != NULL);
  if (!P) return vec_copy(x, b);
  if (!P->apply_trans) abort_with_error("Preconditioner doesn't support transposed solution.");
  return apply_apart(P->apply_trans, x, P, b);
}

void precon_free(struct precon* P, int phase) {
  if (P) P->free(P, phase);
}
