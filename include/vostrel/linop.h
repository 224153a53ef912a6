/* The operator header, through which a solver multiplies by anything that embeds one. */
#ifndef VOSTREL_LINOP_H
#define VOSTREL_LINOP_H

#include "vostrel/api.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

#define LINOP_TAG 0x25109500u

/* y := alpha op(A) x + beta y, where data stands for A. With beta = 0, y is not read. Returns y. */
typedef vec* (*linop_gemv_fn)(void* data, const vec* x, vec* y, double alpha, double beta);

typedef struct linop {
  unsigned tag; /* LINOP_TAG */
  int m;        /* rows */
  int n;        /* columns */
  void* data;   /* the object that embeds this header */
  const char* name;
  linop_gemv_fn gemv;       /* op(A) = A */
  linop_gemv_fn gemv_trans; /* op(A) = A^T */
} linop;

/* Each returns its result vector. A NULL one is created, of x's kind and zero. */

/* y := A x */
VOSTREL_API vec* linop_vecmul(vec* y, const linop* A, const vec* x);
/* y := A^T x */
VOSTREL_API vec* linop_vecmul_trans(vec* y, const linop* A, const vec* x);
/* y := y + A x */
VOSTREL_API vec* linop_vecaddmul(vec* y, const linop* A, const vec* x);
/* y := y + A^T x */
VOSTREL_API vec* linop_vecaddmul_trans(vec* y, const linop* A, const vec* x);
/* r := b - A x, for a square operator. */
VOSTREL_API vec* linop_calc_residual(vec* r, const linop* A, const vec* x, const vec* b);

VOSTREL_END_C

#endif
