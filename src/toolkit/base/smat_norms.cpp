// Norms of a sparse matrix and of its rows and columns, and what else its moduli tell.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/base/views.h"
#include "vostrel/smat.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Measures a sparse matrix by the moduli of its entries: norms, scalings, diagonal dominance, a
// profile of sizes and the residual of a solution. The row and column norms share one pass that
// folds each modulus into its line, starting from zero. The scalar norms, the scaling by largest
// entries and the residual report build on these vectors. Symmetric matrices store one triangle,
// so the norms either add the mirror images or use that rows and columns then agree.
constexpr char kModule[] = "smat_utils";

constexpr Index kHistogramBuckets = 100;

enum class Line { kRow, kColumn };

// Folds the moduli of every row or column of the whole matrix, mirror images included.
template <class Fold>
vec* line_norms(const smat* A, Line line, Fold fold) {
  vec* const norms = vec_new_zero(line == Line::kRow ? A->m : A->n, 0);
  for_each_entry(A, [&](Index i, Index j, auto a) {
    if (line == Line::kColumn) std::swap(i, j);
    norms->v[i] = fold(norms->v[i], modulus(a));
    // The symmetric matrix with rows (2, -3) and (-3, 1) stores -3 once, yet the sums are 5 and 4.
    // The diagonal is left out here, or it would count twice.
    if (A->sym && i != j) norms->v[j] = fold(norms->v[j], modulus(a));
  });
  return norms;
}

unsigned count_dominant(const smat* A, Line line) {
  const Index lines = line == Line::kRow ? A->m : A->n;
  Array<double> diagonal(lines);
  Array<double> others(lines);
  for_each_entry(A, [&](Index i, Index j, auto a) {
    if (i == j) {
      diagonal[i] = modulus(a);
    } else {
      others[line == Line::kRow ? i : j] += modulus(a);
    }
  });
  unsigned count = 0;
  // A line without a diagonal entry compares 0 with its other moduli, so a wholly empty line
  // counts as dominant.
  for (Index i = 0; i < lines; ++i) count += diagonal[i] >= others[i];
  return count;
}

struct Range {
  double min = std::numeric_limits<double>::max();
  // The smallest positive normal double, which is low enough because the values are moduli. A
  // range that has included nothing has min above max.
  double max = std::numeric_limits<double>::min();

  void include(double value) {
    min = std::min(min, value);
    max = std::max(max, value);
  }
};

// One more than the number of top buckets, in a histogram of the off-diagonal moduli, that hold half of all entries.
Index buckets_for_half(const smat* A, Range range) {
  std::array<Index, kHistogramBuckets> histogram{};
  for_each_entry(A, [&](Index i, Index j, auto a) {
    if (i == j) return;
    const double bucket =
        range.max > range.min ? (modulus(a) - range.min) / (range.max - range.min) * (kHistogramBuckets - 1) : 0;
    // The largest modulus falls exactly on 99, the last bucket, and in a range of 0 to 10 a
    // modulus of 5 gives 49.5, hence bucket 49. A NaN fails this test before it can become an
    // index.
    TOOLKIT_ASSERT_AS(bucket < kHistogramBuckets, "bucket < HIST_SIZE");
    ++histogram[static_cast<Index>(bucket)];
  });
  Index taken = 0;
  // Counts from the top bucket down. With nnz = 10 and 3 and 2 entries in the top two buckets, it
  // stops at 5 entries and returns 3. The diagonal counts in nnz but not in the histogram, so the
  // buckets can run out first, which gives 101.
  for (Offset entries = 0; taken < kHistogramBuckets && 2 * entries < A->nnz; ++taken) {
    entries += histogram[kHistogramBuckets - 1 - taken];
  }
  return taken + 1;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

double smat_frobenius_norm(const smat* A) {
  double sum = 0.0;
  // Off the diagonal, a symmetric entry counts for its mirror image too: stored 2, -3 and 1 give 4
  // + 18 + 1 = 23.
  for_each_entry(A, [&](Index i, Index j, auto a) { sum += (A->sym && i != j ? 2.0 : 1.0) * abs_squared(a); });
  return std::sqrt(sum);
}

vec* smat_col_1_norms(const smat* A) {
  // For a symmetric matrix each row must begin with its diagonal entry, and a row is known to be
  // non-empty before its first column is read. A general matrix skips the loop.
  for (Index i = 0; A->sym && i < A->m; ++i) {
    const Index j = A->ia[i];
    TOOLKIT_ASSERT_AS(A->ia[i + 1] > j, "A->ia[i+1] > A->ia[i]");
    TOOLKIT_ASSERT(A->ja[j] == i);
  }
  return line_norms(A, Line::kColumn, std::plus{});
}

double smat_1_norm(const smat* A) { return vec_inf_norm(Owned<vec>(smat_col_1_norms(A))); }

vec* smat_row_1_norms(const smat* A) {
  TOOLKIT_ASSERT(A->sym == 0);
  return line_norms(A, Line::kRow, std::plus{});
}

// Row and column sums of a symmetric matrix are the same, and smat_row_1_norms refuses such a
// matrix.
double smat_inf_norm(const smat* A) { return A->sym ? smat_1_norm(A) : vec_inf_norm(Owned<vec>(smat_row_1_norms(A))); }

vec* smat_col_inf_norms(const smat* A) { return line_norms(A, Line::kColumn, std::ranges::max); }

vec* smat_row_inf_norms(const smat* A) { return line_norms(A, Line::kRow, std::ranges::max); }

double smat_row_sum_norm(const smat* A) {
  TOOLKIT_ASSERT(A->sym == 0);
  return with_scalar(A->is_complex, [&]<class T>(T) {
    double total = 0.0;
    for (Index i = 0; i < A->m; ++i) {
      T sum{};
      for (const auto entry : row<T>(A, i)) sum += entry.value;
      // Entries cancel within a row but not between rows: the rows (1, -1) and (2, 3) give 0 + 5 =
      // 5.
      total += modulus(sum);
    }
    return total;
  });
}

double smat_maxval(const smat* A) {
  double largest = 0.0;
  // Mirror images cannot raise the maximum, so a pass over the stored values is enough. A matrix
  // without entries gives 0, and a NaN is passed over.
  for (Index k = 0; k < A->nnz; ++k) largest = std::max(largest, modulus_at(A, k));
  return largest;
}

vec* smat_get_inf_norm_scaling(const smat* A) {
  TOOLKIT_DEBUG("Get matrix scaling according to infinity-norm ...");
  TOOLKIT_ASSERT(A->m == A->n);
  // A row whose largest modulus is 4 gets the factor 0.5.
  return vec_recip(vec_sqrt(smat_row_inf_norms(A)));
}

vec* smat_get_diag_scaling(const smat* A) {
  TOOLKIT_DEBUG("Get diagonal^(-1/2) scaling ...");
  TOOLKIT_ASSERT(A->m == A->n);
  // Takes the diagonal values themselves, not their moduli.
  return vec_recip(vec_sqrt(smat_get_diag(A)));
}

unsigned smat_get_num_diag_dominant_rows(const smat* A) { return count_dominant(A, Line::kRow); }

unsigned smat_get_num_diag_dominant_cols(const smat* A) { return count_dominant(A, Line::kColumn); }

int smat_guess_constraint_size(const smat* A) {
  assert_matrix_in_bounds(A);
  // In A's size unit, so that the rule scales with A.
  const double zero_diagonal = 1e-8 * size_unit(A);
  Index size = 0;
  // The last row is left out, because in a square matrix nothing can lie right of its diagonal and
  // it would prove nothing.
  for (Index i = 0; i + 1 < A->m && size == 0; ++i) {
    const Index k = upper_start(A, i);
    // The first row with a single, negligible entry in its upper part is taken as the start of the
    // constraints. With m = 10 and i = 7 the size is 3, and without such a row it stays 0.
    if (k + 1 == A->ia[i + 1] && modulus_at(A, k) <= zero_diagonal) size = A->m - i;
  }
  TOOLKIT_STAT("Constraint size:  %d", size);
  return size;
}

void smat_profile_matrix(const smat* A) {
  Range diagonal;
  Range others;
  for_each_entry(A, [&](Index i, Index j, auto a) { (i == j ? diagonal : others).include(modulus(a)); });
  TOOLKIT_STAT("max_diag: %e,  min_diag: %e", diagonal.max, diagonal.min);
  TOOLKIT_STAT("max_mat:  %e,  min_mat:  %e", others.max, others.min);
  const Index buckets = buckets_for_half(A, others);
  TOOLKIT_DEBUG("Need %d buckets", buckets);
  TOOLKIT_DEBUG("Dropping threshold might be: %e", diagonal.max - buckets / (others.max + kHistogramBuckets));
}

bitvec* smat_get_precious_rows(const smat* A, int maxlen, double tau) {
  const Owned<perm> lower(smat_get_row_nnzs_L(A));
  bitvec* const precious = bitvec_new(A->m);
  Index count = 0;
  for (Index i = 0; i < A->m; ++i) {
    const Index k = find_entry(A, i, i);
    // The count includes the diagonal, so a maxlen of 3 allows two entries left of it. The negated
    // comparison also turns away a NaN diagonal.
    if (k == kNotStored || !(modulus_at(A, k) <= tau) || lower->p[i] < 1 || lower->p[i] > maxlen) continue;
    bitvec_set(precious, i);
    ++count;
  }
  TOOLKIT_STAT("Number of potentially precious rows:  %d", count);
  return precious;
}

double print_residual(const smat* A, const vec* x, const vec* b) {
  const double norm_A = smat_1_norm(A);
  const Owned<vec> r(smat_vecmul(nullptr, A, x));
  // The product A x in r is overwritten by the residual, so no further vector is needed.
  const double norm_r = vec_euclid_norm(vec_sub(r, b, r));
  const double norm_b = vec_euclid_norm(b);
  const double norm_x = vec_euclid_norm(x);
  log_blank_line();
  TOOLKIT_STAT("Relative residual against original matrix:  %e   |b - Ax| / |b|", norm_r / norm_b);
  TOOLKIT_STAT(" Scaled  residual against original matrix:  %e   |b - Ax| / (|A| + |b|)", norm_r / (norm_A + norm_b));
  TOOLKIT_STAT("Backward error    against original matrix:  %e   |b - Ax| / (|A||x| + |b|)",
               norm_r / (norm_A * norm_x + norm_b));
  log_blank_line();
  TOOLKIT_STAT("|A|: %e   |b|: %e   |x|: %e   |b-Ax|: %e", norm_A, norm_b, norm_x, norm_r);
  // Of the ratios logged, the one relative to |b| is returned. It is not finite if b is zero.
  return norm_r / norm_b;
}
