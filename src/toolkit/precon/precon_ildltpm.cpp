// ILDLT_PM: an incomplete L D L^T with 1x1 pivots, in an order that the caller gives.
#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/object_state.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/sorted_columns.h"
#include "vostrel/precon_ildlt.h"

namespace vost::toolkit {
namespace {

// Computes an incomplete L D L^T of a real symmetric matrix, column by column in a given order,
// and applies it as a preconditioner. The setup clears the previous factor, provides an identity
// order if none was given, runs factorize and then allocates the work vectors. The apply step
// needs all of these, so it must follow a successful setup. The order may belong to the caller or
// to the record, and owns_perm tells which.
constexpr char kModule[] = "precon_ildltpm";

// These positions match the integer and real defaults listed in ildltpm_class, so the two must
// change together.
enum IntegerSlot { kDropStyle, kFillStrategy };
enum RealSlot { kDropTolerance, kFillFactor };

constexpr double kSmallestPivot = 1e-8;

void release_factor(ildltpm_info& F) {
  discard(F.L, F.D, F.work_z, F.work_w);
  // A permutation of the caller survives. Clearing the flag makes a second call harmless, and the
  // setup relies on F.perm being null after an owned one is discarded.
  if (std::exchange(F.owns_perm, 0)) discard(F.perm);
}

// Returns the number of perturbed pivots.
Index factorize(ildltpm_info& F, const Precon* P, const smat* A, const FillLimit& limit, Dropper& dropper) {
  // F.perm->p gives the step of each row, and row_at gives the row of each step. If F.perm->p is
  // 2, 0, 1, then row_at is 1, 2, 0, and step 0 takes row 1.
  const Owned<perm> row_at(perm_copy_invert(nullptr, F.perm));
  const WholeRows<double> rows(A);
  SortedColumns L(A);
  SparseColumn<double> w(A->m);
  F.D = vec_new(A->m);
  Index perturbed = 0;
  const double unit = size_unit(A);
  for (Index k = 0; k < A->m; ++k) {
    const Index r = row_at->p[k];
    rows.gather(w, k, r, F.perm->p);
    L.apply_updates(w, k, F.D);
    // d refers to the entry of D itself, so raising it below also changes what later calls of
    // apply_updates read.
    double& d = F.D->v[k] = w.pivot();
    // The threshold is computed from the pivot before it may be raised, so a perturbation does not
    // alter what is dropped from this column.
    const double threshold = P->real[kDropTolerance] * drop_base(P->integer[kDropStyle], d, w);
    if (is_small_pivot(d, kSmallestPivot, unit)) {
      d = raised_pivot(d, kSmallestPivot, unit);
      ++perturbed;
    }
    // The column is divided by the raised pivot. The fill limit follows the length of the original
    // row r of A, not that of step k.
    L.append(k, dropper.select(w, threshold, limit.for_row_of_length(row_length(A, r))), w, 1 / d);
  }
  F.L = L.finish();
  return perturbed;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;
using vost::Index;

TOOLKIT_DECLARE_IN_PHASE(precon_ildltpm_free);
// One function serves both apply and apply_trans, because L D L^T is its own transpose.
constinit const Precon ildltpm_class = class_record("ILDLT_PM",
                                                    {.apply = precon_ildltpm_apply,
                                                     .apply_trans = precon_ildltpm_apply,
                                                     .create = precon_ildltpm_create,
                                                     .setup = precon_ildltpm_setup,
                                                     .free = precon_ildltpm_free_in_phase},
                                                    {0.0015, 10.0}, {QIRA_DROP_DIAGONAL, QIRA_FILL_MAX_AVERAGE});

Precon* precon_ildltpm_create() { return new_object_with_state<ildltpm_info>(ildltpm_class); }

Precon* precon_ildltpm_create_param(int drop_style, int fill_strategy, perm* permutation, double drop_tol,
                                    double fill_factor) {
  Precon* const P = precon_ildltpm_create();
  P->integer[kDropStyle] = drop_style;
  P->integer[kFillStrategy] = fill_strategy;
  P->real[kDropTolerance] = drop_tol;
  P->real[kFillFactor] = fill_factor;
  // owns_perm is left alone, so the permutation stays with the caller and must outlive its use by
  // P.
  state_of<ildltpm_info>(P)->perm = permutation;
  return P;
}

int precon_ildltpm_setup(Precon* P, smat* A) {
  if (!can_set_up("ILDLT_PM", A)) return 0;
  TOOLKIT_STAT("Setting up incomplete LDL^T + PERM (%s dropping, %4.1e, %4.1e) ...",
               drop_style_name(P->integer[kDropStyle]), P->real[kDropTolerance],
               effective_fill_factor(P->real[kFillFactor], A));
  const Stopwatch stopwatch;
  const FillLimit limit(kModule, P->integer[kFillStrategy], P->real[kFillFactor], A);
  ildltpm_info& F = *state_of<ildltpm_info>(P);
  // This has to come before the test of F.perm: an identity made for an earlier matrix is dropped
  // here and rebuilt for the present order.
  release_factor(F);
  if (!F.perm) {
    perm_ident(F.perm = perm_new(A->m));
    F.owns_perm = 1;
  }
  // A matrix without the symmetric flag is only warned about and is factored all the same.
  if (!A->sym) TOOLKIT_WARN(kNotSymmetricMessage);
  TOOLKIT_ASSERT_AS(!A->is_complex, "is_complex == 0");
  TOOLKIT_ASSERT(A->m == F.perm->n);

  Dropper dropper(A->m);
  const Index perturbed = factorize(F, P, A, limit, dropper);
  F.work_z = vec_new(A->m);
  F.work_w = vec_new(A->m);

  // Counts the entries of L alone, without the diagonal in D.
  const Index entries = P->integer[PRECON_SLOT_NNZ] = F.L->nnz;
  TOOLKIT_STAT("[ILDLT_PM finished.  nnz(L): %d,  mat: %d  (%7.2f%%).]", entries, A->nnz, percent(entries, A->nnz));
  TOOLKIT_STAT("ILDLT_PM took %f secs.", stopwatch.seconds());
  log_blank_line();
  TOOLKIT_STAT("Perturbed entries:           %8d", perturbed);
  log_blank_line();
  // With 30 entries dropped and 70 kept, the share is 30 of 100.
  log_share("Number of dropped entries:   ", dropper.counts.dropped, dropper.counts.dropped + entries);
  log_blank_line();
  log_clipping(dropper.counts, entries);
  return 1;
}

vec* precon_ildltpm_apply(vec* x, Precon* P, vec* b) {
  const ildltpm_info* const F = state_of<ildltpm_info>(P);
  // work_z is shared scratch space, so one P cannot serve two solves at the same time.
  return LdltFactor{F->L, F->D}.solve(x, b, F->perm, F->work_z);
}

void precon_ildltpm_free(Precon* P) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  // The contents go first, then the state that held them, then P. A permutation of the caller is
  // left intact.
  release_factor(*state_of<ildltpm_info>(P));
  std::free(P->state);
  std::free(P);
}

double precon_ildltpm_get_mem(Precon* P) {
  const ildltpm_info* const F = state_of<ildltpm_info>(P);
  // The three vectors are D, work_z and work_w, of equal length. D and perm are dereferenced, so
  // this needs a finished setup.
  return matrix_bytes(F->L) + 3 * vector_bytes(F->D->n) + permutation_bytes(F->perm->n) + sizeof(*F);
}
