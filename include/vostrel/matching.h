/* Matchings that bring large entries to the diagonal or into 2x2 pivots, and the scalings that come with them. */
#ifndef VOSTREL_MATCHING_H
#define VOSTREL_MATCHING_H

#include "vostrel/api.h"
#include "vostrel/bitvec.h"
#include "vostrel/jdxlist.h"
#include "vostrel/perm.h"
#include "vostrel/reorder.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

/* ---- Maximum-product matchings ----
 * p[j] is the row matched with column j. The logarithmic scalings r of the rows and c of the columns make
 * |a_ij| exp(r_i + c_j) at most 1, and 1 on the matching. Where they could overflow they are set to 0. */

typedef void (*smat_matching_fn)(const smat* A, perm* p, vec* c, vec* r);

/* For a square matrix. A structurally singular one gets the identity and zero scalings. */
VOSTREL_API void smat_unsym_reordering_mps_sr(const smat* A, perm* p, vec* r, vec* c);
/* The same, with the column scaling first. */
VOSTREL_API void smat_unsym_reordering_mps(const smat* A, perm* p, vec* c, vec* r);
/* The same by smat_maxmatching, also for a rectangular matrix. */
VOSTREL_API void smat_unsym_reordering_mps_ps(const smat* A, perm* p, vec* r, vec* c, int warm);
/* Not available: logs an error and returns. */
VOSTREL_API void smat_unsym_reordering_mc64(const smat* A, ...);

/* The matching of largest total weight in a real general G: matching_inv[j] is the row of column j, or -1. The duals
 * have u_i + v_j >= g_ij, with equality on the matching. Rows that cannot be matched are logged, and a square matching
 * is completed to a permutation. With warm, the search starts from the caller's v instead of 0. */
VOSTREL_API void smat_maxmatching(const smat* G, perm* matching_inv, vec* u, vec* v, int warm);

/* ---- Symmetric matchings of a real symmetric matrix ----
 * match[i] is the partner of i, or i when it stays single; in2x2 marks those that have a partner. The scaled matrix is
 * diag(scale) A diag(scale). Each returns 1. */

/* From the first row down, each takes its largest free coupling. */
VOSTREL_API int smat_symmatch_greedy(const smat* A, perm* match, bitvec* in2x2, vec* scale);
/* From the last row up, each takes its first free coupling. */
VOSTREL_API int smat_symmatch_greedy2(const smat* A, perm* match, bitvec* in2x2, vec* scale);
/* Seeks a large product of the chosen moduli, by smat_symmatch_msd on their logarithms. */
VOSTREL_API int smat_symmatch_mps(const smat* A, perm* match, bitvec* in2x2, vec* scale);
/* Seeks a large sum of weights by shortest augmenting paths. G stores both triangles; u and v both receive the dual. */
VOSTREL_API int smat_symmatch_msd(const smat* G, perm* match, bitvec* in2x2, vec* u, vec* v);
/* The dual from which that search starts: u_i + u_j >= c_ij on the upper triangle. */
VOSTREL_API void smat_sym_dual(const smat* C, vec* u);

/* ---- Symmetric equilibration: d such that no entry of diag(d) A diag(d) has a modulus above 1 ---- */

/* A new d from the dual above. */
VOSTREL_API vec* smat_equilibrate(const smat* A);
/* A new d from a sweep over the rows, each of which must store its diagonal. If match is given, it pairs rows with
 * the couplings that set their factors. */
VOSTREL_API vec* smat_equilibrate_ts(const smat* A, perm* match);
/* The sweep on a dense lower triangle a[1 .. n - 1][1 .. i], which is scaled in place. d[1 .. n - 1] receives the
 * divisors, the reciprocals of the factors. */
VOSTREL_API void symequil(double** a, int n, double* d);

/* ---- From a matching to a pivot order (see reorder.h) ---- */

/* The pivot order s22p of a symmetric matching and its marks. Pivots keep the order of their first members. */
VOSTREL_API void build_diag22_reordering(const perm* match, const bitvec* in2x2, perm* s22p, bitvec* is1x1);
/* A new pattern, numbered as the symmetric A, in which both rows of every pair have the same columns. map_o2f receives
 * the position in it of each entry of A. Every bit of is1x1 is set on return. */
VOSTREL_API smat* build_padded_2x2_mat(const smat* A, const perm* s22p, bitvec* is1x1, perm* map_o2f);
/* Matches, cuts the cycles into pivots and orders the pivots. Fills the pivot order p, its marks, and the factors u of
 * the symmetric scaling. Returns 1. */
VOSTREL_API int smat_symmetrize_combine_2x2_frr(const smat* A, perm* p, vec* u, smat_matching_fn matching,
                                                smat_ordering_fn ordering, bitvec* in1x1);
/* The same without the ordering, which is not called. */
VOSTREL_API int smat_symmetrize_scaling_frr(const smat* A, perm* p, vec* u, smat_matching_fn matching,
                                            smat_ordering_fn ordering, bitvec* in1x1);

/* Removes the listed unknowns, those from nrest on in ascending order, from the real system A x = b, and prints the
 * renumbering on standard output. If *coupling is not NULL it is overwritten with the new matrix of the kept rows'
 * entries in the removed columns. */
VOSTREL_API void smat_remove_vars(smat* A, vec* b, int nrest, const jdxlist* removed, smat** coupling);

VOSTREL_END_C

#endif
