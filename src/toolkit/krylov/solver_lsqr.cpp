// LSQR and its report.
#include <algorithm>
#include <cmath>
#include <span>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/base/vector_algebra.h"
#include "toolkit/krylov/lsqr_method.h"

namespace vost::toolkit {
namespace {

constexpr const char* kReasons[] = {
    "The exact solution is x = x0",
    "The residual Ax - b is small enough, given ATOL and BTOL",
    "The least squares error is small enough, given ATOL",
    "The estimated condition number has exceeded CONLIM",
    "The residual Ax - b is small enough, given machine precision",
    "The least squares error is small enough, given machine precision",
    "The estimated condition number has exceeded machine precision",
    "The iteration limit has been reached",
    "A value of A, b or damp is not finite, or a tolerance is not a number",
};

double hypotenuse(double a, double b) { return std::sqrt(a * a + b * b); }

// beta u := A v - alpha u, and alpha v := A^H u - beta v, where u and v have length 1 or 0.
template <class T>
class Bidiagonalization {
 public:
  Bidiagonalization(const Product& product, Transposed transposed, const vec* b, Index unknowns)
      : product_(product), transposed_(transposed), u_(length(b)), v_(unknowns) {
    vec_copy(u_, b);
    advance_v();
  }

  const Vec<T>& v() const { return v_; }
  double alpha() const { return alpha_; }
  double beta() const { return beta_; }

  void step() {
    product_(transposed_, v_, u_, -alpha_);
    advance_v();
  }

 private:
  void advance_v() {
    beta_ = normalise(u_);
    if (!(beta_ > 0)) return;
    conjugate_both();
    product_(transposed_ == Transposed::kYes ? Transposed::kNo : Transposed::kYes, u_, v_, -beta_);
    conjugate_both();
    alpha_ = normalise(v_);
  }

  static double normalise(Vec<T>& x) {
    const double norm = safe_norm(x);
    if (norm > 0) x /= norm;
    return norm;
  }

  // The plain sum of squares overflows beyond 1e154 and loses its digits below 1e-154. Outside these, the parts are
  // scaled by a power of two near the largest, at the cost of two passes more, and summed as norm2 sums them: the
  // rounding is the same.
  static double safe_norm(const vec* x) {
    constexpr double kSafe = 0x1p+500;
    const double norm = norm2(x);
    if (norm < kSafe && norm > 1 / kSafe) return norm;
    double largest = 0;
    for (const double part : doubles(x)) largest = std::max(largest, std::abs(part));
    if (!(largest > 0) || std::isinf(largest)) return norm;
    const int exponent = std::ilogb(largest);
    const auto parts = doubles(x);
    const double sum = std::transform_reduce(
        parts.begin(), parts.end(), parts.begin(), 0.0, std::plus(),
        [exponent](double part, double same) { return std::ldexp(part, -exponent) * std::ldexp(same, -exponent); });
    return std::ldexp(std::sqrt(sum), exponent);
  }

  // Around a product with A^T, this makes it one with A^H.
  void conjugate_both() {
    if constexpr (is_complex<T>) {
      for (vec* const x : {static_cast<vec*>(u_), static_cast<vec*>(v_)}) {
        for (T& entry : values<T>(x)) entry = std::conj(entry);
      }
    }
  }

  const Product& product_;
  Transposed transposed_;
  Vec<T> u_, v_;
  double alpha_ = 0, beta_ = 0;
};

// Estimates |x| by rotations on the right of the bidiagonal factor.
class SolutionNorm {
 public:
  double update(double rho, double theta, double phi) {
    const double gamma_bar = -c_ * rho, rhs = phi - s_ * rho * z_;
    const double norm = std::sqrt(settled_square_ + abs_squared(rhs / gamma_bar));
    const double gamma = hypotenuse(gamma_bar, theta);
    c_ = gamma_bar / gamma;
    s_ = theta / gamma;
    z_ = rhs / gamma;
    settled_square_ += z_ * z_;
    return norm;
  }

  double settled_square() const { return settled_square_; }

 private:
  double c_ = -1, s_ = 0, z_ = 0, settled_square_ = 0;
};

// The quantities that the three kinds of stopping rule compare, and their bounds.
struct Tests {
  double residual, residual_bound, scaled_residual, least_squares, inverse_condition, condition_bound;

  Tests(const struct lsqr_param& param, const struct lsqr_output& output, double b_norm)
      : residual(output.r2norm / b_norm),
        residual_bound(param.btol + param.atol * output.anorm * output.xnorm / b_norm),
        scaled_residual(residual / (1 + output.anorm * output.xnorm / b_norm)),
        least_squares(output.arnorm / (output.anorm * output.r2norm)),
        inverse_condition(1 / output.acond),
        condition_bound(param.conlim > 0 ? 1 / param.conlim : 0) {}

  // 0 if there is none.
  int reason_to_stop(const struct lsqr_param& param, int itn) const {
    if (residual <= residual_bound) return LSQR_SMALL_RESIDUAL;
    if (least_squares <= param.atol) return LSQR_LEAST_SQUARES;
    if (inverse_condition <= condition_bound) return LSQR_CONDITION_LIMIT;
    if (1 + scaled_residual <= 1) return LSQR_SMALL_RESIDUAL_AT_EPS;
    if (1 + least_squares <= 1) return LSQR_LEAST_SQUARES_AT_EPS;
    if (1 + inverse_condition <= 1) return LSQR_CONDITION_LIMIT_AT_EPS;
    return itn >= param.itnlim ? LSQR_ITERATION_LIMIT : 0;
  }

  // The first and last ten steps, every tenth, and those that come close to a reason to stop.
  bool deserve_a_line(const struct lsqr_param& param, int itn) const {
    constexpr int kTen = 10;
    return itn <= kTen || itn + kTen >= param.itnlim || itn % kTen == 0 || inverse_condition <= 2 * condition_bound ||
           least_squares <= kTen * param.atol || residual <= kTen * residual_bound;
  }
};

// The recurrences run on A / 2^a and b / 2^b, with 2^a near |A^T b| / |b| and 2^b near |b| where these are far from
// 1, so that no square in them overflows or vanishes for an A or a b of any scale. Powers of two scale exactly: every
// figure is what it would be unscaled. x is that of A / 2^a and b / 2^b until the run ends.
template <class T>
class Lsqr {
 public:
  Lsqr(Bidiagonalization<T>& process, vec* x, const struct lsqr_param& param, struct lsqr_output& output)
      : process_(process), param_(param), out_(output), x_(x), w_(x_.size()) {
    w_ = process.v();
    out_.r1norm = out_.r2norm = b_norm_;
    out_.arnorm = rho_bar_ * b_norm_;
  }

  void run(bool prints_every_step) {
    if (param_.verbose) {
      print("   Itn      x(1)       r1norm     r2norm  Compatible   LS      Norm A   Cond A \n");
      print_step(1, process_.alpha() / process_.beta());
      print(" \n");
    }
    while (out_.itn < param_.itnlim && out_.istop == 0) {
      ++out_.itn;
      step();
      const Tests tests(param_, out_, b_norm_);
      out_.istop = tests.reason_to_stop(param_, out_.itn);
      if (param_.verbose && (prints_every_step || out_.istop != 0 || tests.deserve_a_line(param_, out_.itn))) {
        print_step(tests.residual, tests.least_squares);
        print(" %8.1e %8.1e \n", std::ldexp(out_.anorm, a_exponent_), out_.acond);
      }
    }
    unscale();
  }

 private:
  double scaled_by_a(double value) const { return value * a_factor_; }

  void step() {
    const double old_alpha = scaled_by_a(process_.alpha());
    process_.step();
    const double alpha = scaled_by_a(process_.alpha()), beta = scaled_by_a(process_.beta());
    if (beta > 0) out_.anorm = std::sqrt(abs_squared(out_.anorm) + old_alpha * old_alpha + beta * beta + damp_ * damp_);

    // One rotation removes the damping, another beta.
    const double damped = hypotenuse(rho_bar_, damp_);
    damping_residual_square_ += abs_squared(damp_ / damped * phi_bar_);
    phi_bar_ *= rho_bar_ / damped;
    const double rho = hypotenuse(damped, beta), c = damped / rho, s = beta / rho;
    const double theta = s * alpha, phi = c * phi_bar_;
    rho_bar_ = -c * alpha;
    phi_bar_ *= s;

    directions_square_ += abs_squared(norm2(w_) / rho);
    if (out_.var) Vec<T>(out_.var) += Formula{[w = w_.entry(), rho](Index i) { return abs_squared(w(i) / rho); }};
    x_ += (phi / rho) * w_;
    w_ = process_.v() - (theta / rho) * w_;

    out_.xnorm = x_norm_.update(rho, theta, phi);
    out_.acond = out_.anorm * std::sqrt(directions_square_);
    out_.arnorm = alpha * std::abs(s * phi);
    out_.r2norm = std::sqrt(phi_bar_ * phi_bar_ + damping_residual_square_);
    const double r1_square = abs_squared(out_.r2norm) - damp_ * damp_ * x_norm_.settled_square();
    out_.r1norm = std::copysign(std::sqrt(std::abs(r1_square)), r1_square);
  }

  // Back to the scales of A and b.
  void unscale() {
    if (a_exponent_ == 0 && b_exponent_ == 0) return;
    scale_by_power_of_two(doubles(x_), b_exponent_ - a_exponent_);
    if (out_.var) scale_by_power_of_two(doubles(out_.var), -2 * a_exponent_);
    out_.r1norm = std::ldexp(out_.r1norm, b_exponent_);
    out_.r2norm = std::ldexp(out_.r2norm, b_exponent_);
    out_.anorm = std::ldexp(out_.anorm, a_exponent_);
    out_.arnorm = std::ldexp(out_.arnorm, a_exponent_ + b_exponent_);
    out_.xnorm = std::ldexp(out_.xnorm, b_exponent_ - a_exponent_);
  }

  void print_step(double test1, double test2) const {
    print("%6d %12.5e %10.3e %10.3e  %8.1e %8.1e", out_.itn,
          std::ldexp(std::real(x_.data()[0]), b_exponent_ - a_exponent_), std::ldexp(out_.r1norm, b_exponent_),
          std::ldexp(out_.r2norm, b_exponent_), test1, test2);
  }

  Bidiagonalization<T>& process_;
  const struct lsqr_param& param_;
  struct lsqr_output& out_;
  Vec<T> x_, w_;
  const int b_exponent_ = exponent_to_remove(process_.beta()), a_exponent_ = exponent_to_remove(process_.alpha());
  const double a_factor_ = power_of_two(-a_exponent_);
  const double damp_ = scaled_by_a(param_.damp), b_norm_ = process_.beta() * power_of_two(-b_exponent_);
  double rho_bar_ = scaled_by_a(process_.alpha()), phi_bar_ = b_norm_;
  double directions_square_ = 0, damping_residual_square_ = 0;
  SolutionNorm x_norm_;
};

// A norm that is not finite may only have overflowed.
bool holds_non_finite(const vec* x, double norm) {
  return !std::isfinite(norm) && !std::ranges::all_of(doubles(x), [](double part) { return std::isfinite(part); });
}

void print_heading(const smat* A, Transposed transposed, const struct lsqr_param& param, bool wants_variance) {
  print("LSQR            Least-squares solution of %s = b\n", transposed == Transposed::kYes ? "A'x" : " Ax");
  print("The matrix A has %8d rows  and %8d cols\n", A->m, A->n);
  print("damp = %20.14e    wantvar = %8d\n", param.damp, wants_variance);
  print("atol = %8.2e                 conlim = %8.2e\n", param.atol, param.conlim);
  print("btol = %8.2e                 itnlim = %8d\n", param.btol, param.itnlim);
}

void print_ending(const struct lsqr_output& out, const vec* x) {
  print("LSQR finished\n%s\n\n", kReasons[out.istop]);
  print("istop =%8d   r1norm =%8.1e    anorm =%8.1e   arnorm =%8.1e\n", out.istop, out.r1norm, out.anorm, out.arnorm);
  print("itn   =%8d   r2norm =%8.1e    acond =%8.1e   xnorm  =%8.1e\n", out.itn, out.r2norm, out.acond, out.xnorm);
  print("\nSolution: ");
  vec_print(x);
}

}  // namespace

void run_lsqr(const smat* A, const Product& product, Transposed transposed, vec* x, const vec* b,
              const struct lsqr_param& param, struct lsqr_output& output) {
  TOOLKIT_ASSERT(x->is_complex == A->is_complex);
  vec* const variance = output.var ? new_vec_like(x) : nullptr;
  if (param.verbose) print_heading(A, transposed, param, variance);

  with_scalar(x->is_complex, [&]<class T>(T) {
    Bidiagonalization<T> process(product, transposed, b, length(x));
    vec_clear(x);
    output = {};
    output.r1norm = output.r2norm = process.beta();
    output.arnorm = process.alpha() * process.beta();
    output.var = variance;
    // No stopping test holds for NaN, which every step would spread, nor for a NaN tolerance, with which the run would
    // go on to the tests at machine precision. A^T b holds one if A does.
    const bool has_tolerances = !std::isnan(param.atol) && !std::isnan(param.btol) && !std::isnan(param.conlim);
    if (!has_tolerances || !std::isfinite(param.damp) || holds_non_finite(b, process.beta()) ||
        holds_non_finite(process.v(), process.alpha())) {
      output.istop = LSQR_NOT_FINITE;
      if (param.verbose) print_ending(output, x);
      return;
    }
    if (process.alpha() == 0 || process.beta() == 0) {
      if (param.verbose) print("%s\n", kReasons[LSQR_ZERO_IS_SOLUTION]);
      return;
    }
    constexpr Index kFewUnknowns = 40;
    Lsqr<T>(process, x, param, output).run((transposed == Transposed::kYes ? A->m : A->n) <= kFewUnknowns);
    if (param.verbose) print_ending(output, x);
  });
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

struct lsqr_param* lsqr_param = nullptr;
struct lsqr_output* lsqr_output = nullptr;

void lsqr_init(struct lsqr_param** param, struct lsqr_output** output) {
  *param =
      new_record<struct lsqr_param>({.damp = 0, .atol = 1e-8, .btol = 1e-8, .conlim = 0, .itnlim = 50, .verbose = 1});
  *output = allocate_zeroed<struct lsqr_output>();
}

void lsqr_free(struct lsqr_param* param, struct lsqr_output* output) {
  if (output) vec_release(output->var);
  std::free(param);
  std::free(output);
}

void lsqr(const smat* A, int trans, vec* x, const vec* b, const struct lsqr_param* param, struct lsqr_output* output) {
  TOOLKIT_ASSERT(A != NULL && x != NULL && b != NULL && param != NULL && output != NULL);
  const auto product = [A](Transposed transposed, const vec* u, vec* y, double beta) {
    (transposed == Transposed::kYes ? smat_gemv_trans : smat_gemv)(A, u, y, 1, beta);
  };
  run_lsqr(A, product, Transposed{trans != 0}, x, b, *param, *output);
}
