// The destination of an operation on vectors, which is checked when given and created when not.
#pragma once

#include "toolkit/base/diagnostics.h"
#include "vostrel/vec.h"

namespace vost::toolkit {

inline void assert_valid_kind(const vec* v) { TOOLKIT_ASSERT(v->is_complex == 0 || v->is_complex == 1); }

// A new one is uninitialised.
inline vec* result_like(vec* dst, const vec* src) {
  assert_valid_kind(src);
  if (!dst) return src->is_complex ? vec_new_cpx(src->n) : vec_new(src->n);
  TOOLKIT_ASSERT(dst->n == src->n);
  TOOLKIT_ASSERT(dst->is_complex == src->is_complex);
  return dst;
}

inline vec* or_zeros(vec* y, int n, bool is_complex) { return y ? y : vec_new_zero(n, is_complex); }

// y := beta y, as the first step of y := alpha A x + beta y. With beta = 0, not even a NaN survives.
inline void scale_or_clear(vec* y, double beta) {
  if (beta == 0.0) {
    vec_clear(y);
  } else if (beta != 1.0) {
    vec_scale(y, beta);
  }
}

}  // namespace vost::toolkit
