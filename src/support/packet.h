// Real or complex values side by side in a vector register, with the few operations that a substitution needs.
// Each operation also takes plain values, so that one kernel serves both.
#pragma once

#include <utility>

#include "support/scalar.h"
#include "support/simd.h"

namespace vost {

template <class T, int Bytes>
struct [[gnu::may_alias]] Packet {
  static constexpr Index kLanes = Bytes / sizeof(T);
  static constexpr int kParts = Bytes / sizeof(Real<T>);

  typename VectorOf<Real<T>, Bytes>::unaligned parts;

  static Packet* at(T* values) { return reinterpret_cast<Packet*>(values); }
  static const Packet* at(const T* values) { return reinterpret_cast<const Packet*>(values); }

  // For complex values: part p of `result` is part (p & Keep) ^ Flip of this packet.
  template <int Keep, int Flip>
  void shuffle(Packet& result) const {
    [&]<int... P>(std::integer_sequence<int, P...>) {
      result.parts = __builtin_shufflevector(parts, parts, ((P & Keep) ^ Flip)...);
    }
    (std::make_integer_sequence<int, kParts>{});
  }
  void real_parts(Packet& result) const { shuffle<~1, 0>(result); }
  void imaginary_parts(Packet& result) const { shuffle<~1, 1>(result); }
  void times_i(Packet& result) const {
    shuffle<~0, 1>(result);
    [&]<int... P>(std::integer_sequence<int, P...>) {
      result.parts *= Vector<Real<T>, Bytes>{(P % 2 == 0 ? -1.0 : 1.0)...};
    }
    (std::make_integer_sequence<int, kParts>{});
  }

  T sum() const {
    if constexpr (kLanes == 1) {
      return T{parts[0], parts[1]};
    } else if constexpr (kParts == 2) {
      return parts[0] + parts[1];
    } else {
      return [&]<int... P>(std::integer_sequence<int, P...>) {
        const Packet<T, Bytes / 2> halves{__builtin_shufflevector(parts, parts, P...) +
                                          __builtin_shufflevector(parts, parts, (P + kParts / 2)...)};
        return halves.sum();
      }
      (std::make_integer_sequence<int, kParts / 2>{});
    }
  }
};

static_assert(alignof(Packet<double, 32>) == alignof(double), "a packet starts at any row of a panel");

// y -= a x
template <class T>
void subtract_multiple(T& y, T a, T x) {
  y -= a * x;
}

template <class T, int Bytes>
void subtract_multiple(Packet<T, Bytes>& y, T a, const Packet<T, Bytes>& x) {
  y.parts -= std::real(a) * x.parts;
  if constexpr (is_complex<T>) {
    Packet<T, Bytes> turned;
    x.times_i(turned);
    y.parts -= a.imag() * turned.parts;
  }
}

// y += a x, lane by lane, with a conjugated or not.
template <bool Conjugated, class T, int Bytes>
void add_products(Packet<T, Bytes>& y, const Packet<T, Bytes>& a, const Packet<T, Bytes>& x) {
  if constexpr (is_complex<T>) {
    Packet<T, Bytes> real, imaginary, turned;
    a.real_parts(real);
    a.imaginary_parts(imaginary);
    x.times_i(turned);
    if (Conjugated) turned.parts = -turned.parts;
    y.parts += real.parts * x.parts + imaginary.parts * turned.parts;
  } else {
    y.parts += a.parts * x.parts;
  }
}

// x /= d
template <class T, class Divisor>
void divide(T& x, Divisor d) {
  x /= d;
}

template <class T, int Bytes, class Divisor>
void divide(Packet<T, Bytes>& x, Divisor d) {
  if constexpr (is_complex<Divisor>) {
    const Packet<T, Bytes> dividend = x;
    x.parts = Vector<double, Bytes>{};
    subtract_multiple(x, -1.0 / d, dividend);
  } else {
    x.parts /= d;
  }
}

}  // namespace vost
