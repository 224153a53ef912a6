// CP_DIRECT and SCHILDERS: preconditioners that keep the constraints of a saddle-point matrix exactly.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/precon/object_state.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/solver_block.h"
#include "toolkit/precon/solvers_direct.h"
#include "vostrel/matching.h"
#include "vostrel/precon_saddle.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

constexpr int kConstraintsSlot = 0;
constexpr int kGuess = -1;

// The record takes over the matrix: release the two with discard_with_matrix.
direct_factorization* factorize(const Precon* P, smat* A) {
  direct_factorization* const record = qira_vostrel_analyse(A, P->iparam, P->dparam);
  qira_vostrel_factorize(record, A, P->iparam, P->dparam);
  return record;
}

void discard_with_matrix(direct_factorization* record) {
  if (!record) return;
  const Owned<smat> matrix(record->A);
  qira_vostrel_free(record);
}

// The matching leaves the entries that it chose on the diagonal, and it finds one for every row of a regular matrix.
bool has_nonzero_diagonal(const smat* B) {
  for (Index i = 0; i < B->m; ++i) {
    bool found = false;
    for (const auto [j, a] : row(B, i)) found = found || (j == i && a != 0);
    if (!found) return false;
  }
  return true;
}

struct Schilders : precon_schilders_state {
  direct_factorization* transposed_factor;
  perm* matching;  // column j of B is column matching[j] of B1
  smat* A;

  void clear() {
    B1 = nullptr;
    discard_with_matrix(std::exchange(factor, nullptr));
    discard_with_matrix(std::exchange(transposed_factor, nullptr));
    discard(matching, A);
  }

  // B x1 = b2, and then B^T x2 = b1 - A x1.
  void solve(vec* x, const vec* b) const {
    vec b1 = segment(b, 0, m), b2 = segment(b, m, m), x1 = segment(x, 0, m), x2 = segment(x, m, m);
    const Owned<vec> rest(vec_copy(nullptr, &b1)), work(vec_new(m));
    qira_vostrel_solve(factor, work, &b2);
    vec_copy_permute_inverse(&x1, work, matching);
    smat_gemv(A, &x1, rest, -1, 1);
    qira_vostrel_solve(transposed_factor, &x2, vec_copy_permute(work, rest, matching));
  }
};

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

constinit const Precon cp_direct_class = class_record("CP_DIRECT",
                                                      {.apply = precon_cp_direct,
                                                       .create = precon_cp_direct_create,
                                                       .setup = precon_cp_direct_setup,
                                                       .free = precon_cp_direct_free},
                                                      {}, {kGuess});

Precon* precon_cp_direct_create() { return new_object(cp_direct_class); }

Precon* precon_cp_direct_create_param(int constraint_size) {
  Precon* const P = precon_cp_direct_create();
  P->integer[kConstraintsSlot] = constraint_size;
  return P;
}

int precon_cp_direct_setup(Precon* P, smat* A) {
  if (!can_set_up("CP_DIRECT", A)) return 0;
  TOOLKIT_ASSERT_AS(P, "precon");
  const int given = P->integer[kConstraintsSlot];
  const int constraints = given < 0 ? smat_guess_constraint_size(A) : given;
  TOOLKIT_STAT("Constraint size:  %d", constraints);
  TOOLKIT_ASSERT(constraints <= A->m);

  smat* const K = smat_diagonalize_11(A, constraints);
  smat_is_consistent(K);
  discard_with_matrix(static_cast<direct_factorization*>(std::exchange(P->state, nullptr)));
  direct_factorization* const record = factorize(P, K);
  // A regular diag(A) keeps M regular unless B is singular, and then the factor of another M answers with huge x.
  if (const int perturbed = perturbed_pivots(record)) {
    TOOLKIT_ERROR("CP_DIRECT: the constraint block B is singular: its factor perturbed %d pivots.", perturbed);
    discard_with_matrix(record);
    return 0;
  }
  P->state = record;

  // There is no plain count for a diagonal matrix, or beyond 32 bits; the result must still say success.
  const int entries = SolverBlock::of(record)[vost::Iparam::kFactorEntries];
  return P->integer[PRECON_SLOT_NNZ] = entries > 0 ? entries : K->nnz;
}

vec* precon_cp_direct(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P->state, "precon->M != NULL");
  x = result_vector(x, b);
  qira_vostrel_solve(state_of<direct_factorization>(P), x, b);
  return x;
}

void precon_cp_direct_free(Precon* P, int /*phase*/) {
  discard_with_matrix(state_of<direct_factorization>(P));
  std::free(P);
}

constinit const Precon schilders_class = class_record("SCHILDERS", {.apply = precon_schilders_apply,
                                                                    .apply_trans = precon_schilders_apply,
                                                                    .create = precon_schilders_create,
                                                                    .setup = precon_schilders_setup,
                                                                    .free = precon_schilders_free});

Precon* precon_schilders_create() { return new_object_with_state<Schilders>(schilders_class); }

Precon* precon_schilders_create_param(int m) {
  Precon* const P = precon_schilders_create();
  state_of<Schilders>(P)->m = m;
  return P;
}

int precon_schilders_setup(Precon* P, smat* A) {
  if (!can_set_up("SCHILDERS", A)) return 0;
  Schilders& state = *state_of<Schilders>(P);
  state.clear();
  const int m = state.m;
  if (m < 1 || A->m - m != m) {
    TOOLKIT_ERROR("SCHILDERS needs a matrix of order 2 * %d, not %d.", m, A->m);
    return 0;
  }

  smat_fc_split(General(A), m, &state.A, nullptr, &state.B1, nullptr);
  state.matching = perm_new(m);
  smat_unsym_reordering_mps(state.B1, state.matching, Owned<vec>(vec_new(m)), Owned<vec>(vec_new(m)));
  smat_permute_columns(state.B1, state.matching);
  if (!has_nonzero_diagonal(state.B1)) {
    TOOLKIT_ERROR("SCHILDERS: the constraint block B is singular: no matching finds a nonzero in each of its rows.");
    smat_free(state.B1);
    state.clear();
    return 0;
  }
  // Solves with a factor whose pivots were perturbed are those of another B, which cannot keep the constraints.
  state.factor = factorize(P, state.B1);
  state.transposed_factor = factorize(P, smat_copy_trans(state.B1));
  if (const int perturbed = perturbed_pivots(state.factor) + perturbed_pivots(state.transposed_factor)) {
    TOOLKIT_ERROR("SCHILDERS: the constraint block B is singular: its factors perturbed %d pivots.", perturbed);
    state.clear();
    return 0;
  }
  return 1;
}

vec* precon_schilders_apply(vec* x, Precon* P, vec* b) {
  const Schilders& state = *state_of<Schilders>(P);
  TOOLKIT_ASSERT(state.factor && (b->n == state.m || b->n == 2 * state.m));
  x = result_vector(x, b);
  if (length(b) == state.m) {
    qira_vostrel_solve(state.factor, x, b);
  } else {
    state.solve(x, b);
  }
  return x;
}

void precon_schilders_free(Precon* P, int /*phase*/) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  state_of<Schilders>(P)->clear();
  std::free(P->state);
  std::free(P);
}
