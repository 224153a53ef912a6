// ILDLT_BK: an incomplete L D L^T in the given order, in which a column may form a 2x2 pivot with the next.
#include <numbers>

#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/sorted_columns.h"
#include "vostrel/precon_ildlt.h"

namespace vost::toolkit {

// Factors a real symmetric matrix incompletely, column by column in the given order, and solves
// with the factors. Setup checks the options, hangs an empty record on P and lets
// TridiagonalPivoting fill it. For each column that class applies the updates of earlier columns,
// picks a 1x1 or 2x2 pivot, drops small entries and appends the rest to L. D takes the diagonal of
// the pivots, and E the off-diagonal entry of each 2x2 pivot. Solves and exports read the same
// record through LdltFactor, so they need a finished setup.
template <>
inline constexpr auto kRelease<ildlt_bk_info> = [](ildlt_bk_info* F) {
  discard(F->D, F->E, F->L, F->is_pivot22, F->is_pivot22_2);
  std::free(F);
};

namespace {

constexpr char kModule[] = "precon_ildlt_bk";

// Slot 1 has no name here; the fill strategy is in slot 2, and the 2x2 mode thereby in slot 4,
// matching the defaults in the class record.
enum IntegerSlot { kDropStyle, kFillStrategy = 2, kPreciousMode, kPivot2x2 };
enum RealSlot { kDropTolerance, kSmallPivotTolerance, kFillFactor };

enum Pivot2x2Mode { kDisabled, kTridiagonal };
constexpr int kPreciousByMarker = 3;

// Bunch's constant for tridiagonal matrices, (sqrt(5) - 1) / 2.
constexpr double kAlpha = std::numbers::phi - 1;

void announce_2x2_mode(int mode) {
  if (mode == kDisabled) return TOOLKIT_DEBUG("  - 2x2 DISABLED.");
  if (mode == kTridiagonal) return TOOLKIT_DEBUG("  - Tridiagonal 2x2 pivoting.");
  TOOLKIT_ERROR("Unknown 2x2 pivoting strategy: %d", mode);
  stop(ExitStatus::kUnavailable);
}

void check_drop_style(int style) {
  if (style == QIRA_DROP_INVERSE || style == QIRA_DROP_INFINITY_NORM) {
    TOOLKIT_ERROR("Dropping style not supported.");
  } else if (style != QIRA_DROP_DIAGONAL) {
    TOOLKIT_ERROR("Unknown dropping style.");
  }
}

// Works on at most two columns at once, k and k + 1. It never reorders, so a partner is always the
// next column. It writes into the record through a reference, so that record must outlive it.
class TridiagonalPivoting {
 public:
  TridiagonalPivoting(ildlt_bk_info& F, const Precon* P, const smat* A, const FillLimit& limit)
      : F_(F), P_(P), A_(A), limit_(limit), L_(A), column_(A->m), next_column_(A->m), dropper_(A->m) {
    for (const double a : span_of(A->a, A->ia[A->m])) largest_entry_ = std::max(largest_entry_, std::abs(a));
    // A power of two as unit means that dividing by it shifts the exponent and leaves the digits
    // alone, barring underflow.
    unit_ = power_of_two(exponent_to_remove(largest_entry_));
  }

  void factorize() {
    // Set when column_ already holds column k, left over from a pair that was tried and rejected.
    bool is_gathered = false;
    for (Index k = 0; k < A_->m; ++k) {
      // The exchange reads the flag and clears it in one step, so it spares exactly one gather.
      if (!std::exchange(is_gathered, false)) gather(column_, k);
      L_.apply_updates(column_, k, F_.D, F_.E);
      // The test reads the updated pivot and its neighbour, so it has to follow apply_updates.
      if (!wants_pair(k)) {
        accept_single(k);
        continue;
      }
      gather(next_column_, k + 1);
      L_.apply_updates(next_column_, k + 1, F_.D, F_.E);
      // Column k is not yet in L, so both columns carry the updates of the columns before k only,
      // and the three values form the block that is left to eliminate.
      const PivotBlock<double> block{column_.pivot(), column_[k + 1], next_column_.pivot()};
      if (!block.is_singular()) {
        // The increment here and that of the loop together step over the partner, which must not
        // be eliminated again.
        accept_pair(k++, block);
        continue;
      }
      // The updates of column k + 1 cannot be had twice. It lacks only that of column k.
      accept_single(k);
      // Swapping has to wait until accept_single has read column_. Column k + 1 then becomes the
      // current one without being copied.
      std::swap(column_, next_column_);
      is_gathered = true;
    }
    F_.L = L_.finish();
  }

  // Reads the size of F_.L, so it may be called only after factorize() has stored L.
  void log_statistics() const {
    const DropCounts& drops = dropper_.counts;
    log_blank_line();
    TOOLKIT_STAT("Maximal dropping thresholds:  %e", largest_pivot_);
    TOOLKIT_STAT("Minimal diagonal value:       %e", smallest_pivot_);
    log_blank_line();
    TOOLKIT_STAT("Number of 2x2 pivots:         %d", F_.n_pivot22);
    log_blank_line();
    TOOLKIT_STAT("Perturbed scalar pivots:      %d  (first: %d)", perturbed_.count, perturbed_.first);
    log_blank_line();
    log_dropped("Dropped 1x1 entries:          ", drops.dropped, drops.kept);
    log_dropped("Dropped 2x1 entries:          ", drops.dropped_pairs, drops.kept_pairs);
    log_blank_line();
    // The share is taken of kept and clipped entries together: 20 clipped beside 80 kept make 20%.
    log_share("Clipped entries:              ", drops.clipped_entries, drops.clipped_entries + F_.L->nnz);
    TOOLKIT_STAT("Clipped rows:                 %8d", drops.clipped_columns);
    log_blank_line();
  }

 private:
  static void log_dropped(const char* label, Offset dropped, Offset kept) {
    log_ratio(label, dropped, kept, percent(dropped, dropped + kept));
  }

  void gather(SparseColumn<double>& w, Index k) const {
    if (P_->integer[kPreciousMode] == kPreciousByMarker) TOOLKIT_WARN("Precious marker is NULL.");
    // By symmetry, row k of the upper triangle serves as column k of the lower one.
    gather_upper(w, A_, k);
  }

  // Both sides are products of two sizes, taken in the unit so that neither overflows nor vanishes.
  bool wants_pair(Index k) const {
    // The last column has no partner, and that check has to precede the read of column_[k + 1].
    // With unit 1, largest entry 4 and neighbour 2, the right side is about 2.47: a pivot of 0.5
    // gives 2 and asks for a pair, a pivot of 1 gives 4 and does not.
    return P_->integer[kPivot2x2] == kTridiagonal && k + 1 < A_->m &&
           (largest_entry_ / unit_) * (std::abs(column_.pivot()) / unit_) <
               kAlpha * abs_squared(column_[k + 1] / unit_);
  }

  // This kind also keeps an entry that just reaches the threshold.
  double threshold(double pivot) const { return std::nextafter(P_->real[kDropTolerance] * pivot, -kInfinity); }
  // The limit depends on the length of A's own row k in the upper triangle, not on how far the
  // column has filled in.
  Index fill_limit(Index k) const { return limit_.for_row_of_length(A_->ia[k + 1] - upper_start(A_, k)); }

  void accept_single(Index k) {
    // A reference into D, so that raising the pivot below also changes the stored value.
    double& d = F_.D->v[k] = column_.pivot();
    largest_pivot_ = std::max(largest_pivot_, std::abs(d));
    smallest_pivot_ = std::min(smallest_pivot_, std::abs(d));
    // Dropping is measured against the pivot as computed, before it may be raised.
    const std::span<Index> kept = dropper_.select(column_, threshold(std::abs(d)), fill_limit(k));
    if (is_small_pivot(d, P_->real[kSmallPivotTolerance], unit_)) {
      d = raised_pivot(d, P_->real[kSmallPivotTolerance], unit_);
      perturbed_.note(k);
    }
    // The reciprocal is formed after any raise, so L is scaled by the same pivot that D holds.
    L_.append(k, kept, column_, 1 / d);
  }

  void accept_pair(Index k, const PivotBlock<double>& block) {
    F_.D->v[k] = block.d11;
    // E gets its value at the first column of the pair and keeps its initial zero elsewhere.
    F_.E->v[k] = block.d21;
    F_.D->v[k + 1] = block.d22;
    bitvec_set_range(F_.is_pivot22, k, k + 1);
    bitvec_set(F_.is_pivot22_2, k + 1);
    ++F_.n_pivot22;
    // The two columns of a pair share one list of rows, so column_ first takes in the pattern of
    // the other.
    column_.widen(next_column_);
    // Row k + 1 is left out because its entry is already d21 of the block and belongs to D, not to
    // L.
    const std::span<Index> kept = dropper_.select(column_.pattern_without(k + 1), column_, next_column_,
                                                  threshold(block.largest_modulus()), fill_limit(k));
    L_.append(k, kept, column_, next_column_, block);
  }

  ildlt_bk_info& F_;
  const Precon* P_;
  const smat* A_;
  FillLimit limit_;
  SortedColumns L_;
  SparseColumn<double> column_;
  SparseColumn<double> next_column_;
  Dropper dropper_;
  double largest_entry_ = 0.0;  // of A
  double unit_ = 1.0;           // A's size unit, of the smallest pivot and the test for a pair
  double largest_pivot_ = 0.0;  // of the 1x1 pivots, before any perturbation
  // Starts at the top so that the first 1x1 pivot replaces it; if all columns are paired, it stays
  // there.
  double smallest_pivot_ = kLargestDouble;
  Occurrences perturbed_;
};

LdltFactor factor_of(const ildlt_bk_info* F) {
  // The state is null until setup, so a solve or an export made too early is caught here.
  TOOLKIT_ASSERT_AS(F, "precon->M != NULL");
  return {F->L, F->D, F->E, F->is_pivot22};
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;
using vost::Index;

TOOLKIT_DECLARE_IN_PHASE(precon_ildlt_bk_free);
// L D L^T is symmetric, so one function serves both solves. The two lists of defaults follow
// RealSlot and IntegerSlot by position.
constinit const Precon ildlt_bk_class =
    class_record("ILDLT_BK",
                 {.apply = precon_ildlt_bk_apply,
                  .apply_trans = precon_ildlt_bk_apply,
                  .create = precon_ildlt_bk_create,
                  .setup = precon_ildlt_bk_setup,
                  .free = precon_ildlt_bk_free_in_phase},
                 {1e-4, 1e-4, 10.0}, {QIRA_DROP_DIAGONAL, 0, QIRA_FILL_MAX_AVERAGE, 2, kDisabled});

Precon* precon_ildlt_bk_create() { return new_object(ildlt_bk_class); }

// The arguments come in another order than the slots, with fill_factor ahead of the tolerances, so
// each is stored by slot name. All the defaults that have a named slot are overwritten.
Precon* precon_ildlt_bk_create_param(int drop_style, int pivot_2x2, int fill_strategy, int precious_mode,
                                     double fill_factor, double drop_tol, double small_pivot_tol) {
  Precon* const P = precon_ildlt_bk_create();
  P->integer[kDropStyle] = drop_style;
  P->integer[kPivot2x2] = pivot_2x2;
  P->integer[kFillStrategy] = fill_strategy;
  P->integer[kPreciousMode] = precious_mode;
  P->real[kFillFactor] = fill_factor;
  P->real[kDropTolerance] = drop_tol;
  P->real[kSmallPivotTolerance] = small_pivot_tol;
  return P;
}

int precon_ildlt_bk_setup(Precon* P, smat* A) {
  if (!can_set_up("ILDLT_BK", A)) return 0;
  TOOLKIT_STAT("Setting up ILDL^T with Tridiagonal Pivoting (%e, %4.1e) ...", P->real[kDropTolerance],
               effective_fill_factor(P->real[kFillFactor], A));
  const Stopwatch stopwatch;
  announce_2x2_mode(P->integer[kPivot2x2]);
  const FillLimit limit(kModule, P->integer[kFillStrategy], P->real[kFillFactor], A);
  if (!A->sym) TOOLKIT_WARN(kNotSymmetricMessage);
  check_drop_style(P->integer[kDropStyle]);
  // The working columns hold doubles, so a complex matrix cannot be taken.
  TOOLKIT_ASSERT_AS(!A->is_complex, "is_complex == 0");

  const Index n = A->m;
  ildlt_bk_info* const F =
      new_record(ildlt_bk_info{vec_new(n), vec_new_zero(n, 0), nullptr, bitvec_new(n), bitvec_new(n), 0});
  replace_state(P, F);
  TridiagonalPivoting pivoting(*F, P, A, limit);
  pivoting.factorize();

  const Index entries = P->integer[PRECON_SLOT_NNZ] = F->L->nnz;
  if (entries == 0) TOOLKIT_WARN("Factor L is empty.");
  // A symmetric A counts as it is stored. Otherwise the diagonal and half the rest are counted: n
  // = 4 with 10 entries gives 4 + 3 = 7.
  const Index upper_entries = A->sym ? A->nnz : n + (A->nnz - n) / 2;
  TOOLKIT_STAT("[ILDLT_BK finished.  nnz: %d, mat: %d  (%7.2f%%).]", entries, upper_entries,
               percent(entries, upper_entries));
  TOOLKIT_STAT("ILDLT_BK took %f secs.", stopwatch.seconds());
  pivoting.log_statistics();
  return 1;
}

vec* precon_ildlt_bk_apply(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  return fw_bw_solve_ildlt_bk(state_of<ildlt_bk_info>(P), x, b);
}

vec* fw_bw_solve_ildlt_bk(ildlt_bk_info* factor, vec* x, vec* b) { return factor_of(factor).solve(x, b); }

void precon_ildlt_bk_free(Precon* P) {
  // Putting null in place of the record gives it up before P itself is freed.
  replace_state<ildlt_bk_info>(P, nullptr);
  std::free(P);
}

smat* precon_ildlt_bk_get_D(Precon* P) { return factor_of(state_of<ildlt_bk_info>(P)).explicit_diagonal(); }
smat* precon_ildlt_bk_get_L(Precon* P) { return factor_of(state_of<ildlt_bk_info>(P)).explicit_lower(); }

double precon_ildlt_bk_get_mem(Precon* P) {
  const LdltFactor F = factor_of(state_of<ildlt_bk_info>(P));
  // The factors of two stand for D with E, and for the two bit vectors, which are of equal length.
  return matrix_bytes(F.L) + 2 * vector_bytes(F.D->n) + 2 * (sizeof(bitvec) + sizeof(unsigned) * F.in_pair->nwords);
}
