/* Fill-reducing ordering of a graph by multilevel nested dissection: the engine behind iparam(28) = 1.
 *
 * It makes no random choice. The order depends only on the graph and the options: not on the number of threads, and
 * not on the number of domains asked for. Every call reseeds rand() with 4321 and drand48() with 7654321.
 *
 * Arguments that all entries share:
 *
 *   n             the number of vertices
 *   xadj, adjncy  the neighbours of vertex v are adjncy[xadj[v] .. xadj[v + 1] - 1]. Every edge is listed from both
 *                 ends, once each, and no vertex lists itself. Neither array is written.
 *   numflag       1 if vertices and positions count from 1, in the input and in the results; 0 if from 0
 *   perm, iperm   results, n entries each: perm[p] is the vertex at position p, iperm[v] the position of vertex v
 *   options       eight integers, with their defaults:
 *     [0]     0 takes the defaults for [1] to [7]
 *     [1] 3   matching: 1 the first free neighbour; 2 the same on the finest level, then the heaviest edge; 3 likewise,
 *             visiting low degrees first; 4 that on every level. An unknown type stops the process with a message.
 *     [2] 1   initial separator; there is one kind, whatever the value
 *     [3] 2   refinement after balancing: 1 two-sided, 2 one-sided, 3 both, 4 both in the other order, 5 towards equal
 *             weights; 15 not even balancing; any other value balancing only
 *     [4] 0   reports on standard output, a sum of 1 times, 4 coarsening, 8 refinement passes, 16 initial cuts,
 *             32 single moves, 128 separators. With any of them the work is done on one thread.
 *     [5] 1   a sum of 1 merge vertices with identical neighbourhoods, 2 dissect connected components separately (the
 *             whole graph is then one domain)
 *     [6] 0   serial entries only: if positive, vertices of at least a tenth of this times the average degree are
 *             ordered last, and none are merged
 *     [7] 1   separators tried for each bisection
 *
 * Fortran finds the first three entries in lower case with no, one or two trailing underscores, and as
 * METIS41PARALLELVOSTREL_NODEND_vostrel, METIS41PARALLELVOSTREL_NODEND_VOSTREL,
 * METIS41PARALLELVOSTREL_NODEND_vostrel_ord and METIS41PARALLELVOSTREL_NODEND.
 */
#ifndef VOSTREL_ND_H
#define VOSTREL_ND_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

/* Orders a graph on the default OpenMP team, and lists domains: subtrees of the dissection that no edge connects.
 *
 *   domains  how many are wanted. P is this rounded up to a power of two, at least 1 and at most 128.
 *   ddist    result, with room for 2 P entries: the first and last position of each domain, in increasing order. The
 *            positions outside all domains are separators.
 *   ndom     result: the number of domains, at most P
 *   ierror   result, also returned: 0, or 1 if memory ran out, in which case the other results mean nothing
 *
 * Subgraphs of up to 200 vertices are ordered by minimum degree, and a side may weigh 1.1 times half its graph. */
VOSTREL_API int METIS41PARALLELVOSTREL_NodeND_vostrel(const int* n, const int* xadj, const int* adjncy,
                                                      const int* numflag, const int* options, int* perm, int* iperm,
                                                      const int* domains, int* ddist, int* ndom, int* ierror);

/* The same with more choices.
 *
 *   options     has a ninth entry, which is always read: 0 forbids the merging of vertices
 *   leafmethod  how small subgraphs are ordered: 1 by minimum degree, 0 by reverse Cuthill-McKee
 *   mmdswitch   the largest subgraph that is not bisected
 *   ubfactor    how much more than half its graph a side may weigh */
VOSTREL_API int METIS41PARALLELVOSTREL_NodeND_vostrel_ord(const int* n, const int* xadj, const int* adjncy,
                                                          const int* numflag, const int* options, int* perm, int* iperm,
                                                          const int* domains, int* ddist, int* ndom,
                                                          const int* leafmethod, const int* mmdswitch, int* ierror,
                                                          const float* ubfactor);

/* Orders a graph on the calling thread, without domains. The graph itself is bisected however small it is. If memory
 * runs out, the process stops with a message. */
VOSTREL_API void METIS41PARALLELVOSTREL_NodeND(const int* n, const int* xadj, const int* adjncy, const int* numflag,
                                               const int* options, int* perm, int* iperm);

/* The same with leafmethod, mmdswitch and ubfactor as above, but by value. */
VOSTREL_API void METIS41PARALLELVOSTREL_NodeND_ord(const int* n, const int* xadj, const int* adjncy, const int* numflag,
                                                   const int* options, int* perm, int* iperm, int leafmethod,
                                                   int mmdswitch, float ubfactor);

VOSTREL_END_C

#endif
