// SPAIONE and SPAINDIAG, the sparse approximate inverses with a fixed pattern; and two kinds that are not available.
#include "vostrel/precon_spai.h"

#include <numeric>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/subsystem.h"

namespace vost::toolkit {
namespace {

// Builds an explicit sparse M close to the inverse of A, one independent least-squares problem per
// column, so that applying the preconditioner is a single matrix-vector product. The two main
// kinds share approximate_inverse and differ in the pattern they pass: the stored columns of A
// itself, or a band around the diagonal. M becomes the object's state and replaces an earlier one,
// and the applies require it to be there.
constexpr int kHalfWidthSlot = 0;

// Row j holds column j of A as it is stored, even if that is only a triangle.
Owned<smat> stored_columns(const smat* A) {
  TOOLKIT_ASSERT(A->m == A->n && !A->is_complex);
  // A shallow copy that shares A's arrays, so the symmetry flag can be cleared without touching A.
  // It is not released, since the arrays are not its own.
  smat stored = *A;
  stored.sym = 0;
  return Owned<smat>(smat_copy_trans(&stored));
}

struct Seconds {
  double building = 0, solving = 0;
};

// Column j of M minimises |A(:, J) m - e_j| for J = pattern(j). Rows that A(:, J) does not reach cannot change that,
// and are left out. Without LSQR's parameters the minimum is exact.
smat* approximate_inverse(smat* At, auto&& pattern, const struct lsqr_param* lsqr_rules, Seconds& seconds) {
  const Index n = At->m;
  Subsystem subsystem(At, FSAI_METHOD_QR);
  const Owned<vec> m(vec_new(0));
  MatrixBuilder<> transposed(n, n, At->nnz);
  for (Index j = 0; j < n; ++j) {
    // J is only a view, into the transposed matrix or the caller's index array, so whatever it
    // looks into must last until the column has been appended.
    const std::span<const Index> J = pattern(j);
    const Stopwatch building;
    subsystem.assemble(J, n, 0);
    subsystem.set_rhs(j, 1);
    seconds.building += building.seconds();

    const Stopwatch solving;
    lsqr_rules ? subsystem.solve_by_lsqr(m, *lsqr_rules) : subsystem.solve(m);
    seconds.solving += solving.seconds();
    // The k-th unknown belongs to row J[k] of M. Column j is written as row j because the builder
    // works by rows; the transposition after the loop turns the result into M.
    for (Index k = 0; k < length(m); ++k) transposed.append(J[k], m->v[k]);
    transposed.end_row();
  }
  smat* const M = transposed.finish();
  smat_is_consistent(M);
  smat_trans(M);
  return M;
}

enum class Accuracy { kFewLsqrSteps, kExact };

int set_up_on_own_pattern(Precon* P, const smat* A, Accuracy accuracy) {
  constexpr char kModule[] = "precon_spaione";
  if (!can_set_up("SPAIONE", A)) return 0;
  TOOLKIT_DEBUG("Setting up SPAIONE preconditioner...");
  if (accuracy == Accuracy::kFewLsqrSteps && !A->sym) TOOLKIT_WARN("Use spaione with really symmetric matrices only.");
  const Stopwatch stopwatch;

  const Owned<smat> At = stored_columns(A);
  Index longest = 0;
  for (Index j = 0; j < At->m; ++j) longest = std::max(longest, row_length(At, j));
  TOOLKIT_STAT("Max. dim J: %d", longest);

  // The step limit is half the longest column, but at least one: a longest column of 7 entries
  // allows 3 steps, and one of 1 entry still allows 1.
  const struct lsqr_param few_steps = {
      .damp = 0, .atol = 0.001, .btol = 0.001, .conlim = 0, .itnlim = std::max(longest / 2, 1), .verbose = 0};
  Seconds seconds;
  const auto own_column = [&](Index j) { return columns(At, j); };
  // The new inverse is complete before replace_state releases the old one. It does not refer to A,
  // which the object does not keep.
  replace_state(P, approximate_inverse(At, own_column, accuracy == Accuracy::kExact ? nullptr : &few_steps, seconds));

  TOOLKIT_STAT("matrix building and condensation time: %e secs.", seconds.building);
  TOOLKIT_STAT("least sqares solution time:            %e secs.", seconds.solving);
  TOOLKIT_STAT("SPAIONE took %f secs.", stopwatch.seconds());
  return 1;
}

// Stops an apply on an object that has never been set up. A setup refused by can_set_up leaves the
// earlier inverse in place, and that one is then still used.
const smat* inverse_of(const Precon* P) {
  TOOLKIT_ASSERT_AS(P && P->state, "precon");
  return state_of<smat>(P);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// The record names the setup with few LSQR steps; the exact one has to be called by its own name.
constinit const Precon spaione_class = class_record("SPAIONE", {.apply = precon_spaione_apply,
                                                                .apply_trans = precon_spaione_apply_trans,
                                                                .create = precon_spaione_create,
                                                                .setup = precon_spaione_setup_sparse,
                                                                .free = precon_spaione_free});

Precon* precon_spaione_create() { return new_object(spaione_class); }

int precon_spaione_setup_sparse(Precon* P, smat* A) { return set_up_on_own_pattern(P, A, Accuracy::kFewLsqrSteps); }

int precon_spaione_setup_dense(Precon* P, smat* A) { return set_up_on_own_pattern(P, A, Accuracy::kExact); }

vec* precon_spaione_apply(vec* x, Precon* P, vec* b) { return smat_vecmul(x, inverse_of(P), b); }

vec* precon_spaione_apply_trans(vec* x, Precon* P, vec* b) { return smat_vecmul_trans(x, inverse_of(P), b); }

void precon_spaione_free(Precon* P, int /*phase*/) {
  TOOLKIT_ASSERT_AS(P, "precon");
  replace_state<smat>(P, nullptr);
  std::free(P);
}

// The default half-width of 1 gives M a tridiagonal pattern.
constinit const Precon spaindiag_class = class_record("SPAINDIAG",
                                                      {.apply = precon_spaindiag,
                                                       .create = precon_spaindiag_create,
                                                       .setup = precon_spaindiag_setup,
                                                       .free = precon_spaindiag_free},
                                                      {}, {1});

Precon* precon_spaindiag_create() { return new_object(spaindiag_class); }

Precon* precon_spaindiag_create_param(int n_diag) {
  Precon* const P = precon_spaindiag_create();
  P->integer[kHalfWidthSlot] = n_diag;
  return P;
}

int precon_spaindiag_setup(Precon* P, smat* A) {
  if (!can_set_up("SPAINDIAG", A)) return 0;
  constexpr char kModule[] = "precon_spaindiag";
  const Index n_diag = P->integer[kHalfWidthSlot];
  // The full band must fit into a row: a half-width of 2 needs at least 5 columns. Doubling as an
  // Offset keeps the product out of Index arithmetic.
  TOOLKIT_ASSERT(n_diag >= 0 && A->n >= 2 * Offset{n_diag} + 1);
  TOOLKIT_DEBUG("Setting up SPAINDIAG (%d) preconditioner...", n_diag);
  const Stopwatch stopwatch;

  Array<Index> all(A->n);
  std::iota(all.begin(), all.end(), 0);
  // The band is cut off at both ends of the matrix. With a half-width of 2 and n = 10, column 0
  // gets 0..2, column 5 gets 3..7 and column 9 gets 7..9. Taking the minimum before adding j keeps
  // the end from passing n.
  const auto band = [&](Index j) {
    return std::span(all.begin() + std::max(j - n_diag, 0), all.begin() + j + std::min(n_diag + 1, A->n - j));
  };
  Seconds seconds;
  // The temporary from stored_columns lives until the end of this statement, so it outlasts the
  // solves that read it.
  replace_state(P, approximate_inverse(stored_columns(A), band, nullptr, seconds));
  TOOLKIT_STAT("SPAINDIAG took %f secs.", stopwatch.seconds());
  return 1;
}

// The state is a plain matrix as in SPAIONE, so the apply and the free of that kind serve here
// too.
vec* precon_spaindiag(vec* x, Precon* P, vec* b) { return precon_spaione_apply(x, P, b); }

void precon_spaindiag_free(Precon* P, int phase) { precon_spaione_free(P, phase); }

constinit const Precon sainv_class = class_record(
    "SAINV",
    {.apply = precon_sainv, .create = precon_sainv_create, .setup = precon_sainv_setup, .free = precon_sainv_free});

Precon* precon_sainv_create() { return new_object(sainv_class); }

int precon_sainv_setup(Precon*, smat*) {
  TOOLKIT_ERROR("SAINV is not available!");
  return 0;
}

vec* precon_sainv(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon");
  TOOLKIT_ERROR("SAINV is not available!");
  return result_vector(x, b);
}

// Neither create nor setup attaches anything to the object, so the record is all there is to
// release.
void precon_sainv_free(Precon* P, int /*phase*/) { std::free(P); }

constinit const Precon bainv_class = class_record(
    "BAINV",
    {.apply = precon_bainv, .create = precon_bainv_create, .setup = precon_bainv_setup, .free = precon_bainv_free});

Precon* precon_bainv_create() { return new_object(bainv_class); }

int precon_bainv_setup(Precon*, smat*) {
  TOOLKIT_ERROR("BAINV is not available!");
  return 0;
}

vec* precon_bainv(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon");
  print("n: %d, nbl: %d, mformat: %d, prtyp: 290, pformat: %d \n", length(b), P->integer[0], P->integer[1],
        P->integer[2]);
  return result_vector(x, b);
}

void precon_bainv_free(Precon* P, int /*phase*/) { std::free(P); }
