// ILUC and ILU0: incomplete LU in Crout's order, which forms row k of U and then column k of L.
#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/preorder.h"
#include "toolkit/precon/sorted_columns.h"
#include "vostrel/precon_ilu.h"

namespace vost::toolkit {
namespace {

// Computes incomplete LU factors of a real matrix and applies them as the preconditioners ILUC and
// ILU0. Both share factorize_crout, which at each step gathers a row and a column of A, updates
// them with the earlier lines of L and U, and asks a rules object for the pivot and the entries to
// keep. ThresholdRules drops by size and count, while NoFillRules keeps only the positions of A.
// ILUC works on a matrix reordered by its Preorder, so its solves load and store through the same
// object; ILU0 solves in the order given.
enum class Side { kLower, kUpper };

// A ~ L (D + U). The rules choose, with w[i] the entries of a row of U or a column of L:
//   starting_pivot(a_kk)       what the updates start from
//   keep(side, w, stored, d)   the positions to keep, where the first `stored` of w's pattern are those of A
//   final_pivot(k, d)          what to divide by
template <class Rules>
ldu* factorize_crout(const smat* A, Rules& rules) {
  TOOLKIT_ASSERT_AS(!A->is_complex, "is_complex == 0");
  const Index n = A->m;
  // Only input->L is read: it supplies the lower part of A by columns, while the upper part comes
  // straight from the rows of A.
  const Owned<ldu> input(smat_to_ldu(A, 1));
  Owned<ldu> F(ldu_new());
  F->D = vec_new(n);
  SortedColumns L(A);
  SortedColumns U(A);
  SparseColumn<double> upper(n);
  SparseColumn<double> lower(n);

  // Updates w by the lines of `along` whose partners in `across` have an entry at k. Returns how many entries A gave.
  const auto update = [](SparseColumn<double>& w, Index k, SortedColumns& across, const SortedColumns& along) {
    // Taken before the updates append fill-in, so the first stored positions of the pattern are
    // exactly those that A supplied.
    const std::size_t stored = w.pattern().size();
    // For the row of U this subtracts l_ki times the rest of row i of U, for the lines i that have
    // an entry at k. For the column of L the roles of L and U are swapped.
    across.pass_row(k, [&](Index i, SparseRow<const double> rest) { w.subtract(rest.vals[0], along.remaining(i)); });
    return stored;
  };
  for (Index k = 0; k < n; ++k) {
    gather_upper(upper, A, k);
    gather_upper(lower, input->L, k);
    // The starting pivot is settled before the updates, so they are subtracted from the replaced
    // value.
    upper.pivot() = rules.starting_pivot(upper.pivot());
    const std::size_t in_row = update(upper, k, L, U);
    const std::size_t in_column = update(lower, k, U, L);
    const double d = upper.pivot();
    // For the rows 4, 2 and 2, 5, step 0 gives D = 4, U = 2 and L = 2 / 4 = 0.5. Step 1 gives D =
    // 5 - 0.5 * 2 = 4. The rules receive d as it was before this replacement, but L is divided by
    // the final pivot.
    F->D->v[k] = rules.final_pivot(k, d);
    U.append(k, rules.keep(Side::kUpper, upper, in_row, d), upper, 1.0);
    L.append(k, rules.keep(Side::kLower, lower, in_column, d), lower, 1 / F->D->v[k]);
  }
  F->L = L.finish();
  F->U = U.finish();
  // Ownership passes to the caller, which stores the factor in its P.
  return F.release();
}

enum IntegerSlot { kDropStyle, kMaxFillStrategy, kLevels = 5 };
enum RealSlot { kDropTolerance, kFillFactor, kSmallestPivot };

// The rules of ILUC. P is read at each step, so it must outlive the object and keep its settings
// during the factorization.
class ThresholdRules {
 public:
  ThresholdRules(const Precon* P, const smat* A, Index max_fill)
      : P_(P), max_fill_(max_fill), dropper_(A->m), unit_(size_unit(A)) {}

  static double starting_pivot(double a) { return a; }

  // The entries are judged as they stand, before append divides a column of L by its pivot. A
  // tolerance of 0.005 and a base of 2 give a threshold of 0.01. The largest bases are kept per
  // side for the statistics, without the tolerance.
  std::span<Index> keep(Side side, const SparseColumn<double>& w, std::size_t /*stored*/, double d) {
    const double base = drop_base(P_->integer[kDropStyle], d, w);
    double& largest = side == Side::kLower ? largest_base_lower_ : largest_base_upper_;
    largest = std::max(largest, base);
    return dropper_.select(w, P_->real[kDropTolerance] * base, max_fill_);
  }

  double final_pivot(Index k, double d) {
    if (!is_small_pivot(d, P_->real[kSmallestPivot], unit_)) return d;
    // Notes the step, so that the statistics can show the first perturbed pivot as well as their
    // number.
    perturbed_.note(k);
    return raised_pivot(d, P_->real[kSmallestPivot], unit_);
  }

  void log_statistics(const ldu* F) const {
    log_blank_line();
    TOOLKIT_STAT("Max norm L:                  %8.2e", largest_base_lower_);
    TOOLKIT_STAT("Max norm U:                  %8.2e", largest_base_upper_);
    log_blank_line();
    TOOLKIT_STAT("Perturbed entries:           %8d  (first: %d)", perturbed_.count, perturbed_.first);
    log_blank_line();
    log_share("Number of dropped entries:   ", 0, F->L->nnz);  // this kind does not report them
    log_blank_line();
    log_clipping(dropper_.counts, F->L->nnz);
  }

 private:
  const Precon* P_;
  Index max_fill_;
  Dropper dropper_;
  double largest_base_lower_ = 0.0;
  double largest_base_upper_ = 0.0;
  Occurrences perturbed_;
  double unit_;  // of the smallest pivot
};

// A diagonal entry below 1e-20, and a pivot that cancels to 0, count as 1; both sizes are in A's size unit.
class NoFillRules {
 public:
  explicit NoFillRules(const smat* A) : unit_(size_unit(A)) {}

  double starting_pivot(double a) const {
    constexpr double kSmallestDiagonal = 1e-20;
    // With a unit of 100, a diagonal entry below 1e-18 is replaced by 100.
    return std::abs(a) < kSmallestDiagonal * unit_ ? unit_ : a;
  }

  std::span<Index> keep(Side, const SparseColumn<double>& w, std::size_t stored, double /*d*/) {
    // The result points into kept_, and the next call overwrites it. factorize_crout appends each
    // line before it asks for another.
    kept_.assign(w.pattern().begin(), w.pattern().begin() + stored);
    return kept_;
  }

  // Only an exact zero is replaced; a tiny pivot left after the updates is used as it is.
  double final_pivot(Index, double d) const { return d == 0 ? unit_ : d; }

 private:
  Array<Index> kept_;
  double unit_;
};

// Says whether ILUC can factor A in this style.
bool accepts_drop_style(int style) {
  if (style == QIRA_DROP_INVERSE) {
    TOOLKIT_ERROR("Dropping style `%d' not supported.", style);
    return false;
  }
  // An unknown style is reported but does not stop the setup.
  if (style != QIRA_DROP_DIAGONAL && style != QIRA_DROP_INFINITY_NORM) TOOLKIT_ERROR("Unknown dropping style.");
  return true;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;
using vost::Index;

constinit const Precon iluc_class = class_record(
    "ILUC", {.apply = precon_iluc, .create = precon_iluc_create, .setup = precon_iluc_setup, .free = precon_iluc_free},
    {0.005, 10.0, 1e-8}, {QIRA_DROP_DIAGONAL, QIRA_FILL_MAX_AVERAGE});

// The Preorder attached here is what the setup, the solve and the release look up, so an ILUC
// object has to be made this way.
Precon* precon_iluc_create() { return Preorder::attach_to(new_object(iluc_class)); }

Precon* precon_iluc_create_param(int drop_style, int max_fill_strategy, double drop_tol, double fill_factor,
                                 double pivot_eps) {
  Precon* const P = precon_iluc_create();
  P->integer[kDropStyle] = drop_style;
  P->integer[kMaxFillStrategy] = max_fill_strategy;
  P->real[kDropTolerance] = drop_tol;
  P->real[kFillFactor] = fill_factor;
  P->real[kSmallestPivot] = pivot_eps;
  return P;
}

int precon_iluc_setup(Precon* P, smat* A) {
  constexpr char kModule[] = "precon_iluc";
  TOOLKIT_ASSERT(A != NULL);
  // The old factor goes first, so that a setup that returns 0 leaves no stale one behind and
  // precon_iluc stops at its assertion.
  replace_state<ldu>(P, nullptr);
  if (A->sym) {
    TOOLKIT_WARN("ILUC needs full matrix structure!");
    return 0;
  }
  if (!is_factorable("ILUC", A)) return 0;
  TOOLKIT_STAT("Setting up ILUC (%s dropping, %.2e, %.1f, %.1e) ...", drop_style_name(P->integer[kDropStyle]),
               P->real[kDropTolerance], P->real[kFillFactor], P->real[kSmallestPivot]);
  TOOLKIT_STAT(" - max. # levels:      %d", P->integer[kLevels]);
  const Stopwatch stopwatch;
  const Owned<smat> ordered = Preorder::of(P).build(A);
  if (P->integer[kMaxFillStrategy] != QIRA_FILL_MAX_AVERAGE) abort_on_fill_strategy(P->integer[kMaxFillStrategy]);
  // The limit comes from the reordered matrix, the one that is factored.
  const Index max_fill = average_fill_limit(ordered, P->real[kFillFactor]);
  TOOLKIT_DEBUG(" - Determine max_fill on avg. row length (max: %d).", max_fill);
  if (!accepts_drop_style(P->integer[kDropStyle])) return 0;

  ThresholdRules rules(P, ordered, max_fill);
  ldu* const F = factorize_crout(ordered, rules);
  P->state = F;
  // The sum is formed in double, so that large counts do not overflow before to_count. A->m stands
  // for the diagonal D.
  const double entries = static_cast<double>(F->L->nnz) + F->U->nnz + A->m;
  P->integer[PRECON_SLOT_NNZ] = to_count(entries);
  TOOLKIT_STAT("[ILUC finished.  L: %d,  U: %d,  mat: %d  (%6.2f%%).]", F->L->nnz, F->U->nnz, ordered->nnz,
               percent(entries, ordered->nnz));
  TOOLKIT_STAT("ILUC took %f secs.", stopwatch.seconds());
  rules.log_statistics(F);
  return 1;
}

vec* precon_iluc(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P->state, "precon->M != NULL");
  vec* const y = Preorder::of(P).load(b);
  // The solve works in place on the loaded copy, so b and y share the factor's order; store then
  // writes the result in the caller's order.
  ldu_fw_bw_solve_ldu(state_of<ldu>(P), y, y);
  return Preorder::of(P).store(x);
}

void precon_iluc_free(Precon* P, int /*phase*/) {
  replace_state<ldu>(P, nullptr);
  // The Preorder is reached through P, so it has to be detached before P is freed.
  Preorder::detach_from(P);
  std::free(P);
}

constinit const Precon ilu0_class = class_record(
    "ILU0", {.apply = precon_ilu0, .create = precon_ilu0_create, .setup = precon_ilu0_setup, .free = precon_ilu0_free});

Precon* precon_ilu0_create() { return new_object(ilu0_class); }

int precon_ilu0_setup(Precon* P, smat* A) {
  constexpr char kModule[] = "precon_ilu0";
  TOOLKIT_DEBUG("Setting up ILU(0)...");
  TOOLKIT_STAT("Setting up ILU(0)...");
  TOOLKIT_ASSERT(A != NULL);
  replace_state<ldu>(P, nullptr);
  if (!is_factorable("ILU0", A)) return 0;
  const Stopwatch stopwatch;
  NoFillRules rules(A);
  replace_state(P, factorize_crout(A, rules));
  TOOLKIT_STAT("ILU(0) took %f secs.", stopwatch.seconds());
  // Both print small matrices only.
  smat_print(A);
  ldu_print(state_of<ldu>(P));
  return 1;
}

vec* precon_ilu0(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  const ldu* const ilu = state_of<ldu>(P);
  // Catches both a missing setup and a right-hand side of the wrong length.
  TOOLKIT_ASSERT_AS(ilu && ilu->L->m == b->n, "ilu->L->m == x->n");
  return ldu_fw_bw_solve_ldu(ilu, result_vector(x, b), b);
}

void precon_ilu0_free(Precon* P, int /*phase*/) {
  replace_state<ldu>(P, nullptr);
  std::free(P);
}
