// Copies and sums of dense blocks that change their precision on the way.
#pragma once

#include <cstring>

#include "support/matrix_view.h"

namespace vost {

// B := A, rounded or widened.
template <class From, class To>
void convert_block(MatrixView<From> a, MatrixView<To> b) {
  for (Index j = 0; j < b.cols; ++j) {
    for (Index i = 0; i < b.rows; ++i) b(i, j) = static_cast<To>(a(i, j));
  }
}

// B := alpha A + beta B, in the precision of B.
template <class From, class To>
void add_scaled_block(std::type_identity_t<To> alpha, MatrixView<From> a, std::type_identity_t<To> beta,
                      MatrixView<To> b) {
  for (Index j = 0; j < b.cols; ++j) {
    for (Index i = 0; i < b.rows; ++i) b(i, j) = alpha * static_cast<To>(a(i, j)) + beta * b(i, j);
  }
}

// One value of an array whose storage may hold those of another type too, so that only bytes may touch it.
template <class From, class To>
void convert_value(const void* from, void* to, Offset i) {
  From value;
  std::memcpy(&value, static_cast<const From*>(from) + i, sizeof value);
  const auto converted = static_cast<To>(value);
  std::memcpy(static_cast<To*>(to) + i, &converted, sizeof converted);
}

// These two may work in place: each runs in the direction in which it overwrites only what it has read.
inline void round_to_float(Offset count, const void* doubles, void* floats) {
  for (Offset i = 0; i < count; ++i) convert_value<double, float>(doubles, floats, i);
}

inline void widen_to_double(Offset count, const void* floats, void* doubles) {
  for (Offset i = count; i-- > 0;) convert_value<float, double>(floats, doubles, i);
}

}  // namespace vost
