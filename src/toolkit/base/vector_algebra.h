// Vectors with arithmetic operators, so that a method reads as it is printed:  p = r + beta * (p - omega * v);
// Such a line is one loop over the entries, without a temporary.
#pragma once

#include <functional>
#include <numeric>
#include <utility>

#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {

// A vector or a formula: entry() gives a function from an index to the value there.
template <class E>
concept Entrywise = requires(const E& e) {
  e.entry()(Index{});
};

template <class Function>
struct Formula {
  Function function;
  Function entry() const { return function; }
};
template <class Function>
Formula(Function) -> Formula<Function>;

// A vec that is either its own, or someone else's. Assignment copies values, and the C functions take it as it is.
template <class T = double>
class Vec {
 public:
  // n zeros.
  explicit Vec(Index n) : storage_(vec_new_zero(n, is_complex<T>)), record_(storage_) {}
  explicit Vec(vec* borrowed) : record_(borrowed) {}
  Vec(Vec&&) noexcept = default;

  operator vec*() const { return record_; }
  Index size() const { return length(record_); }
  T* data() const { return as<T>(record_->v); }
  auto entry() const {
    return [values = data()](Index i) { return values[i]; };
  }

  template <Entrywise E>
  Vec& operator=(const E& formula) {
    const auto value = formula.entry();
    const Index n = size();
    T* const target = data();
#pragma omp simd
    for (Index i = 0; i < n; ++i) target[i] = value(i);
    return *this;
  }
  Vec& operator=(const Vec& other) { return *this = Formula{other.entry()}; }
  void operator+=(const Entrywise auto& formula) { *this = *this + formula; }
  void operator-=(const Entrywise auto& formula) { *this = *this - formula; }
  void operator/=(double divisor) { *this = *this / divisor; }

  friend void swap(Vec& a, Vec& b) {
    a.storage_.swap(b.storage_);
    std::swap(a.record_, b.record_);
  }

 private:
  Owned<vec> storage_;
  vec* record_;
};

auto operator+(const Entrywise auto& x, const Entrywise auto& y) {
  return Formula{[x = x.entry(), y = y.entry()](Index i) { return x(i) + y(i); }};
}

auto operator-(const Entrywise auto& x, const Entrywise auto& y) {
  return Formula{[x = x.entry(), y = y.entry()](Index i) { return x(i) - y(i); }};
}

auto operator*(std::convertible_to<Complex> auto factor, const Entrywise auto& x) {
  return Formula{[factor, x = x.entry()](Index i) { return factor * x(i); }};
}

auto operator/(const Entrywise auto& x, double divisor) {
  return Formula{[divisor, x = x.entry()](Index i) { return x(i) / divisor; }};
}

// x^T y, without conjugation. Unlike vec_dot it may add in any order, which is several times faster.
template <class T>
T dot(const Vec<T>& x, const Vec<T>& y) {
  return std::transform_reduce(x.data(), x.data() + x.size(), y.data(), T{});
}

// The Euclidean norm, likewise.
inline double norm2(const vec* x) {
  const auto parts = doubles(x);
  return std::sqrt(std::transform_reduce(parts.begin(), parts.end(), parts.begin(), 0.0));
}

template <class T>
bool is_finite(T value) {
  return std::isfinite(abs1(value));
}

}  // namespace vost::toolkit
