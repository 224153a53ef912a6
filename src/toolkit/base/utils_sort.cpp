// Sorts and splits of indices that carry values along, in place.
#include <algorithm>
#include <type_traits>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/views.h"
#include "vostrel/sort.h"

namespace vost::toolkit {
namespace {

constexpr Index kShortestSplit = 16;      // shorter rows are sorted instead
constexpr Index kShortestQuicksort = 40;  // parts up to this length are left to the insertion pass

// An order gives each entry a key, and entries go by increasing key.
constexpr auto kByColumn = [](Index index, auto) { return static_cast<unsigned>(index); };
constexpr auto kByDecreasingModulus = [](Index, auto value) { return -modulus(value); };

// Quicksort on two parallel arrays. Which of several equal entries an incomplete factorization keeps follows from the
// exact exchanges made here.
template <class T, class Order>
class RowSorter {
 public:
  RowSorter(Index* indices, T* values, Index count, Order) : indices_(indices), values_(values), count_(count) {}

  void sort() {
    if (count_ >= kShortestQuicksort) qsrec_row(0, count_ - 1);
    sort_row_insert();
  }

  // Partitions only where the cut before position k lies, and leaves the last few entries around it as they are.
  void qssplit_row(Index k) {
    constexpr Index kShortestPart = 3;
    if (count_ < kShortestSplit) return sort_row_insert();
    for (Index lo = 0, hi = count_ - 1;;) {
      const Index p = partition(lo, hi);
      if (p - lo >= kShortestPart && lo < k && k < p) {
        hi = p - 1;
      } else if (hi - p >= kShortestPart && p < k && k < hi) {
        lo = p + 1;
      } else {
        return;
      }
    }
  }

 private:
  static constexpr bool kHasValues = !std::is_same_v<T, Pattern>;

  struct Item {
    Index index;
    T value;

    auto key() const { return Order{}(index, value); }
  };

  Item get(Index k) const { return {indices_[k], kHasValues ? values_[k] : T{}}; }
  void set(Index k, const Item& item) {
    indices_[k] = item.index;
    if constexpr (kHasValues) values_[k] = item.value;
  }
  void exchange(Index p, Index q) {
    const Item item = get(p);
    set(p, get(q));
    set(q, item);
  }
  void put_in_order(Index p, Index q) {
    if (get(q).key() < get(p).key()) exchange(p, q);
  }

  // Around the median of three, whose final position is returned. The other two stop the scans.
  Index partition(Index lo, Index hi) {
    const Index mid = lo + (hi - lo) / 2;
    put_in_order(lo, mid);
    put_in_order(lo, hi);
    put_in_order(mid, hi);
    const Item pivot = get(mid);
    const auto key = pivot.key();
    set(mid, get(hi));
    Index i = lo;
    for (Index j = hi;;) {
      while (get(++i).key() < key) continue;
      while (key < get(--j).key()) continue;
      if (i >= j) break;
      exchange(i, j);
    }
    set(hi, get(i));
    set(i, pivot);
    return i;
  }

  // Quicksort down to short parts. Recursing into the smaller part keeps the depth logarithmic.
  void qsrec_row(Index lo, Index hi) {
    do {
      const Index p = partition(lo, hi);
      if (p - lo < hi - p) {
        if (p - lo > kShortestQuicksort) qsrec_row(lo, p - 1);
        lo = p + 1;
      } else {
        if (hi - p > kShortestQuicksort) qsrec_row(p + 1, hi);
        hi = p - 1;
      }
    } while (hi - lo >= kShortestQuicksort);
  }

  // Straight insertion, which keeps equal entries in their order.
  void sort_row_insert() {
    for (Index k = 1; k < count_; ++k) {
      const Item item = get(k);
      const auto key = item.key();
      Index hole = k;
      for (; hole > 0 && key < get(hole - 1).key(); --hole) set(hole, get(hole - 1));
      set(hole, item);
    }
  }

  Index* indices_;
  T* values_;
  Index count_;
};

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void split_factor_row_by_abs_value(int* indices, double* values, int n, int k, int is_complex) {
  with_scalar(is_complex,
              [&]<class T>(T) { RowSorter(indices, as<T>(values), n, kByDecreasingModulus).qssplit_row(k); });
}

void sort_factor_row_by_abs_value(int* indices, double* values, int n, int is_complex) {
  with_scalar(is_complex, [&]<class T>(T) { RowSorter(indices, as<T>(values), n, kByDecreasingModulus).sort(); });
}

void sort_row_qs(smat* A, int row, int with_values) {
  const auto cols = columns(A, row);
  const auto sort_with = [&](auto* values) { RowSorter(cols.data(), values, row_length(A, row), kByColumn).sort(); };
  if (std::ranges::is_sorted(cols, std::less<unsigned>{})) return;
  if (!with_values || !A->a) return sort_with(static_cast<Pattern*>(nullptr));
  with_scalar(A->is_complex, [&]<class T>(T) { sort_with(as<T>(A->a) + A->ia[row]); });
}

void sort_int_array(int* array, int n) { std::sort(array, array + std::max(n, 0)); }

void qsort_int(int* array, int n) { sort_int_array(array, n); }

void sort_row_bubble() { TOOLKIT_ASSERT(!"available"); }

void qsort_real() { TOOLKIT_ASSERT(!"available"); }
