// The matching, scaling and ordering that the unsymmetric kinds put around their own solve.
#include "toolkit/precon/preorder.h"

#include "toolkit/base/diagnostics.h"
#include "vostrel/matching.h"
#include "vostrel/reorder.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {

// Permutes the rows of A by a matching, scales it if asked, then permutes rows and columns alike
// by a second ordering, and carries vectors into and out of that system. A build must come first,
// as it makes the permutations, the scalings and the work vector. Then load fills work from b, the
// caller's solve has to leave its result there, and store brings it back to the original order.
Owned<smat> match_and_scale(precon_matching& matching, const smat* A) {
  release_members(matching);
  vec* const r = matching.row_scaling = vec_new(A->m);
  vec* const c = matching.col_scaling = vec_new(A->n);
  perm* const Q = matching.row_perm = perm_new(A->m);
  smat_unsym_reordering_mps_sr(A, Q, r, c);
  perm_invert(Q);
  if (perm_is_ident(Q)) TOOLKIT_STAT("Permutation is the identical permutation!");

  Owned<smat> matched(smat_copy_permute_rows(A, Q));
  if (matching.use_scaling) {
    TOOLKIT_STAT("USING MPS scaling.");
    for (vec* const logarithms : {r, c}) vec_apply_func(logarithms, std::exp);
    // The rows have already moved, so a permuted copy of r scales them; r itself keeps A's row
    // order, which load relies on.
    smat_scale(matched, Owned<vec>(vec_copy_permute(nullptr, r, Q)), c);
  } else {
    TOOLKIT_STAT("NOT using MPS scaling.");
  }
  if (logs_statistics() && !smat_is_mps_consistent(matched)) TOOLKIT_STAT("MPS consistency failed ...");
  return matched;
}

void release_members(precon_matching& matching) {
  discard(matching.row_scaling, matching.col_scaling, matching.row_perm);
}

Precon* Preorder::attach_to(Precon* P) {
  OwnedBlock<Precon> object(P);  // new, so that it goes if its preorder cannot be had
  Preorder* const record = allocate_zeroed<Preorder>();
  record->matching.use_scaling = 1;
  P->preorder = record;
  return object.release();
}

void Preorder::detach_from(Precon* P) {
  Preorder* const record = &of(P);
  release_members(record->matching);
  discard(record->sym_perm, record->work);
  std::free(record);
}

Owned<smat> Preorder::build(const smat* A) {
  TOOLKIT_ASSERT(!A->sym && !A->is_complex);
  discard(sym_perm, work);
  Owned<smat> ordered = match_and_scale(matching, A);
  sym_perm = perm_new(A->m);
  smat_reordering_metis(ordered, sym_perm);
  smat_permute(ordered, sym_perm);
  work = vec_new(A->m);
  return ordered;
}

vec* Preorder::load(const vec* b) const {
  TOOLKIT_ASSERT(work && work->n == b->n && !b->is_complex);
  const Index* const P = sym_perm->p;
  const Index* const Q = matching.row_perm->p;
  const double* const r = matching.row_scaling->v;
  // Entry i follows row i through both permutations: with Q[0] = 2 and P[2] = 1, b_0 lands in
  // work_1.
  for (Index i = 0; i < length(b); ++i) work->v[P[Q[i]]] = matching.use_scaling ? r[i] * b->v[i] : b->v[i];
  return work;
}

vec* Preorder::store(vec* x) const {
  x = vec_copy_permute_inverse(x, work, sym_perm);
  // Column scaling comes after the inverse permutation, because col_scaling is in A's own column
  // order.
  return matching.use_scaling ? vec_scale_vec(x, matching.col_scaling) : x;
}

}  // namespace vost::toolkit
