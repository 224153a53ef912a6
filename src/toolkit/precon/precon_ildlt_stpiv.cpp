// ILDLT_STPIV: static pivoting. It never searches for a pivot, and delays one that is small or would let L^-1 grow.
#include <cmath>
#include <ranges>

#include "toolkit/precon/ildlt_record.h"

namespace vost::toolkit {
namespace {

// Factors a matrix, real or complex, as an incomplete L D L^T and solves with the result.
// StaticPivoting walks the candidates of one DelayedElimination: it forms a column, tries a 2x2
// pivot with the next candidate, and otherwise handles a single pivot, either of which ends in
// acceptance or delay. The running estimate of ||L^-1|| feeds the drop thresholds, so the order of
// the steps affects the factor. The setup and the raw factorize entry meet in the function that
// picks the scalar type, factors and logs. The solves reuse work space of the record.
constexpr char kModule[] = "precon_ildlt_stpiv";
constexpr PivotingKind kKind{
    .name = "STPIV", .module = kModule, .second_2x2_mode = QIRA_PIVOT_2X2_DOMINANCE, .eigen_target = "eigenvector"};

// A real pivot with an eigenvalue below this is unsafe, whatever the estimate says.
constexpr double kSmallestSafeEigenvalue = 0.01;

// The Schur complement is thinned with this fraction of the drop tolerance.
constexpr double kSchurDropFraction = 0.5;

// The only strategy of the estimator that takes complex values.
constexpr int kComplexStrategy = 3;

template <class T>
class StaticPivoting {
 public:
  // A kappa of 0 or less becomes kLargestDouble, so no finite estimate exceeds it and growth alone
  // then delays nothing.
  StaticPivoting(ildlt_stpiv_info& F, const smat* A, const PivotOptions& options)
      : F_(F), options_(options), kappa_(options.kappa > 0 ? options.kappa : kLargestDouble), sweep_(F, A, options) {}

  void factorize() {
    while (sweep_.has_candidate()) {
      sweep_.form_column();
      // When try_pair returns false it has not yet joined the columns, so take_single still finds
      // the candidate's own column.
      if (!(chooses_pair() && try_pair())) take_single();
    }
    if (options_.schur_mode) store_schur_complement();
    sweep_.finish();
    F_.n_pos = sweep_.counts.positive;
    F_.n_neg = sweep_.counts.negative;
    F_.log_det = sweep_.counts.log_det;
    F_.is_complex = is_complex<T>;
    // With no entries off the diagonal, L still gets room for one entry, and the first index and
    // value are set to zero so that both arrays can be read.
    if (F_.L->nnz == 0) {
      TOOLKIT_STAT("Factor is DIAGONAL!");
      smat_realloc(F_.L, 1);
      F_.L->ja[0] = 0;
      values<T>(F_.L)[0] = T{};
    }
  }

  void log_statistics(const smat* A, double seconds) {
    log_factor_and_pairs(kKind, sweep_.counts, F_.L, A, seconds);
    log_small_pivots(kKind, sweep_.counts);
    TOOLKIT_STAT("Delayed 1x1 eigenvalues:     %8d", unsafe_singles_);
    TOOLKIT_STAT("Delayed 2x2 eigenvalues:     %8d", unsafe_in_pairs_);
    log_dropping(sweep_.drops(), F_.L);
    log_inverse_norm(inverse_norm_);
    TOOLKIT_STAT("Number of positive eig.:     %8u", F_.n_pos);
    TOOLKIT_STAT("Number of negative eig.:     %8u", F_.n_neg);
    TOOLKIT_STAT("Log of determinate (ILDT_STPIV): %12.7e", F_.log_det);
    log_blank_line();
    log_schur_size(F_);
  }

 private:
  // If it does, the next column has been formed.
  bool chooses_pair() {
    if (options_.pivot_2x2_mode == QIRA_PIVOT_2X2_DOMINANCE) return passes_dominance_test();
    if (!sweep_.passes_tridiagonal_test()) return false;
    sweep_.form_next_column();
    return true;
  }

  bool passes_dominance_test() {
    const SparseColumn<T>& w1 = sweep_.column();
    // Without a coupling to the next candidate a 2x2 block gains nothing, and leaving here saves
    // forming the second column.
    if (!sweep_.has_next_candidate() || w1[sweep_.k() + 1] == T{}) return false;
    const double sum1 = w1.off_diagonal_sum();
    const double sum2 = sum1 + sweep_.form_next_column().off_diagonal_sum();
    const auto [d11, d21, d22] = sweep_.block();
    const double block_norm = modulus(d21) + std::max(modulus(d11), modulus(d22));
    // In the unit, where the products of sizes neither overflow nor vanish.
    const double unit = sweep_.unit();
    // A zero d11 cannot pass: the right side is then infinite or not a number, the comparison is
    // false, and the candidate goes to take_single.
    return (sum2 / unit) * (block_norm / unit) > (sum1 / unit) / (modulus(d11) / unit);
  }

  void take_single() {
    const int mode = options_.small_pivot_mode;
    const bool is_small = sweep_.has_small_pivot();
    // The pivot is perturbed before the estimate and the threshold are computed, so that both
    // follow the perturbation.
    if (is_small && mode == QIRA_SMALL_PIVOT_PERTURB) sweep_.perturb();

    PivotEstimate<T, 1> estimate;
    // In delay mode a small pivot skips the estimate and the eigenvalue test, so it is not counted
    // in unsafe_singles_.
    bool is_unsafe = is_small && mode == QIRA_SMALL_PIVOT_DELAY;
    if (!is_unsafe) {
      estimate = sweep_.template estimate<1>(kappa_);
      // The limit is relative to the unit: with a unit of 100, a real pivot of 0.5 is weak because
      // it lies below 0.01 * 100 = 1. Complex pivots are judged by the estimate alone.
      const bool is_weak = !is_complex<T> && modulus(sweep_.column().pivot()) < kSmallestSafeEigenvalue * sweep_.unit();
      unsafe_singles_ += is_weak;
      is_unsafe = is_weak || estimate.norm > kappa_;
    }
    if (is_unsafe) {
      // If the sweep refuses a further delay, control falls through and the pivot is accepted
      // despite the test.
      if (sweep_.can_delay()) return sweep_.delay();
      TOOLKIT_ERROR("SHOULD NOT HAPPEN...");
      if (mode == QIRA_SMALL_PIVOT_DELAY) sweep_.note_bad_pivot();
    }

    sweep_.commit(estimate);
    // The growth is noted before the threshold is computed, so this column is already dropped
    // against an inverse_norm_ that includes its own estimate.
    note_growth(estimate);
    const SparseColumn<T>& w = sweep_.column();
    sweep_.accept(threshold(modulus(w.pivot()), w.largest_off_diagonal()));
  }

  // Returns false if the candidate must be a 1x1 pivot after all.
  bool try_pair() {
    const PivotBlock<T> block = sweep_.block();
    const bool is_singular = block.is_singular();
    // Only outside Schur mode does a singular block fall back to a 1x1 pivot. In Schur mode it
    // goes on and is delayed as a pair below.
    if (is_singular && !options_.schur_mode) return false;
    sweep_.join_columns();

    PivotEstimate<T, 2> estimate;
    // The estimate is made only where something reads it: the kappa test of Schur mode, or the
    // inverse drop style.
    if (!is_singular && (options_.schur_mode || options_.drop_style == QIRA_DROP_INVERSE)) {
      estimate = sweep_.template estimate<2>(kappa_);
    }
    // In the inverse style a pair counts towards inverse_norm_ even if it is delayed below; in the
    // other styles only an accepted pair does. The second call for an accepted pair changes
    // nothing, since a maximum is kept.
    if (options_.drop_style == QIRA_DROP_INVERSE) note_growth(estimate);
    if (options_.schur_mode) {
      const Index weak = weak_eigenvalues(block, sweep_.unit());
      unsafe_in_pairs_ += weak;
      if (is_singular || weak > 0 || estimate.norm > kappa_) {
        sweep_.delay_pair();
        return true;
      }
    }

    if (estimate.reported && largest_modulus(*estimate.reported) > 0) sweep_.commit(estimate);
    note_growth(estimate);
    const SparseColumn<T>& w1 = sweep_.column();
    // The second column is measured over the pattern of the first, which is why join_columns has
    // to come before this.
    const double largest = std::max(w1.largest_off_diagonal(), sweep_.next_column().largest_modulus(w1.pattern()));
    sweep_.accept_pair(threshold(block.largest_modulus(), largest));
    return true;
  }

  // Of the block in the unit, whose determinant neither overflows nor vanishes.
  static Index weak_eigenvalues(const PivotBlock<T>& block, double unit) {
    if constexpr (is_complex<T>) {
      return 0;
    } else {
      // With a unit of 10, d11 = d22 = 10 and d21 = 9.95 become 1, 1 and 0.995. The eigenvalues
      // are 1.995 and 0.005, so one of them is weak.
      const PivotBlock<T> in_unit{block.d11 / unit, block.d21 / unit, block.d22 / unit};
      return std::ranges::count_if(in_unit.eigenvalues(),
                                   [](double e) { return std::abs(e) < kSmallestSafeEigenvalue; });
    }
  }

  // Some strategies report the signed value that they measure; the norm of L^-1 is its modulus.
  template <std::size_t Order>
  static double largest_modulus(const std::array<double, Order>& reported) {
    return std::ranges::max(reported | std::views::transform([](double value) { return std::abs(value); }));
  }

  template <int Order>
  void note_growth(const PivotEstimate<T, Order>& estimate) {
    if (estimate.reported) inverse_norm_ = std::max(inverse_norm_, largest_modulus(*estimate.reported));
  }

  // For a pair, pivot is the largest modulus in the block. In the diagonal style a drop_tol of
  // 0.01 and a pivot of 4 drop below 0.04; the other styles also weigh the largest entry by the
  // growth seen so far.
  double threshold(double pivot, double largest_entry) const {
    if (options_.drop_style == QIRA_DROP_DIAGONAL) return options_.drop_tol * pivot;
    return options_.inverse_threshold(pivot, largest_entry * inverse_norm_);
  }

  void store_schur_complement() {
    TOOLKIT_DEBUG("Building Schur complement of size ... %d ", sweep_.delays());
    const Stopwatch stopwatch;
    // A drop_tol of 0.01 thins the complement with 0.005.
    sweep_.store_schur_complement(kSchurDropFraction * options_.drop_tol);
    TOOLKIT_DEBUG("Building Schur took %.2f secs.", stopwatch.seconds());
  }

  ildlt_stpiv_info& F_;
  // Held by reference, so the options must outlive this object.
  const PivotOptions& options_;
  double kappa_;
  DelayedElimination<T> sweep_;
  double inverse_norm_ = 0.0;  // the largest estimate so far
  // Counts weak 1x1 pivots, including one that could not be delayed.
  Index unsafe_singles_ = 0;
  // Counts eigenvalues and not pairs, so one block can add 2. It grows only in Schur mode.
  Index unsafe_in_pairs_ = 0;
};

void factorize(ildlt_stpiv_info& F, const smat* A, const PivotOptions& options) {
  announce(kKind, options, A);
  const Stopwatch stopwatch;
  // The argument of the lambda carries only the type T. The statistics are logged inside it
  // because they read the counters of pivoting, which ends with the lambda.
  with_scalar(A->is_complex, [&]<class T>(T) {
    StaticPivoting<T> pivoting(F, A, options);
    pivoting.factorize();
    pivoting.log_statistics(A, stopwatch.seconds());
  });
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

TOOLKIT_DECLARE_IN_PHASE(precon_ildlt_stpiv_free);
constinit const Precon ildlt_stpiv_class =
    pivoting_class_record("ILDLT_STPIV", {.apply = precon_ildlt_stpiv_apply,
                                          .create = precon_ildlt_stpiv_create,
                                          .setup = precon_ildlt_stpiv_setup,
                                          .free = precon_ildlt_stpiv_free_in_phase});

Precon* precon_ildlt_stpiv_create() { return new_pivoting_object(ildlt_stpiv_class); }

Precon* precon_ildlt_stpiv_create_param(int drop_style, int small_pivot_mode, int pivot_2x2_mode, int max_fill_strat,
                                        int compens_mode, vec* compens_target, perm* p, int is_complex, double drop_tol,
                                        double small_pivot_tol, double pivot_2x2_tol, double fill_factor) {
  // The order of this list differs from that of PivotOptions in precon_ildlt_stpiv_factorize,
  // where max_fill_strat comes second. All four leading values are int, so a mix-up would compile.
  Precon* const P = new_pivoting_object(
      ildlt_stpiv_class, {drop_style, small_pivot_mode, pivot_2x2_mode, max_fill_strat, compens_mode, compens_target, p,
                          drop_tol, small_pivot_tol, pivot_2x2_tol, fill_factor});
  // This value holds until a factorization, which sets is_complex anew from the scalar type of the
  // matrix.
  record_of(P)->is_complex = is_complex;
  return P;
}

int precon_ildlt_stpiv_setup(Precon* P, smat* A) {
  if (!can_set_up("ILDLT_SP", A)) return 0;
  PivotOptions options = options_of(P);
  // The strategy is changed in a local copy, so the setting stored in P survives for a later real
  // matrix.
  if (A->is_complex) options.condest_strategy = kComplexStrategy;
  factorize(*record_of(P), A, options);
  return report_factor_size(P);
}

void precon_ildlt_stpiv_factorize(ildlt_stpiv_info* F, int drop_style, int max_fill_strat, int small_pivot_mode,
                                  int pivot_2x2_mode, int compens_mode, vec* compens_target, int condest_strategy,
                                  int schur_mode, smat* A, double drop_tol, double fill_factor, double small_pivot_tol,
                                  double pivot_2x2_tol, double kappa) {
  // The caller need not have set any other member.
  const ildlt_stpiv_info given = std::exchange(*F, {});
  F->perm = given.perm;
  F->compens_target = given.compens_target;
  // The strategy is used as given, also for a complex matrix, unlike in precon_ildlt_stpiv_setup.
  // The temporary options live until this call returns, which is long enough for the reference
  // that StaticPivoting holds.
  factorize(*F, A,
            {drop_style, max_fill_strat, small_pivot_mode, pivot_2x2_mode, compens_mode, compens_target,
             condest_strategy, schur_mode != 0, drop_tol, fill_factor, small_pivot_tol, pivot_2x2_tol, kappa});
}

ildlt_stpiv_info* precon_ildlt_stpiv_fc_split(ildlt_stpiv_info* F, unsigned nf, smat** V, smat** S) {
  split_factor(F, static_cast<vost::Index>(nf), V, S);
  return F;
}

vec* precon_ildlt_stpiv_apply(vec* x, Precon* P, vec* b) { return apply_factor(x, P, b); }
void precon_ildlt_stpiv_free(Precon* P) { free_pivoting_object(P); }
perm* precon_ildlt_stpiv_get_perm(Precon* P) { return record_of(P)->perm; }
double precon_ildlt_stpiv_get_mem(Precon* P) { return factor_bytes(record_of(P)) + sizeof(ildlt_stpiv_info); }
smat* precon_ildlt_stpiv_get_L(ildlt_stpiv_info* F) { return factor_of(F).explicit_lower(); }
smat* precon_ildlt_stpiv_get_D(ildlt_stpiv_info* F) { return factor_of(F).explicit_diagonal(); }
void precon_ildlt_stpiv_fact_free(ildlt_stpiv_info* F, int /*phase*/) { free_record(F); }

vec* ildlt_stpiv_fw_bw_solve_ldlt(ildlt_stpiv_info* F, vec* x, vec* b, perm* p) {
  // work_w belongs to the record, so two solves with the same F must not run at once.
  return factor_of(F).solve(x, b, p, F->work_w);
}
void ildlt_stpiv_fw_solve_l(ildlt_stpiv_info* F, vec* y, vec* b, perm* p) { solve_lower(F, y, b, p); }
vec* ildlt_stpiv_bw_solve_lt(ildlt_stpiv_info* F, vec* x, vec* y, perm* p) { return solve_upper(F, x, y, p); }
