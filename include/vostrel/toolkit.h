/* The whole iterative toolkit.
 *
 * What holds throughout:
 *  - Indices count from 0, and a reordering is stored as p[old] = new.
 *  - A record's fields are public. Records and their arrays come from malloc(), so a record that only wraps the
 *    caller's arrays is released with free().
 *  - No function returns for lack of memory: the process ends with status 7.
 *  - Preconditions are assertions, in every build: a violated one aborts the process with a message.
 *  - Messages go to the log of runtime.h. The printers of single records write to standard output, at any level.
 *  - Everything runs in the caller's thread. Different threads may work on different records. */
#ifndef VOSTREL_TOOLKIT_H
#define VOSTREL_TOOLKIT_H

#include "vostrel/bitvec.h"
#include "vostrel/bmat.h"
#include "vostrel/condest.h"
#include "vostrel/direct.h"
#include "vostrel/dm.h"
#include "vostrel/dmat.h"
#include "vostrel/graph_order.h"
#include "vostrel/hyperspike.h"
#include "vostrel/iterative.h"
#include "vostrel/jdxlist.h"
#include "vostrel/lapack_by_value.h"
#include "vostrel/ldu.h"
#include "vostrel/linop.h"
#include "vostrel/lsqr.h"
#include "vostrel/matching.h"
#include "vostrel/multilevel.h"
#include "vostrel/perm.h"
#include "vostrel/permcycle.h"
#include "vostrel/precon.h"
#include "vostrel/precon_block.h"
#include "vostrel/precon_diag.h"
#include "vostrel/precon_fsai.h"
#include "vostrel/precon_ildlt.h"
#include "vostrel/precon_ildlt_pivoting.h"
#include "vostrel/precon_ilu.h"
#include "vostrel/precon_mildlt.h"
#include "vostrel/precon_multilevel.h"
#include "vostrel/precon_parildlt.h"
#include "vostrel/precon_saddle.h"
#include "vostrel/precon_spai.h"
#include "vostrel/prioq.h"
#include "vostrel/reorder.h"
#include "vostrel/runtime.h"
#include "vostrel/sbmat.h"
#include "vostrel/smat.h"
#include "vostrel/smat_utils.h"
#include "vostrel/solver.h"
#include "vostrel/solver_methods.h"
#include "vostrel/sort.h"
#include "vostrel/symbolic.h"
#include "vostrel/vec.h"

#endif
