/* Reorderings of a sparse matrix. Each fills the caller's p, of the matrix's order, with p[old] = new. */
#ifndef VOSTREL_REORDER_H
#define VOSTREL_REORDER_H

#include "vostrel/api.h"
#include "vostrel/bitvec.h"
#include "vostrel/perm.h"
#include "vostrel/permcycle.h"
#include "vostrel/smat.h"

VOSTREL_BEGIN_C

/* ---- Orderings that can be passed as arguments. They return 1. ---- */

typedef int (*smat_ordering_fn)(const smat* A, perm* p);

VOSTREL_API int smat_reordering_identity(const smat* A, perm* p);
/* Nested dissection of the graph of A + A^T, by the library's own engine (the name is historical). */
VOSTREL_API int smat_reordering_metis(const smat* A, perm* p);
/* Approximate minimum degree, by AMD. Invalid input or exhausted memory aborts the process. */
VOSTREL_API int smat_reordering_amd(const smat* A, perm* p);
/* Reverse Cuthill-McKee. */
VOSTREL_API int smat_reordering_rcm(const smat* A, perm* p);

/* ---- Graphs and partitions ---- */

/* The graph of A + A^T, 0-based, sorted and without loops. Where *xadj or *adjncy is NULL an array is allocated, which
 * the caller releases with free(). Returns the largest degree. */
VOSTREL_API unsigned smat_build_adjacency(const smat* A, int** xadj, int** adjncy);
/* A partition into nparts of equal size, by recursive bisection with the library's own engine. Unlike the others it
 * gives p[new] = old: part q is the positions starts[q] .. starts[q + 1] - 1. */
VOSTREL_API void smat_reordering_metis_PartGraphKway(const smat* A, perm* p, int nparts, int* starts);
/* Nested dissection by the library's own engine. On entry half of ddist's length is the number of leaf domains wanted,
 * which is rounded up to a power of two. On return ddist holds their first and last positions; its array is
 * reallocated if it was too short. */
VOSTREL_API void smat_reordering_metis_ddist(const smat* A, perm* p, perm* ddist);

/* ---- Independent sets and groupings ---- */

/* Numbers a greedy independent set first. Returns how many unknowns are outside it. */
VOSTREL_API int smat_reordering_indset_greedy(const smat* A, perm* p);
/* Numbers independent blocks of at most bs connected unknowns first. Returns how many unknowns are in blocks. */
VOSTREL_API int smat_reordering_block_indset(const smat* A, perm* p, int bs);
/* For k unknowns a node: all first unknowns, then all second ones, and so on. Returns A's order. */
VOSTREL_API int smat_reordering_equations(const smat* A, perm* p, int k);
/* The same, taking each node's unknowns in the sequence order[0 .. k - 1]. */
VOSTREL_API int smat_reordering_equations_expl(const smat* A, perm* p, int k, const int* order);
/* For num_blocks diagonal blocks of the sizes dims: an unknown joins the first earlier block that couples to it by a
 * modulus above tau. *counts becomes a new array of the new sizes, which the caller releases with free(). */
VOSTREL_API void smat_reordering_block_coupling(const smat* A, int num_blocks, const int* dims, int** counts, perm* p,
                                                double tau);
/* The same for exactly 3 blocks. An unknown joins the block before its own when its row or its column has a 1-norm
 * above tau1 in the middle block, and (T2 + 1) - alpha (T0 + T1 - 2) > tau2, where TJ is the sum of both norms in block
 * J. */
VOSTREL_API void smat_reordering_blocknorm_coupling(const smat* A, int num_blocks, const int* dims, int** counts,
                                                    perm* p, double tau1, double tau2, double alpha);

/* ---- Pivot orders ----
 * In a pivot order each 2x2 pivot takes two consecutive positions. Its marks, in1x1, have the bit of every position set
 * that holds a 1x1 pivot. */

/* Cuts the cycles of a matching into pairs. The elements left over from odd cycles come last. */
VOSTREL_API void smat_reordering_matching_sym2(const smat* A, const perm* matching, perm* sym_perm, bitvec* in1x1);
/* Condenses the symmetric pattern of a matrix in pivot order to one row a pivot. cond2orig, of the old order, receives
 * the first position of each. */
VOSTREL_API void compress_2x2_blocks(smat* A_struct, const bitvec* in1x1, perm* cond2orig);
/* The new ordering of the positions that an ordering of the condensed pattern stands for. cperm is left inverted. */
VOSTREL_API perm* expand_cond_perm(const bitvec* in1x1, const perm* cond2orig, perm* cperm);
/* A new nested-dissection ordering of the positions of the pivot order p, in which pairs stay together. */
VOSTREL_API perm* condense_metis_perm(const smat* A, const bitvec* in1x1, const perm* p);
/* Moves the 1x1 pivots whose diagonal value is 0 to the end of p, for a symmetric A. */
VOSTREL_API void put_zero_1x1s_to_end(const smat* A, perm* p, const bitvec* in1x1);
/* Changes p so that each member of a 2-cycle with a diagonal modulus below 1e-6 waits for its partner. */
VOSTREL_API void enforce_2x2_blocking_order(const smat* A, perm* p, const permcycle* cycles);

/* ---- Services for other languages ----
 * The matrix is the upper triangle of a real symmetric one in 1-based compressed rows; ia and ja are written during the
 * call and restored. Permutations and block numbers are 0-based, p[old] = new. Each returns 1. */

/* Symmetric matching, scaling and nested dissection. Fills p, scale, the pivot number of each new position in blocks,
 * and the scaled and permuted matrix. With apply_only, it takes p and scale as given and leaves blocks alone. */
VOSTREL_API int smat_reordering_vostrel_wsmp_(const int* n, int* ia, int* ja, double* a, int* ia_out, int* ja_out,
                                              double* a_out, int* p, double* scale, int* blocks, int apply_only);
/* The same with reverse Cuthill-McKee, after a banner on standard output. */
VOSTREL_API int smat_reordering_match_rcm_(const int* n, int* ia, int* ja, double* a, int* ia_out, int* ja_out,
                                           double* a_out, int* p, double* scale, int* blocks);
/* The matching's pivot order and scaling alone. a is scaled in place. */
VOSTREL_API int smat_reordering_scaling_(const int* n, int* ia, int* ja, double* a, int* p, double* scale);
/* Reverse Cuthill-McKee alone, also of a general matrix. */
VOSTREL_API int smat_reordering_spikercm_(const int* n, int* ia, int* ja, double* a, int* p);

/* ---- Not available. Each logs an error and reads none of its arguments. ---- */

/* Ends the process with status 7. */
VOSTREL_API int smat_reordering_indset_decreasing(const smat* A, perm* p);
/* End the process with status 1. */
VOSTREL_API void smat_reordering_metis_partinf(const smat* A, ...);
VOSTREL_API void smat_reordering_metis_partinf2(const smat* A, ...);
/* Returns. */
VOSTREL_API void smat_reordering_mc13(const smat* A, ...);

VOSTREL_END_C

#endif
