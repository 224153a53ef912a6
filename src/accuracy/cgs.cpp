// The two iterations, and the judge of convergence that they share.
#include "accuracy/cgs.h"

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

// One right-hand side: its part of any block of vectors, and its coefficients.
template <class T>
struct Column {
  std::span<T> operator()(std::span<T> block) const { return block.subspan(start, size); }

  std::size_t start;
  std::size_t size;
  double scale = 0;  // |x0|^2
  bool converged = false;
  T rho = 0;
  T previous_rho = 0;
  T beta = 0;
};

// The columns that are still being iterated, and how far they have come.
template <class T>
class Progress {
 public:
  Progress(const FactoredSystem& system, const CgsControl& control, std::span<T> b, std::span<T> x)
      : control_(control), threads_(system.threads()) {
    const std::size_t n = system.n();
    reserve_room(active, ceil_div(std::ssize(x), std::max<Offset>(n, 1)), Block::kCgsArr);
    for (std::size_t start = 0; start < x.size(); start += n) {
      Column<T> column{start, n};
      column.scale = parallel_norm2_squared(column(x), threads_);
      largest_scale_ = std::max(largest_scale_, column.scale);
      // Zero solves a zero right-hand side, and gives no scale to measure by.
      if (std::ranges::any_of(column(b), [](T value) { return value != T{}; })) active.push_back(column);
    }
  }

  double largest_solution() const { return std::sqrt(largest_scale_); }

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
  double size_of(const Column<T>& column, std::span<T> corrections) const {
    const double squared = parallel_norm2_squared(column(corrections), threads_);
    return squared == 0 && column.scale > 0 ? 0 : std::sqrt(squared / column.scale);
  }

  CgsControl control_;
  int threads_;
  double largest_scale_ = 0;
  double best_ = std::numeric_limits<double>::max();
};

// A line of the trace: the count, as Fortran's f4.0 writes it, and the size of the correction.
void wr_test_cgs(const char* label, int count, double correction, const std::string& more = "") {
  prints_ci("%s%3d.%s%s", label, count, e12_3(correction).c_str(), more.c_str());
}

class ConjugateGradients {
 public:
  ConjugateGradients(FactoredSystem& system, const CgsControl& control, std::span<double> b, std::span<double> x)
      : system_(system), threads_(system.threads()), progress_(system, control, b, x), x_(x) {
    const auto blocks = system.work_blocks<double, 3>();
    r_ = blocks[0];
    z_ = q_ = blocks[1];
    p_ = blocks[2];
    exact_start_ = residual_and_norm(system.matrix(), x, b, r_) == 0;
    parallel_clear(p_, threads_);
    if (system.verbose()) {
      prints_ci("[VOSTREL] cg-iteration:%s%s", e12_3(control.tolerance).c_str(),
                e12_3(progress_.largest_solution()).c_str());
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

      if (system_.verbose()) wr_test_cgs("[VOSTREL] cg-iteration:", count, correction);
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
    residual_and_norm(system.matrix(), x, b, product_);
    system.apply_inverse(product_, r_);
    const double correction = progress_.measure(r_);
    if (system.verbose()) wr_test_cgs(" cgs-init:", 0, correction, e12_3(control.tolerance));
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
    if (system_.verbose()) wr_test_cgs(label, count_, correction);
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

  // With p = q = 0, the first pass needs no formulas of its own.
  void cgs_i() {
    parallel_copy(r_, shadow_, threads_);
    parallel_clear(p_, threads_);
    parallel_clear(q_, threads_);
  }

  // rho = (r, shadow); beta = rho / previous rho; p := r + beta (2 q + beta p)
  std::optional<CgsCode> cgs_a(Column<T>& column) {
    const std::span<T> r = column(r_), p = column(p_), q = column(q_);
    column.previous_rho = std::exchange(column.rho, parallel_dot(r, column(shadow_), threads_));
    if (count_ > 1) {
      if (std::abs(column.rho) > kLargestQuotient * std::abs(column.previous_rho)) return CgsCode::kRhoGrew;
      column.beta = column.rho / column.previous_rho;
      if (std::abs(column.beta) < kSmallestBeta) return CgsCode::kBetaVanished;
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
    if (count_ > 1 && std::abs(column.rho) > kLargestQuotient * std::abs(sigma)) return CgsCode::kSigmaVanished;
    if (count_ > 1 && std::abs(alpha) < kSmallestAlpha) return CgsCode::kAlphaVanished;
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
