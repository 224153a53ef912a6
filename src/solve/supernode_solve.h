// The forward, diagonal and backward steps of one supernode, for every kind of factor. They know a Panel and the
// vectors, and nothing of the order of the work or of where the factor is kept.
#pragma once

#include "dense/block_diagonal.h"
#include "dense/interchanges.h"
#include "records/settings.h"
#include "records/supernode.h"
#include "solve/kernels.h"
#include "solve/stages.h"
#include "solve/work_vectors.h"

namespace vost {

// The last rows of a supernode may belong to another thread. Their updates then go to these rows of the vectors.
struct Exits {
  Offset origin = 0;
  RowList slots;  // counted from the origin
};

template <class T>
class SolveSteps {
 public:
  using ConstPanel = Panel<const T>;
  using Vectors = WorkVectors<T>;

  // A symmetric or Hermitian factor has no transposed solve.
  SolveSteps(const Settings& made_with, bool transposed);

  // x_s := L11^-1 x_s, and x_below -= L21 x_s. The transposed solve has U^T in place of L.
  void forward(const ConstPanel& panel, const Vectors& x, const Exits& exits = {}) const {
    const RowList inside = panel.rows_below().first(panel.height() - panel.width - exits.slots.size());
    if (is_narrow(panel, x)) return forward_narrow(panel, x.data, inside, exits);
    if (x.from(panel.first).is_zero(panel.width)) return;
    forward_block(panel, x);
    forward_rows(panel, 0, inside, x, x);
    if (!exits.slots.empty()) forward_rows(panel, inside.size(), exits.slots, x, x.from(exits.origin));
  }

  // x_s := D^-1 x_s or D^-1/2 x_s.
  void diagonal(const ConstPanel& panel, const Vectors& x, DiagonalStage stage) const {
    if (stage == DiagonalStage::kNone) return;
    if (stage == DiagonalStage::kInverse && panel.width == 1 && x.is_single()) {
      return with_symmetry([&](auto hermitian) { x.data[panel.first] /= kernels::pivot_of<hermitian>(panel.l(0, 0)); });
    }
    diagonal(BlockDiagonal<T>::of(panel.diagonal_block(), panel.ipiv), panel.width, x.from(panel.first), stage);
  }
  // The same for the first `order` rows of x, with D wherever it is kept. The root needs pivots of order 1.
  void diagonal(const BlockDiagonal<T>& d, Index order, const Vectors& x, DiagonalStage stage) const;
  // Fails unless this D has a root. The failure names the factor's column of a negative pivot where `first`, the
  // block's first column, is not negative.
  void require_square_root(const BlockDiagonal<T>& d, Index first, Index order) const;

  // x_s := U11^-1 (x_s - U12 x_below). The transposed solve, and a factor without U, have L^T or L^H in its place.
  void backward(const ConstPanel& panel, const Vectors& x) const {
    prefetch_earlier(kind_ == Kind::kLu ? panel.u : panel.l);
    if (is_narrow(panel, x)) return backward_narrow(panel, x.data);
    backward_rows(panel, 0, panel.height() - panel.width, x);
    backward_block(panel, x);
  }

  // The steps in pieces, for a sweep that overlaps supernodes. `place` counts the rows below the diagonal block.
  void forward_block(const ConstPanel& panel, const Vectors& x) const;
  void forward_rows(const ConstPanel& panel, Index place, RowList targets, const Vectors& x, const Vectors& y) const;
  void backward_rows(const ConstPanel& panel, Index place, Index count, const Vectors& x) const;
  void backward_block(const ConstPanel& panel, const Vectors& x) const;

 private:
  enum class Kind { kCholesky, kDiagonalPivots, kBunchKaufman, kLu, kTransposedLu };

  MatrixView<const T> forward_operand(const ConstPanel& panel) const {
    return kind_ == Kind::kTransposedLu ? panel.u : panel.below();
  }
  MatrixView<const T> backward_operand(const ConstPanel& panel) const {
    return kind_ == Kind::kLu ? panel.u : panel.below();
  }

  // The backward sweep reads each panel upwards in memory but takes the panels downwards, which no processor foresees.
  // So each asks for its own size of what is stored a little before it.
  static void prefetch_earlier(MatrixView<const T> stored) {
    constexpr Offset kAhead = 4096;
    kernels::prefetch(stored.data, -kAhead, std::min(Offset{stored.rows} * stored.cols * Offset{sizeof(T)}, kAhead));
  }

  template <class Body>
  void with_symmetry(Body&& body) const {
    if constexpr (is_complex<T>) {
      if (hermitian_) return body(std::true_type{});
    }
    body(std::false_type{});
  }

  template <int Bytes, class V>
  void solve_forward(const ConstPanel& panel, Index width, V* x) const;
  template <int Bytes, bool Hermitian, class V>
  void solve_backward(const ConstPanel& panel, Index width, V* x) const;

  // Most supernodes are so narrow that a call would cost as much as the work. They are unrolled into the sweep.
  static bool is_narrow(const ConstPanel& panel, const Vectors& x) {
    return panel.width <= kernels::kGroupWidth && x.is_single();
  }
  void forward_narrow(const ConstPanel& panel, T* x, RowList inside, const Exits& exits) const;
  void backward_narrow(const ConstPanel& panel, T* x) const;

  Kind kind_;
  bool hermitian_;
  bool column_interchanges_;
};

template <class T>
template <int Bytes, class V>
void SolveSteps<T>::solve_forward(const ConstPanel& panel, Index width, V* x) const {
  using namespace kernels;
  const auto block = panel.l.block(0, 0, width, width);
  if (kind_ == Kind::kBunchKaufman) {
    if (width > 1) dsytrs_bklfw_noscal_vostrel<Bytes>(block, panel.ipiv, x);
  } else if (kind_ == Kind::kTransposedLu) {
    if (column_interchanges_) interchange_rows(x, panel.jpiv, width);
    solve_transposed_triangle<Triangle::kUpper, Bytes, false>(block, Diagonal::kStored, x);
  } else {
    const bool cholesky = kind_ == Kind::kCholesky;
    if (!cholesky) interchange_rows(x, panel.ipiv, width);
    solve_triangle<Triangle::kLower, Bytes>(block, cholesky ? Diagonal::kStored : Diagonal::kUnit, x);
  }
}

template <class T>
template <int Bytes, bool Hermitian, class V>
void SolveSteps<T>::solve_backward(const ConstPanel& panel, Index width, V* x) const {
  using namespace kernels;
  const auto block = panel.l.block(0, 0, width, width);
  if (kind_ == Kind::kBunchKaufman) {
    if (width > 1) dsytrs_bklbw_vostrel<Bytes, Hermitian>(block, panel.ipiv, x);
  } else if (!Hermitian && kind_ == Kind::kLu) {
    solve_triangle<Triangle::kUpper, Bytes>(block, Diagonal::kStored, x);
    if (column_interchanges_) interchange_rows_back(x, panel.jpiv, width);
  } else {
    const bool cholesky = kind_ == Kind::kCholesky;
    const Diagonal diagonal = cholesky ? Diagonal::kStored : Diagonal::kUnit;
    solve_transposed_triangle<Triangle::kLower, Bytes, Hermitian>(block, diagonal, x);
    if (!cholesky) interchange_rows_back(x, panel.ipiv, width);
  }
}

template <class T>
[[gnu::flatten]] inline void SolveSteps<T>::forward_narrow(const ConstPanel& panel, T* x, RowList inside,
                                                           const Exits& exits) const {
  using namespace kernels;
  with_width(panel.width, [&]<int G>(Width<G>) {
    T* const own = x + panel.first;
    if (Vectors::single(own).is_zero(G)) return;
    solve_forward<kScalarLoops>(panel, G, own);
    const auto a = forward_operand(panel);
    subtract_columns<G, kScalarLoops>(a.row_range(0, inside.size()), own, Scattered<T>{x, inside});
    subtract_columns<G, kScalarLoops>(a.row_range(inside.size(), exits.slots.size()), own,
                                      Scattered<T>{x + exits.origin, exits.slots});
  });
}

template <class T>
[[gnu::flatten]] inline void SolveSteps<T>::backward_narrow(const ConstPanel& panel, T* x) const {
  using namespace kernels;
  with_width(panel.width, [&]<int G>(Width<G>) {
    with_symmetry([&](auto hermitian) {
      T* const own = x + panel.first;
      subtract_dots<G, kScalarLoops, hermitian>(backward_operand(panel), Scattered<T>{x, panel.rows_below()}, own);
      solve_backward<kScalarLoops, hermitian>(panel, G, own);
    });
  });
}

}  // namespace vost
