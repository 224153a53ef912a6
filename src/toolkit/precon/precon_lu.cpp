// LU: the direct solver's complete factorization as a preconditioner.
#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/solvers_direct.h"
#include "vostrel/precon_ilu.h"

using namespace vost::toolkit;

constinit const Precon lu_class = class_record(
    "LU", {.apply = precon_lu, .create = precon_lu_create, .setup = precon_lu_setup, .free = precon_lu_free});

Precon* precon_lu_create() { return new_object(lu_class, direct_factorization_new()); }

int precon_lu_setup(Precon* P, smat* A) {
  if (!can_set_up("LU", A)) return 0;
  replace_state<direct_factorization>(P, nullptr);
  discard(P->A);
  // The record goes on reading its matrix, and may change it.
  P->A = smat_copy(A);
  P->state = factorize_directly(P->A);
  return 1;
}

vec* precon_lu(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P->A, "precon->M != NULL");
  x = result_vector(x, b);
  direct_solve(state_of<direct_factorization>(P), x, b);
  return x;
}

void precon_lu_free(Precon* P, int /*phase*/) {
  replace_state<direct_factorization>(P, nullptr);
  discard(P->A);
  std::free(P);
}
