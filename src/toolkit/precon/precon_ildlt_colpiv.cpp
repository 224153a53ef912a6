// ILDLT_COLPIV: a 2x2 pivot may fetch its second row from anywhere in the column, and small 1x1 pivots are delayed.
#include "toolkit/precon/ildlt_record.h"
#include "vostrel/condest.h"

namespace vost::toolkit {
namespace {

// Factors a symmetric matrix as L D L^T and decides for each candidate column whether it becomes a
// 1x1 pivot, joins a partner in a 2x2 pivot, or is delayed. The sweep object holds the candidates
// and working columns and carries out the operations; ColumnPivoting only chooses among them. A
// column has to be formed before it is judged, and then it is accepted or delayed. In Schur mode
// the remaining part is stored before the sweep finishes. The solves and exports at the end work
// on the filled record, with or without a Precon around it.
constexpr char kModule[] = "precon_ildlt_colpiv";
constexpr PivotingKind kKind{
    .name = "COLPIV", .module = kModule, .second_2x2_mode = QIRA_PIVOT_2X2_COLUMN, .lists_delayed_pairs = false};

class ColumnPivoting {
 public:
  ColumnPivoting(DelayedElimination<double>& sweep, const PivotOptions& options)
      : sweep_(sweep),
        options_(options),
        updates_(sweep.growth().size()),
        growth_(vec_over(sweep.growth().data(), static_cast<Index>(updates_.size() / 2))),
        counters_(perm_over(updates_.data(), length(&growth_))) {}

  void eliminate() {
    while (sweep_.has_candidate()) {
      sweep_.form_column();
      // A pair that is chosen but then rejected falls through to take_single, which works on the
      // column already formed.
      if (!(chooses_pair() && try_pair())) take_single();
    }
  }

 private:
  // If it does, the partner has been moved next to the candidate.
  bool chooses_pair() {
    // In this mode the sweep's own test decides and no partner is fetched from further down.
    if (options_.pivot_2x2_mode == QIRA_PIVOT_2X2_TRIDIAGONAL) return sweep_.passes_tridiagonal_test();
    const SparseColumn<double>& w = sweep_.column();
    // An empty column has to leave here, since taking the maximum needs at least one entry.
    if (w.pattern().empty() || !sweep_.has_next_candidate()) return false;
    const Index largest = std::ranges::max(w.pattern(), {}, [&](Index i) { return std::abs(w[i]); });
    // With a tolerance of 0.1 and a largest entry of 8, a pivot of 0.5 lies below 0.8 and asks for
    // a pair, while a pivot of 1 does not. Written as a negation, the test also turns down a NaN.
    if (!(options_.pivot_2x2_tol * std::abs(w[largest]) > std::abs(w.pivot()))) return false;
    sweep_.choose_partner(largest);
    return true;
  }

  void take_single() {
    const SparseColumn<double>& w = sweep_.column();
    const bool delays_small = options_.small_pivot_mode == QIRA_SMALL_PIVOT_DELAY;
    const bool is_small = sweep_.has_small_pivot();
    if (is_small && delays_small) {
      if (sweep_.can_delay()) return sweep_.delay();
      // With no delay possible, the small pivot is accepted as it is and only noted.
      sweep_.note_bad_pivot();
      // No estimate is made, and inverse-based dropping then keeps nothing.
      return sweep_.accept(drops_by_inverse() ? kInfinity : options_.drop_tol * std::abs(w.pivot()));
    }
    // An exact zero is perturbed even if the mode does not ask for it, because the column is to be
    // divided by the pivot.
    if (w.pivot() == 0 || (is_small && options_.small_pivot_mode == QIRA_SMALL_PIVOT_PERTURB)) sweep_.perturb();

    double chosen = 0.0;
    // The estimate is made only if dropping or the kappa limit needs it. The neutral 1.0 stands in
    // otherwise.
    const double estimate = drops_by_inverse() || options_.kappa > 0 ? estimate_and_commit(&chosen) : 1.0;
    if (options_.exceeds_kappa(estimate)) {
      if (sweep_.can_delay()) {
        // The estimate has already been added to growth_ and counters_. A delayed column does not
        // enter L now, so its share is taken out again, using the same chosen value; otherwise
        // later estimates would count it.
        condest_L_k_delayed_undo(w.pattern().data(), std::ssize(w.pattern()), w.data(), &growth_, &counters_,
                                 sweep_.k(), chosen, sweep_.delays());
        return sweep_.delay();
      }
      if (delays_small) sweep_.note_bad_pivot();
    }
    // For a tolerance of 0.01 and a pivot of 2 the threshold is 0.02; inverse-based dropping with
    // an estimate of 4 lowers it to 0.005.
    sweep_.accept(options_.drop_tol * std::abs(w.pivot()) / (drops_by_inverse() ? estimate : 1.0));
  }

  // Returns false if the candidate must be a 1x1 pivot after all.
  bool try_pair() {
    sweep_.form_next_column();
    const PivotBlock<double> block = sweep_.block();
    if (block.is_singular()) {
      // In Schur mode both columns are put off together, and true tells eliminate() that the
      // candidate is dealt with. In the other modes it goes back as a 1x1 pivot.
      if (options_.schur_mode) sweep_.delay_pair();
      return options_.schur_mode;
    }
    double threshold = options_.drop_tol;
    // Dropping by size multiplies the tolerance by the block's largest modulus, and inverse-based
    // dropping divides it by the estimate. If d11 is zero in the latter case, no estimate is made
    // and the tolerance stays as given.
    if (!drops_by_inverse()) {
      threshold *= block.largest_modulus();
    } else if (block.d11 != 0) {
      // This runs before the columns are joined, so it sees the first column alone. No chosen
      // value is asked for, because the pair is accepted from here on and nothing has to be
      // undone.
      threshold /= estimate_and_commit(nullptr);
    }
    sweep_.join_columns();
    sweep_.accept_pair(threshold);
    return true;
  }

  // Besides returning the estimate, this changes growth_ and counters_, so call it at most once
  // per column unless the undo follows.
  double estimate_and_commit(double* chosen) {
    const SparseColumn<double>& w = sweep_.column();
    return condest_L_k_delayed(w.pattern().data(), std::ssize(w.pattern()), w.data(), &growth_, &counters_, sweep_.k(),
                               chosen, sweep_.delays());
  }

  bool drops_by_inverse() const { return options_.drop_style == QIRA_DROP_INVERSE; }

  DelayedElimination<double>& sweep_;
  const PivotOptions& options_;
  Array<Index> updates_;  // the estimator counts them by row, but nothing here depends on that
  // These two are views, growth_ on the sweep's array and counters_ on updates_. Members are
  // initialized in the order of declaration, so updates_ has to stay above them.
  vec growth_;
  perm counters_;
};

void factorize(ildlt_stpiv_info& F, const smat* A, const PivotOptions& options) {
  announce(kKind, options, A);
  const Stopwatch stopwatch;
  DelayedElimination<double> sweep(F, A, options);
  ColumnPivoting(sweep, options).eliminate();
  if (options.schur_mode) {
    TOOLKIT_DEBUG("Building Schur complement...");
    const Stopwatch schur_stopwatch;
    // The complement has to be taken while the sweep is still open, ahead of finish().
    sweep.store_schur_complement(kKeepAll);
    TOOLKIT_DEBUG("Building Schur took %.2f secs.", schur_stopwatch.seconds());
  }
  sweep.finish();
  if (F.L->nnz == 0) TOOLKIT_DEBUG("Factor is DIAGONAL!");

  log_factor_and_pairs(kKind, sweep.counts, F.L, A, stopwatch.seconds());
  log_small_pivots(kKind, sweep.counts);
  log_dropping(sweep.drops(), F.L);
  log_schur_size(F);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

TOOLKIT_DECLARE_IN_PHASE(precon_ildlt_colpiv_free);
constinit const Precon ildlt_colpiv_class =
    pivoting_class_record("ILDLT_COLPIV", {.apply = precon_ildlt_colpiv_apply,
                                           .create = precon_ildlt_colpiv_create,
                                           .setup = precon_ildlt_colpiv_setup,
                                           .free = precon_ildlt_colpiv_free_in_phase});

Precon* precon_ildlt_colpiv_create() { return new_pivoting_object(ildlt_colpiv_class); }

Precon* precon_ildlt_colpiv_create_param(int drop_style, int small_pivot_mode, int pivot_2x2_mode, int max_fill_strat,
                                         int compens_mode, vec* compens_target, perm* p, double drop_tol,
                                         double small_pivot_tol, double pivot_2x2_tol, double fill_factor) {
  return new_pivoting_object(
      ildlt_colpiv_class, {drop_style, small_pivot_mode, pivot_2x2_mode, max_fill_strat, compens_mode, compens_target,
                           p, drop_tol, small_pivot_tol, pivot_2x2_tol, fill_factor});
}

int precon_ildlt_colpiv_setup(Precon* P, smat* A) {
  if (!can_set_up("ILDLT_CP", A)) return 0;
  // The factors go into the record that P already owns, so a refused matrix leaves that record as
  // it was.
  factorize(*record_of(P), A, options_of(P));
  return report_factor_size(P);
}

void precon_ildlt_colpiv_factorize(ildlt_stpiv_info* F, int drop_style, int max_fill_strat, int small_pivot_mode,
                                   int pivot_2x2_mode, int compens_mode, double drop_tol, double fill_factor,
                                   double small_pivot_tol, double pivot_2x2_tol, double kappa, vec* compens_target,
                                   int schur_mode, smat* A) {
  // The list is positional and follows PivotOptions, where the fill strategy comes second. The
  // create function above takes it fourth, so the two argument lists must not be copied from one
  // another.
  factorize(*F, A,
            {drop_style, max_fill_strat, small_pivot_mode, pivot_2x2_mode, compens_mode, compens_target,
             /*condest_strategy=*/0, schur_mode != 0, drop_tol, fill_factor, small_pivot_tol, pivot_2x2_tol, kappa});
}

// Returns F itself, not a new record; the pieces come back through V and S.
ildlt_stpiv_info* precon_ildlt_colpiv_fc_split(ildlt_stpiv_info* F, unsigned nf, smat** V, smat** S) {
  split_factor(F, static_cast<vost::Index>(nf), V, S);
  smat_check_ia(*V);
  smat_check_ja(*V);
  return F;
}

vec* precon_ildlt_colpiv_apply(vec* x, Precon* P, vec* b) { return apply_factor(x, P, b); }
void precon_ildlt_colpiv_free(Precon* P) { free_pivoting_object(P); }
// Hands out the record's own permutation, not a copy, so the caller must not free it.
perm* precon_ildlt_colpiv_get_perm(Precon* P) { return record_of(P)->perm; }
double precon_ildlt_colpiv_get_mem(Precon* P) { return factor_bytes(record_of(P)) + kShortRecordBytes; }
smat* precon_ildlt_colpiv_get_L(ildlt_stpiv_info* F) { return factor_of(F).explicit_lower(); }
smat* precon_ildlt_colpiv_get_D(ildlt_stpiv_info* F) { return factor_of(F).explicit_diagonal(); }
// Meant for a record factored without a Precon; one that belongs to P is left to
// precon_ildlt_colpiv_free.
void precon_ildlt_colpiv_fact_free(ildlt_stpiv_info* F) { free_record(F); }

vec* ildlt_colpiv_fw_bw_solve_ldlt(ildlt_stpiv_info* F, vec* x, vec* b, perm* p) {
  // The solve uses the record's work_w as scratch space, so solves that share a record must run
  // one after another.
  return factor_of(F).solve(x, b, p, F->work_w);
}
void ildlt_colpiv_fw_solve_l(ildlt_stpiv_info* F, vec* y, vec* b, perm* p) { solve_lower(F, y, b, p); }
vec* ildlt_colpiv_bw_solve_lt(ildlt_stpiv_info* F, vec* x, vec* y, perm* p) { return solve_upper(F, x, y, p); }
