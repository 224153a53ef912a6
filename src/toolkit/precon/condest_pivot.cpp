// Condition estimators that look at a 1x1 or 2x2 pivot before it is accepted.
#include "toolkit/precon/condest_pivot.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/views.h"
#include "vostrel/condest.h"

namespace vost::toolkit {
namespace {

// The numbers matter: is_known takes them as one closed range, and the strategies from kMostGrowth
// up are decided by growth.
enum Strategy : int {
  kLargestSum = 0,
  kLargestSumUnscaled = 1,  // measures x, not D^-1 x
  kLargestSumWithMean = 2,  // also commits the mean of the updated moduli
  kBoundedGrowth = 3,
  kMostGrowth = 4,
  kMostGrowthWithMean = 5,  // keeps no sums, so its mean is 0
};

bool is_known(int strategy) { return kLargestSum <= strategy && strategy <= kMostGrowthWithMean; }

// Moduli below this neither grow nor shrink.
constexpr double kNegligible = 0.5;

// One choice of the signs in b, and what it would do to the rows below the pivot.
template <class T, int Order>
struct Candidate {
  std::array<T, Order> x;  // b - z
  std::array<T, Order> y;  // D^-1 x
  double sum = 0.0;
  double largest = 0.0;
  Index growth = 0;  // the rows that more than double, less those that fall below half

  // reference is the size that the row is compared with. An updated 3 against 1 counts +1, and 0.1
  // against 1 counts -1; 0.4 against 0.1 counts nothing, as it stays below kNegligible.
  void weigh(double updated, double reference) {
    sum += updated;
    largest = std::max(largest, updated);
    growth += (updated > std::max(2.0 * reference, kNegligible)) - (reference > std::max(2.0 * updated, kNegligible));
  }

  double total() const {
    double result = sum;
    for (const T value : y) result += modulus(value);
    return result;
  }
  double bound() const { return std::max(largest, largest_modulus(x)); }

  static double largest_modulus(const std::array<T, Order>& values) {
    return std::max(modulus(values.front()), modulus(values.back()));
  }
};

template <class T, std::size_t Order, class Measure>
std::array<double, Order> measured(const std::array<T, Order>& values, Measure measure) {
  std::array<double, Order> result;
  std::ranges::transform(values, result.begin(), measure);
  return result;
}

// The strategies other than kBoundedGrowth, which see real values only, report what they measure.
template <class T, int Order>
PivotEstimate<T, Order> estimate_of(const std::array<T, std::size_t{Order}>& choice) {
  return {Candidate<T, Order>::largest_modulus(choice), choice,
          measured(choice, [](T value) { return std::real(value); })};
}

// The candidate with the largest sum decides whether the pivot is within the bound; then the one that grows most is
// taken.
template <class T, int Order>
PivotEstimate<T, Order> bounded(const Candidate<T, Order>& by_sum, const Candidate<T, Order>& by_growth, double kappa) {
  // Beyond the bound only the norm is filled in: pending stays zero and reported stays empty.
  if (by_sum.bound() > kappa) return {by_sum.bound()};
  return {by_growth.bound(), by_growth.y, measured(by_growth.x, [](T value) { return modulus(value); })};
}

// Infinity exceeds any finite kappa, and the pending values stay zero.
template <class T, int Order>
constexpr PivotEstimate<T, Order> kSingular{std::numeric_limits<double>::infinity()};

// The arguments that the exported estimates share.
struct Request {
  int strategy;
  vec* z;
  perm* counters;
  Index shift;
  double kappa;
};

// Clears the state at k = 0, so the commit for that pivot must follow the last estimate made
// there.
template <class T, int Order>
double answer(const Request& request, const PivotColumns<T, Order>& pivot,
              std::array<double*, std::size_t{Order}> pending, std::array<double*, std::size_t{Order}> reported) {
  TOOLKIT_ASSERT_AS(!is_complex<T> || request.strategy == kBoundedGrowth, "is_complex == 0");
  if (pivot.k == 0) {
    vec_clear(request.z);
    perm_clear(request.counters);
  }
  // The cast comes before the shift, which therefore counts values of T: for Complex, a shift of 1
  // skips two doubles.
  const auto estimate = estimate_pivot<T>(pivot, as<T>(request.z->v) + request.shift, request.strategy, request.kappa);
  for (int c = 0; c < Order; ++c) {
    // A null target is skipped. For Complex, pending receives a whole complex value, while
    // reported is a plain double and keeps its old content when the estimate has none.
    if (pending[c]) *as<T>(pending[c]) = estimate.pending[c];
    if (reported[c] && estimate.reported) *reported[c] = (*estimate.reported)[c];
  }
  return estimate.norm;
}

}  // namespace

// Tries b = 1 and b = -1 and only reads z, so several pivots can be tried before one is committed.
// With z[k] = 0.5, d = 2 and one row with val 4 and z[i] = 1, y is 0.25 for plus and -0.75 for
// minus. Both leave a modulus of 2 in the row, and the totals 2.25 and 2.75 pick minus.
template <class T>
PivotEstimate<T, 1> estimate_pivot(const PivotColumns<T, 1>& pivot, const T* z, int strategy, double kappa) {
  if (!is_known(strategy)) return {};
  const T* const val = pivot.val[0];
  const T d = val[pivot.k];
  if (d == 0.0) return kSingular<T, 1>;

  const auto candidate = [&](double b) { return Candidate<T, 1>{{b - z[pivot.k]}, {(b - z[pivot.k]) / d}}; };
  auto plus = candidate(1.0);
  auto minus = candidate(-1.0);
  Index below = 0;
  for (const Index i : pivot.rows) {
    if (i <= pivot.k) continue;
    const double reference = modulus(strategy == kBoundedGrowth ? z[i] : d * val[i]);
    plus.weigh(modulus(plus.y[0] * val[i] + z[i]), reference);
    minus.weigh(modulus(minus.y[0] * val[i] + z[i]), reference);
    ++below;
  }

  // Ties go to plus here, for the sum and for the growth, but to minus in the other strategies.
  if (strategy == kBoundedGrowth) {
    return bounded(plus.sum >= minus.sum ? plus : minus, minus.growth > plus.growth ? minus : plus, kappa);
  }
  const bool takes_minus = strategy >= kMostGrowth ? minus.growth >= plus.growth : minus.total() >= plus.total();
  const auto& choice = takes_minus ? minus : plus;
  auto estimate = estimate_of<T, 1>(strategy == kLargestSumUnscaled ? choice.x : choice.y);
  // Added after estimate_of, so norm and reported do not contain the mean. A sum of 6 over 3 rows
  // adds 2; with no rows below, the division would be by zero.
  if (strategy == kLargestSumWithMean && below > 0) estimate.pending[0] += choice.sum / below;
  return estimate;
}

// Does for four pairs of signs what the 1x1 case does for two. No mean is added here, so
// kLargestSumWithMean gives the same result as kLargestSum.
template <class T>
PivotEstimate<T, 2> estimate_pivot(const PivotColumns<T, 2>& pivot, const T* z, int strategy, double kappa) {
  using Signs = Candidate<T, 2>;
  if (!is_known(strategy)) return {};
  const auto [val1, val2] = pivot.val;
  const Index k = pivot.k;

  // D^-1 = c [a -1; -1 b]. Dividing by the coupling first keeps the determinant from overflowing.
  const T coupling = val1[k + 1];
  // A pair without coupling counts as singular even if both diagonal entries are nonzero, because
  // a and b are quotients by it.
  if (coupling == 0.0) return kSingular<T, 2>;
  const T a = val2[k + 1] / coupling;
  const T b = val1[k] / coupling;
  if (a * b == 1.0) return kSingular<T, 2>;
  const T c = 1.0 / ((a * b - 1.0) * coupling);
  // With val1[k] = 2, coupling 4 and val2[k + 1] = 6, a = 1.5, b = 0.5 and c = -1. Then solve(1,
  // 1) = (-0.5, 0.5), and D times that is (1, 1) again.
  const auto solve = [&](T r1, T r2) { return std::array{(a * r1 - r2) * c, (b * r2 - r1) * c}; };

  const auto candidate = [&](double b1, double b2) {
    return Signs{{b1 - z[k], b2 - z[k + 1]}, solve(b1 - z[k], b2 - z[k + 1])};
  };
  // The order settles ties: std::ranges::max returns the first of equal maxima, so (1, 1) wins an
  // even contest. The reversed search by sum favours (-1, -1) instead.
  std::array candidates{candidate(1.0, 1.0), candidate(1.0, -1.0), candidate(-1.0, 1.0), candidate(-1.0, -1.0)};
  for (const Index i : pivot.rows) {
    if (i <= k + 1) continue;
    // D is symmetric, so solving with row i of the two columns gives that row of L, whose size is
    // the reference for growth.
    const auto [l1, l2] = solve(val1[i], val2[i]);
    const double reference = modulus(l1) + modulus(l2);
    for (Signs& signs : candidates) signs.weigh(modulus(signs.y[0] * val1[i] + z[i] + signs.y[1] * val2[i]), reference);
  }

  const Signs by_growth = std::ranges::max(candidates, {}, &Signs::growth);
  if (strategy >= kMostGrowth) return estimate_of<T, 2>(by_growth.y);
  if (strategy == kBoundedGrowth) {
    return bounded(std::ranges::max(candidates | std::views::reverse, {}, &Signs::sum), by_growth, kappa);
  }
  const Signs choice = std::ranges::max(candidates, {}, &Signs::total);
  auto estimate = estimate_of<T, 2>(choice.y);
  // Only the norm switches to x; the pending values remain D^-1 x.
  if (strategy == kLargestSumUnscaled) estimate.norm = Signs::largest_modulus(choice.x);
  return estimate;
}

// The definitions are not in the header, so other units link against these four instances.
template PivotEstimate<double, 1> estimate_pivot(const PivotColumns<double, 1>&, const double*, int, double);
template PivotEstimate<double, 2> estimate_pivot(const PivotColumns<double, 2>&, const double*, int, double);
template PivotEstimate<Complex, 1> estimate_pivot(const PivotColumns<Complex, 1>&, const Complex*, int, double);
template PivotEstimate<Complex, 2> estimate_pivot(const PivotColumns<Complex, 2>&, const Complex*, int, double);

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

const char* const qira_condest_strat_names[] = {"max change 1", "max change 2", "max change 3", "Drumokaste 1",
                                                "Drumokaste 2", "Drumokaste 3", nullptr};

double cond_Lk11_delayed_est(const int* rows, int count, const double* val, int strategy, vec* z, perm* counters, int k,
                             double* pending, int shift, double* reported, int is_complex, double kappa) {
  return with_scalar(is_complex, [&]<class T>(T) {
    const PivotColumns<T, 1> pivot{span_of(rows, count), {as<T>(val)}, k};
    return answer({strategy, z, counters, shift, kappa}, pivot, {pending}, {reported});
  });
}

// Must get the same rows, values, k and shift as the estimate whose pending value it applies. Only
// rows from k + 1 on change, and the counters are not used.
void cond_Lk11_delayed_commit(const int* rows, int count, const double* val, vec* z, const perm*, int k,
                              const double* pending, int shift, int is_complex) {
  with_scalar(is_complex, [&]<class T>(T) {
    commit_pivot<T, 1>({span_of(rows, count), {as<T>(val)}, k}, {*as<T>(pending)}, as<T>(z->v) + shift);
  });
}

double cond_Lk22_delayed_est(const int* rows, const double* val1, const double* val2, int count, int strategy, vec* z,
                             perm* counters, int k, double* pending1, double* pending2, int shift, double* reported1,
                             double* reported2, int is_complex, double kappa) {
  return with_scalar(is_complex, [&]<class T>(T) {
    const PivotColumns<T, 2> pivot{span_of(rows, count), {as<T>(val1), as<T>(val2)}, k};
    return answer({strategy, z, counters, shift, kappa}, pivot, {pending1, pending2}, {reported1, reported2});
  });
}

void cond_Lk22_delayed_commit(const int* rows, const double* val1, const double* val2, int count, vec* z, const perm*,
                              int k, const double* pending1, const double* pending2, int shift, int is_complex) {
  with_scalar(is_complex, [&]<class T>(T) {
    commit_pivot<T, 2>({span_of(rows, count), {as<T>(val1), as<T>(val2)}, k}, {*as<T>(pending1), *as<T>(pending2)},
                       as<T>(z->v) + shift);
  });
}

// Reads none of its arguments and writes nothing back, so pending and reported keep what they
// held.
double cond_Lk11_skipped_est(const int*, ...) { return 0.0; }

double cond_Lk22_skipped_est(const int*, ...) { return 0.0; }

void cond_Lk11_skipped_commit(const int*, ...) {}

void cond_Lk22_skipped_commit(const int*, ...) {}
