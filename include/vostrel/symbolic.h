/* The patterns of factors and of their inverses. Each result is a new matrix without values. */
#ifndef VOSTREL_SYMBOLIC_H
#define VOSTREL_SYMBOLIC_H

#include "vostrel/api.h"
#include "vostrel/perm.h"
#include "vostrel/smat.h"

VOSTREL_BEGIN_C

/* The upper factor of a symmetric matrix that stores its diagonal. */
VOSTREL_API smat* gen_symbolic_fact(const smat* A);
/* The inverse of a lower triangular L: row i is L's, united with the result's row j for each of its columns j < i. */
VOSTREL_API smat* gen_symbolic_inv(const smat* L);
/* F + F^2: row i is F's, united with F's row j for each of its columns j. */
VOSTREL_API smat* gen_symbolic_inv_approx(const smat* F);

/* The upper factor of A, which has a symmetric pattern, reordered by p[old] = new. Rows begin on the diagonal. */
VOSTREL_API smat* smat_symbolic_fact(const smat* A, const perm* p);
/* The same pattern, always marked symmetric. */
VOSTREL_API smat* smat_symbolic_fact_rc(const smat* A, const perm* p);
/* The same pattern in short form. Row i begins with the last column e of its dense run i .. e, and its other columns
 * follow unsorted. */
VOSTREL_API smat* smat_symbolic_fact_dbc(const smat* A, const perm* p);

VOSTREL_END_C

#endif
