// Dropping entries of a sparse matrix, and condensing it to one entry a block.
#include <algorithm>
#include <cmath>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

constexpr char kModule[] = "smat_utils";

template <class Keep>
void keep_and_trim(smat* A, Keep keep) {
  keep_entries(A, keep);
  smat_realloc(A, A->nnz);
}

// Drops the couplings that are small beside their two diagonal entries. For each, compensate(i, j, value, gains) may
// add to what the diagonal entries gain.
template <class T, class Compensate>
void drop_weak_couplings(smat* A, double tau, Compensate compensate) {
  const Owned<vec> diagonal(smat_get_diag(A));
  const auto d = values<T>(diagonal);
  Array<T> gains(A->m);
  keep_and_trim(A, [&](Index i, Index j, Index k) {
    const T a = as<T>(A->a)[k];
    // The complex rule takes the modulus itself where the real one takes its square.
    const double size = is_complex<T> ? modulus(a) : abs_squared(a);
    if (i == j || size >= tau * modulus(d[i]) * (j < A->m ? modulus(d[j]) : 0.0)) return true;
    compensate(i, j, a, gains);
    return false;
  });
  for (Index i = 0; i < A->m; ++i) {
    if (const Index k = find_entry(A, i, i); k != kNotStored) values<T>(A)[k] += gains[i];
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void smat_sparsify_thresh_diag(smat* A, int compensate, double tau) {
  with_scalar(A->is_complex, [&]<class T>(T) {
    drop_weak_couplings<T>(A, tau, [&](Index i, Index, T a, Array<T>& gains) {
      if (compensate) gains[i] += a;
    });
  });
}

// Row i of A t loses a_ij t_j, which a gain of a_ij t_j / t_i on its diagonal makes up for; likewise row j.
void smat_sparsify_compens_sym(smat* A, const vec* target, double tau) {
  TOOLKIT_ASSERT(A->sym);
  const Owned<vec> widened(vec_copy(vec_new_zero(target->n, A->is_complex), target));
  with_scalar(A->is_complex, [&]<class T>(T) {
    const auto t = values<T>(widened);
    drop_weak_couplings<T>(A, tau, [&](Index i, Index j, T a, Array<T>& gains) {
      TOOLKIT_ASSERT_AS(!is_complex<T> || t[i] != 0.0, "IM(&compens_target->v[ 2*i ]) != 0");
      const T ratio = t[j] / t[i];
      TOOLKIT_ASSERT_AS(!is_complex<T> || ratio != 0.0, "IM(fact) != 0");
      gains[i] += a * ratio;
      gains[j] += a / ratio;
    });
  });
}

void smat_filter(smat* A, double threshold) {
  TOOLKIT_DEBUG("Filtering values <= %.2e from matrix...", threshold);
  const Index former = A->nnz;
  keep_and_trim(A, [&](Index i, Index j, Index k) { return i == j || modulus_at(A, k) > threshold; });
  TOOLKIT_STAT("Matrix has %d from %d non-zero values left (%5.1f%%).", A->nnz, former, 100.0 * A->nnz / former);
}

smat* smat_diagonalize_11(const smat* A, int k) {
  const Index leading = A->m - k;
  smat* const result = smat_copy(A);
  keep_and_trim(result, [&](Index i, Index j, Index) { return i == j || i >= leading || j >= leading; });
  TOOLKIT_STAT("Matrix has %d non-zero values left.", result->nnz);
  return result;
}

smat* smat_get_sym_block_diag(const smat* A) {
  constexpr Index kBlockRows = 5;
  TOOLKIT_ASSERT(A->sym);
  smat* const blocks = smat_copy(A);
  keep_and_trim(blocks, [](Index i, Index j, Index) { return j / kBlockRows <= i / kBlockRows; });
  return blocks;
}

smat* smat_block_condense_max(const smat* A, int bs) {
  TOOLKIT_ASSERT(A->n % bs == 0);
  TOOLKIT_DEBUG("Condensing matrix...");
  const Index block_rows = A->m / bs;
  MatrixBuilder<double> condensed(block_rows, block_rows > 0 ? A->n / bs : 0, A->nnz / bs, storage_of(A));
  Array<double> largest(A->n / bs);
  Array<Index> cols;
  for (Index I = 0; I < block_rows; ++I) {
    cols.clear();
    for (Index k = A->ia[I * bs]; k < A->ia[(I + 1) * bs]; ++k) {
      const Index J = A->ja[k] / bs;
      if (A->a[k] == 0.0 || !(std::abs(A->a[k]) >= std::abs(largest[J]))) continue;
      if (std::exchange(largest[J], A->a[k]) == 0.0) cols.push_back(J);
    }
    std::ranges::sort(cols);
    for (const Index J : cols) condensed.append(J, std::exchange(largest[J], 0.0));
    condensed.end_row();
  }
  return condensed.finish();
}
