// Symmetric scalings under which no entry has a modulus above 1.
#include <algorithm>
#include <cmath>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/matching.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

auto upper_part(const smat* A, Index i) { return row(A, i).from(upper_start(A, i) - A->ia[i]); }

// The rows whose dual is still 0 take it from their columns above the diagonal.
void raise_by_columns(const smat* C, double* u) {
  const Owned<smat_col_index> index(smat_col_index_new(C));
  Index zero_rows = 0;
  for (Index i = 0; i < C->m; ++i) {
    if (u[i] != 0.0) continue;
    for (Index k = index->col_start[i]; k < index->col_start[i + 1] && index->row[k] < i; ++k) {
      u[i] = std::max(u[i], C->a[index->pos[k]] - u[index->row[k]]);
    }
    zero_rows += u[i] == 0.0;
  }
  if (zero_rows > 0) TOOLKIT_WARN("%d zero rows.", zero_rows);
}

void warn_unless_symmetric(const smat* A) {
  if (!A->sym) TOOLKIT_WARN("Use only for really symmetric matrices.");
}

// The largest scaled modulus that a row has met, and the unknown that it couples to.
struct Divisor {
  double size;
  Index source;

  void offer(double value, Index other) {
    if (std::abs(value) > size) *this = {std::abs(value), other};
  }
  double factor() const { return size != 0.0 ? 1.0 / size : 1.0; }
};

// Each row's divisor is the root of its diagonal entry, or its largest coupling to the rows before, as they are scaled.
// Rows that get none so take theirs from the rows after.
Array<Divisor> sweep_divisors(const smat* A) {
  Array<Divisor> divisors(A->m);
  for (Index i = 0; i < A->m; ++i) {
    const auto upper = upper_part(A, i);
    TOOLKIT_ASSERT_AS(!upper.empty() && upper[0].col == i, "A->ja[j] == i");
    divisors[i] = {std::sqrt(std::abs(upper[0].value)), i};
  }
  for (Index i = 0; i < A->m; ++i) {
    for (const auto [j, a] : upper_part(A, i).from(1)) divisors[j].offer(a * divisors[i].factor(), i);
  }
  for (Index i = 0; i < A->m; ++i) {
    if (divisors[i].size != 0.0) continue;
    for (const auto [j, a] : upper_part(A, i).from(1)) divisors[i].offer(a * divisors[j].factor(), j);
    if (divisors[i].size == 0.0) TOOLKIT_ERROR("matrix has null row (%d).", i);
  }
  return divisors;
}

// From the last row up, where neither has been dealt with.
void pair_with_sources(const Array<Divisor>& divisors, perm* match) {
  constexpr Index kOpen = -1;
  Index* const partner = perm_set(match, kOpen)->p;
  const auto n = static_cast<Index>(divisors.size());
  Index pairs = 0;
  for (Index i = n - 1; i >= 0; --i) {
    const Index k = divisors[i].source;
    if (partner[i] != kOpen || partner[k] != kOpen) continue;
    partner[i] = k;
    partner[k] = i;
    pairs += k != i;
  }
  for (Index i = 0; i < n; ++i) {
    if (partner[i] == kOpen) partner[i] = i;
  }
  TOOLKIT_STAT("Cycles (len 1: %d) (len 2: %d).", n - 2 * pairs, pairs);
}

// Divides row and column k of a dense lower triangle of 1-based rows.
void divide_line(double** a, Index n, Index k, double divisor) {
  for (Index j = 1; j < k; ++j) a[k][j] /= divisor;
  a[k][k] /= divisor * divisor;
  for (Index i = k + 1; i < n; ++i) a[i][k] /= divisor;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void smat_sym_dual(const smat* C, vec* duals) {
  double* const u = duals->v;
  bool has_empty_row = false;
  for (Index i = C->m - 1; i >= 0; --i) {
    const auto upper = upper_part(C, i);
    has_empty_row |= upper.empty();
    u[i] = 0.0;
    for (const auto [j, c] : upper) u[i] = j == i ? c * 0.5 : std::max(u[i], c - u[j]);
  }
  if (has_empty_row) raise_by_columns(C, u);
}

vec* smat_equilibrate(const smat* A) {
  const Owned<smat> logarithms(smat_copy_log(A));
  vec* const d = vec_new(A->m);
  TOOLKIT_STAT("Equilibration of symmetric matrix.");
  warn_unless_symmetric(A);
  smat_sym_dual(logarithms, d);
  for (double& factor : values(d)) factor = std::exp(-factor);
  return d;
}

vec* smat_equilibrate_ts(const smat* A, perm* match) {
  TOOLKIT_STAT("Equilibration of symmetric matrix ...");
  const Stopwatch watch;
  warn_unless_symmetric(A);
  const Array<Divisor> divisors = sweep_divisors(A);
  vec* const d = vec_new(A->m);
  std::ranges::transform(divisors, d->v, &Divisor::factor);
  if (match) pair_with_sources(divisors, match);
  TOOLKIT_STAT("Equilibration took %f secs.", watch.seconds());
  return d;
}

void symequil(double** a, int n, double* d) {
  for (Index k = 1; k < n; ++k) {
    d[k] = std::sqrt(std::abs(a[k][k]));
    for (Index j = 1; j < k; ++j) d[k] = std::max(d[k], std::abs(a[k][j]));
    if (d[k] != 0.0) divide_line(a, n, k, d[k]);
  }
  for (Index k = 1; k < n; ++k) {
    if (d[k] != 0.0) continue;
    for (Index i = k + 1; i < n; ++i) d[k] = std::max(d[k], std::abs(a[i][k]));
    if (d[k] == 0.0) {
      TOOLKIT_WARN("matrix has a null row");
      d[k] = 1.0;
    }
    divide_line(a, n, k, d[k]);
  }
}
