// The column that an incomplete factorization is working on, and the choice of the entries that it keeps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat_utils.h"
#include "vostrel/sort.h"

namespace vost::toolkit {

// Dense values, zero outside the pivot's position and the pattern. Every operation costs the pattern, not the order.
template <class T>
class SparseColumn {
 public:
  explicit SparseColumn(Index n) : value_(n + 1), mark_(n + 1), pattern_(n + 1) {}

  // Makes it a column of zeros whose pivot is at k.
  void start(Index k) {
    for (const Index i : pattern()) clear(i);
    clear(k_);
    count_ = 0;
    k_ = k;
    mark_[k] = Mark::kPresent;
  }

  T& pivot() { return value_[k_]; }
  T pivot() const { return value_[k_]; }
  T operator[](Index i) const { return value_[i]; }
  const T* data() const { return value_.data(); }
  bool contains(Index i) const { return mark_[i] == Mark::kPresent; }

  // The positions other than the pivot's, in the order in which they were met.
  std::span<const Index> pattern() const { return span_of(pattern_.data(), count_); }

  // The same without position i, which must be among them.
  std::span<const Index> pattern_without(Index i) {
    const auto at = std::find(pattern_.begin(), pattern_.begin() + count_, i);
    std::rotate(pattern_.begin(), at, at + 1);
    return pattern().subspan(1);
  }

  // Does nothing if the position is taken.
  void insert(Index i, T value) {
    if (contains(i)) return;
    mark_[i] = Mark::kPresent;
    pattern_[count_++] = i;
    value_[i] = value;
  }

  // Adds another column's pattern, with zeros.
  void widen(const SparseColumn& other) {
    for (const Index i : other.pattern()) insert(i, T{});
  }

  // Exchanges two rows, of which `listed` is in the pattern.
  void exchange(Index listed, Index other) {
    if (!contains(other)) *std::find(pattern_.begin(), pattern_.begin() + count_, listed) = other;
    std::swap(value_[listed], value_[other]);
    std::swap(mark_[listed], mark_[other]);
  }

  // w[rows[e] - shift] -= amount(e) for e = 0, Stride, 2 Stride, ... Whether a row is new cannot be predicted, so the
  // loop lists every row and counts only the new ones.
  template <int Stride = 1, class Amount>
  void subtract(std::span<const Index> rows, Index shift, Amount amount) {
    T* const value = value_.data();
    Mark* const mark = mark_.data();
    Index* next = pattern_.data() + count_;
    for (std::size_t e = 0; e < rows.size(); e += Stride) {
      const Index i = rows[e] - shift;
      *next = i;
      next += mark[i] == Mark::kAbsent;
      mark[i] = Mark::kPresent;
      value[i] -= amount(e);
    }
    count_ = static_cast<Index>(next - pattern_.data());
  }

  void subtract(T factor, SparseRow<const T> entries, Index shift = 0) {
    subtract(entries.cols, shift, [=](std::size_t e) { return factor * entries.vals[e]; });
  }

  double largest_modulus(std::span<const Index> rows) const {
    double largest = 0.0;
    for (const Index i : rows) largest = std::max(largest, modulus(value_[i]));
    return largest;
  }
  double largest_off_diagonal() const { return largest_modulus(pattern()); }

  double off_diagonal_sum() const {
    double sum = 0.0;
    for (const Index i : pattern()) sum += modulus(value_[i]);
    return sum;
  }

 private:
  enum class Mark : std::uint8_t { kAbsent, kPresent };

  void clear(Index i) {
    value_[i] = T{};
    mark_[i] = Mark::kAbsent;
  }

  Array<T> value_;
  Array<Mark> mark_;
  Array<Index> pattern_;
  Index count_ = 0;
  Index k_ = 0;
};

// Starts column k from the entries of row k that lie at or right of the diagonal.
inline void gather_upper(SparseColumn<double>& w, const smat* A, Index k) {
  w.start(k);
  for (const auto [j, a] : row(A, k)) {
    if (j > k) w.insert(j, a);
    if (j == k) w.pivot() = a;
  }
}

// Reads whole rows of a symmetric matrix. One in general storage is taken as it stands.
template <class T>
class WholeRows {
 public:
  explicit WholeRows(const smat* A) : A_(A), map_(A->sym ? A->nnz + 1 : 0) {
    if (A->sym) transpose_.reset(smat_sym_trans_pta(A, map_.data()));
  }

  // Starts column k from row r, whose entry j lies at position[j] - shift. Says whether the diagonal entry is stored.
  bool gather(SparseColumn<T>& w, Index k, Index r, const Index* position, Index shift = 0) const {
    bool has_diagonal = false;
    const auto take = [&](Index j, T a) {
      const Index i = position[j] - shift;
      if (i > k) w.insert(i, a);
      if (i != k) return;
      w.pivot() = a;
      has_diagonal = true;
    };
    w.start(k);
    for (const auto [j, a] : row<T>(A_, r)) take(j, a);
    if (transpose_) {
      for (const Index e : positions(transpose_, r)) take(transpose_->ja[e], as<T>(A_->a)[map_[e]]);
    }
    return has_diagonal;
  }

 private:
  const smat* A_;
  Array<Index> map_;  // from the entries of the transposed strict upper triangle to those of A
  Owned<smat> transpose_;
};

struct DropCounts {
  Offset dropped = 0;        // entries of 1x1 columns
  Offset kept = 0;           // before the fill limit
  Offset dropped_pairs = 0;  // the same for the rows of 2x2 column pairs
  Offset kept_pairs = 0;
  Offset clipped_entries = 0;
  Index clipped_columns = 0;
};

// Keeps the entries whose modulus exceeds a threshold, and of those at most `limit`, the largest.
class Dropper {
 public:
  explicit Dropper(Index n) : rows_(n + 1), moduli_(n + 1) {}

  template <class T>
  std::span<Index> select(const SparseColumn<T>& w, double threshold, Index limit) {
    const Index passed = partition(w.pattern(), threshold, [&](Index i) { return modulus(w[i]); });
    counts.dropped += total_ - passed;
    counts.kept += passed;
    return clip(passed, limit, 1);
  }

  // The rows of a 2x2 pivot's columns stay or go as a whole.
  template <class T>
  std::span<Index> select(std::span<const Index> rows, const SparseColumn<T>& w1, const SparseColumn<T>& w2,
                          double threshold, Index limit) {
    const Index passed = partition(rows, threshold, [&](Index i) { return std::max(modulus(w1[i]), modulus(w2[i])); });
    counts.dropped_pairs += total_ - passed;
    counts.kept_pairs += passed;
    return clip(passed, limit, 2);
  }

  // The rows that the last selection left out.
  std::span<const Index> lost() const { return span_of(rows_.data() + kept_, total_ - kept_); }

  DropCounts counts;

 private:
  // Fills rows_ with the passing rows, in order, followed by the others. Returns the number that passed.
  template <class Modulus>
  Index partition(std::span<const Index> rows, double threshold, Modulus modulus_of) {
    total_ = static_cast<Index>(rows.size());
    Index front = 0;
    Index back = total_ - 1;
    for (const Index i : rows) {
      const double size = modulus_of(i);
      rows_[front] = rows_[back] = i;
      moduli_[front] = size;
      front += size > threshold;
      back -= !(size > threshold);
    }
    return front;
  }

  std::span<Index> clip(Index passed, Index limit, Offset entries_per_row) {
    kept_ = std::min(passed, limit);
    if (passed > limit) {
      split_factor_row_by_abs_value(rows_.data(), moduli_.data(), passed, limit, 0);
      counts.clipped_entries += entries_per_row * (passed - limit);
      ++counts.clipped_columns;
    }
    return span_of(rows_.data(), kept_);
  }

  Array<Index> rows_;
  Array<double> moduli_;
  Index total_ = 0;
  Index kept_ = 0;
};

}  // namespace vost::toolkit
