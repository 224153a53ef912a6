// The weights with which classical multigrid interpolates an F point from its C neighbours.
#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "vostrel/lapack_by_value.h"
#include "vostrel/multilevel.h"

namespace vost::toolkit {
namespace {

// Builds the matrix that carries values from C points to F points, with a row per F point, from
// the parts A_ff and A_fc and a scale d. Two entry points work on single entries, the third on
// dense blocks through BlockInterpolation. Each picks the strong couplings of a row by comparing
// them with theta times d, and scales their weights to make up for couplings that are left out. d
// is indexed by row, in the block form by block row.
constexpr char kModule[] = "amg_interpolation";

// The sums of some entries of a row, by sign.
struct SignedSums {
  double negative = 0, positive = 0;

  // A zero, which changes neither sum, goes to the positive side.
  void add(double a) { (a < 0 ? negative : positive) += a; }
};

// W_IJ = -A_II^-1 N S^-1 A_IJ, where N is the sum of all the row's blocks off the diagonal and S that of the strong
// blocks of A_fc. So a row whose blocks add up to zero interpolates every constant exactly.
class BlockInterpolation {
 public:
  BlockInterpolation(const smat* A_ff, const smat* A_fc, Index block_size)
      : block_size_(block_size),
        ff_(bmat_new_from_smat(A_ff, block_size)),
        fc_(bmat_new_from_smat(A_fc, block_size)),
        pivots_(block_size) {}

  smat* build(const vec* d, double theta) {
    const auto rows = static_cast<Index>(fc_->m);
    // One block per row is reserved beyond the couplings, since add_row() may put a zero block
    // into an empty row: rows with 2, 0 and 1 couplings reserve 6 blocks and use 4.
    const Owned<bmat> W(bmat_new_nzb(rows, static_cast<Index>(fc_->n), block_size_, fc_->ia[rows] + rows, 0));
    // Zeroed in advance, because weak couplings and empty rows get a place in W but no write to
    // their block.
    std::fill_n(W->a, Offset{W->nzb} * W->bn2, 0.0);
    for (Index I = 0; I < rows; ++I) W->ia[I + 1] = add_row(W, I, theta * d->v[I]);
    bmat_realloc(W, W->ia[rows]);
    bmat_check_ia(W);
    bmat_check_ja(W);
    return bmat_to_smat(W, 0);
  }

 private:
  // A view into B, not a copy, so a product written to a block of W lands in W->a.
  dmat block(const bmat* B, Index k) const { return {B->bn, B->bn, B->a + Offset{k} * B->bn2, nullptr}; }
  Owned<dmat> zero_block() const {
    Owned<dmat> zero(dmat_new(block_size_, block_size_));
    dmat_clear(zero);
    return zero;
  }
  double strength(Index k) const {
    const dmat coupling = block(fc_, k);
    return dmat_inf_norm(&coupling);
  }

  // Returns the end of the row in W.
  Index add_row(bmat* W, Index I, double threshold) {
    const auto couplings = std::views::iota(fc_->ia[I], fc_->ia[I + 1]);
    Index next = W->ia[I];
    if (couplings.empty()) {
      TOOLKIT_WARN("No interpolation block in row %3d.", I);
      if (W->n > 0) W->ja[next++] = 0;
      return next;
    }

    // If no coupling reaches the threshold, 0 lets each count as strong, so that S is not an empty
    // sum.
    if (std::ranges::none_of(couplings, [&](Index k) { return strength(k) >= threshold; })) threshold = 0;
    const Owned<dmat> factor = row_factor(I, threshold);
    for (const Index k : couplings) {
      dmat coupling = block(fc_, k), weight = block(W, next);
      if (strength(k) >= threshold) dmat_matmul(factor, &coupling, &weight);
      W->ja[next++] = fc_->ja[k];
    }
    return next;
  }

  // -A_II^-1 N S^-1
  Owned<dmat> row_factor(Index I, double threshold) {
    TOOLKIT_ASSERT(bmat_get_ij_block(ff_, I, I));
    const Owned<dmat> diagonal = zero_block(), all = zero_block(), strong = zero_block();
    for (Index k = ff_->ia[I]; k < ff_->ia[I + 1]; ++k) {
      const dmat coupling = block(ff_, k);
      dmat_add(ff_->ja[k] == I ? diagonal : all, &coupling);
    }
    for (Index k = fc_->ia[I]; k < fc_->ia[I + 1]; ++k) {
      const dmat coupling = block(fc_, k);
      dmat_add(all, &coupling);
      if (strength(k) >= threshold) dmat_add(strong, &coupling);
    }
    // If S cannot be divided by, the identity takes the place of N S^-1, and the weights become
    // -A_II^-1 A_IJ.
    if (!divide_on_the_right(all, strong)) dmat_ident(all);

    Owned<dmat> factor = zero_block();
    dmat_invert(diagonal);
    dmat_matmul(diagonal, all, factor);
    // With blocks of size 1, A_II = 4, an F coupling -1, a strong C coupling -2 and a weak one -1:
    // N = -4, S = -2, the factor is -0.5 and the strong weight 1.
    dmat_scale_scalar(factor, -1);
    return factor;
  }

  // N := N S^-1, unless S is nearly singular. LAPACK reads both as their transposes.
  bool divide_on_the_right(dmat* N, dmat* S) {
    // Has to be taken before dgetrf overwrites S with its factors.
    const double tiny = 1e-8 * dmat_inf_norm(S);
    int info = 0;
    c_dgetrf(block_size_, block_size_, S->val, block_size_, pivots_.data(), &info);
    for (Index i = 0; i < block_size_; ++i) {
      // The negated test also rejects a NaN pivot, and the zero pivots of a zero S, for which tiny
      // is 0.
      if (!(std::abs(S->val[i * block_size_ + i]) > tiny)) return false;
    }
    // On the transposed reading this solves S^T X^T = N^T, which leaves X = N S^-1 in N.
    c_dgetrs('N', block_size_, block_size_, S->val, block_size_, pivots_.data(), N->val, block_size_, &info);
    return true;
  }

  Index block_size_;
  Owned<bmat> ff_, fc_;
  Array<int> pivots_;
};

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

smat* rs_standard_interpolation(const smat* A_ff, const smat* A_fc, const vec* d, double theta_neg, double theta_pos) {
  TOOLKIT_DEBUG("Ruge/Stueben Standard Interpolation ...");
  MatrixBuilder<> P(A_fc->m, A_fc->n, A_fc->nnz);
  for (Index i = 0; i < A_ff->m; ++i) {
    const auto is_strong = [&](double a) { return a < 0 ? -a > theta_neg * d->v[i] : a > theta_pos * d->v[i]; };
    SignedSums all, strong;
    double diagonal = 0;
    for (const auto [j, a] : row(A_fc, i)) {
      all.add(a);
      if (is_strong(a)) strong.add(a);
    }
    for (const auto [j, a] : row(A_ff, i)) {
      if (j == i) {
        diagonal += a;
      } else {
        all.add(a);
      }
    }

    // Take a diagonal 3, an F entry 1 and C entries -3 (strong) and -1 (weak): alpha is 4/3, the
    // diagonal grows to 4 below, and the strong weight is (4/3) * 3 / 4 = 1.
    const double alpha = strong.negative < 0 ? all.negative / strong.negative : 1;
    if (!(strong.positive > 0)) diagonal += all.positive;
    for (const auto [j, a] : row(A_fc, i)) {
      if (is_strong(a)) P.append(j, a < 0 ? -alpha * a / diagonal : 0);
    }
    P.end_row();
  }
  return P.finish();
}

smat* exact_constant_interpolation(const smat* A_ff, const smat* A_fc, const vec* d, double theta) {
  TOOLKIT_DEBUG("Interpolation for exact constants ...");
  MatrixBuilder<> P(A_fc->m, A_fc->n, A_fc->nnz);
  for (Index i = 0; i < A_ff->m; ++i) {
    const auto is_strong = [&](double a) { return -a > theta * d->v[i]; };
    double sum = 0;
    for (const auto [j, a] : row(A_fc, i)) sum += is_strong(a) ? a : 0;
    for (const auto [j, a] : row(A_fc, i)) {
      // Strong entries -3 and -1 get 0.75 and 0.25. A row without a strong entry stays empty, and
      // its zero sum is not used as a divisor.
      if (is_strong(a)) P.append(j, a / sum);
    }
    P.end_row();
  }
  return P.finish();
}

smat* amg_block_interpolation(const smat* A_ff, const smat* A_fc, const vec* d, unsigned bs, double theta) {
  TOOLKIT_DEBUG("AMG Block Interpolation ...");
  smat* const P = BlockInterpolation(A_ff, A_fc, static_cast<Index>(bs)).build(d, theta);
  smat_check_ia(P);
  smat_check_ja(P);
  return P;
}
