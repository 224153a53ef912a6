// Dense vectors: entry-wise arithmetic, reductions and predicates.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/vec_result.h"
#include "toolkit/base/views.h"
#include "vostrel/vec.h"

namespace vost::toolkit {
namespace {

// dst_i := f(x_i, y_i), with the arrays read as T. A real combination can take a complex vector's parts one by one.
template <class T = double, class Function>
vec* combine(vec* dst, const vec* x, const vec* y, Function f) {
  // The destination may be x or y itself, since entry i is written only from entries i.
  TOOLKIT_ASSERT(x != NULL && y != NULL);
  TOOLKIT_ASSERT(y->n == x->n);
  TOOLKIT_ASSERT(x->is_complex == y->is_complex);
  dst = result_like(dst, x);
  // For 3 complex entries, this is 6 when T is double and 3 when T is Complex.
  const std::size_t count = doubles(x).size() / doubles_per_value(is_complex<T>);
  std::transform(as<T>(x->v), as<T>(x->v) + count, as<T>(y->v), as<T>(dst->v), f);
  return dst;
}

// dst_i := f(v_i, s_i), where a complex v may meet a real s.
template <class Function>
vec* scale_by_entries(vec* dst, const vec* v, const vec* s, Function f) {
  TOOLKIT_ASSERT(v->n == s->n);
  // The result takes the kind of v, so a real v has no room for the imaginary parts that a complex
  // s would bring.
  TOOLKIT_ASSERT(v->is_complex || !s->is_complex);
  dst = result_like(dst, v);
  if (s->is_complex) {
    std::ranges::transform(values<Complex>(v), values<Complex>(s), as<Complex>(dst->v), f);
  } else {
    // Here s is real while T follows v. A function passed in must therefore accept a Complex with
    // a double, as the untyped std::multiplies{} and std::divides{} do.
    with_scalar(v->is_complex, [&]<class T>(T) { std::ranges::transform(values<T>(v), values(s), as<T>(dst->v), f); });
  }
  return dst;
}

template <class Function>
vec* map_real(vec* v, Function f) {
  TOOLKIT_ASSERT(v->is_complex == 0);
  for (double& value : values(v)) value = f(value);
  return v;
}

template <class T>
T dot(const vec* a, const vec* b) {
  TOOLKIT_ASSERT(a != NULL && b != NULL);
  TOOLKIT_ASSERT(a->n == b->n);
  TOOLKIT_ASSERT(a->is_complex == is_complex<T> && b->is_complex == is_complex<T>);
  const auto x = values<T>(a);
  const auto y = values<T>(b);
  T sum{};
  // Complex entries are not conjugated, so i times i adds -1. The terms are added strictly in
  // index order, and vectors of length 0 give 0.
  for (std::size_t i = 0; i < x.size(); ++i) sum += x[i] * y[i];
  return sum;
}

// Folds the entries in index order: result := f(result, v_i).
template <class Function>
double fold(const vec* v, double result, Function f) {
  TOOLKIT_ASSERT(v != NULL);
  // A complex entry reaches f as one value, not as two parts: 3 + 4i counts with its modulus 5 in
  // vec_inf_norm().
  with_scalar(v->is_complex, [&]<class T>(T) {
    for (const T value : values<T>(v)) result = f(result, value);
  });
  return result;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

vec* vec_copy_scaled(vec* dst, double alpha, const vec* src) {
  TOOLKIT_ASSERT(src != NULL);
  dst = result_like(dst, src);
  // A real factor scales both parts of a complex entry alike, so one loop over the doubles serves
  // both kinds. With alpha = 0 a NaN stays a NaN; vec_clear() is the way to be rid of it.
  std::ranges::transform(doubles(src), dst->v, [alpha](double x) { return alpha * x; });
  return dst;
}

vec* vec_copy_scaled_cpx(vec* dst, double alpha_re, double alpha_im, const vec* src) {
  TOOLKIT_ASSERT(src != NULL);
  TOOLKIT_ASSERT(src->is_complex == 1);
  dst = result_like(dst, src);
  const Complex alpha(alpha_re, alpha_im);
  // A complex factor mixes the two parts, so the entries must be read whole: i times 3 + 4i is -4
  // + 3i.
  std::ranges::transform(values<Complex>(src), as<Complex>(dst->v), [alpha](Complex x) { return alpha * x; });
  return dst;
}

vec* vec_copy_scale_vec(vec* dst, const vec* v, const vec* s) { return scale_by_entries(dst, v, s, std::multiplies{}); }

vec* vec_copy_scale_vec_squared(vec* dst, const vec* v, const vec* s) {
  return scale_by_entries(dst, v, s, [](auto value, auto factor) { return value * factor * factor; });
}

vec* vec_set(vec* v, double value) {
  TOOLKIT_ASSERT_AS(v != NULL, "vec != NULL");
  // In a complex vector T(value) has a zero imaginary part, so both parts of each entry are
  // overwritten.
  with_scalar(v->is_complex, [&]<class T>(T) { std::ranges::fill(values<T>(v), T(value)); });
  return v;
}

vec* vec_set_cpx(vec* v, double re, double im) {
  TOOLKIT_ASSERT(v->is_complex == 1);
  std::ranges::fill(values<Complex>(v), Complex(re, im));
  return v;
}

vec* vec_clear(vec* v) {
  TOOLKIT_ASSERT_AS(v != NULL, "vec != NULL");
  std::ranges::fill(doubles(v), 0.0);
  return v;
}

vec* vec_rand(vec* v) {
  TOOLKIT_ASSERT_AS(v != NULL, "vec != NULL");
  // In single precision, so the largest draws round to 1.
  const auto draw = [] { return double{static_cast<float>(std::rand()) * 0x1p-31F}; };
  // Each entry takes one draw, and a complex one gets a zero imaginary part. The draws come from
  // the state of std::rand, which the whole process shares, so they depend on std::srand and on
  // other callers.
  with_scalar(v->is_complex, [&]<class T>(T) { std::ranges::generate(values<T>(v), draw); });
  return v;
}

vec* vec_scale(vec* v, double alpha) { return vec_copy_scaled(v, alpha, v); }

vec* vec_scale_vec(vec* v, const vec* scale) { return vec_copy_scale_vec(v, v, scale); }

vec* vec_scale_vec_squared(vec* v, const vec* s) {
  TOOLKIT_ASSERT(v->is_complex == 0);
  return vec_copy_scale_vec_squared(v, v, s);
}

vec* vec_scale_vec_recip(vec* v, const vec* scale) {
  // No scale means nothing to divide by, and v comes back unchanged.
  if (!scale) return v;
  TOOLKIT_ASSERT(scale->is_complex == 0);
  return scale_by_entries(v, v, scale, std::divides{});
}

vec* vec_recip(vec* v) {
  return map_real(v, [](double x) { return 1.0 / x; });
}

vec* vec_sqrt(vec* v) {
  return map_real(v, [](double x) { return std::sqrt(x); });
}

vec* vec_apply_func(vec* v, double (*f)(double)) { return map_real(v, f); }

vec* vec_add(vec* dst, const vec* a, const vec* b) { return combine(dst, a, b, std::plus{}); }

vec* vec_sub(vec* dst, const vec* a, const vec* b) { return combine(dst, a, b, std::minus{}); }

vec* vec_mul(vec* dst, const vec* a, const vec* b) {
  // combine() works on the parts one by one, which is no complex product: (1 + 2i)(3 + 4i) is -5 +
  // 10i, but part by part it would come out as 3 + 8i.
  TOOLKIT_ASSERT(a->is_complex == 0);
  return combine(dst, a, b, std::multiplies{});
}

vec* vec_axpy(vec* dst, double alpha, const vec* x, const vec* y) {
  return combine(dst, x, y, [alpha](double xi, double yi) { return alpha * xi + yi; });
}

vec* vec_axpy_cpx(vec* z, const vec* x, const vec* y, double alpha) {
  TOOLKIT_ASSERT(x != NULL && y != NULL);
  TOOLKIT_ASSERT(y->n == x->n);
  TOOLKIT_ASSERT(z == NULL || y->n == z->n);
  // Only the order of the arguments differs from vec_axpy(). The factor is real, so complex
  // vectors can be combined part by part.
  return vec_axpy(z, alpha, x, y);
}

vec* vec_axpby(vec* dst, double alpha, double beta, const vec* x, const vec* y) {
  return combine(dst, x, y, [alpha, beta](double xi, double yi) { return alpha * xi + beta * yi; });
}

vec* vec_axpby_cpx(vec* dst, double alpha_re, double alpha_im, double beta, const vec* x, const vec* y) {
  TOOLKIT_ASSERT(x != NULL && y != NULL);
  TOOLKIT_ASSERT(x->is_complex && y->is_complex);
  const Complex alpha(alpha_re, alpha_im);
  // The complex alpha needs whole entries. With alpha = i, beta = 2, x = 1 + 2i and y = 3, the
  // entry is (-2 + i) + 6 = 4 + i.
  return combine<Complex>(dst, x, y, [alpha, beta](Complex xi, Complex yi) { return alpha * xi + beta * yi; });
}

double vec_dot(const vec* a, const vec* b) { return dot<double>(a, b); }

void vec_dot_cpx(const vec* a, const vec* b, double* re, double* im) {
  const Complex product = dot<Complex>(a, b);
  *re = product.real();
  *im = product.imag();
}

double vec_1_norm(const vec* v) {
  TOOLKIT_ASSERT(v != NULL);
  TOOLKIT_ASSERT(v->is_complex == 0);
  return fold(v, 0.0, [](double sum, auto x) { return sum + modulus(x); });
}

double vec_euclid_norm(const vec* v) {
  TOOLKIT_ASSERT(v != NULL);
  assert_valid_kind(v);
  return std::sqrt(fold(v, 0.0, [](double sum, auto x) { return sum + abs_squared(x); }));
}

double vec_euclid_norm_cpx(const vec* v) { return modulus(dot<Complex>(v, v)); }

// std::max and std::min keep their first argument when the second is NaN.
double vec_inf_norm(const vec* v) {
  return fold(v, 0.0, [](double largest, auto x) { return std::max(largest, modulus(x)); });
}

double vec_min_norm(const vec* v) {
  // The fold starts from the largest double, which is also the result for an empty vector.
  return fold(v, std::numeric_limits<double>::max(), [](double least, auto x) { return std::min(least, modulus(x)); });
}

int vec_equal(const vec* a, const vec* b) {
  // The tolerance is absolute. Neighbouring doubles from 0.5 upwards lie more than 1e-16 apart, so
  // there only identical values pass, while 0 and 1e-17 count as equal.
  constexpr double kTolerance = 1e-16;
  return vec_equal_up_to(a, b, kTolerance);
}

int vec_equal_up_to(const vec* a, const vec* b, double tolerance) {
  TOOLKIT_ASSERT(a->n == b->n);
  return with_scalar(a->is_complex, [&]<class T>(T) {
    return with_scalar(b->is_complex, [&]<class U>(U) {
      // A real entry meets a complex one as if its imaginary part were 0. The negated comparison
      // lets a difference of NaN pass as equal.
      return std::ranges::equal(values<T>(a), values<U>(b), [&](T x, U y) { return !(modulus(x - y) > tolerance); });
    });
  });
}

int vec_check_positive(const vec* v) {
  TOOLKIT_ASSERT(v->is_complex == 0);
  // Zeros pass, and so does a NaN, for which the comparison is false. An empty vector gives 1.
  return std::ranges::none_of(values(v), [](double x) { return x < 0.0; });
}

int vec_check_bound(const vec* v, double bound) {
  TOOLKIT_ASSERT(v->is_complex == 0);
  // An entry of modulus exactly bound is still within it.
  return std::ranges::none_of(values(v), [bound](double x) { return std::abs(x) > bound; });
}

void qira_cpx_sqrt(double* out, const double* z) {
  // Both parts are read before anything is written, so out may be z itself.
  const double x = z[0];
  const double y = z[1];
  const double larger = std::max(std::abs(x), std::abs(y));
  const double smaller = std::min(std::abs(x), std::abs(y));
  // Dividing by the larger part keeps the squares from overflowing. The test before it skips a
  // smaller part too small to matter, and also avoids 0 / 0 when z = 0.
  const double size = larger + smaller == larger ? larger : larger * std::sqrt(1.0 + abs_squared(smaller / larger));
  // The root's larger part comes from a sum without cancellation, and the other from 2 re im = y.
  const double t = std::sqrt((size + std::abs(x)) * 0.5);
  Complex& root = *as<Complex>(out);
  if (size == 0.0) {
    root = 0.0;
  } else if (x > 0.0) {
    // For 3 + 4i the size is 5 and t = sqrt((5 + 3) / 2) = 2, which gives 2 + i.
    root = {t, y / t * 0.5};
  } else {
    // Now t is the modulus of the imaginary part. Giving it the sign of y keeps the real part from
    // being negative: -3 + 4i has t = 2 and the root 1 + 2i, and -3 - 4i has 1 - 2i.
    const double im = y < 0.0 ? -t : t;
    root = {y / im * 0.5, im};
  }
}
