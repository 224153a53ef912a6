// The steps of a left-looking incomplete L D L^T that can delay pivots. The kinds that use it only decide, for each
// candidate, which step to take and with what threshold to drop.
#pragma once

#include "toolkit/precon/condest_pivot.h"
#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/movable_columns.h"
#include "vostrel/precon_ildlt_pivoting.h"

namespace vost::toolkit {

// The arguments of the factorizations in vostrel/precon_ildlt_pivoting.h.
struct PivotOptions {
  int drop_style = QIRA_DROP_DIAGONAL;
  int max_fill_strat = QIRA_FILL_MAX_AVERAGE;
  int small_pivot_mode = QIRA_SMALL_PIVOT_DELAY;
  int pivot_2x2_mode = QIRA_PIVOT_2X2_TRIDIAGONAL;
  int compens_mode = QIRA_COMPENSATE_NONE;
  const vec* compens_target = nullptr;
  int condest_strategy = 0;
  bool schur_mode = false;
  double drop_tol = 0.0;
  double fill_factor = 0.0;
  double small_pivot_tol = 0.0;
  double pivot_2x2_tol = 0.0;
  double kappa = 0.0;

  bool compensates() const {
    return compens_mode == QIRA_COMPENSATE_TARGET || compens_mode == QIRA_COMPENSATE_EIGENVECTOR;
  }
  bool exceeds_kappa(double estimate) const { return estimate > (kappa > 0 ? kappa : kLargestDouble); }

  // The threshold of inverse-based dropping. An estimate of 0 drops everything, unless nothing is to be dropped.
  double inverse_threshold(double pivot, double growth) const { return drop_tol == 0 ? 0 : drop_tol * pivot / growth; }
};

// As the fraction for dropping from a Schur complement, this keeps even its zeros.
inline constexpr double kKeepAll = -1.0;

struct PivotCounts {
  Index pairs = 0;
  Index exchanges = 0;
  Occurrences perturbed;
  Occurrences delayed;  // rows
  Index delayed_pairs = 0;
  Index bad = 0;  // small pivots that had to be used
  double smallest_bad = kLargestDouble;
  // Of the accepted pivots, if they are real.
  Index positive = 0;
  Index negative = 0;
  double log_det = 0.0;
};

template <class T>
class DelayedElimination {
 public:
  // Releases the factor that F holds, and starts a new one in F's order, or else in the identity.
  DelayedElimination(ildlt_stpiv_info& F, const smat* A, const PivotOptions& options);

  // The position of the candidate pivot.
  Index k() const { return k_; }
  Index delays() const { return columns_.delays(); }
  // In Schur mode the delayed rows are no candidates.
  bool has_candidate() const { return k_ < candidates_end(); }
  bool has_next_candidate() const { return k_ + 1 < candidates_end(); }
  bool candidate_was_delayed() const { return k_ >= n_ - delays(); }
  // Without a Schur complement, a delay needs another row that was never delayed to take the place.
  bool can_delay() const { return options_.schur_mode || k_ + 1 < n_ - delays(); }

  // Forms the candidate's column of the Schur complement, and the one after it.
  const SparseColumn<T>& form_column();
  const SparseColumn<T>& form_next_column();
  const SparseColumn<T>& column() const { return column_; }
  const SparseColumn<T>& next_column() const { return next_column_; }
  PivotBlock<T> block() const { return {column_.pivot(), column_[k_ + 1], next_column_.pivot()}; }

  // What the sizes that the kinds' rules hold are measured by: A's size unit.
  double unit() const { return unit_; }
  bool has_small_pivot() const { return is_small_pivot(column_.pivot(), options_.small_pivot_tol, unit_); }
  bool passes_tridiagonal_test() const;

  // Moves row r of the candidate's column to position k + 1.
  void choose_partner(Index r);
  // Gives the candidate's column the pattern of both, as a 2x2 pivot needs.
  void join_columns() { column_.widen(next_column_); }
  void perturb();
  void note_bad_pivot();

  // These four end the candidate's turn. Entries up to the threshold are dropped.
  void delay();
  void delay_pair();
  void accept(double threshold);
  void accept_pair(double threshold);

  // The state of the estimator of ||L^-1||, by extended position. It moves with a delayed row.
  std::span<T> growth() { return growth_; }
  template <int Order>
  PivotEstimate<T, Order> estimate(double kappa) const {
    return estimate_pivot(pivot_columns<Order>(), growth_.data() + delays(), options_.condest_strategy, kappa);
  }
  template <int Order>
  void commit(const PivotEstimate<T, Order>& estimate) {
    commit_pivot(pivot_columns<Order>(), estimate.pending, growth_.data() + delays());
  }

  // Stores the Schur complement of the delayed rows, without the entries up to this fraction of their row's diagonal.
  void store_schur_complement(double drop_fraction);

  // Completes the record.
  void finish();

  Index stored_entries() { return columns_.builder().count(); }
  DropCounts& drops() { return dropper_.counts; }

  PivotCounts counts;

 private:
  Index candidates_end() const { return options_.schur_mode ? n_ - delays() : n_; }

  template <int Order>
  PivotColumns<T, Order> pivot_columns() const {
    if constexpr (Order == 1) {
      return {column_.pattern(), {column_.data()}, k_};
    } else {
      return {column_.pattern(), {column_.data(), next_column_.data()}, k_};
    }
  }

  void form(SparseColumn<T>& w, Index k) const;
  T compensation_of_lost_entries(const SparseColumn<T>& w, Index k);
  void count_eigenvalue(double eigenvalue);
  void check_schur_fits(Index entries);

  ildlt_stpiv_info& F_;
  const smat* A_;
  PivotOptions options_;
  double unit_;  // A's size unit, of the small pivots and of the tridiagonal test
  Index n_;
  Index max_fill_;
  Index k_ = 0;
  WholeRows<T> rows_;
  MovableColumns<T> columns_;
  SparseColumn<T> column_;
  SparseColumn<T> next_column_;
  Dropper dropper_;
  Array<T> growth_;
  Array<T> compensation_;  // by row of A: what its diagonal entry is owed; empty without compensation
};

// Releases what a factorization put into the record, apart from the permutation.
void release_factor(ildlt_stpiv_info& F);

}  // namespace vost::toolkit
