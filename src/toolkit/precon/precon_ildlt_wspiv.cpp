// ILDLT_WSPIV: 1x1 pivots in the given order, except that rows with small pivots are skipped and factored last.
#include "toolkit/precon/ildlt_record.h"

namespace vost::toolkit {
namespace {

// Factors a real matrix as an incomplete L D L^T with 1x1 pivots, postponing small ones when the
// options ask for it. The setup and the raw entry both reach factorize, which runs eliminate over
// a DelayedElimination, stores the Schur complement if wanted, finishes the factor, and then
// prints and logs it. The state lives in an ildlt_stpiv_info, which the solves, the split and the
// release pass on to shared helpers.
constexpr char kModule[] = "precon_ildlt_wspiv";
constexpr PivotingKind kKind{
    .name = "WSPIV", .module = kModule, .second_2x2_mode = QIRA_PIVOT_2X2_DOMINANCE, .delayed = "Skipped"};

// smat_print shows no larger matrix, so none is prepared for it.
constexpr Index kLargestPrintedOrder = 40;

// Takes one candidate at a time until none is left. Outside the inverse style an entry is dropped
// relative to its pivot: a drop_tol of 0.01 and a pivot of -5 give a threshold of 0.05.
void eliminate(DelayedElimination<double>& sweep, const PivotOptions& options) {
  while (sweep.has_candidate()) {
    // w refers to the sweep's own column, so the pivot read for the threshold further down is the
    // one left after a perturbation.
    const SparseColumn<double>& w = sweep.form_column();
    if (sweep.has_small_pivot()) {
      // A row is postponed at most once. When it comes up again its pivot is accepted even if it
      // is still small, without which the loop could postpone the same rows for ever.
      if (options.small_pivot_mode == QIRA_SMALL_PIVOT_DELAY && !sweep.candidate_was_delayed()) {
        sweep.note_bad_pivot();
        sweep.delay();
        continue;
      }
      // In this mode a small pivot is changed on the spot and its row keeps its place in the
      // order.
      if (options.small_pivot_mode == QIRA_SMALL_PIVOT_PERTURB) sweep.perturb();
    }
    // This kind's estimate of ||L^-1|| is always 0.
    sweep.accept(options.drop_style == QIRA_DROP_INVERSE ? kInfinity : options.drop_tol * std::abs(w.pivot()));
  }
}

void print_transposed(const smat* L) {
  // The transposed copy is a temporary that is released as soon as it has been printed.
  if (L->m <= kLargestPrintedOrder) smat_print(Owned<smat>(smat_copy_trans(L)));
}

// Reads L, D and the permutation, so it has to run after the sweep has finished. It changes
// nothing in F.
void trace(const ildlt_stpiv_info& F, const smat* A) {
  perm_print(F.perm);
  // Prints the inverse order: a permutation 2, 0, 1 shows here as 1, 2, 0.
  perm_print(Owned<perm>(perm_copy_invert(nullptr, F.perm)));
  print_transposed(F.L);
  smat_print(A);
  // Only the permuted copy needs the size test, since smat_print limits its own output for A
  // above.
  if (A->m <= kLargestPrintedOrder) smat_print(Owned<smat>(smat_copy_permute(A, F.perm)));
  print_transposed(F.L);
  vec_print(F.D);
  print_transposed(F.L);
  if (F.L->nnz == 0) TOOLKIT_DEBUG("Factor is DIAGONAL!");
  print_transposed(F.L);
}

void factorize(ildlt_stpiv_info& F, const smat* A, const PivotOptions& options) {
  announce(kKind, options, A);
  // The watch is read after trace, so the time that is logged includes the printing.
  const Stopwatch stopwatch;
  // The sweep is fixed to double, so A must hold real values.
  DelayedElimination<double> sweep(F, A, options);
  eliminate(sweep, options);
  // kKeepAll stands where a drop threshold would go, so drop_tol does not thin the complement
  // here.
  if (options.schur_mode) sweep.store_schur_complement(kKeepAll);
  sweep.finish();
  trace(F, A);

  log_factor_and_pairs(kKind, sweep.counts, F.L, A, stopwatch.seconds());
  log_small_pivots(kKind, sweep.counts);
  log_dropping(sweep.drops(), F.L);
  log_inverse_norm(0.0);
  log_schur_size(F);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

TOOLKIT_DECLARE_IN_PHASE(precon_ildlt_wspiv_free);
constinit const Precon ildlt_wspiv_class =
    pivoting_class_record("ILDLT_WSPIV", {.apply = precon_ildlt_wspiv_apply,
                                          .create = precon_ildlt_wspiv_create,
                                          .setup = precon_ildlt_wspiv_setup,
                                          .free = precon_ildlt_wspiv_free_in_phase});

Precon* precon_ildlt_wspiv_create() { return new_pivoting_object(ildlt_wspiv_class); }

Precon* precon_ildlt_wspiv_create_param(int drop_style, int small_pivot_mode, int pivot_2x2_mode, int max_fill_strat,
                                        int compens_mode, vec* compens_target, perm* p, double drop_tol,
                                        double small_pivot_tol, double pivot_2x2_tol, double fill_factor) {
  // The small-pivot and 2x2 modes come before max_fill_strat in this list, whereas the options in
  // precon_ildlt_wspiv_factorize begin with drop_style and max_fill_strat. The compiler cannot
  // notice a swap of these integers.
  return new_pivoting_object(
      ildlt_wspiv_class, {drop_style, small_pivot_mode, pivot_2x2_mode, max_fill_strat, compens_mode, compens_target, p,
                          drop_tol, small_pivot_tol, pivot_2x2_tol, fill_factor});
}

int precon_ildlt_wspiv_setup(Precon* P, smat* A) {
  // A refused matrix returns 0 before the record is touched.
  if (!can_set_up("ILDLT_WS", A)) return 0;
  factorize(*record_of(P), A, options_of(P));
  return report_factor_size(P);
}

void precon_ildlt_wspiv_factorize(ildlt_stpiv_info* F, int drop_style, int max_fill_strat, int small_pivot_mode,
                                  int pivot_2x2_mode, int compens_mode, double drop_tol, double fill_factor,
                                  double small_pivot_tol, double pivot_2x2_tol, double kappa, vec* compens_target,
                                  int schur_mode, smat* A) {
  // F is not reset first, so whatever the caller left in the record is what the sweep starts from.
  // The strategy can be 0 because eliminate asks for no estimate.
  factorize(*F, A,
            {drop_style, max_fill_strat, small_pivot_mode, pivot_2x2_mode, compens_mode, compens_target,
             /*condest_strategy=*/0, schur_mode != 0, drop_tol, fill_factor, small_pivot_tol, pivot_2x2_tol, kappa});
}

ildlt_stpiv_info* precon_ildlt_wspiv_fc_split(ildlt_stpiv_info* F, unsigned nf, smat** V, smat** S) {
  // V is dereferenced for the checks below, so it must be a valid pointer and the split has to
  // come first.
  split_factor(F, static_cast<vost::Index>(nf), V, S);
  TOOLKIT_DEBUG("Checking consistency of L... (empty rows expected)");
  smat_check_ia(F->L);
  smat_check_ja(F->L);
  TOOLKIT_DEBUG("Checking consistency of V...");
  smat_check_ia(*V);
  smat_check_ja(*V);
  return F;
}

vec* precon_ildlt_wspiv_apply(vec* x, Precon* P, vec* b) { return apply_factor(x, P, b); }
void precon_ildlt_wspiv_free(Precon* P) { free_pivoting_object(P); }
perm* precon_ildlt_wspiv_get_perm(Precon* P) { return record_of(P)->perm; }
double precon_ildlt_wspiv_get_mem(Precon* P) { return factor_bytes(record_of(P)) + kShortRecordBytes; }
smat* precon_ildlt_wspiv_get_L(ildlt_stpiv_info* F) { return factor_of(F).explicit_lower(); }
smat* precon_ildlt_wspiv_get_D(ildlt_stpiv_info* F) { return factor_of(F).explicit_diagonal(); }
void precon_ildlt_wspiv_fact_free(ildlt_stpiv_info* F) { free_record(F); }

vec* ildlt_wspiv_fw_bw_solve_ldlt(ildlt_stpiv_info* F, vec* x, vec* b, perm* p) {
  // The scratch vector is part of the record, so solves that share F have to take turns.
  return factor_of(F).solve(x, b, p, F->work_w);
}
void ildlt_wspiv_fw_solve_l(ildlt_stpiv_info* F, vec* y, vec* b, perm* p) { solve_lower(F, y, b, p); }
vec* ildlt_wspiv_bw_solve_lt(ildlt_stpiv_info* F, vec* x, vec* y, perm* p) { return solve_upper(F, x, y, p); }
