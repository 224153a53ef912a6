// The backward error of a block of solutions, in passes over vectors and, once, over the matrix.
#include "interface/backward_error.h"

#include <cmath>

namespace vost {
namespace {

// The largest modulus of column `k` of a block.
template <class T>
double largest_in(std::span<const T> block, Index n, Index k, int threads) {
  const std::span<const T> column = block.subspan(Offset{k} * n, n);
  return largest_term(n, threads, [&](Offset i) { return std::abs(column[i]); });
}

// Divides by |x| first, so that a huge x and a huge A do not overflow where their product does not matter.
double ratio(double residual, double matrix, double solution, double rhs) {
  if (solution > 0) return residual / solution / (matrix + rhs / solution);
  if (rhs > 0) return residual / rhs;
  return residual == 0 ? 0 : INFINITY;
}

}  // namespace

template <class T>
double BackwardError::of(std::span<const T> b, std::span<const T> x, std::span<const T> r) {
  const Index n = a_.matrix.n;
  if (n == 0) return 0;
  if (!norm_) norm_ = infinity_norm(a_);
  if (!std::isfinite(*norm_)) return NAN;
  double worst = 0;
  for (Index k = 0; k < columns_; ++k) {
    const double residual = largest_in(r, n, k, a_.threads), solution = largest_in(x, n, k, a_.threads);
    if (!std::isfinite(residual) || !std::isfinite(solution)) return NAN;
    worst = std::max(worst, ratio(residual, *norm_, solution, largest_in(b, n, k, a_.threads)));
  }
  return worst;
}

template <class T>
bool all_finite(std::span<const T> x, int threads) {
  return std::isfinite(largest_term(x.size(), threads, [&](Offset i) { return std::abs(x[i]); }));
}

template double BackwardError::of(std::span<const double>, std::span<const double>, std::span<const double>);
template double BackwardError::of(std::span<const Complex>, std::span<const Complex>, std::span<const Complex>);
template bool all_finite(std::span<const double>, int);
template bool all_finite(std::span<const Complex>, int);

}  // namespace vost
