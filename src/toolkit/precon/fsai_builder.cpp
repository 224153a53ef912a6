// The row loop of a factorized approximate inverse, with its pivots of order 1 and 2.
#include "toolkit/precon/fsai_builder.h"

#include <optional>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/precon/subsystem.h"

namespace vost::toolkit {
namespace {

// Adds the time that the work takes.
void timed(double& seconds, auto&& work) {
  const Stopwatch stopwatch;
  work();
  seconds += stopwatch.seconds();
}

// A row of Ls without its diagonal.
struct FactorRow {
  // Views the array of the pattern that the row came from, so it holds until that pattern is next
  // filled or enlarged.
  std::span<const Index> J;
  Owned<vec> x{vec_new(0)};

  // Entry (i, j) of A Ls^T, where this is row j of Ls.
  double schur_value(const smat* A, Index i, Index j) const {
    // Merges two ascending lists: k never goes back, so unsorted columns would miss matches. The
    // unit diagonal of Ls is not in J, hence the extra term at col == j. With row {0: 2, 3: 4}, J
    // = {0}, x = {-0.5} and j = 3, the sum is 2 * -0.5 + 4 = 3.
    double sum = 0;
    std::size_t k = 0;
    for (const auto [col, a] : row(A, i)) {
      while (k < J.size() && J[k] < col) ++k;
      if (k < J.size() && J[k] == col) sum += a * x->v[k];
      if (col == j) sum += a;
    }
    return sum;
  }
};

// A symmetric block of order 2.
struct Pair {
  double s11, s12, s22;

  double determinant() const { return s11 * s22 - s12 * s12; }

  // Moves the smaller diagonal entry to sqrt(eps) from zero; and the other too, if the block is still singular.
  void regularise(double eps) {
    const bool first_is_smaller = std::abs(s22) > std::abs(s11);
    double& smaller = first_is_smaller ? s11 : s22;
    // A zero entry goes to the negative side. With eps = 1e-8, an all-zero block gets s22 = -1e-4
    // and, as its determinant is still 0, s11 = 1e-4. The opposite signs make the determinant -eps
    // - s12^2, which is not 0 for a positive eps.
    smaller = smaller > 0 ? std::sqrt(eps) : -std::sqrt(eps);
    if (determinant() == 0) (first_is_smaller ? s22 : s11) = -smaller;
  }

  // Dividing by a large s12 first keeps the determinant from overflowing.
  Pair inverse(double eps) const {
    // A zero or tiny s12 cannot be divided by, so that case uses the determinant directly.
    // Otherwise s11 = 4, s12 = 2, s22 = 6 give p = 3, q = 2, u = 1 / (5 * 2) = 0.1 and the inverse
    // {0.3, -0.1, 0.2}, the same as with the determinant 20.
    if (!(std::abs(s12) > eps)) return {s22 / determinant(), -s12 / determinant(), s11 / determinant()};
    const double p = s22 / s12, q = s11 / s12, u = 1 / ((p * q - 1) * s12);
    return {p * u, -u, q * u};
  }
};

// Keeps the process-wide records of LSQR while it lives.
struct SharedLsqrRecords {
  SharedLsqrRecords() {
    lsqr_init(&::lsqr_param, &::lsqr_output);
    ::lsqr_param->verbose = 0;
  }
  // The globals are cleared as their records are freed, so that no dangling pointer stays behind.
  ~SharedLsqrRecords() { lsqr_free(std::exchange(::lsqr_param, nullptr), std::exchange(::lsqr_output, nullptr)); }
};

// Goes through the rows once: it solves for a row of Ls, takes the pivot from it, and closes with
// one or two rows of Ds. It keeps pointers and a reference to its arguments, which must outlive
// it.
class FsaiBuilder {
 public:
  FsaiBuilder(smat* A, const FsaiOptions& options, bitvec* singles, perm* first_col)
      : A_(A), options_(options), singles_(singles), subsystem_(A, options.method, first_col) {
    if (options.pattern == FSAI_PATTERN_EXPONENT) {
      exponent_.emplace(A, options.exponent, first_col, singles, perturbed_);
    } else {
      timed(pattern_seconds_, [&] { symbolic_ = symbolic_inverse_pattern(A, options.pattern); });
    }
    if (options.method == FSAI_METHOD_RESTRICTED_LSQR || options.method == FSAI_METHOD_LSQR) lsqr_records_.emplace();
    if (options.method == FSAI_METHOD_QR) {
      TOOLKIT_STAT("Allocate %lld (%d * %d * 8) bytes for B_dense_mem.", 8LL * dense_rows_ * n_, dense_rows_, n_);
    }
  }

  void run(precon_fsai_state& state) {
    // The step is 2 only where row i + 1 exists, so the loop ends exactly at n_.
    for (Index i = 0; i < n_;) i += add_pivot(i);
    state.Ls = Ls_.finish();
    state.Ds = Ds_.finish();
  }

  void log_statistics(const smat* Ls) const {
    log_blank_line();
    // The base is one triangle of A without the diagonal, while Ls counts its unit diagonal. A
    // full matrix of order 3 with a full Ls gives 6 / ((9 - 3) / 2), or 200%.
    TOOLKIT_STAT("Ls nonzero elements:          %d (%.2f%%)", Ls->nnz, 100.0 * Ls->nnz / ((A_->nnz - A_->m) / 2));
    log_blank_line();
    TOOLKIT_STAT("Number of 2x2 pivots:         %d", pairs_);
    TOOLKIT_STAT("Number of bad 2x2 pivots:     %d", bad_pairs_);
    TOOLKIT_STAT("Number of perturbed 1x1:      %d", perturbed_singles_);
    log_blank_line();
    TOOLKIT_STAT("Time to generate pattern:     %f secs", pattern_seconds_);
    TOOLKIT_STAT("Time to build subsystems:     %f secs", build_seconds_);
    TOOLKIT_STAT("Time to solve subsystems:     %f secs", solve_seconds_);
    log_blank_line();
  }

 private:
  // Returns the order of the pivot that starts in row i.
  Index add_pivot(Index i) {
    timed(pattern_seconds_, [&] {
      exponent_ ? exponent_->fill_row_pattern(i, J_) : J_.assign_symbolic(symbolic_, i, 0, options_.pattern);
    });
    // Row i of Ls is final from here on: if the pivot turns out to be of order 2, row i + 1 is
    // added behind it.
    add_row(first_, J_, i, 0);
    const double pivot = first_.schur_value(A_, i, i);
    const double eps = options_.eps * unit_;
    const bool is_small = std::abs(pivot) < eps || pivot == eps;
    const bool is_single = bitvec_is_set(singles_, i);

    // The last row has no partner, so it stays of order 1 even if it is small, and a small pivot
    // of either sign then counts as +eps. Elsewhere a small single falls through and is paired
    // with the next row.
    if (i + 1 == n_ || (is_single && !is_small)) {
      if (is_small) count_perturbed_single();
      Ds_.append(i, 1 / (is_small ? eps : pivot));
      Ds_.end_row();
      return 1;
    }
    // A forced pair is recorded twice: the cleared bits let the exponent pattern work out where
    // pairs end, and perturbed_ makes it leave these columns out of later rows. The bits may be
    // those of state.blocks, which then keeps the change.
    if (is_single) {
      for (const Index r : {i, i + 1}) {
        bitvec_unset(singles_, r);
        bitvec_set(perturbed_, r);
      }
    }
    add_pair(i, pivot);
    return 2;
  }

  void add_pair(Index i, double s11) {
    // The offset of 1 keeps column i out of row i + 1, since the coupling within the pair belongs
    // to Ds. The exponent pattern of row i ends before i, so it serves both rows.
    if (!exponent_) timed(pattern_seconds_, [&] { J2_.assign_symbolic(symbolic_, i + 1, 1, options_.pattern); });
    add_row(second_, exponent_ ? J_ : J2_, i + 1, 1);

    // The block in A's size unit, whose inverse is then in the unit's inverse: its rules, and the determinant, are
    // those of a matrix near 1.
    Pair block{s11 / unit_, second_.schur_value(A_, i, i + 1) / unit_, second_.schur_value(A_, i + 1, i + 1) / unit_};
    ++pairs_;
    // Written as a negation so that a NaN determinant counts as bad too.
    if (!(std::abs(block.determinant()) >= options_.eps)) {
      ++bad_pairs_;
      block.regularise(options_.eps);
    }
    const Pair inverse = block.inverse(options_.eps);
    // The inverse of the scaled block needs the unit once more: with a unit of 4, an entry 8
    // becomes 2, its inverse 0.5, and 0.5 / 4 = 1/8.
    const auto in_unit = [&](double entry) { return entry / unit_; };
    for (const auto& [left, right] : {std::pair{inverse.s11, inverse.s12}, std::pair{inverse.s12, inverse.s22}}) {
      Ds_.append(i, in_unit(left));
      Ds_.append(i + 1, in_unit(right));
      Ds_.end_row();
    }
  }

  void add_row(FactorRow& factor_row, const RowPattern& pattern, Index i, Index off) {
    const std::span<const Index> J = factor_row.J = pattern.columns();
    // Row 0, and row 1 as the second of a pair, have no earlier column to solve for.
    if (i > off) solve_row(factor_row, i, off);
    for (Index k = 0, previous = -1; k < pattern.size(); previous = J[k++]) {
      if (J[k] <= previous) {
        TOOLKIT_ERROR("J[%d] (%d) <= J[%d] (%d)    row: %4d, J_dim: %d !!!", k, J[k], k - 1, previous, i,
                      pattern.size());
      }
      Ls_.append(J[k], factor_row.x->v[k]);
    }
    // The diagonal comes last because J lies wholly to its left, which keeps the row ascending.
    Ls_.append(i, 1);
    Ls_.end_row();
  }

  void solve_row(FactorRow& factor_row, Index i, Index off) {
    if (options_.method == FSAI_METHOD_QR && std::ssize(factor_row.J) > dense_rows_) {
      constexpr Index kSpareRows = 25;
      dense_rows_ = static_cast<Index>(factor_row.J.size()) + kSpareRows;
      TOOLKIT_STAT("new B_dense_j_prealloc: %d", dense_rows_);
    }
    timed(build_seconds_, [&] {
      // The right-hand side is row i of A negated, so that the solution cancels that row in the
      // columns of J. The one subsystem serves all rows, so assembling, filling and solving must
      // not be interleaved between rows.
      subsystem_.assemble(factor_row.J, i, off);
      for (const auto [j, a] : row(A_, i)) subsystem_.set_rhs(j, -a);
    });
    timed(solve_seconds_, [&] { subsystem_.solve(factor_row.x); });
  }

  void count_perturbed_single() {
    const char* const kModule = options_.module;
    TOOLKIT_DEBUG("1x1 perturbation!!!");
    ++perturbed_singles_;
  }

  const smat* A_;
  // The order of the members matters: this and unit_ read A_, and the arrays below are sized by
  // n_.
  const Index n_ = A_->m;
  const double unit_ = size_unit(A_);  // of the sizes that the pivots' rules hold
  const FsaiOptions& options_;
  bitvec* singles_;
  const Owned<bitvec> perturbed_{bitvec_new(n_)};  // the rows of the pairs that a small pivot forced

  std::optional<ExponentPattern> exponent_;
  Owned<smat> symbolic_;
  RowPattern J_{n_}, J2_{n_};
  // Declared before subsystem_, so that the records are still there when it is destroyed.
  std::optional<SharedLsqrRecords> lsqr_records_;
  Subsystem subsystem_;
  FactorRow first_, second_;
  MatrixBuilder<> Ls_{n_, n_, A_->nnz}, Ds_{n_, n_, n_};

  Index dense_rows_ = n_ / 5;  // only for the log: the dense array is sized by need
  int pairs_ = 0, bad_pairs_ = 0, perturbed_singles_ = 0;
  double pattern_seconds_ = 0, build_seconds_ = 0, solve_seconds_ = 0;
};

}  // namespace

void build_fsai(smat* A, const FsaiOptions& options, precon_fsai_state& state) {
  const Stopwatch stopwatch;
  TOOLKIT_ASSERT(A->sym == 0);
  TOOLKIT_ASSERT(A->is_complex == 0);
  TOOLKIT_ASSERT(A->m == A->n);

  // Without prescribed data, columns may start at 0 and all rows are single. Both defaults are
  // declared before the builder, which keeps pointers to them.
  const Owned<perm> all_from_zero(perm_set(perm_new(A->m), 0));
  const Owned<bitvec> all_single(bitvec_new(A->m));
  bitvec_invert(all_single);
  TOOLKIT_STAT(state.blocks ? "    Using prescribed 2x2 blocks." : "    NOT using prescribed 2x2 blocks!");
  perm* const first_col = state.first_col ? state.first_col : all_from_zero;
  TOOLKIT_ASSERT(first_col->n >= A->m);

  FsaiBuilder builder(A, options, state.blocks ? state.blocks : all_single, first_col);
  builder.run(state);

  const char* const kModule = options.module;
  TOOLKIT_DEBUG("Checking Ls...");
  bool factors_ok = smat_is_consistent(state.Ls);
  TOOLKIT_DEBUG("Checking Ds...");
  factors_ok &= smat_is_consistent(state.Ds) != 0;
  builder.log_statistics(state.Ls);
  TOOLKIT_STAT("%s took %f secs.", options.name, stopwatch.seconds());
  // Checked last, so that the statistics are logged even for inconsistent factors.
  TOOLKIT_ASSERT(factors_ok);
}

}  // namespace vost::toolkit
