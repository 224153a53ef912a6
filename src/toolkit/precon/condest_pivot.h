// The two-call condition estimators of vostrel/condest.h on typed values, for double and Complex. They never clear z.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "support/scalar.h"

namespace vost::toolkit {

// The columns of a pivot of order 1 or 2 at position k, indexed by row and not yet divided by the pivot.
template <class T, int Order>
struct PivotColumns {
  std::span<const Index> rows;
  std::array<const T*, Order> val;
  Index k;
};

template <class T, int Order>
struct PivotEstimate {
  double norm = 0.0;
  std::array<T, Order> pending{};
  std::optional<std::array<double, Order>> reported = std::nullopt;
};

// z is the state with the shift already applied: z[i] belongs to row i.
template <class T>
PivotEstimate<T, 1> estimate_pivot(const PivotColumns<T, 1>& pivot, const T* z, int strategy, double kappa);
template <class T>
PivotEstimate<T, 2> estimate_pivot(const PivotColumns<T, 2>& pivot, const T* z, int strategy, double kappa);

template <class T, int Order>
void commit_pivot(const PivotColumns<T, Order>& pivot, const decltype(PivotEstimate<T, Order>::pending)& pending,
                  T* z) {
  for (const Index i : pivot.rows) {
    if (i < pivot.k + Order) continue;
    for (int c = 0; c < Order; ++c) z[i] += pivot.val[c][i] * pending[c];
  }
}

}  // namespace vost::toolkit
