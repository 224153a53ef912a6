// DIAG and MPS_DIAG: the inverse of the diagonal, of A itself or after a matching.
#include "vostrel/precon_diag.h"

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/precon/preorder.h"

namespace vost::toolkit {
namespace {

// Preconditions with the reciprocals of a diagonal, either that of A as given or that of the
// matrix a matching has permuted and scaled. Setup computes the reciprocals into a vector kept as
// P->state, and a solve then needs only elementwise products. The matched kind also keeps its
// permutation and scalings in P->preorder, and its solves wrap them around the diagonal. Setup has
// to succeed before the first solve, since creation stores no diagonal.
constexpr char kModule[] = "precon_diag";

void check_matrix(const smat* A) { TOOLKIT_ASSERT(A->is_complex == 0 || A->is_complex == 1); }

// A zero on the diagonal takes the power of two that the Krylov methods bring A near 1 by, so that the preconditioner
// scales with A; that is 1 unless A's largest modulus lies beyond 2^+-100.
vec* reciprocal_diagonal(const smat* A) {
  vec* const d = smat_get_diag(A);
  const double in_place_of_zero = 1 / size_unit(A);
  with_scalar(d->is_complex, [&]<class T>(T) {
    // Only an exact zero is replaced, while a tiny entry is still inverted: 4 becomes 0.25 and
    // 1e-300 becomes 1e300.
    for (T& entry : values<T>(d)) entry = entry == T{} ? T{in_place_of_zero} : 1.0 / entry;
  });
  return d;
}

// The cast is unchecked, so P must come from precon_mps_diag_create, which allocates this record.
precon_matching& matching_of(const Precon* P) { return *static_cast<precon_matching*>(P->preorder); }

void scale(vec* v, const precon_matching& matching, const vec* scaling) {
  if (matching.use_scaling) vec_scale_vec(v, scaling);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

TOOLKIT_DECLARE_IN_PHASE(precon_diag_free);
// A diagonal is its own transpose, so one operation serves both solves; like the products, it conjugates nothing.
constinit const Precon diag_class = class_record("DIAG", {.apply = precon_diag,
                                                          .apply_trans = precon_diag,
                                                          .create = precon_diag_create,
                                                          .setup = precon_diag_setup,
                                                          .free = precon_diag_free_in_phase});

Precon* precon_diag_create() {
  TOOLKIT_DEBUG("diag preconditioner created.");
  TOOLKIT_STAT("diag preconditioner created..");
  return new_object(diag_class);
}

// A refused matrix gives 0 before P is touched, so an earlier diagonal stays in use.
int precon_diag_setup(Precon* P, smat* A) {
  if (!can_set_up("DIAG", A)) return 0;
  TOOLKIT_ASSERT_AS(P, "precon");
  check_matrix(A);
  // This stores the pointer, not a copy of A. The solve itself reads only P->state.
  P->A = A;
  replace_state(P, reciprocal_diagonal(A));
  TOOLKIT_DEBUG("diag preconditioner setup.");
  TOOLKIT_STAT("diag preconditioner setup.");
  return 1;
}

vec* precon_diag(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon");
  TOOLKIT_ASSERT_AS(P->state, "precon->M != NULL");
  TOOLKIT_ASSERT(b != NULL);
  TOOLKIT_STAT("apply diag preconditioner created..");
  return vec_copy_scale_vec(x, b, state_of<vec>(P));
}

void precon_diag_free(Precon* P) {
  TOOLKIT_ASSERT_AS(P, "precon");
  vec_release(state_of<vec>(P));
  std::free(P);
}

TOOLKIT_DECLARE_IN_PHASE(precon_mps_diag_free);
constinit const Precon mps_diag_class = class_record("MPS_DIAG", {.apply = precon_mps_diag,
                                                                  .apply_trans = precon_mps_diag_trans,
                                                                  .create = precon_mps_diag_create,
                                                                  .setup = precon_mps_diag_setup,
                                                                  .free = precon_mps_diag_free_in_phase});

Precon* precon_mps_diag_create() {
  Precon* const P = new_object(mps_diag_class);
  P->preorder = allocate_zeroed<precon_matching>();
  // The record starts zeroed, which would leave scaling off, so it is switched on here.
  matching_of(P).use_scaling = 1;
  TOOLKIT_STAT("MPS diag preconditioner created.");
  return P;
}

int precon_mps_diag_setup(Precon* P, smat* A) {
  if (!can_set_up("MPS_DIAG", A)) return 0;
  check_matrix(A);
  // The diagonal is taken from the matched and scaled matrix, so it is in matched row order and
  // fits only the permutation and scalings of this same call.
  replace_state(P, reciprocal_diagonal(match_and_scale(matching_of(P), General(A))));
  TOOLKIT_STAT("MPS diag preconditioner setup.");
  return 1;
}

// M^-1 = diag(c) diag(d) Q diag(r)
vec* precon_mps_diag(vec* x, Precon* P, vec* b) {
  const precon_matching& matching = matching_of(P);
  // The work goes on in the vector that vec_copy returns, and b keeps its values for the caller.
  x = vec_copy(x, b);
  scale(x, matching, matching.row_scaling);
  // The row scaling is in A's row order and the diagonal in matched order, so the permutation has
  // to stand between them.
  vec_scale_vec(vec_permute(x, matching.row_perm), state_of<vec>(P));
  scale(x, matching, matching.col_scaling);
  return x;
}

// Transposing M^-1 reverses its factors, giving diag(r) Q^T diag(d) diag(c), so the column scaling
// now comes first and the permutation is undone instead of applied.
vec* precon_mps_diag_trans(vec* x, Precon* P, vec* b) {
  const precon_matching& matching = matching_of(P);
  x = vec_copy(x, b);
  scale(x, matching, matching.col_scaling);
  vec_permute_inverse(vec_scale_vec(x, state_of<vec>(P)), matching.row_perm);
  scale(x, matching, matching.row_scaling);
  return x;
}

// The matching goes first because its pointer lives in P, which precon_diag_free frees along with
// the diagonal.
void precon_mps_diag_free(Precon* P) {
  release_members(matching_of(P));
  std::free(P->preorder);
  precon_diag_free(P);
}
