// The product of a supernode's multipliers with Z(R, R), the inverse at the rows R below it. The inversion spends
// nearly all its time here.
//
// Z(R, R) is never formed. An ancestor that owns the rows B of R holds Z(B, B), and for the later rows C of R it holds
// Z(C, B) in its L panel and Z(B, C)^T in its U panel. Each of those is read once and serves two products:
//   W(C) -= Z(C, B) X(B)    and    W(B) -= Z(B, B) X(B) + Z(B, C) X(C).
#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "inverse/schedule.h"
#include "inverse/scratch.h"
#include "records/factor.h"

namespace vost {

// W -= Z(R, R) X on the side of L, and the same with Z^T on the side of U. Both blocks are held transposed, with a
// column for each row of R, so that a run of rows is one piece of memory however narrow the supernode is.
template <class T>
struct ProductSide {
  MatrixView<T> x;
  MatrixView<T> w;
};

// The places in `list` of some of its rows. The search starts at `place`, and the place after the last is returned.
inline Index locate(RowList rows, RowList list, Index place, Index* places) {
  for (Index i = 0; i < rows.size(); ++i, ++place) {
    // Row numbers rise by at least one a place, and mostly by just one.
    if (const Index gap = rows[i] - list[place]; gap > 0) {
      const Index reach = std::min(gap, list.size() - 1 - place);
      place += list[place + reach] == rows[i] ? reach : list.from(place).first(reach).place_of(rows[i]);
    }
    places[i] = place;
  }
  return place;
}

// An ancestor whose columns include the rows begin .. end - 1 of R.
struct Owner {
  Index supernode;
  Index begin;
  Index end;
  Index next_place;  // among its rows below, where the search for the next rows of R starts
};

// Reads each ancestor once the schedule has it. A symmetric Z has one side.
template <class T, int Sides>
class AncestorProduct {
 public:
  AncestorProduct(const Structure& structure, const FactorPanels<T>& inverse, RowList rows,
                  const std::array<ProductSide<T>, Sides>& sides, const InverseScratch<T>& scratch,
                  RootToLeavesSchedule& schedule)
      : structure_(structure), inverse_(inverse), rows_(rows), sides_(sides), scratch_(scratch), schedule_(schedule) {}

  void subtract() const {
    switch (sides_[0].x.rows) {
      case 1: return subtract_in_place<1>();
      case 2: return subtract_in_place<2>();
      case 3: return subtract_in_place<3>();
      default: return subtract_gathered();
    }
  }

 private:
  static constexpr int opposite(int side) { return Sides - 1 - side; }

  // Z(rows below, own columns) of an ancestor, or the same of Z^T.
  static MatrixView<const T> below(const Panel<T>& ancestor, int side) {
    return side == 0 ? ancestor.below() : ancestor.u;
  }

  static Operand<T> on_side(MatrixView<const T> square, int side) {
    return side == 0 ? Operand<T>::of(square) : Operand<T>::of(square).transposed();
  }

  Owner owner_ending_at(Index end) const {
    const Index supernode = structure_.snode[rows_[end - 1]], first = structure_.first_column(supernode);
    Index begin = end - 1;
    while (begin > 0 && rows_[begin - 1] >= first) --begin;
    return {supernode, begin, end, 0};
  }

  // A narrow supernode would not repay a copy of Z: it reads the ancestors' columns where they are.
  template <int Width>
  void subtract_in_place() const {
    for (Index end = rows_.size(); end > 0;) {
      const Owner owner = owner_ending_at(end);
      const Panel<T> ancestor = inverse_[owner.supernode];
      locate(rows_.from(end), ancestor.rows_below(), 0, scratch_.places + end);
      schedule_.await(owner.supernode);
      for (int side = 0; side < Sides; ++side) {
        for (Index b = owner.begin; b < end; ++b) subtract_column<Width>(ancestor, owner, b, side);
      }
      end = owner.begin;
    }
  }

  // What column and row b of Z(R, R) contribute, from their owner's first row on.
  template <int Width>
  void subtract_column(const Panel<T>& ancestor, const Owner& owner, Index b, int side) const {
    const T* __restrict const x = sides_[side].x.data;
    T* __restrict const w = sides_[side].w.data;
    const Index column = rows_[b] - ancestor.first;
    T sum[Width] = {};

    const Operand<T> square = on_side(ancestor.diagonal_block(), opposite(side));
    for (Index a = owner.begin; a < owner.end; ++a) {
      const T z = square(rows_[a] - ancestor.first, column);
      for (int k = 0; k < Width; ++k) sum[k] += z * x[Offset{a} * Width + k];
    }
    const T* const down = below(ancestor, side).column(column);
    const T* const across = below(ancestor, opposite(side)).column(column);
    for (Offset a = owner.end; a < rows_.size(); ++a) {
      const T z_ab = down[scratch_.places[a]], z_ba = across[scratch_.places[a]];
      for (int k = 0; k < Width; ++k) {
        w[a * Width + k] -= z_ab * x[Offset{b} * Width + k];
        sum[k] += z_ba * x[a * Width + k];
      }
    }
    for (int k = 0; k < Width; ++k) w[Offset{b} * Width + k] -= sum[k];
  }

  // Ancestors that own few rows are taken together, so that the products have some depth.
  void subtract_gathered() const {
    std::array<Owner, kGatheredColumns> owners;
    for (Index end = rows_.size(), begin = end; end > 0; end = begin) {
      std::size_t count = 0;
      for (; begin > 0 && end - begin < kGatheredColumns; begin = owners[count++].begin) {
        owners[count] = owner_ending_at(begin);
      }
      const std::span group(owners.data(), count);
      schedule_.await(group.back().supernode);
      subtract_square(group, begin, end);
      for (Index top = end; top < rows_.size(); top += kGatheredRows<T>) {
        subtract_rectangle(group, begin, end, top, std::min(kGatheredRows<T>, rows_.size() - top));
      }
    }
  }

  // Z(B, B), for the rows B = begin .. end - 1 of a group.
  void subtract_square(std::span<Owner> group, Index begin, Index end) const {
    const Index order = end - begin;
    const MatrixView<T> square = packed_view(scratch_.square, order, order);
    Index* const places = scratch_.places;
    for (Owner& owner : group) {
      const Panel<T> ancestor = inverse_[owner.supernode];
      const Index at = owner.begin - begin, own = owner.end - owner.begin, later = end - owner.end;
      for (Index i = 0; i < own; ++i) places[i] = rows_[owner.begin + i] - ancestor.first;
      gather(ancestor.diagonal_block(), owner, square.block(at, at, own, own));

      owner.next_place = locate(rows_.from(owner.end).first(later), ancestor.rows_below(), 0, places);
      gather(below(ancestor, 0), owner, square.block(at + own, at, later, own));
      for (Index j = 0; j < own; ++j) {
        const T* const across = below(ancestor, opposite(0)).column(rows_[owner.begin + j] - ancestor.first);
        for (Index i = 0; i < later; ++i) square(at + j, at + own + i) = across[places[i]];
      }
    }
    for (int side = 0; side < Sides; ++side) subtract_block(side, on_side(square, side), begin, begin);
  }

  // Z(C, B) and Z(B, C), for the `count` rows C from `top` on.
  void subtract_rectangle(std::span<Owner> group, Index begin, Index end, Index top, Index count) const {
    const auto gathered = [&](int side) { return packed_view(scratch_.gathered[side], count, end - begin); };
    for (Owner& owner : group) {
      const Panel<T> ancestor = inverse_[owner.supernode];
      owner.next_place = locate(rows_.from(top).first(count), ancestor.rows_below(), owner.next_place, scratch_.places);
      for (int side = 0; side < Sides; ++side) {
        gather(below(ancestor, side), owner, gathered(side).column_range(owner.begin - begin, owner.end - owner.begin));
      }
    }
    for (int side = 0; side < Sides; ++side) {
      subtract_block(side, Operand<T>::of(gathered(side)), top, begin);
      subtract_block(side, Operand<T>::of(gathered(opposite(side))).transposed(), begin, top);
    }
  }

  // Copies the located rows of the owner's columns out of a part of its panels.
  void gather(MatrixView<const T> from, const Owner& owner, MatrixView<T> to) const {
    if (to.empty()) return;
    const Index* const places = scratch_.places;
    const Index first = structure_.first_column(owner.supernode);
    const bool in_one_piece = places[to.rows - 1] - places[0] == to.rows - 1;
    for (Index j = 0; j < to.cols; ++j) {
      const T* const column = from.column(rows_[owner.begin + j] - first);
      if (in_one_piece) {
        std::copy_n(column + places[0], to.rows, to.column(j));
      } else {
        for (Index i = 0; i < to.rows; ++i) to(i, j) = column[places[i]];
      }
    }
  }

  // The product with the block `z`, whose first entry is (row, column) of Z(R, R) or of its transpose.
  void subtract_block(int side, const Operand<T>& z, Index row, Index column) const {
    const auto& [x, w] = sides_[side];
    subtract_product<T>(x.column_range(column, z.cols), z, {w.column_range(row, z.rows)}, *scratch_.packing);
  }

  const Structure& structure_;
  const FactorPanels<T>& inverse_;
  const RowList rows_;
  const std::array<ProductSide<T>, Sides>& sides_;
  const InverseScratch<T>& scratch_;
  RootToLeavesSchedule& schedule_;
};

}  // namespace vost
