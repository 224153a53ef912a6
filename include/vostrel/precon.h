/* Preconditioners: the object that all kinds share, the registry of kinds, and the operations that need not know the
 * kind.
 *
 * An object is created, set up for a matrix, applied any number of times, and freed:
 *
 *     struct precon* P = precon_new_by_name("ILUC");
 *     if (precon_setup(P, A)) x = precon_solve(x, P, b);
 *     precon_free(P, -1);
 *
 * A second setup releases what the first one built. An object keeps work vectors, so one thread at a time may use it.
 */
#ifndef VOSTREL_PRECON_H
#define VOSTREL_PRECON_H

#include "vostrel/api.h"
#include "vostrel/perm.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

enum {
  PRECON_NAME_LENGTH = 32,
  PRECON_REAL_SLOTS = 64,
  PRECON_INTEGER_SLOTS = 66,
  PRECON_KIND_COUNT = 30,
  PRECON_SLOT_NNZ = 7,   /* the integer slot in which several setups leave the size of their factor */
  PRECON_SLOT_PHASE = 65 /* the integer slot that holds the caller's phase, for the kinds that follow the phases */
};

/* What an incomplete factorization compares an entry with before dropping it. Each kind says which styles it has. */
enum { QIRA_DROP_DIAGONAL = 0, QIRA_DROP_INVERSE = 1, QIRA_DROP_INFINITY_NORM = 2 };

/* "diag-based", "inverse-based" and "infinity-norm-based". */
VOSTREL_API extern const char* const qira_drop_style_names[3];

/* What the fill factor multiplies to give the most entries that a column of a factor keeps: the average length of a
 * row of the full matrix, or the length of the column's own row. A fill factor of 0 or less counts as the order. */
enum { QIRA_FILL_MAX_AVERAGE = 1, QIRA_FILL_MAX_PER_COLUMN = 2 };

struct direct_factorization;
struct vostrel_block;

/* A preconditioner M. Every object starts as a private copy of its kind's class record, which has the same layout.
 * The type has no typedef, because the iterative mode's kept object is a variable of the same name. */
struct precon {
  char name[PRECON_NAME_LENGTH];
  vec* (*apply)(vec* x, struct precon* P, vec* b);       /* x := M^-1 b; a NULL x is created; returns x */
  vec* (*apply_trans)(vec* x, struct precon* P, vec* b); /* x := M^-T b; NULL if the kind has no such solve */
  struct precon* (*create)(void);
  int (*setup)(struct precon* P, smat* A); /* 0 on failure; NULL if the kind needs no setup */
  void (*free)(struct precon* P, int phase);
  smat* A;                           /* the matrix, for the kinds that keep one */
  void* state;                       /* the kind's own record */
  double real[PRECON_REAL_SLOTS];    /* parameters and results; each kind lists its slots */
  int integer[PRECON_INTEGER_SLOTS]; /* likewise */
  void* preorder;                    /* a precon_preorder (ILUT, ILUC), a precon_matching (MPS_DIAG), or NULL */
  int* iparam;                       /* the caller's arrays for the direct solver, or NULL for its defaults */
  double* dparam;
  struct {
    struct direct_factorization* record;
    struct vostrel_block* block;
  } direct; /* the direct factorization of a coarse level, kept from phase to phase */
};

/* A maximum-product matching Q with its scalings: Q diag(r) A diag(c) has a large diagonal. The setup fills it. */
typedef struct precon_matching {
  vec* row_scaling;
  vec* col_scaling;
  perm* row_perm;  /* row i moves to row_perm->p[i] */
  int use_scaling; /* 1 after create; clear it before the setup to match without scaling */
} precon_matching;

/* A matching, followed by a fill-reducing order of both the rows and the columns. */
typedef struct precon_preorder {
  perm* sym_perm;
  precon_matching matching;
} precon_preorder;

typedef struct precon_registry_entry {
  char name[PRECON_NAME_LENGTH];
  struct precon* (*create)(void);
} precon_registry_entry;

/* The kinds that can be created by name: DUMMY, XFSAI, MFSAI, AUGBLOCK, CP_DIRECT, SPAINDIAG, SPAIONE, ILUT, ILU0,
 * ILUC, LU, DIAG, SOR, AML, AMG, BLOCKLU, BLOCKGS, ICHOL, PARILDLT, ILDLT_CP, ILDLT_SP, ILDLT_WS, ILDLT_BK, ILDLT,
 * MILDLT, SAINV, BAINV, SCHILDERS, SMAGGR and MPS_DIAG, in this order. */
VOSTREL_API extern const precon_registry_entry preconditioners[PRECON_KIND_COUNT];

/* A new object with its kind's defaults, or NULL if the registry has no such name, as for a NULL name. Letter case is
 * ignored. */
VOSTREL_API struct precon* precon_new_by_name(const char* name);

/* Builds the preconditioner for A, which must be given unless the kind needs no setup. Returns 0 on failure, after
 * which P may only be set up again or freed. Every kind's setup fails so, with an error in the log and before it reads
 * a row, for a matrix without values, or whose row starts or columns lie outside its entries or its order. */
VOSTREL_API int precon_setup(struct precon* P, smat* A);

/* x := M^-1 b, where a NULL P is the identity. x may be b; a NULL x is created. Returns x. */
VOSTREL_API vec* precon_solve(vec* x, struct precon* P, vec* b);

/* x := M^-T b, likewise. A kind without a transposed solve prints an error and aborts the process. */
VOSTREL_API vec* precon_solve_trans(vec* x, struct precon* P, vec* b);

/* Releases P; NULL is ignored. Only MILDLT reads the phase; pass -1 to release everything. */
VOSTREL_API void precon_free(struct precon* P, int phase);

/* DUMMY is the identity, and needs no setup. */
VOSTREL_API extern const struct precon dummy_class;
VOSTREL_API struct precon* precon_dummy_create(void);
VOSTREL_API vec* precon_dummy(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_dummy_free(struct precon* P);

VOSTREL_END_C

#endif
