// The backward error of a block of solutions, in passes over vectors and, once, over the matrix.
#include "accuracy/backward_error.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "support/memory.h"

namespace vost {
namespace {

// The largest of |A| |x| and |b| that a residual's terms may reach with room to spare: a row's terms sum to at most
// |A|_inf |x|_inf in modulus, each part of a complex one too.
constexpr int kTermReach = 1020;

// gamma(m) = m u / (1 - m u), with u the unit rounding: m roundings of relative error u each err by at most that.
double gamma(double roundings) {
  constexpr double kUnitRounding = 0x1p-53;
  const double share = roundings * kUnitRounding;
  return share < 1 ? share / (1 - share) : INFINITY;
}

// What the rounding of a pass may hide of the quotient, of rows of at most `most_terms` terms (see ratio).
struct RoundingBound {
  double share;   // of the weight, which the residual may hide
  double factor;  // by which the quotient may fall short
};

RoundingBound rounding_bound(double most_terms, bool complex) {
  return {gamma(roundings_of_row(most_terms) + (complex ? 5 : 2)), 1 + gamma(most_terms + 8)};
}

// |r| / (|A| |x| + |b|), by the fractions and exponents of the four: |A| |x|, |b| / |x| or their sum may leave the
// doubles, above or below, where the quotient does not. The weight of the two terms, each a fraction times a power
// of two, lies in [1/4, 2].
//
// The quotient is a bound on that of the exact residual, whose rounding the figures hide. A row of r whose sum of k
// products takes each through at most h additions (k - 1 for a plain sum, see roundings_of_row) errs by at most
// gamma(h + 2) (|b_i| + sum_j |a_ij| |x_j|), within gamma(h + 2) of the weight; a complex product adds 2 sqrt(2) u
// of its modulus, which gamma(h + 5) covers. A product below the normal numbers loses up to half of 2^-1074 besides,
// as does b times a power of two; each part of a complex product has two. The weight, whose sums of moduli add one
// term after another, and the quotient round by less than gamma(k + 8).
double ratio(const ShiftedFigures& shifted, bool complex) {
  const auto [residual, matrix, solution, rhs, most_terms] = shifted.figures;
  int matrix_exponent = 0, solution_exponent = 0, rhs_exponent = 0;
  const double product = std::frexp(matrix, &matrix_exponent) * std::frexp(solution, &solution_exponent);
  const double rhs_fraction = std::frexp(rhs, &rhs_exponent);
  const int product_exponent = matrix_exponent + shifted.matrix_shift + solution_exponent + shifted.solution_shift;
  // A zero matrix with a zero right-hand side weighs nothing against any x: only a zero residual then passes, which
  // no rounding made.
  if (!(product > 0) && !(rhs > 0)) return residual == 0 ? 0 : INFINITY;
  const int exponent = !(product > 0) ? rhs_exponent
                       : !(rhs > 0)   ? product_exponent
                                      : std::max(product_exponent, rhs_exponent);
  const double weight =
      std::ldexp(product, product_exponent - exponent) + std::ldexp(rhs_fraction, rhs_exponent - exponent);
  const double underflow = (complex ? 2 : 1) * (most_terms + 1) * DBL_TRUE_MIN;
  const double measured = std::ldexp(residual + underflow, shifted.residual_shift - exponent) / weight;
  const auto [share, factor] = rounding_bound(most_terms, complex);
  return (measured + share) * factor;
}

// Half a unit of the smallest double for each product below the normal numbers is a floor under every measure: against
// |A| |x| + |b| of 1e-314, as of a b among the subnormal numbers, it alone comes to 1e-9. Where it comes to more than
// this share of the weight, x and b are measured once more times the power of two that brings the weight near 1. That
// is exact, since nothing leaves the doubles, so that the exact quotient is the same, and the floor is then negligible.
constexpr double kNegligibleFloor = 0x1p-60;

// That power of two; 0 where the floor is negligible, or the figures give no scale to go by. It takes x no further
// than the terms of a residual may reach, for a tiny A beside an x of moderate size.
int upscale_for(const ResidualFigures& figures, bool complex) {
  const double weight = std::max(figures.matrix * figures.solution, figures.rhs);
  const double floor = (complex ? 2 : 1) * (figures.most_terms + 1) * DBL_TRUE_MIN;
  const bool finite = std::isfinite(figures.residual) && std::isfinite(figures.solution) && std::isfinite(weight);
  if (!finite || !(weight > 0) || !(floor > kNegligibleFloor * weight)) return 0;
  int power = -std::ilogb(weight);
  if (figures.solution > 0) power = std::min(power, kTermReach - std::ilogb(figures.solution));
  return std::max(power, 0);
}

// The larger modulus of the parts of x, which is finite wherever x is, though the modulus of a complex x may not be;
// NaN where a part is, which std::max would pass over in the second.
template <class T>
double largest_part(T x) {
  if constexpr (is_complex<T>) {
    const double real = std::abs(x.real()), imaginary = std::abs(x.imag());
    return real < imaginary || std::isnan(imaginary) ? imaginary : real;
  } else {
    return std::abs(x);
  }
}

// The modulus of a complex x whose parts are finite reaches beyond the doubles by a factor of up to sqrt(2). Where the
// largest one does, the quotient takes that of x times 2^-kNormShift.
template <class T>
ShiftedFigures within_range(ResidualFigures figures, std::span<const T> x, int threads) {
  if (!is_complex<T> || figures.solution != INFINITY) return {figures};
  const double shifted =
      largest_term(x.size(), threads, [&](Offset i) { return magnitude(times_power_of_two(x[i], -kNormShift)); });
  if (!std::isfinite(shifted)) return {figures};
  figures.solution = shifted;
  return {.figures = figures, .solution_shift = kNormShift};
}

// The right-hand sides as they were before a pass that delivered: in place it puts x over b, and b in a copy.
template <class T>
std::span<const T> rhs_after_delivery(std::span<const T> b, const Delivery<T>* delivery) {
  if (delivery) {
    for (const auto& [from, to] : delivery->copies) {
      if (from.data() == b.data() && !to.empty()) return to;
    }
  }
  return b;
}

}  // namespace

// Each column's norms in one pass over its vectors.
template <class T>
double BackwardError::of_column(std::span<const T> b, std::span<const T> x, std::span<const T> r, int shift) {
  if (!norm_) take_row_sums();
  const auto [residual, solution, rhs] = largest_terms<3>(x.size(), a_.threads, [&](Offset i) {
    return std::array{magnitude(r[i]), magnitude(x[i]), magnitude(b[i])};
  });
  ShiftedFigures figures = within_range<T>({residual, *norm_, solution, rhs, most_terms_}, x, a_.threads);
  figures.residual_shift = shift;
  const double omega = of_figures(figures);
  return shift == 0 ? at_normal_scale(omega, figures.figures, b, x) : omega;
}

template <class T>
double BackwardError::at_normal_scale(double omega, const ResidualFigures& figures, std::span<const T> b,
                                      std::span<const T> x) {
  const int power = std::isnan(omega) ? 0 : upscale_for(figures, is_complex<T>);
  if (power == 0) return omega;
  const Offset n = std::ssize(x);
  std::vector<T> scaled;
  std::vector<TermAndRowSum<T>> work;
  reserve_room(scaled, 2 * n, Block::kNumericWork);
  reserve_room(work, n, Block::kNumericWork);
  scaled.resize(2 * n);
  work.resize(n);
  const std::span<T> scaled_x(scaled.data(), n), scaled_b(scaled.data() + n, n);
  for_each_index(n, a_.threads, [&](Offset i) {
    scaled_x[i] = times_power_of_two(x[i], power);
    scaled_b[i] = times_power_of_two(b[i], power);
  });
  const ResidualFigures at_scale = residual_figures<T>(a_, scaled_x, scaled_b, std::span(work));
  const double scaled_omega = of_figures(within_range<T>(at_scale, scaled_x, a_.threads));
  // Both are bounds on the same exact quotient.
  return scaled_omega < omega ? scaled_omega : omega;
}

void BackwardError::take_row_sums() {
  const RowSums sums = row_sums(a_);
  norm_ = sums.norm;
  most_terms_ = sums.most_terms;
}

int BackwardError::shift_for(double solution, double rhs) {
  if (!norm_) take_row_sums();
  int matrix_exponent = 0;
  if (std::isfinite(*norm_)) {
    matrix_exponent = *norm_ > 0 ? std::ilogb(*norm_) : 0;
  } else {
    if (!shifted_norm_) shifted_norm_ = infinity_norm(a_, -kNormShift);
    if (!std::isfinite(*shifted_norm_)) return 0;
    matrix_exponent = std::ilogb(*shifted_norm_) + kNormShift;
  }
  // Each norm is below 2^(exponent + 1).
  const int terms = solution > 0 && *norm_ > 0 ? matrix_exponent + std::ilogb(solution) + 2 : 0;
  const int largest = std::max(terms, rhs > 0 ? std::ilogb(rhs) + 1 : 0);
  return std::max(0, largest - kTermReach);
}

template <class T>
int BackwardError::shift_for(std::span<const T> b, std::span<const T> x) {
  const auto [solution, rhs] = largest_terms<2>(x.size(), a_.threads, [&](Offset i) {
    return std::array{largest_part(x[i]), largest_part(b[i])};
  });
  // The parts are finite where the moduli, up to sqrt(2) larger, may not be.
  return std::isfinite(solution) && std::isfinite(rhs) ? shift_for(2 * solution, 2 * rhs) : 0;
}

template <class T>
double BackwardError::residual(std::span<const T> b, std::span<const T> x, std::span<T> r, int& shift) {
  if (!norm_) take_row_sums();
  const auto form = [&] {
    return most_terms_ > kTermsARun ? residual_and_norm_in_runs<T>(a_, x, b, r, shift)
                                    : residual_and_norm<T>(a_, x, b, r, shift);
  };
  const double norm = form();
  if (std::isfinite(norm) || shift > 0) return norm;
  shift = shift_for<T>(b, x);
  return shift > 0 ? form() : norm;
}

template <class T>
double BackwardError::of_pass(ResidualFigures figures, std::span<const T> b, std::span<const T> x,
                              std::span<TermAndRowSum<T>> work) {
  const bool terms_overflowed =
      !std::isfinite(figures.residual) && std::isfinite(figures.solution) && std::isfinite(figures.rhs);
  const int shift = terms_overflowed ? shift_for(figures.solution, figures.rhs) : 0;
  if (shift == 0) return at_normal_scale(of_figures(within_range(figures, x, a_.threads)), figures, b, x);
  // Residual, |A| and b all times 2^-shift: their quotient is the same.
  const ResidualFigures shifted = *residual_figures<T>(a_, x, b, work, PassDuties<T>{}, shift);
  const bool finite = std::isfinite(shifted.matrix) && std::isfinite(shifted.residual);
  return finite ? ratio({shifted}, is_complex<T>) : NAN;
}

double BackwardError::of_figures(ShiftedFigures shifted) {
  ResidualFigures& figures = shifted.figures;
  norm_ = figures.matrix;
  most_terms_ = figures.most_terms;
  // The sums of moduli in |A| may overflow where the values of A, and the residual, do not: the quotient then takes
  // those of |A| times 2^-kNormShift.
  if (figures.matrix == INFINITY && std::isfinite(figures.residual + figures.solution + figures.rhs)) {
    if (!shifted_norm_) shifted_norm_ = infinity_norm(a_, -kNormShift);
    figures.matrix = *shifted_norm_;
    shifted.matrix_shift = kNormShift;
  }
  const bool finite =
      std::isfinite(figures.matrix) && std::isfinite(figures.residual) && std::isfinite(figures.solution);
  return finite ? ratio(shifted, has_complex_values(a_.type)) : NAN;
}

double BackwardError::rounding_allowance() const {
  const auto [share, factor] = rounding_bound(most_terms_, has_complex_values(a_.type));
  return share * factor;
}

template <class T>
double BackwardError::of(std::span<const T> b, std::span<const T> x, std::span<const T> r, int shift) {
  const Offset n = a_.matrix.n;
  double worst = 0;
  for (Offset k = 0; k < columns_ && n > 0; ++k) {
    const double omega = of_column(b.subspan(k * n, n), x.subspan(k * n, n), r.subspan(k * n, n), shift);
    if (std::isnan(omega)) return NAN;
    worst = std::max(worst, omega);
  }
  return worst;
}

template <class T>
double BackwardError::of_each_column(std::span<const T> b, std::span<const T> x, std::span<TermAndRowSum<T>> work) {
  const Offset n = a_.matrix.n;
  double worst = 0;
  for (Offset k = 0; k < columns_ && n > 0; ++k) {
    const std::span<const T> column = x.subspan(k * n, n), rhs = b.subspan(k * n, n);
    const double omega = of_pass(residual_figures<T>(a_, column, rhs, work), rhs, column, work);
    if (std::isnan(omega)) return NAN;
    worst = std::max(worst, omega);
  }
  return worst;
}

template <class T>
std::optional<double> BackwardError::of_solved(std::span<const T> b, std::span<const T> solved,
                                               std::span<TermAndRowSum<T>> work, const Delivery<T>& delivery) {
  const Offset n = a_.matrix.n;
  const RowRules rules(a_.type, a_.matrix);
  double worst = 0;
  for (Offset k = 0; k < columns_ && n > 0; ++k) {
    const PassDuties<T> duties{.rules = k == 0 ? &rules : nullptr, .delivery = k == columns_ - 1 ? &delivery : nullptr};
    const std::span<const T> column = solved.subspan(k * n, n), rhs = b.subspan(k * n, n);
    const auto figures = residual_figures<T>(a_, column, rhs, work, duties);
    if (!figures) return std::nullopt;
    const double omega = of_pass(*figures, rhs_after_delivery(b, duties.delivery).subspan(k * n, n), column, work);
    worst = std::isnan(omega) || std::isnan(worst) ? NAN : std::max(worst, omega);
  }
  return worst;
}

template <class T>
bool all_finite(std::span<const T> x, int threads) {
  return std::isfinite(largest_term(x.size(), threads, [&](Offset i) { return largest_part(x[i]); }));
}

template double BackwardError::of(std::span<const double>, std::span<const double>, std::span<const double>, int);
template double BackwardError::of(std::span<const Complex>, std::span<const Complex>, std::span<const Complex>, int);
template double BackwardError::residual(std::span<const double>, std::span<const double>, std::span<double>, int&);
template double BackwardError::residual(std::span<const Complex>, std::span<const Complex>, std::span<Complex>, int&);
template double BackwardError::of_each_column(std::span<const double>, std::span<const double>,
                                              std::span<TermAndRowSum<double>>);
template double BackwardError::of_each_column(std::span<const Complex>, std::span<const Complex>,
                                              std::span<TermAndRowSum<Complex>>);
template std::optional<double> BackwardError::of_solved(std::span<const double>, std::span<const double>,
                                                        std::span<TermAndRowSum<double>>, const Delivery<double>&);
template std::optional<double> BackwardError::of_solved(std::span<const Complex>, std::span<const Complex>,
                                                        std::span<TermAndRowSum<Complex>>, const Delivery<Complex>&);
template bool all_finite(std::span<const double>, int);
template bool all_finite(std::span<const Complex>, int);

}  // namespace vost
