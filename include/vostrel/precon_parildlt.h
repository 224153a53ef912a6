/* PARILDLT: an incomplete LDL^T of a real symmetric matrix, organised by a nested-dissection tree that the caller
 * supplies.
 *
 * The partition list is a perm record with four integers for each node of a complete binary tree, in heap order. For
 * an inner node, (q0, q1, q2, q3) says that its children cover the positions [q0, q1) and [q1, q2), and its separator
 * [q2, q3]. The integers of a leaf are not read; a tree of one node covers the whole matrix.
 *
 *   integer[0]  QIRA_DROP_DIAGONAL (the default) or QIRA_DROP_INVERSE; others end the process with status 1
 *   integer[1]  must be QIRA_FILL_MAX_AVERAGE
 *   integer[2]  a QIRA_SMALL_PIVOT_ value (DELAY); a row cannot leave its node, so DELAY acts as PERTURB
 *   integer[4]  the strategy of the estimate for inverse-based dropping, as in qira_condest_strat_names (0)
 *   real[0]     drop tolerance (0.001)
 *   real[1]     fill factor (10)
 *   real[2]     small-pivot threshold (1e-8), measured by A's scale as for the kinds that delay small pivots
 *
 * The setup traces the tree on standard output.
 */
#ifndef VOSTREL_PRECON_PARILDLT_H
#define VOSTREL_PRECON_PARILDLT_H

#include "vostrel/api.h"
#include "vostrel/jdxlist.h"
#include "vostrel/precon_ildlt_pivoting.h"

VOSTREL_BEGIN_C

typedef struct parildlt_context {
  smat* A;         /* the caller's, as given to the setup */
  smat* transpose; /* unused, like the map: the sweep holds its own */
  int* map;
  unsigned max_fill;
  void* sweep;             /* the factorization in progress, or NULL */
  ildlt_stpiv_info factor; /* the factor of all nodes together */
} parildlt_context;

/* The records to which a node points span all positions and are shared between the nodes. */
typedef struct parildlt_node {
  int first; /* the node's own positions are [first, end) */
  int end;
  smat* L;      /* row k holds column k */
  unsigned nnz; /* of the node's columns */
  vec* D;
  struct perm* perm;
  struct perm* invperm;
  int* next_entry; /* NULL, like the row lists: the sweep holds its own */
  jdxlist** row_lists;
  unsigned n_delayed;
  unsigned n_dropped;
  unsigned n_clipped_columns;
  unsigned n_clipped_entries;
  unsigned n_perturbed;
  int first_perturbed; /* a position, or -1 */
  bitvec* pivot_2x2;   /* all clear */
  vec* work;
  struct parildlt_node* left;
  struct parildlt_node* right;
} parildlt_node;

/* The state of an object. */
typedef struct parildlt_info {
  struct perm* ddist; /* the caller's partition list */
  struct perm* perm;  /* the caller's order, p[old] = new */
  struct perm* invperm;
  parildlt_context* context;
  parildlt_node* nodes;
  unsigned n_nodes;
} parildlt_info;

VOSTREL_API extern const struct precon parildlt_class;

/* An object without a partition, which cannot be set up. */
VOSTREL_API struct precon* precon_parildlt_create(void);

/* The list and the permutation stay the caller's. The three unused values go into integer[5], integer[3] and real[3].
 */
VOSTREL_API struct precon* precon_parildlt_create_param(perm* ddist, unsigned unused_5, unsigned drop_style,
                                                        unsigned small_pivot_mode, unsigned unused_3,
                                                        unsigned condest_strategy, unsigned max_fill_strat,
                                                        perm* permutation, double drop_tol, double small_pivot_tol,
                                                        double unused_real_3, double fill_factor);

/* Prints the partition list and factors A. Returns 1. Without a permutation the process ends with status 5. */
VOSTREL_API int precon_parildlt_setup(struct precon* P, smat* A);
/* The same for a given list, without printing it. */
VOSTREL_API void precon_parildlt_factorize(struct precon* P, smat* A, perm* ddist);
/* The step of the factorization that factors one node, and any positions before it that are still open. A node that is
 * factored already stays as it is. */
VOSTREL_API void factor_cols(struct precon* P, parildlt_context* context, parildlt_node* nodes, unsigned n_nodes,
                             int node);

/* x := M^-1 b, which is also M^-T b. A NULL x is created. Returns x. */
VOSTREL_API vec* precon_parildlt_apply(vec* x, struct precon* P, vec* b);
/* x := P^T (L D L^T)^-1 P b, where a NULL p is the identity. Returns x. */
VOSTREL_API vec* parildlt_fw_bw_solve_ldlt(parildlt_info* info, vec* x, vec* b, perm* p);

/* New matrices: L^T, with a stored 0 in place of each diagonal 1, and D. */
VOSTREL_API smat* precon_parildlt_get_L(parildlt_info* info);
VOSTREL_API smat* precon_parildlt_get_D(parildlt_info* info);
/* The caller's permutation. */
VOSTREL_API perm* precon_parildlt_get_perm(struct precon* P);
/* Not available: returns -1. */
VOSTREL_API double precon_parildlt_get_mem(void);

/* Release a state, and an object with its state. */
VOSTREL_API void precon_parildlt_fact_free(parildlt_info* info);
VOSTREL_API void precon_parildlt_free(struct precon* P);

/* Append the subtree of a node, in a heap of count nodes, to list at *pos, and advance *pos: in preorder, and in
 * postorder. */
VOSTREL_API void build_subtree_list(int node, int count, int* list, int* pos);
VOSTREL_API void build_subtree_list_postorder(int node, int count, int* list, int* pos);

VOSTREL_END_C

#endif
