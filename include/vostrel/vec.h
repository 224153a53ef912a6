/* Dense vectors, real or complex.
 *
 * An operation whose first argument is dst returns it, and creates it when it is NULL. A given dst must have the length
 * and the kind of the result. It may be one of the operands, except in the permutations. */
#ifndef VOSTREL_VEC_H
#define VOSTREL_VEC_H

#include "vostrel/api.h"
#include "vostrel/perm.h"

VOSTREL_BEGIN_C

typedef struct vec {
  unsigned n;          /* entries; a complex entry counts once */
  double* v;           /* n doubles, or n pairs of real and imaginary part */
  unsigned capacity;   /* entries that v can hold */
  unsigned is_complex; /* 0 or 1 */
} vec;

/* ---- Construction and disposal ---- */

/* n uninitialised entries, real or complex. */
VOSTREL_API vec* vec_new(unsigned n);
VOSTREL_API vec* vec_new_cpx(unsigned n);
/* n zeros. */
VOSTREL_API vec* vec_new_zero(unsigned n, int is_complex);
VOSTREL_API vec* vec_new_zero_cpx(unsigned n);
/* A record over the caller's n or 2n doubles. To keep the array, release the record with free(). */
VOSTREL_API vec* vec_new_from(unsigned n, double* values);
VOSTREL_API vec* vec_new_from_cpx(unsigned n, double* values);
/* Makes the caller's record a real view of length n. The caller then sets v->v. */
VOSTREL_API void vec_init(vec* v, unsigned n);
/* Sets the length and keeps the values. Only growth beyond the capacity reallocates. */
VOSTREL_API void vec_resize(vec* v, unsigned n);
/* Both release the values and the record. NULL is ignored. */
VOSTREL_API void vec_release(vec* v);
VOSTREL_API void vec_free(vec* v);

/* ---- Copies ---- */

/* dst := src. A real src may be widened into a complex dst, but not the reverse. */
VOSTREL_API vec* vec_copy(vec* dst, const vec* src);
/* Fills dst, which must be given, from an array of its length and kind. */
VOSTREL_API vec* vec_copy_from(vec* dst, const double* values);
/* dst := alpha src */
VOSTREL_API vec* vec_copy_scaled(vec* dst, double alpha, const vec* src);
/* The same with a complex alpha and a complex src. */
VOSTREL_API vec* vec_copy_scaled_cpx(vec* dst, double alpha_re, double alpha_im, const vec* src);
/* dst_i := v_i s_i. s may be complex only if v is. */
VOSTREL_API vec* vec_copy_scale_vec(vec* dst, const vec* v, const vec* s);
/* dst_i := v_i s_i s_i, likewise. */
VOSTREL_API vec* vec_copy_scale_vec_squared(vec* dst, const vec* v, const vec* s);
/* dst := a followed by b, all real. */
VOSTREL_API vec* vec_concat(vec* dst, const vec* a, const vec* b);

/* ---- Permutations ---- */

/* dst[p[i]] := src[i] */
VOSTREL_API vec* vec_copy_permute(vec* dst, const vec* src, const perm* p);
/* dst[i] := src[p[i]] */
VOSTREL_API vec* vec_copy_permute_inverse(vec* dst, const vec* src, const perm* p);
/* The same two for a real src, where p moves blocks of bs entries. */
VOSTREL_API vec* vec_copy_block_permute(vec* dst, const vec* src, const perm* p, int bs);
VOSTREL_API vec* vec_copy_block_permute_inverse(vec* dst, const vec* src, const perm* p, int bs);
/* The first two in place. They return v. */
VOSTREL_API vec* vec_permute(vec* v, const perm* p);
VOSTREL_API vec* vec_permute_inverse(vec* v, const perm* p);

/* ---- In place. Each returns v. ---- */

/* v_i := value */
VOSTREL_API vec* vec_set(vec* v, double value);
/* v_i := re + i im, for a complex v. */
VOSTREL_API vec* vec_set_cpx(vec* v, double re, double im);
/* v_i := 0 */
VOSTREL_API vec* vec_clear(vec* v);
/* Real values in [0, 1] from rand(), which the toolkit does not seed. */
VOSTREL_API vec* vec_rand(vec* v);
/* v := alpha v */
VOSTREL_API vec* vec_scale(vec* v, double alpha);
/* v_i := v_i scale_i. scale may be complex only if v is. */
VOSTREL_API vec* vec_scale_vec(vec* v, const vec* scale);
/* v_i := v_i s_i s_i, both real. */
VOSTREL_API vec* vec_scale_vec_squared(vec* v, const vec* s);
/* v_i := v_i / scale_i, with scale real. A NULL scale changes nothing. */
VOSTREL_API vec* vec_scale_vec_recip(vec* v, const vec* scale);
/* v_i := 1 / v_i, sqrt(v_i) and f(v_i), for a real v. */
VOSTREL_API vec* vec_recip(vec* v);
VOSTREL_API vec* vec_sqrt(vec* v);
VOSTREL_API vec* vec_apply_func(vec* v, double (*f)(double));

/* ---- Sums and products of vectors of one length and kind ---- */

/* dst := a + b */
VOSTREL_API vec* vec_add(vec* dst, const vec* a, const vec* b);
/* dst := a - b */
VOSTREL_API vec* vec_sub(vec* dst, const vec* a, const vec* b);
/* dst_i := a_i b_i, all real. */
VOSTREL_API vec* vec_mul(vec* dst, const vec* a, const vec* b);
/* dst := alpha x + y */
VOSTREL_API vec* vec_axpy(vec* dst, double alpha, const vec* x, const vec* y);
/* The same for complex vectors, with the real alpha last. */
VOSTREL_API vec* vec_axpy_cpx(vec* dst, const vec* x, const vec* y, double alpha);
/* dst := alpha x + beta y */
VOSTREL_API vec* vec_axpby(vec* dst, double alpha, double beta, const vec* x, const vec* y);
/* The same for complex vectors, with a complex alpha and a real beta. */
VOSTREL_API vec* vec_axpby_cpx(vec* dst, double alpha_re, double alpha_im, double beta, const vec* x, const vec* y);

/* ---- Reductions ---- */

/* a^T b of real vectors. */
VOSTREL_API double vec_dot(const vec* a, const vec* b);
/* a^T b of complex vectors, without conjugation. */
VOSTREL_API void vec_dot_cpx(const vec* a, const vec* b, double* re, double* im);
/* The sum of the moduli of a real vector. */
VOSTREL_API double vec_1_norm(const vec* v);
/* The Euclidean norm, real or complex. Nothing guards against overflow. */
VOSTREL_API double vec_euclid_norm(const vec* v);
/* |v^T v| of a complex vector, without conjugation and without a root. It is not a norm: (1, i) gives 0. */
VOSTREL_API double vec_euclid_norm_cpx(const vec* v);
/* The largest and the smallest modulus, NaN aside; 0 and DBL_MAX for an empty vector. */
VOSTREL_API double vec_inf_norm(const vec* v);
VOSTREL_API double vec_min_norm(const vec* v);

/* ---- Predicates, 1 or 0. A NaN passes them all. ---- */

/* No |a_i - b_i| is above 1e-16, or above the tolerance. */
VOSTREL_API int vec_equal(const vec* a, const vec* b);
VOSTREL_API int vec_equal_up_to(const vec* a, const vec* b, double tolerance);
/* No entry of a real vector is negative. */
VOSTREL_API int vec_check_positive(const vec* v);
/* No entry of a real vector has a modulus above the bound. */
VOSTREL_API int vec_check_bound(const vec* v, double bound);

/* ---- Printing, into the log ---- */

/* The largest modulus and the first n doubles; of more than 26, the first and the last 13. */
VOSTREL_API void vec_print(const vec* v);
/* The same, after the name on standard output. */
VOSTREL_API void vec_print_named(const vec* v, const char* name);
/* The largest modulus and all of the first n doubles, with their indices. */
VOSTREL_API void vec_print_full(const vec* v);

/* ---- Complex numbers ---- */

/* out := the principal square root of z. Each is a real and an imaginary part. */
VOSTREL_API void qira_cpx_sqrt(double* out, const double* z);

VOSTREL_END_C

#endif
