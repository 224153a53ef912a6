// What every kind of factorization does to a supernode, and what they have in common.
#pragma once

#include <algorithm>
#include <concepts>

#include "dense/block_diagonal.h"
#include "factor/supernode/scratch.h"
#include "records/analysis.h"
#include "records/factor.h"
#include "records/matrix.h"

namespace vost {

// A finished supernode as one of its targets sees it: from its first row among the target's columns on.
template <class T>
struct Update {
  RowList rows;
  MatrixView<const T> l;  // those rows of L
  MatrixView<const T> u;  // LU only: those columns of U, transposed
  BlockDiagonal<T> d;     // L D L^T only
};

template <class T>
Update<T> update_from(const FactorPanels<T>& panels, const UpdateEntry& entry) {
  const Panel<T> source = panels[entry.source];
  const Index count = source.height() - entry.place;
  return {source.rows.from(entry.place), source.l.row_range(entry.place, count),
          source.u.data ? source.u.row_range(entry.place - source.width, count) : source.u,
          BlockDiagonal<T>::of(source.l, source.ipiv)};
}

// What every schedule asks of a factorization. assemble() makes the target the scratch's current one; apply() wants
// it so. factor() throws if the kind cannot get past a pivot.
template <class Kind>
concept SupernodeSteps = requires(const Kind kind, Panel<typename Kind::Value> target,
                                  Update<typename Kind::Value> update, Scratch& scratch) {
  kind.assemble(target, scratch);
  kind.apply(update, target, scratch);
  { kind.factor(target, scratch) } -> std::same_as<PivotCounts>;
};

// The matrix that is being factored.
struct ScaledMatrix {
  const Analysis& analysis;
  CsrMatrix matrix;
  const Scaling& scaling;
};

enum class Symmetry { kNone, kSymmetric, kHermitian };

// The first step of every kind: a panel starts as its entries of the matrix.
template <class T, Symmetry kSymmetry>
class Assembly {
 public:
  using Value = T;

  explicit Assembly(const ScaledMatrix& a) : a_(a) {}

  void assemble(const Panel<T>& target, Scratch& scratch) const {
    std::fill_n(target.l.data, Offset{target.l.rows} * target.l.cols, T{0});
    std::fill_n(target.u.data, Offset{target.u.rows} * target.u.cols, T{0});
    for (Index j = 0; j < target.width; ++j) {
      for (const MapEntry& entry : a_.analysis.entry_map.of(target.first + j)) store(entry, target, j);
    }
    scratch.map_rows(target);
  }

 private:
  void store(const MapEntry& entry, const Panel<T>& target, Index j) const {
    const bool in_u = kSymmetry == Symmetry::kNone && entry.transposed;
    Wide<T> value = a_.matrix.values<Wide<T>>()[entry.entry];
    if (a_.scaling.applies()) {
      Index row = target.rows[entry.place], column = target.first + j;
      if (in_u) std::swap(row, column);
      value = value * a_.scaling.of_column(a_.analysis.input_column(column)) *
              a_.scaling.of_row(a_.analysis.input_row(row));
    }
    if (kSymmetry == Symmetry::kHermitian && entry.transposed) value = conjugate(value);
    (in_u ? target.u(entry.place - target.width, j) : target.l(entry.place, j)) = static_cast<T>(value);
  }

  ScaledMatrix a_;
};

}  // namespace vost
