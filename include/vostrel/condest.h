/* Incremental estimates of the norm of the inverse of a unit triangular factor.
 *
 * They solve L x = b a column at a time, choosing each b_k = +-1 as they go. The caller owns the state: z, where z_i is
 * what the finished columns add to row i, so that x_k = b_k - z_k, and a counter for each row. Steps are made for
 * k = 0, 1, ...; step 0 initialises the state. A column is a list of `count` rows and an array val indexed by row; only
 * the rows below the pivot take part. With a shift, the state of row i is at i + shift. */
#ifndef VOSTREL_CONDEST_H
#define VOSTREL_CONDEST_H

#include "vostrel/api.h"
#include "vostrel/perm.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

/* ---- Whole factors, where row k of L holds column k ---- */

/* ||x|| ||L|| in the infinity norm. */
VOSTREL_API double condest_L_simple(const smat* L);
/* The same by the steps of condest_L_k, each printed on standard output. */
VOSTREL_API double condest_L(const smat* L);

/* ---- Steps that change the state at once. Each returns 1 + |z_k|. ---- */

/* Column k is row k of L. The estimate is also stored in est. */
VOSTREL_API double condest_L_k(const smat* L, vec* est, vec* z, int k);
/* Row k of an upper factor is scale * val. The estimate is also stored in est. */
VOSTREL_API double condest_U_k_indexed(const int* rows, int count, const double* val, vec* est, vec* z, int k,
                                       double scale);
/* Column k is val. Counts each row's updates. For k > 0 stores x_k in *chosen, if that is given. */
VOSTREL_API double condest_L_k_indexed(const int* rows, int count, const double* val, vec* z, perm* counters, int k,
                                       double* chosen);
/* The same, where the column has yet to be divided by its pivot val[k]. */
VOSTREL_API double condest_L_k_delayed(const int* rows, int count, const double* val, vec* z, perm* counters, int k,
                                       double* chosen, int shift);
/* These take the last step back, given the x_k that it chose. */
VOSTREL_API void condest_L_k_indexed_undo(const int* rows, int count, const double* val, vec* z, perm* counters, int k,
                                          double chosen);
VOSTREL_API void condest_L_k_delayed_undo(const int* rows, int count, const double* val, vec* z, perm* counters, int k,
                                          double chosen, int shift);

/* ---- Steps in two calls ----
 * The estimate looks at a pivot and leaves the state alone, except that k = 0 clears it. If the pivot is accepted, the
 * commit applies the pending values of the estimate. The columns are not yet divided by the pivot.
 *
 * The strategy chooses the signs: 0 to 2 by the largest sum of the updated moduli, 3 to 5 by how many rows grow. Only 3
 * takes complex values and reads kappa: above that bound it sets the pending values to 0 and reports nothing. Any other
 * strategy estimates 0. A singular pivot, or a 2x2 one without coupling, estimates infinity with pending values 0. */

/* The names of the six strategies, and NULL. */
VOSTREL_API extern const char* const qira_condest_strat_names[];

/* The pivot is val[k]. pending, which may be NULL, is one value of val's kind; reported is one double. */
VOSTREL_API double cond_Lk11_delayed_est(const int* rows, int count, const double* val, int strategy, vec* z,
                                         perm* counters, int k, double* pending, int shift, double* reported,
                                         int is_complex, double kappa);
VOSTREL_API void cond_Lk11_delayed_commit(const int* rows, int count, const double* val, vec* z, const perm* counters,
                                          int k, const double* pending, int shift, int is_complex);
/* The pivot is [val1[k] val1[k + 1]; val1[k + 1] val2[k + 1]]. */
VOSTREL_API double cond_Lk22_delayed_est(const int* rows, const double* val1, const double* val2, int count,
                                         int strategy, vec* z, perm* counters, int k, double* pending1,
                                         double* pending2, int shift, double* reported1, double* reported2,
                                         int is_complex, double kappa);
VOSTREL_API void cond_Lk22_delayed_commit(const int* rows, const double* val1, const double* val2, int count, vec* z,
                                          const perm* counters, int k, const double* pending1, const double* pending2,
                                          int shift, int is_complex);

/* For factorizations that delay nothing. They read no argument and change nothing; the estimates are 0. */
VOSTREL_API double cond_Lk11_skipped_est(const int* rows, ...);
VOSTREL_API double cond_Lk22_skipped_est(const int* rows, ...);
VOSTREL_API void cond_Lk11_skipped_commit(const int* rows, ...);
VOSTREL_API void cond_Lk22_skipped_commit(const int* rows, ...);

VOSTREL_END_C

#endif
