// Takahashi's recurrence on fronts: each front's block of A^-1 over its columns and rows, from its parent's.
#include "inverse/front_inversion.h"

#include <algorithm>
#include <vector>

#include "dense/block_diagonal.h"
#include "records/fronts.h"
#include "support/blas.h"

namespace vost {
namespace {

using blas::Diagonal;
using blas::Op;
using blas::Side;
using blas::Triangle;

// The block of a front: Z(a, b) = A^-1 at the front's column a and row b, as A is factored (scaled and ordered), in
// the front's order, m x m.
template <class T>
struct FrontBlock {
  Array<T> values;
  Index order = 0;
  Index waiting = 0;  // children that have yet to take their blocks from it

  MatrixView<T> view() { return packed_view(values.data(), order, order); }
};

template <class T, bool kTriangle, bool kHermitian>
class FrontInversion {
  static constexpr Op kMirror = kHermitian ? Op::kAdjoint : Op::kTranspose;

 public:
  FrontInversion(const Analysis& analysis, const Factor& factor, Ledger& ledger)
      : analysis_(analysis),
        structure_(analysis.structure),
        fronts_(factor.fronts->fronts),
        ledger_(ledger),
        blocks_(structure_.nsuper),
        row_front_(ledger, Block::kNumericWork, structure_.n),
        column_front_(ledger, Block::kNumericWork, kTriangle ? 0 : structure_.n),
        row_place_(ledger, Block::kNumericWork, structure_.n),
        column_place_(ledger, Block::kNumericWork, kTriangle ? 0 : structure_.n) {
    for (Index s = 0; s < structure_.nsuper; ++s) {
      const Front& front = fronts_[s];
      for (Index k = 0; k < front.eliminated; ++k) {
        row_front_[front.rows[k]] = s;
        if (!kTriangle) column_front_[front.columns[k]] = s;
      }
      if (structure_.parent[s] != kNoSupernode) ++blocks_[structure_.parent[s]].waiting;
    }
  }

  // Each stored entry (i, j) of A asks for A^-1(i, j): column i and row j as A is factored, which lie together in the
  // front that eliminates the first of the two, where the other has not gone yet. The entries are written from there.
  void run(const CsrMatrix& matrix, const Scaling& scaling, T* entries) {
    // The entries by front, and the row of each.
    const Index n = matrix.n, nnz = matrix.nnz();
    Array<Index> start(ledger_, Block::kNumericWork, structure_.nsuper + 1, 0);
    Array<Index> front_of(ledger_, Block::kNumericWork, nnz), row_of(ledger_, Block::kNumericWork, nnz);
    Array<Index> order(ledger_, Block::kNumericWork, nnz);
    for (Index i = 0; i < n; ++i) {
      for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
        const Index column = analysis_.invp[i], row = analysis_.invp[matrix.column(k)];
        front_of[k] = std::min((kTriangle ? row_front_ : column_front_)[column], row_front_[row]);
        row_of[k] = i;
        ++start[front_of[k] + 1];
      }
    }
    for (Index s = 0; s < structure_.nsuper; ++s) start[s + 1] += start[s];
    Array<Index> next(ledger_, Block::kNumericWork, structure_.nsuper);
    std::copy_n(start.data(), structure_.nsuper, next.data());
    for (Index k = 0; k < nnz; ++k) order[next[front_of[k]]++] = k;

    const bool scaled = scaling.applies();
    for (Index s = structure_.nsuper - 1; s >= 0; --s) {
      invert_front(s);
      const Front& front = fronts_[s];
      place(front.rows, row_place_);
      if (!kTriangle) place(front.columns, column_place_);
      const MatrixView<T> z = blocks_[s].view();
      for (Index e = start[s]; e < start[s + 1]; ++e) {
        const Index k = order[e], i = row_of[k], j = matrix.column(k);
        const Index column = analysis_.invp[i], row = analysis_.invp[j];
        const T value = z((kTriangle ? row_place_ : column_place_)[column], row_place_[row]);
        entries[k] = scaled ? value * scaling.of_column(i) * scaling.of_row(j) : value;
      }
      release_after_children(s);
    }
  }

 private:
  static void place(const Array<Index>& list, Array<Index>& places) {
    for (Index a = 0; a < static_cast<Index>(list.size()); ++a) places[list[a]] = a;
  }

  // Z_RR comes from the parent's block: the rows and columns that a front passed on are all in its parent's lists.
  void invert_front(Index s) {
    const Front& front = fronts_[s];
    const Index m = front.order(), p = front.eliminated, r = m - p;
    FrontBlock<T>& block = blocks_[s];
    block.order = m;
    block.values = Array<T>(ledger_, Block::kNumericWork, Offset{m} * m);
    const MatrixView<T> z = block.view();
    if (r > 0) gather_from_parent(s, z.block(p, p, r, r));
    if (p == 0) return;
    if constexpr (kTriangle) {
      invert_ldlt_pivots(front, z);
    } else {
      invert_lu_pivots(front, z);
    }
  }

  void gather_from_parent(Index s, MatrixView<T> rest) {
    const Front& front = fronts_[s];
    const Index parent = structure_.parent[s], p = front.eliminated;
    const Front& above = fronts_[parent];
    place(above.rows, row_place_);
    if (!kTriangle) place(above.columns, column_place_);
    const MatrixView<T> from = blocks_[parent].view();
    const Array<Index>& columns = front.column_list();
    for (Index b = 0; b < rest.cols; ++b) {
      const Index row = row_place_[front.rows[p + b]];
      for (Index a = 0; a < rest.rows; ++a) {
        rest(a, b) = from((kTriangle ? row_place_ : column_place_)[columns[p + a]], row);
      }
    }
  }

  // Y = L21 L11^-1, Z_RP = -Z_RR Y, Z_PP = L11^-T D^-1 L11^-1 - Y^T Z_RP, Z_PR = Z_RP^T (^H if Hermitian).
  void invert_ldlt_pivots(const Front& front, MatrixView<T> z) {
    const Index m = front.order(), p = front.eliminated, r = m - p;
    const MatrixView<const T> factor = packed_view(front.values_as<T>(), m, p);
    std::vector<Index> kinds(p);
    for (Index k = 0; k < p; ++k) kinds[k] = front.sizes[k] == 1 ? 1 : -1;
    const BlockDiagonal<T> d{factor.data, factor.data + 1, factor.ld + Offset{1}, kinds.data()};

    // L11 with its unit diagonal and the pairs' couplings cleared, which the BLAS can read as a triangle.
    Array<T> unit_values(ledger_, Block::kNumericWork, Offset{p} * p, T{0});
    const MatrixView<T> l11 = packed_view(unit_values.data(), p, p);
    for (Index k = 0; k < p; ++k) {
      l11(k, k) = T{1};
      for (Index i = k + (front.sizes[k] == 2 ? 2 : 1); i < p; ++i) l11(i, k) = factor(i, k);
    }
    Array<T> w_values(ledger_, Block::kNumericWork, Offset{p} * p, T{0});
    const MatrixView<T> w = packed_view(w_values.data(), p, p);
    for (Index k = 0; k < p; ++k) w(k, k) = T{1};
    blas::trsm<T>(Side::kLeft, Triangle::kLower, Op::kNone, Diagonal::kUnit, T{1}, l11, w);
    // X = D^-1 W
    Array<T> x_values(ledger_, Block::kNumericWork, Offset{p} * p);
    std::copy_n(w_values.data(), Offset{p} * p, x_values.data());
    const MatrixView<T> x = packed_view(x_values.data(), p, p);
    for (Index k = 0; k < p; ++k) {
      if (front.sizes[k] == 1) {
        const T inverse = T{1} / d.diagonal(k);
        for (Index j = 0; j < p; ++j) x(k, j) *= inverse;
      } else if (front.sizes[k] == 2) {
        const PairInverse<T, kHermitian> inverse(d, k);
        for (Index j = 0; j < p; ++j) inverse.solve_column(x(k, j), x(k + 1, j));
      }
    }
    const MatrixView<T> z_pp = z.block(0, 0, p, p);
    blas::gemm<T>(kMirror, Op::kNone, T{1}, w, x, T{0}, z_pp);
    if (r == 0) return;

    Array<T> y_values(ledger_, Block::kNumericWork, Offset{r} * p);
    const MatrixView<T> y = packed_view(y_values.data(), r, p);
    for (Index k = 0; k < p; ++k) std::copy_n(factor.column(k) + p, r, y.column(k));
    blas::trsm<T>(Side::kRight, Triangle::kLower, Op::kNone, Diagonal::kUnit, T{1}, l11, y);
    const MatrixView<T> z_rp = z.block(p, 0, r, p);
    blas::gemm<T>(Op::kNone, Op::kNone, T{-1}, z.block(p, p, r, r), y, T{0}, z_rp);
    blas::gemm<T>(kMirror, Op::kNone, T{-1}, y, z_rp, T{1}, z_pp);
    const MatrixView<T> z_pr = z.block(0, p, p, r);
    for (Index b = 0; b < r; ++b) {
      for (Index a = 0; a < p; ++a) z_pr(a, b) = conjugate_if<kHermitian>(z_rp(b, a));
    }
  }

  // Y = L21 L11^-1, X = U11^-1 U12, Z_RP = -Z_RR Y, Z_PR = -X Z_RR, Z_PP = U11^-1 L11^-1 - X Z_RP.
  void invert_lu_pivots(const Front& front, MatrixView<T> z) {
    const Index m = front.order(), p = front.eliminated, r = m - p;
    const MatrixView<const T> factor = packed_view(front.values_as<T>(), m, p);
    const MatrixView<const T> lu11 = factor.block(0, 0, p, p);
    const MatrixView<T> z_pp = z.block(0, 0, p, p);
    for (Index b = 0; b < p; ++b) {
      std::fill_n(z_pp.column(b), p, T{0});
      z_pp(b, b) = T{1};
    }
    blas::trsm<T>(Side::kLeft, Triangle::kLower, Op::kNone, Diagonal::kUnit, T{1}, lu11, z_pp);
    blas::trsm<T>(Side::kLeft, Triangle::kUpper, Op::kNone, Diagonal::kStored, T{1}, lu11, z_pp);
    if (r == 0) return;

    Array<T> y_values(ledger_, Block::kNumericWork, Offset{r} * p),
        x_values(ledger_, Block::kNumericWork, Offset{p} * r);
    const MatrixView<T> y = packed_view(y_values.data(), r, p), x = packed_view(x_values.data(), p, r);
    for (Index k = 0; k < p; ++k) std::copy_n(factor.column(k) + p, r, y.column(k));
    std::copy_n(front.values_as<T>() + Offset{m} * p, Offset{p} * r, x.data);
    blas::trsm<T>(Side::kRight, Triangle::kLower, Op::kNone, Diagonal::kUnit, T{1}, lu11, y);
    blas::trsm<T>(Side::kLeft, Triangle::kUpper, Op::kNone, Diagonal::kStored, T{1}, lu11, x);
    const MatrixView<T> z_rr = z.block(p, p, r, r), z_rp = z.block(p, 0, r, p);
    blas::gemm<T>(Op::kNone, Op::kNone, T{-1}, z_rr, y, T{0}, z_rp);
    blas::gemm<T>(Op::kNone, Op::kNone, T{-1}, x, z_rr, T{0}, z.block(0, p, p, r));
    blas::gemm<T>(Op::kNone, Op::kNone, T{-1}, x, z_rp, T{1}, z_pp);
  }

  // A front's block goes once the last of its children has taken from it; a leaf's, at once.
  void release_after_children(Index s) {
    if (blocks_[s].waiting == 0) blocks_[s].values = {};
    const Index parent = structure_.parent[s];
    if (parent != kNoSupernode && --blocks_[parent].waiting == 0) blocks_[parent].values = {};
  }

  const Analysis& analysis_;
  const Structure& structure_;
  const LedgerVector<Front>& fronts_;
  Ledger& ledger_;
  std::vector<FrontBlock<T>> blocks_;
  Array<Index> row_front_;     // the front that eliminates each row of the factor
  Array<Index> column_front_;  // L U only: the same for the columns
  Array<Index> row_place_;     // of each row in the front at hand
  Array<Index> column_place_;  // L U only
};

}  // namespace

bool fronts_hold_the_inverse(const Analysis& analysis, const Factor& factor) {
  return factor.fronts && analysis.settings.analysis.schur_size == 0 &&
         (is_triangle(factor.settings.type) || analysis.matching.empty());
}

template <class T>
void invert_fronts(const Analysis& analysis, const Factor& factor, const CsrMatrix& matrix, std::span<T> entries,
                   Ledger& ledger) {
  const MatrixType type = factor.settings.type;
  const Scaling& scaling = factor.scaling(analysis);
  const auto run = [&]<bool kTriangle, bool kHermitian>() {
    FrontInversion<T, kTriangle, kHermitian>(analysis, factor, ledger).run(matrix, scaling, entries.data());
  };
  if (!is_triangle(type)) return run.template operator()<false, false>();
  if (is_hermitian(type)) return run.template operator()<true, true>();
  run.template operator()<true, false>();
}

template void invert_fronts(const Analysis&, const Factor&, const CsrMatrix&, std::span<double>, Ledger&);
template void invert_fronts(const Analysis&, const Factor&, const CsrMatrix&, std::span<Complex>, Ledger&);

}  // namespace vost
