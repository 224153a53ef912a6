// A factorization in three parts: its conversions, and its solves, which work in x and allocate nothing.
#include "vostrel/ldu.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

constexpr char kModule[] = "ldu";

// x_i -= s_ij multiplier(j), column by column.
template <class Multiplier>
void sweep_forward(const smat* L, double* x, Multiplier multiplier) {
  for (Index j = 0; j < L->m; ++j) {
    // Row j of the stored matrix is column j of the factor. x_j is final here, because the columns
    // before j have already been subtracted, so its multiplier can be taken now.
    const double factor = multiplier(j);
    for (const auto [i, s] : row(L, j)) x[i] -= s * factor;
  }
}

// x := (I + S)^-1 x
void solve_unit_lower(const smat* L, double* x) {
  sweep_forward(L, x, [x](Index j) { return x[j]; });
}

// x := (D + U)^-1 x
void solve_upper(const smat* U, const double* d, double* x) {
  // Runs upwards because row i needs the x_j with j > i, which are solved by then.
  for (Index i = U->m - 1; i >= 0; --i) x[i] = (x[i] - dot_from_end(row(U, i), x)) / d[i];
}

// The entries of A on one side of the diagonal, by rows or by columns.
smat* strict_upper(const smat* A) {
  return rearrange(A, {A->m, A->n}, [&](auto put) {
    for_each_position(A, [&](Index i, Index j, Index k) {
      if (j > i) put(i, j, k);
    });
  });
}

// Row and column change places in put, so each row of the result is a column of A, as
// sweep_forward needs.
smat* strict_lower_by_columns(const smat* A) {
  return rearrange(A, {A->n, A->m}, [&](auto put) {
    for_each_position(A, [&](Index i, Index j, Index k) {
      if (j < i) put(j, i, k);
    });
  });
}

// Rows and columns, from whichever part is present.
std::pair<Index, Index> shape_of(const ldu* F) {
  // L is stored by columns, so its sizes are swapped back: a 3 x 2 matrix has a 2 x 3 L. With no
  // part at all the shape is 0 x 0.
  if (F->U) return {F->U->m, F->U->n};
  if (F->L) return {F->L->n, F->L->m};
  const Index order = F->D ? length(F->D) : 0;
  return {order, order};
}

// An absent part or a row past its end counts as zero, which lets ldu_print ask for any position.
double element(const smat* A, Index i, Index j) {
  double re = 0.0;
  double im = 0.0;
  if (A && i < A->m) smat_get_ij_elem(A, i, j, &re, &im);
  return re;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// Zeroed, so that parts not yet made are null and ldu_free can take a half-filled record.
ldu* ldu_new() { return allocate_zeroed<ldu>(); }

ldu* ldu_new_dim(int m, int n, int nnz) {
  Owned<ldu> F(ldu_new());
  F->L = smat_new_nnz(n, m, nnz, SMAT_GENERAL);
  F->U = smat_new_nnz(m, n, nnz, SMAT_GENERAL);
  F->D = vec_new(m);
  return F.release();
}

void ldu_free(ldu* F) {
  if (!F) return;
  if (F->L) smat_free(F->L);
  if (F->U) smat_free(F->U);
  vec_release(F->D);
  std::free(F);
}

ldu* smat_to_ldu(const smat* A, int lower_only) {
  TOOLKIT_ASSERT(A->sym == 0);
  TOOLKIT_DEBUG("Converting CSR -> LDU ...");
  const Stopwatch watch;
  Owned<ldu> F(ldu_new());
  F->L = strict_lower_by_columns(A);
  // With lower_only, U and D stay null; the solves below read D, so such a record cannot go to
  // them as it is.
  if (!lower_only) {
    F->U = strict_upper(A);
    F->D = smat_get_diag(A);
  }
  TOOLKIT_DEBUG("Conversion took %f secs.", watch.seconds());
  return F.release();
}

// parts is a mask of LDU_ bits. A part that is asked for but absent adds nothing.
smat* ldu_to_smat(const ldu* F, int parts) {
  const smat* const L = parts & LDU_LOWER ? F->L : nullptr;
  const vec* const D = parts & LDU_DIAGONAL ? F->D : nullptr;
  const smat* const U = parts & LDU_UPPER ? F->U : nullptr;
  // nnz may also count spare room, as after ldu_new_dim; this demands that the rows fill it
  // exactly.
  const auto is_full = [](const smat* part) { return !part || part->ia[part->m] == part->nnz; };
  TOOLKIT_ASSERT_AS(is_full(L) && is_full(U), "Annz == A->nnz");

  const auto [m, n] = shape_of(F);
  // The builder takes whole rows in order, so the columns of L are first turned back into rows.
  const Owned<smat> lower(L ? smat_copy_trans(L) : nullptr);
  MatrixBuilder<double> A(m, n, (L ? L->nnz : 0) + (D ? m : 0) + (U ? U->nnz : 0));
  for (Index i = 0; i < m; ++i) {
    if (L) A.append(row(lower, i));
    // A tall matrix has rows without a diagonal element. Lower, diagonal and upper entries are
    // appended in that order, which puts the columns of the three parts from left to right.
    if (D && i < n) A.append(i, D->v[i]);
    if (U) A.append(row(U, i));
    A.end_row();
  }
  return A.finish();
}

// Solves (I + L)(D + U) x = b; the lower factor must go first.
vec* ldu_fw_bw_solve_ldu(const ldu* F, vec* x, const vec* b) {
  x = vec_copy(x, b);
  solve_unit_lower(F->L, x->v);
  solve_upper(F->U, F->D->v, x->v);
  return x;
}

vec* ldu_fw_bw_solve_ldlt(const ldu* F, vec* x, const vec* b) {
  if (x && F->L->m == 0) return x;
  x = vec_copy(x, b);
  double* const t = x->v;
  solve_unit_lower(F->L, t);
  // Divides by D and solves with (I + L)^T in one upward pass. With l_10 = 2, d = (1, 4) and b =
  // (1, 6), the forward sweep leaves (1, 4); then t_1 = 4 / 4 = 1 and t_0 = 1 / 1 - 2 * 1 = -1.
  for (Index j = F->L->m - 1; j >= 0; --j) t[j] = t[j] / F->D->v[j] - dot_from_end(row(F->L, j), t);
  return x;
}

vec* ldu_fw_bw_solve_ldlt_V1(const ldu* F, vec* x, const vec* b) { return ldu_fw_bw_solve_ldlt(F, x, b); }

vec* ldu_fw_bw_solve_udut(const ldu* F, vec* x, const vec* b) {
  if (x && F->L->m == 0) return x;
  x = vec_copy(x, b);
  // Here the rows of L hold an upper factor not yet divided by its pivots, so the multiplier
  // divides. With d = (2, 3), an entry 4 at (0, 1) and b = (2, 10), x becomes (2, 6), and
  // solve_upper then gives (-3, 2).
  sweep_forward(F->L, x->v, [&](Index j) { return x->v[j] / F->D->v[j]; });
  solve_upper(F->L, F->D->v, x->v);
  return x;
}

void ldu_print(const ldu* F) {
  constexpr Index kTallestPicture = 40;
  constexpr Index kSlabColumns = 10;
  const smat* const L = F->L;
  if (!L || L->m > kTallestPicture) return;
  // Wide matrices are printed in slabs of 10 columns: 25 columns come as 10, 10 and 5.
  for (Index first = 0; first < L->n; first += kSlabColumns) {
    for (Index r = 0; r < L->m; ++r) {
      for (Index c = first; c < std::min(first + kSlabColumns, L->n); ++c) {
        if (c == r) {
          print("% 1.2e]", F->D ? F->D->v[r] : 0.0);
        } else {
          // Below the diagonal the indices are swapped, since L is stored by columns.
          print("% 1.2e ", c < r ? element(L, c, r) : element(F->U, r, c));
        }
      }
      print("\n");
    }
    print("\n");
  }
}
