// The object and the factor record of the three factorizations with delayed pivots.
#include "toolkit/precon/ildlt_record.h"
#include "toolkit/precon/object_state.h"

namespace vost::toolkit {
namespace {

// Keeps the options of a factorization in the numbered slots of its object, and applies, splits,
// measures and frees the factor held in the object's record. Creation writes the slots and
// options_of reads them back, both through the same two enumerations. The solves hand their work
// to LdltFactor and use the work vectors of the record, so two of them must not run on one record
// at the same time. Splitting cuts the factor at a position and turns the rest into two new
// matrices.
enum IntegerSlot { kDropStyle, kMaxFillStrategy, kSmallPivotMode, kPivot2x2Mode, kCompensationMode };
// The order in both enumerations is that of the default lists in pivoting_class_record, which are
// filled by position. Moving a name here without moving its default there would swap options
// silently.
enum RealSlot { kDropTolerance, kFillFactor, kSmallPivotTolerance, kPivot2x2Tolerance };

// Rows from nf on hold the rows of S as they are, with the diagonal in D, so the values are copied
// and the indices move down by nf. These rows must have single slots, because a kSecondSlot would
// be taken for a column.
template <class T>
smat* extract_schur_complement(const ildlt_stpiv_info* F, Index nf) {
  const smat* const L = F->L;
  const Index ns = L->m - nf;
  MatrixBuilder<T> S(ns, ns, stored_entries(L) - L->ia[nf], Storage::kSymmetric);
  for (Index i = 0; i < ns; ++i) {
    S.append(i, values<T>(F->D)[nf + i]);
    for (const auto [j, value] : row<T>(L, nf + i)) S.append(j - nf, value);
    S.end_row();
    sort_row_qs(S.matrix(), i, 1);
  }
  return S.finish();
}

// Row k of V gets the entries of column k of L in the rows from nf on. A pair's shared row is read
// twice: with nf = 5, the slots (4, a), (kSecondSlot, b), (6, c), (kSecondSlot, d) in row 2 give
// (1, c) in row 2 of V and (1, d) in row 3. A pair must not straddle nf, or V would get one row
// too many.
template <class T>
smat* extract_coupling(const LdltFactor& factor, Index nf) {
  MatrixBuilder<T> V(nf, factor.L->m - nf, 0);
  for (Index k = 0; k < nf; k += factor.pivot_order(k)) {
    const auto stored = row<T>(factor.L, k);
    const Index order = factor.pivot_order(k);
    for (Index column = 0; column < order; ++column) {
      for (Index s = 0; s < stored.size(); s += order) {
        if (stored.cols[s] >= nf) V.append(stored.cols[s] - nf, stored.vals[s + column]);
      }
      V.end_row();
    }
  }
  return V.finish();
}

void keep_leading_block(smat* L, Index nf) {
  set_shape(L, nf, nf);
  // Carries the decision from a first slot to its partner, since kSecondSlot is the largest Index
  // and would fail the test against nf by itself.
  bool kept = false;
  // A second slot goes the way of the first.
  keep_entries(L, [&](Index, Index i, Index) { return kept = i == kSecondSlot ? kept : i < nf; });
  smat_realloc(L, L->nnz);
}

}  // namespace

Precon* new_pivoting_object(const Precon& kind) { return new_object_with_state<ildlt_stpiv_info>(kind); }

Precon* new_pivoting_object(const Precon& kind, const PivotParameters& parameters) {
  Precon* const P = new_pivoting_object(kind);
  P->integer[kDropStyle] = parameters.drop_style;
  P->integer[kMaxFillStrategy] = parameters.max_fill_strat;
  P->integer[kSmallPivotMode] = parameters.small_pivot_mode;
  P->integer[kPivot2x2Mode] = parameters.pivot_2x2_mode;
  P->integer[kCompensationMode] = parameters.compens_mode;
  P->real[kDropTolerance] = parameters.drop_tol;
  P->real[kFillFactor] = parameters.fill_factor;
  P->real[kSmallPivotTolerance] = parameters.small_pivot_tol;
  P->real[kPivot2x2Tolerance] = parameters.pivot_2x2_tol;
  // Only the pointers are stored here, not copies of the vector and the permutation.
  record_of(P)->compens_target = parameters.compens_target;
  record_of(P)->perm = parameters.order;
  return P;
}

PivotOptions options_of(const Precon* P) {
  return {.drop_style = P->integer[kDropStyle],
          .max_fill_strat = P->integer[kMaxFillStrategy],
          .small_pivot_mode = P->integer[kSmallPivotMode],
          .pivot_2x2_mode = P->integer[kPivot2x2Mode],
          .compens_mode = P->integer[kCompensationMode],
          .compens_target = record_of(P)->compens_target,
          .drop_tol = P->real[kDropTolerance],
          .fill_factor = P->real[kFillFactor],
          .small_pivot_tol = P->real[kSmallPivotTolerance],
          .pivot_2x2_tol = P->real[kPivot2x2Tolerance]};
}

int report_factor_size(Precon* P) {
  P->integer[PRECON_SLOT_NNZ] = record_of(P)->L->nnz;
  // A setup returns 0 for failure, so a factor without entries below the diagonal reports 1.
  return std::max(P->integer[PRECON_SLOT_NNZ], 1);
}

vec* apply_factor(vec* x, Precon* P, vec* b) {
  const ildlt_stpiv_info* const F = record_of(P);
  return factor_of(F).solve(x, b, F->perm, F->work_w);
}

void free_pivoting_object(Precon* P) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  free_record(record_of(P));
  std::free(P);
}

void solve_lower(const ildlt_stpiv_info* F, vec* y, const vec* b, const perm* p) {
  const smat* const L = F->L;
  TOOLKIT_ASSERT(y);
  TOOLKIT_ASSERT(L->m == y->n);
  TOOLKIT_ASSERT(L->n == b->n);
  factor_of(F).solve_lower(permuted(y, b, p));
}

// Solves in a copy, so y keeps its values. The segment is needed because split_factor shortens L
// but not work_z.
vec* solve_upper(const ildlt_stpiv_info* F, vec* x, const vec* y, const perm* p) {
  const smat* const L = F->L;
  TOOLKIT_ASSERT_AS(!x || L->m == x->n, "L->m == x_out->n");
  TOOLKIT_ASSERT(L->n == y->n);
  vec z = segment(F->work_z, 0, L->m);
  factor_of(F).solve_upper(vec_copy(&z, y));
  return unpermuted(x, &z, p);
}

void split_factor(ildlt_stpiv_info* F, Index nf, smat** V, smat** S) {
  TOOLKIT_ASSERT(0 <= nf && nf <= F->L->m);
  // Both extractions come before the cuts below, because they read the rows of L and the entries
  // of D that the cuts remove.
  with_scalar(F->L->is_complex, [&]<class T>(T) {
    *S = extract_schur_complement<T>(F, nf);
    *V = extract_coupling<T>(factor_of(F), nf);
  });
  if (nf < F->L->m) keep_leading_block(F->L, nf);
  vec_resize(F->D, nf);
  vec_resize(F->E, nf);
  F->pivot_2x2->size = nf;
  // Rounds up to whole words: with 32 bits in a word, nf = 70 takes 3.
  F->pivot_2x2->nwords = ceil_div<unsigned>(nf, std::numeric_limits<unsigned>::digits);
}

// D stands for E as well, and work_z for a second work vector. The permutation must be set, as its
// length is read.
double factor_bytes(const ildlt_stpiv_info* F) {
  return 2 * vector_bytes(F->D->n) + 2 * vector_bytes(F->work_z->n) + matrix_bytes(F->L) +
         2 * permutation_bytes(F->perm->n);
}

void free_record(ildlt_stpiv_info* F) {
  if (!F) return;
  release_factor(*F);
  // A permutation that the record does not own is left to its owner.
  if (F->owns_perm) discard(F->perm);
  std::free(F);
}

}  // namespace vost::toolkit
