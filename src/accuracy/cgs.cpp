// The two iterations, and the judge of convergence that they share.
#include "accuracy/cgs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "support/text.h"

namespace vost {
namespace {

constexpr double kDivergence = 1e4;  // of a relative correction

// The exponent of the largest modulus; none if that is 0 or not finite.
template <class T>
std::optional<int> exponent_of_largest(std::span<T> x, int threads) {
  const double largest = largest_term(x.size(), threads, [&](Offset i) { return magnitude(x[i]); });
  if (largest == 0 || !std::isfinite(largest)) return std::nullopt;
  return std::ilogb(largest);
}

// y := x 2^exponent
template <class T>
void copy_times_power_of_two(ConstVector<T> x, std::span<T> y, int exponent, int threads) {
  for_each_index(y.size(), threads, [&, exponent](Offset i) { y[i] = times_power_of_two(x[i], exponent); });
}

// One right-hand side: its part of any block of vectors, and its coefficients.
template <class T>
struct Column {
  std::span<T> operator()(std::span<T> block) const { return block.subspan(start, size); }

  std::size_t start;
  std::size_t size;
  double solution_norm = 0;  // |x0|, as the iteration holds it
  bool converged = false;
  T rho = 0;
  T previous_rho = 0;
  T beta = 0;
};

// The columns that are still being iterated, and how far they have come.
//
// While this lives, each column of x is divided by the power of two nearest the geometric mean of the largest moduli
// of that column of x and of b, and the iteration takes b divided by the same. The vectors that it makes of x then lie
// about as far on one side of 1 as those of b lie on the other, so that the scalar products of one with the other, or
// with a shadow residual brought near 1, and their quotients stay in range for any A and b whose x a double holds.
// A power of two changes no bit where nothing leaves the normal numbers: a multiple of A or b takes the same steps.
template <class T>
class Progress {
 public:
  Progress(const FactoredSystem& system, const CgsControl& control, std::span<const T> b, std::span<T> x)
      : control_(control), threads_(system.threads()), n_(system.n()), x_(x) {
    const Offset count = ceil_div(std::ssize(x), std::max<Offset>(n_, 1));
    reserve_room(active, count, Block::kRefinementVectors);
    reserve_room(exponents_, count, Block::kRefinementVectors);
    for (std::size_t start = 0; start < x.size(); start += n_) {
      Column<T> column{start, n_};
      const std::span<const T> rhs = b.subspan(start, n_);
      const int exponent = exponent_to_divide_by(rhs, column(x));
      exponents_.push_back(exponent);
      if (exponent != 0) copy_times_power_of_two<T>(column(x), column(x), -exponent, threads_);
      column.solution_norm = parallel_norm2(column(x), threads_);
      largest_solution_ = std::max(largest_solution_, std::ldexp(column.solution_norm, exponent));
      // Zero solves a zero right-hand side, and gives no scale to measure by.
      if (std::ranges::any_of(rhs, [](T value) { return value != T{}; })) active.push_back(column);
    }
  }
  ~Progress() {
    for (std::size_t k = 0; k < exponents_.size(); ++k) {
      const std::span<T> x = x_.subspan(k * n_, n_);
      if (exponents_[k] != 0) copy_times_power_of_two<T>(x, x, exponents_[k], threads_);
    }
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // b, divided as the iteration takes it.
  void divide_like_solution(std::span<const T> b, std::span<T> into) const {
    for (std::size_t k = 0; k < exponents_.size(); ++k) {
      copy_times_power_of_two<T>(b.subspan(k * n_, n_), into.subspan(k * n_, n_), -exponents_[k], threads_);
    }
  }

  // The largest |x0| of a column, as the caller holds it.
  double largest_solution() const { return largest_solution_; }

  bool is_negligible(const Column<T>& column, std::span<T> corrections) const {
    return size_of(column, corrections) < control_.tolerance;
  }

  // The largest relative correction, or NaN. Marks the columns whose own is below the tolerance.
  double measure(std::span<T> corrections) {
    double worst = 0;
    for (Column<T>& column : active) {
      const double size = size_of(column, corrections);
      column.converged = size < control_.tolerance;
      if (size > worst || std::isnan(size)) worst = size;
    }
    return worst;
  }

  // Drops the marked columns; true if none is left.
  bool freeze_converged() {
    std::erase_if(active, [](const Column<T>& column) { return column.converged; });
    return active.empty();
  }

  // Why the iteration should give up after this pass, if it should.
  std::optional<CgsCode> verdict(double correction, int count) {
    if (!(correction <= kDivergence)) return CgsCode::kDiverged;
    best_ = std::min(best_, correction);
    if (count >= control_.stagnation_step && best_ > std::sqrt(control_.tolerance)) return CgsCode::kStagnated;
    if (count >= control_.limit) return CgsCode::kLimitReached;
    return std::nullopt;
  }

  std::vector<Column<T>> active;

 private:
  // 0 where either has no scale to go by: a zero or unfinished x0 is measured as it is.
  int exponent_to_divide_by(std::span<const T> b, std::span<const T> x) const {
    const std::optional<int> of_x = exponent_of_largest(x, threads_), of_b = exponent_of_largest(b, threads_);
    return of_x && of_b ? (*of_x + *of_b) >> 1 : 0;
  }

  double size_of(const Column<T>& column, std::span<T> corrections) const {
    return parallel_norm2(column(corrections), threads_) / column.solution_norm;
  }

  CgsControl control_;
  int threads_;
  std::size_t n_;
  std::span<T> x_;
  std::vector<int> exponents_;  // by which each column of x is divided
  double largest_solution_ = 0;
  double best_ = std::numeric_limits<double>::max();
};

// A line of the trace: the count, as Fortran's f4.0 writes it, and the size of the correction.
void print_trace_line(const char* label, int count, double correction, const std::string& more = "") {
  print_output_line("%s%3d.%s%s", label, count, report_number_text(correction).c_str(), more.c_str());
}

class ConjugateGradients {
 public:
  ConjugateGradients(FactoredSystem& system, const CgsControl& control, std::span<double> b, std::span<double> x)
      : system_(system), threads_(system.threads()), progress_(system, control, b, x), x_(x) {
    const auto blocks = system.work_blocks<double, 3>();
    r_ = blocks[0];
    z_ = q_ = blocks[1];
    p_ = blocks[2];
    progress_.divide_like_solution(b, p_);
    exact_start_ = residual_and_norm<double>(system.matrix(), x, p_, r_) == 0;
    parallel_clear(p_, threads_);
    if (system.verbose()) {
      print_output_line("[VOSTREL] cg-iteration:%s%s", report_number_text(control.tolerance).c_str(),
                        report_number_text(progress_.largest_solution()).c_str());
    }
  }

  // The first solve counts as an iteration, unless it left nothing to do.
  CgsResult run() {
    for (int count = exact_start_ ? 0 : 2;; ++count) {
      system_.apply_inverse(r_, z_);
      const double correction = progress_.measure(z_);
      for (Column<double>& column : progress_.active) cgstep1(column);
      multiply_by_matrix(system_.matrix(), p_, q_);
      bool broke_down = false;
      for (const Column<double>& column : progress_.active) broke_down |= !cgstep2(column) && !column.converged;

      if (system_.verbose()) print_trace_line("[VOSTREL] cg-iteration:", count, correction);
      if (progress_.freeze_converged()) return {CgsCode::kConverged, count};
      if (broke_down) return {CgsCode::kStagnated, count};
      if (const auto code = progress_.verdict(correction, count)) return {*code, count};
    }
  }

 private:
  // rho = (z, r); p := z + rho / previous rho p
  void cgstep1(Column<double>& column) {
    column.previous_rho = std::exchange(column.rho, parallel_dot(column(z_), column(r_), threads_));
    parallel_xpay(column.previous_rho == 0 ? 1 : column.rho / column.previous_rho, column(p_), column(z_), threads_);
  }

  // alpha = rho / (p, q); x := x + alpha p; r := r - alpha q. False, and no step, if that denominator vanishes.
  bool cgstep2(const Column<double>& column) {
    constexpr double kBreakdown = 100 * std::numeric_limits<double>::epsilon();
    const double curvature = parallel_dot(column(p_), column(q_), threads_);
    if (kBreakdown * std::abs(column.rho) >= std::abs(curvature)) return false;
    const double alpha = column.rho / curvature;
    parallel_axpy(alpha, column(p_), column(x_), threads_);
    parallel_axpy(-alpha, column(q_), column(r_), threads_);
    return true;
  }

  FactoredSystem& system_;
  int threads_;
  Progress<double> progress_;
  std::span<double> x_, r_, p_;
  std::span<double> z_, q_;  // M^-1 r and A p, which take turns in one block
  bool exact_start_;
};

// On M^-1 A x = M^-1 b, so r is a preconditioned residual.
template <class T>
class ConjugateGradientsSquared {
 public:
  ConjugateGradientsSquared(FactoredSystem& system, const CgsControl& control, std::span<T> b, std::span<T> x)
      : system_(system), threads_(system.threads()), progress_(system, control, b, x), x_(x) {
    std::tie(r_, shadow_, p_, q_, v_, product_) = std::tuple_cat(system.work_blocks<T, 6>());
    progress_.divide_like_solution(b, p_);
    residual_and_norm<T>(system.matrix(), x, p_, product_);
    system.apply_inverse(product_, r_);
    const double correction = progress_.measure(r_);
    if (system.verbose()) print_trace_line(" cgs-init:", 0, correction, report_number_text(control.tolerance));
  }

  CgsResult run() {
    for (const Column<T>& column : progress_.active) {
      if (column.converged) parallel_add(column(r_), column(x_), threads_);
    }
    if (progress_.freeze_converged()) return {CgsCode::kConverged, 1};
    cgs_i();
    for (count_ = 1;; ++count_) {
      if (const auto code = pass()) return {*code, count_};
    }
  }

 private:
  static constexpr double kLargestQuotient = 1e15;
  static constexpr double kSmallestBeta = 1e-45;
  static constexpr double kSmallestAlpha = 1e-10;

  using Step = std::optional<CgsCode> (ConjugateGradientsSquared::*)(Column<T>&);

  std::optional<CgsCode> pass() {
    if (const auto code = on_every_column(&ConjugateGradientsSquared::cgs_a)) return code;
    apply_operator(p_);
    if (const auto code = on_every_column(&ConjugateGradientsSquared::cgs_b)) return code;
    const double correction = progress_.measure(v_);
    const char* label = is_complex<T> ? " cgs-iteration:" : "[VOSTREL] cgs-iteration:";
    if (system_.verbose()) print_trace_line(label, count_, correction);
    if (progress_.freeze_converged()) return CgsCode::kConverged;

    apply_operator(v_);
    for (const Column<T>& column : progress_.active) parallel_subtract(column(v_), column(r_), threads_);
    return progress_.verdict(correction, count_);
  }

  // A column whose residual is gone breaks down too, but has nothing to complain of.
  std::optional<CgsCode> on_every_column(Step step) {
    for (Column<T>& column : progress_.active) {
      const auto code = (this->*step)(column);
      if (code && !progress_.is_negligible(column, r_)) return code;
      column.converged = code.has_value();
    }
    return progress_.freeze_converged() ? std::optional(CgsCode::kConverged) : std::nullopt;
  }

  // v := M^-1 A y
  void apply_operator(std::span<T> y) {
    multiply_by_matrix(system_.matrix(), y, product_);
    system_.apply_inverse(product_, v_);
  }

  // With p = q = 0, the first pass needs no formulas of its own. The shadow residual is any fixed vector: r0 brought
  // near 1 by a power of two keeps rho and sigma in range, and alpha and beta as they are.
  void cgs_i() {
    for (const Column<T>& column : progress_.active) {
      const std::span<T> r = column(r_);
      copy_times_power_of_two<T>(r, column(shadow_), -exponent_of_largest(r, threads_).value_or(0), threads_);
    }
    parallel_clear(p_, threads_);
    parallel_clear(q_, threads_);
  }

  // rho = (r, shadow); beta = rho / previous rho; p := r + beta (2 q + beta p)
  std::optional<CgsCode> cgs_a(Column<T>& column) {
    const std::span<T> r = column(r_), p = column(p_), q = column(q_);
    column.previous_rho = std::exchange(column.rho, parallel_dot(r, column(shadow_), threads_));
    if (count_ > 1) {
      if (magnitude(column.rho) > kLargestQuotient * magnitude(column.previous_rho)) return CgsCode::kRhoGrew;
      column.beta = column.rho / column.previous_rho;
      if (magnitude(column.beta) < kSmallestBeta) return CgsCode::kBetaVanished;
    }
    const T beta = column.beta;
    for_each_index(p.size(), threads_, [=](Offset i) { p[i] = r[i] + beta * (2.0 * q[i] + beta * p[i]); });
    return std::nullopt;
  }

  // alpha = rho / (v, shadow); u = r + beta q; q := u - alpha v; v := alpha (u + q); x := x + v
  std::optional<CgsCode> cgs_b(Column<T>& column) {
    const std::span<T> r = column(r_), q = column(q_), v = column(v_), x = column(x_);
    const T sigma = parallel_dot(v, column(shadow_), threads_);
    const T alpha = column.rho / sigma;
    if (count_ > 1 && magnitude(column.rho) > kLargestQuotient * magnitude(sigma)) return CgsCode::kSigmaVanished;
    if (count_ > 1 && magnitude(alpha) < kSmallestAlpha) return CgsCode::kAlphaVanished;
    for_each_index(x.size(), threads_, [=, beta = column.beta](Offset i) {
      const T u = r[i] + beta * q[i];
      q[i] = u - alpha * v[i];
      v[i] = alpha * (u + q[i]);
      x[i] += v[i];
    });
    return std::nullopt;
  }

  FactoredSystem& system_;
  int threads_;
  Progress<T> progress_;
  std::span<T> x_, r_, shadow_, p_, q_, v_, product_;
  int count_ = 0;
};

}  // namespace

CgsResult improve_by_cg_or_cgs(FactoredSystem& system, const CgsControl& control, void* b, void* x) {
  return visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) -> CgsResult {
    const std::span<T> rhs = system.block_at<T>(b);
    const std::span<T> solution = system.block_at<T>(x);
    if (control.method == CgsMethod::kCgs) return ConjugateGradientsSquared<T>(system, control, rhs, solution).run();
    if constexpr (is_complex<T>) {
      return {CgsCode::kNoComplexCg, 0};
    } else {
      return ConjugateGradients(system, control, rhs, solution).run();
    }
  });
}

}  // namespace vost
