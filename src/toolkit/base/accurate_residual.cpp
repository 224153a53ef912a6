// A residual without the cancellation error of A x: each product is split exactly by an fma, and each sum keeps what
// its rounding lost.
#include "toolkit/base/accurate_residual.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

// The unevaluated sum high + low, and the moduli of its terms times eps^2, which keeps their sum in range.
struct TwoPart {
  static constexpr double kSquaredRounding = 0x1p-106;

  double high = 0;
  double low = 0;
  double moduli = 0;
  double terms = 0;

  void start(double value) {
    high = value;
    moduli = std::abs(value) * kSquaredRounding;
    terms = 1;
  }

  // Adds a * b. The errors of the product and of the sum are exact; only their sum in `low` rounds.
  void add_product(double a, double b) {
    const double product = a * b;
    const double product_error = std::fma(a, b, -product);
    const double sum = high + product;
    const double taken = sum - high;
    low += (high - (sum - taken)) + (product - taken) + product_error;
    high = sum;
    moduli += std::abs(product) * kSquaredRounding;
    terms += 1;
  }

  // An infinite part would turn the sum into NaN.
  double value() const { return std::isfinite(high) ? high + low : high; }

  // How far value() may lie from the exact sum: each term's errors, some eps times its modulus, round in `low` by eps
  // times as much, once for each term that follows; twice that, for the three additions of a step.
  double error_bound() const { return 2 * terms * terms * moduli; }
};

// A bound on the 2-norm of the sums' errors, where it is asked for: the largest times the root of their number, which
// squares nothing.
class ErrorNorm {
 public:
  explicit ErrorNorm(double* norm) : norm_(norm) {}
  ~ErrorNorm() {
    if (norm_) *norm_ = std::sqrt(count_) * largest_;
  }
  ErrorNorm(const ErrorNorm&) = delete;
  ErrorNorm& operator=(const ErrorNorm&) = delete;

  void add(const TwoPart& sum) {
    if (!norm_) return;
    largest_ = std::max(largest_, sum.error_bound());
    ++count_;
  }

 private:
  double* norm_;
  double largest_ = 0;
  double count_ = 0;
};

// r -= a x, by parts: r holds one TwoPart for a real value and two for a complex one.
void subtract_product(TwoPart* r, double a, double x) { r[0].add_product(-a, x); }
void subtract_product(TwoPart* r, Complex a, Complex x) {
  r[0].add_product(-a.real(), x.real());
  r[0].add_product(a.imag(), x.imag());
  r[1].add_product(-a.real(), x.imag());
  r[1].add_product(-a.imag(), x.real());
}

// A stored entry (i, j) of a symmetric matrix stands for (j, i) too, as smat_gemv takes it.
template <class T>
void subtract_product(Array<TwoPart>& r, const smat* A, const T* x) {
  constexpr Index parts = is_complex<T> ? 2 : 1;
  for (Index i = 0; i < A->m; ++i) {
    for (const auto [j, a] : row<T>(A, i)) {
      subtract_product(&r[i * parts], a, x[j]);
      if (A->sym && j != i) subtract_product(&r[j * parts], a, x[i]);
    }
  }
}

// The sums of all rows, for a symmetric matrix, whose entries add to two of them, or for an r that is x itself.
template <class T>
void subtract_all_rows(std::span<double> r, const smat* A, const T* x, std::span<const double> b, ErrorNorm& error) {
  Array<TwoPart> sums(b.size());
  for (std::size_t k = 0; k < b.size(); ++k) sums[k].start(b[k]);
  subtract_product(sums, A, x);
  for (std::size_t k = 0; k < r.size(); ++k) {
    r[k] = sums[k].value();
    error.add(sums[k]);
  }
}

// Row by row, where each sum is complete before the next begins: its parts stay in registers, which halves the time.
template <class T>
void subtract_each_row(std::span<double> r, const smat* A, const T* x, std::span<const double> b, ErrorNorm& error) {
  constexpr Index parts = is_complex<T> ? 2 : 1;
  for (Index i = 0; i < A->m; ++i) {
    TwoPart sum[parts];
    for (Index part = 0; part < parts; ++part) sum[part].start(b[i * parts + part]);
    for (const auto [j, a] : row<T>(A, i)) subtract_product(sum, a, x[j]);
    for (Index part = 0; part < parts; ++part) {
      r[i * parts + part] = sum[part].value();
      error.add(sum[part]);
    }
  }
}

}  // namespace

vec* accurate_residual(vec* r, const smat* A, const vec* x, const vec* b, double* error_norm) {
  TOOLKIT_ASSERT(A != NULL && x != NULL && b != NULL);
  TOOLKIT_ASSERT(A->m == A->n && A->m == x->n && A->m == b->n);
  TOOLKIT_ASSERT(x->is_complex == A->is_complex && b->is_complex == A->is_complex);
  // A new r is released if the sums run out of memory.
  Owned<vec> created(r ? nullptr : new_vec_like(b));
  vec* const result = r ? r : created.get();
  TOOLKIT_ASSERT(result->n == b->n && result->is_complex == b->is_complex);
  with_scalar(A->is_complex, [&]<class T>(T) {
    const T* const values = as<T>(x->v);
    ErrorNorm error(error_norm);
    if (A->sym || result->v == x->v) {
      subtract_all_rows(doubles(result), A, values, doubles(b), error);
    } else {
      subtract_each_row(doubles(result), A, values, doubles(b), error);
    }
  });
  created.release();
  return result;
}

}  // namespace vost::toolkit
