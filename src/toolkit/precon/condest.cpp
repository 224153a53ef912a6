// Condition estimators that change their state with every column.
#include "vostrel/condest.h"

#include <algorithm>
#include <cmath>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

// A column is a function that calls visit(i, l_i) for its entries below row k. With k = kWholeColumn, for all of them.
constexpr Index kWholeColumn = -1;

// val is indexed by row, not by place in the list: rows {2, 5} read val[2] and val[5]. The
// returned function holds the pointers alone, so both arrays must outlive it.
auto listed_column(const Index* rows, Index count, const double* val, Index k, double scale = 1.0) {
  return [=](auto visit) {
    for (const Index i : span_of(rows, count)) {
      if (i > k) visit(i, val[i] * scale);
    }
  };
}

auto stored_column(const smat* L, Index column, Index k) {
  return [=](auto visit) {
    for (const auto [i, l] : row(L, column)) {
      if (i > k) visit(i, l);
    }
  };
}

// Step 0, where b_0 = 1.
template <class Column>
double start(vec* z, Column column) {
  // Entries are assigned, not added, because x_0 = 1. Clearing comes first, or rows absent from
  // the column would keep an earlier state.
  vec_clear(z);
  column([&](Index i, double l) { z->v[i] = l; });
  return 1.0;
}

// The larger of the two possible |x_k|.
double estimate(double zk) { return std::max(std::abs(1.0 - zk), std::abs(-1.0 - zk)); }

// x_k / pivot, for the sign of b_k under which the rows below grow more.
template <class Column>
double choose(Column column, const double* z, Index k, double pivot = 1.0) {
  // z[k] is what earlier steps contribute to row k, so x_k = b_k - z[k]. With z[k] = 0.5, pivot 1
  // and one row below with l = 1 and z[i] = 0, the sums are 0.5 and 1.5, and -1.5 is returned.
  // Equal sums, as when nothing lies below k, give minus.
  const double plus = (1.0 - z[k]) / pivot;
  const double minus = (-1.0 - z[k]) / pivot;
  double sum_plus = 0.0;
  double sum_minus = 0.0;
  column([&](Index i, double l) {
    sum_plus += std::abs(l * plus + z[i]);
    sum_minus += std::abs(l * minus + z[i]);
  });
  return sum_minus < sum_plus ? plus : minus;
}

// A step k > 0 that adds the moduli of its contributions, and so cannot be undone.
template <class Column>
double step_by_moduli(Column column, double* z, Index k) {
  const double choice = choose(column, z, k);
  column([&](Index i, double l) { z[i] += std::abs(l * choice); });
  return estimate(z[k]);
}

template <class Column>
void update(Column column, double factor, double* z, Index* counters, Index count_change) {
  column([&](Index i, double l) {
    z[i] += l * factor;
    counters[i] += count_change;
  });
}

// Leaves x_k itself in chosen, not the divided factor: with z[k] = 0.5 and pivot 2, the minus sign
// gives the factor -0.75 and chosen -1.5. The undo functions need that value, so a caller that
// passes null cannot take the step back.
template <class Column>
double counted_step(Column column, double pivot, double* z, Index* counters, Index k, double* chosen) {
  const double choice = choose(column, z, k, pivot);
  if (chosen) *chosen = pivot * choice;
  update(column, choice, z, counters, 1);
  return estimate(z[k]);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// Picks the sign by the size of x_k alone, without weighing the rows below. For a unit L with l_10
// = 0.5, step 0 takes x = 1 and leaves z[1] = 0.5; step 1 compares 0.5 with -1.5 and takes -1.5,
// so largest ends as 1.5.
double condest_L_simple(const smat* L) {
  Array<double> z(std::max(L->m, L->n));
  double largest = 0.0;
  for (Index k = 0; k < L->m; ++k) {
    const double plus = 1.0 - z[k];
    const double minus = -1.0 - z[k];
    const double x = k > 0 && std::abs(minus) >= std::abs(plus) ? minus : plus;
    largest = std::max(largest, std::abs(x));
    for (const auto [i, l] : row(L, k)) z[i] += x * l;
  }
  return largest * smat_inf_norm(L);
}

double condest_L(const smat* L) {
  const Owned<vec> est(vec_new(L->m));
  const Owned<vec> z(vec_new(std::max(L->m, L->n)));
  for (Index k = 0; k < L->m; ++k) print("%e\n", condest_L_k(L, est, z, k));
  return vec_inf_norm(est) * smat_inf_norm(L);
}

// Steps must run in the order k = 0, 1, ...: step 0 clears z, and a later one reads the z[k] that
// those before it built up.
double condest_L_k(const smat* L, vec* est, vec* z, int k) {
  if (k > 0) return est->v[k] = step_by_moduli(stored_column(L, k, k), z->v, k);
  est->v[0] = 0.0;
  return start(z, stored_column(L, 0, kWholeColumn));
}

double condest_U_k_indexed(const int* rows, int count, const double* val, vec* est, vec* z, int k, double scale) {
  return est->v[k] = k > 0 ? step_by_moduli(listed_column(rows, count, val, k, scale), z->v, k)
                           : start(z, listed_column(rows, count, val, kWholeColumn, scale));
}

double condest_L_k_indexed(const int* rows, int count, const double* val, vec* z, perm* counters, int k,
                           double* chosen) {
  if (k > 0) return counted_step(listed_column(rows, count, val, k), 1.0, z->v, counters->p, k, chosen);
  perm_set(counters, 1);
  return start(z, listed_column(rows, count, val, kWholeColumn));
}

double condest_L_k_delayed(const int* rows, int count, const double* val, vec* z, perm* counters, int k, double* chosen,
                           int shift) {
  const double diag_recip = 1.0 / val[k];
  TOOLKIT_ASSERT(diag_recip != 0.0);
  if (k > 0) {
    // The entries are not yet divided by their pivot, so val[k] goes along and x_k is divided
    // instead.
    return counted_step(listed_column(rows, count, val, k), val[k], z->v + shift, counters->p + shift, k, chosen);
  }
  perm_clear(counters);
  return start(z, listed_column(rows, count, val, kWholeColumn));
}

// Needs the same k, rows and values as the step, and its chosen. The counters return exactly, z up
// to rounding.
void condest_L_k_indexed_undo(const int* rows, int count, const double* val, vec* z, perm* counters, int k,
                              double chosen) {
  update(listed_column(rows, count, val, k), -chosen, z->v, counters->p, -1);
}

void condest_L_k_delayed_undo(const int* rows, int count, const double* val, vec* z, perm* counters, int k,
                              double chosen, int shift) {
  const double diag = val[k];
  TOOLKIT_ASSERT(diag != 0.0);
  // chosen carries the pivot as a factor, which is divided out again: -1.5 with pivot 2 adds l *
  // 0.75 where the step added l * -0.75.
  update(listed_column(rows, count, val, k), -chosen / diag, z->v + shift, counters->p + shift, -1);
}
