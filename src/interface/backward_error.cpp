// The backward error of a block of solutions, in passes over vectors and, once, over the matrix.
#include "interface/backward_error.h"

#include <cmath>

namespace vost {
namespace {

// Divides by |x| first, so that a huge x and a huge A do not overflow where their product does not matter.
double ratio(double residual, double matrix, double solution, double rhs) {
  // Numerator and denominator of residual / (matrix * solution + rhs) are both divided by the
  // solution. A residual of 1e-8 with matrix 2, solution 4 and rhs 8 gives 1e-8 / 4 / (2 + 2) =
  // 6.25e-10, the same as 1e-8 / 16.
  if (solution > 0) return residual / solution / (matrix + rhs / solution);
  if (rhs > 0) return residual / rhs;
  // With x and b both zero there is nothing to measure against: no residual is a perfect answer,
  // and any other is infinitely bad.
  return residual == 0 ? 0 : INFINITY;
}

}  // namespace

template <class T>
double BackwardError::of_column(std::span<const T> b, std::span<const T> x, std::span<const T> r) {
  const auto largest = [&](std::span<const T> v) {
    return largest_term(v.size(), a_.threads, [&](Offset i) { return std::abs(v[i]); });
  };
  // The first column pays for the norm, and the later ones reuse it through norm_.
  if (!norm_) norm_ = infinity_norm(a_);
  const double residual = largest(r), solution = largest(x);
  if (!std::isfinite(*norm_) || !std::isfinite(residual) || !std::isfinite(solution)) return NAN;
  return ratio(residual, *norm_, solution, largest(b));
}

template <class T>
double BackwardError::of(std::span<const T> b, std::span<const T> x, std::span<const T> r) {
  const Offset n = a_.matrix.n;
  double worst = 0;
  for (Offset k = 0; k < columns_ && n > 0; ++k) {
    const double omega = of_column(b.subspan(k * n, n), x.subspan(k * n, n), r.subspan(k * n, n));
    // NaN has to leave the loop here, since std::max(worst, NaN) returns worst and would hide the
    // failed column.
    if (std::isnan(omega)) return NAN;
    worst = std::max(worst, omega);
  }
  return worst;
}

// Unlike of(), this takes no residual: residual_figures() yields it with the row sums, column by
// column, and `work` is scratch reused for each column.
template <class T>
double BackwardError::of_each_column(std::span<const T> b, std::span<const T> x, std::span<TermAndRowSum<T>> work) {
  const Offset n = a_.matrix.n;
  double worst = 0;
  for (Offset k = 0; k < columns_ && n > 0; ++k) {
    const ResidualFigures figures = residual_figures<T>(a_, x.subspan(k * n, n), b.subspan(k * n, n), work);
    norm_ = figures.matrix;
    const double omega =
        std::isfinite(figures.matrix) && std::isfinite(figures.residual) && std::isfinite(figures.solution)
            ? ratio(figures.residual, figures.matrix, figures.solution, figures.rhs)
            : NAN;
    if (std::isnan(omega)) return NAN;
    worst = std::max(worst, omega);
  }
  return worst;
}

template <class T>
bool all_finite(std::span<const T> x, int threads) {
  // A single reduction answers for the whole vector, which relies on largest_term() carrying a NaN
  // through to its result.
  return std::isfinite(largest_term(x.size(), threads, [&](Offset i) { return std::abs(x[i]); }));
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated here. of_column() comes along through of().
template double BackwardError::of(std::span<const double>, std::span<const double>, std::span<const double>);
template double BackwardError::of(std::span<const Complex>, std::span<const Complex>, std::span<const Complex>);
template double BackwardError::of_each_column(std::span<const double>, std::span<const double>,
                                              std::span<TermAndRowSum<double>>);
template double BackwardError::of_each_column(std::span<const Complex>, std::span<const Complex>,
                                              std::span<TermAndRowSum<Complex>>);
template bool all_finite(std::span<const double>, int);
template bool all_finite(std::span<const Complex>, int);

}  // namespace vost
