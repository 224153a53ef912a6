/* Reverse Cuthill-McKee and nested dissection on level structures, after George and Liu.
 *
 * Every argument is passed by address, and nodes and positions count from 1. The neighbours of node i are
 * adjncy(xadj(i)) .. adjncy(xadj(i + 1) - 1); the graph is symmetric and has no loops. xadj is written during a call
 * and restored. mask holds 1 for the nodes still to be ordered and 0 for the others; "the component" is that of root
 * among the former. Level k of a level structure is ls(xls(k)) .. ls(xls(k + 1) - 1). An order lists the nodes by their
 * new numbers. xls has neqns + 1 entries, the other arrays neqns. */
#ifndef VOSTREL_GRAPH_ORDER_H
#define VOSTREL_GRAPH_ORDER_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

/* The reverse Cuthill-McKee order of a whole graph. mask and xls are work space. */
VOSTREL_API void genrcmvostrel(const int* neqns, int* xadj, const int* adjncy, int* order, int* mask, int* xls);
/* A nested-dissection order of a whole graph. mask, xls and ls are work space. */
VOSTREL_API void genndvostrel(const int* neqns, int* xadj, const int* adjncy, int* mask, int* order, int* xls, int* ls);

/* The level structure rooted at root, of nlvl levels. */
VOSTREL_API void rootlsvostrel(const int* root, int* xadj, const int* adjncy, int* mask, int* nlvl, int* xls, int* ls);
/* Moves root to a pseudo-peripheral node of its component, and gives that node's level structure. */
VOSTREL_API void fnrootvostrel(int* root, int* xadj, const int* adjncy, int* mask, int* nlvl, int* xls, int* ls);
/* The ccsize nodes of the component, breadth first in ls, and the degree in it of each. */
VOSTREL_API void degreevostrel(const int* root, int* xadj, const int* adjncy, int* mask, int* deg, int* ccsize,
                               int* ls);
/* The reverse Cuthill-McKee order of the component, whose ccsize nodes leave with mask 0. deg is work space. */
VOSTREL_API void rcmvostrel(const int* root, int* xadj, const int* adjncy, int* mask, int* order, int* ccsize,
                            int* deg);
/* A separator of the component, whose nsep nodes leave with mask 0. root moves as in fnrootvostrel. */
VOSTREL_API void fndsepvostrel(int* root, int* xadj, const int* adjncy, int* mask, int* nsep, int* sep, int* xls,
                               int* ls);
/* Reverses n entries. */
VOSTREL_API void revrsevostrel(const int* n, int* order);

VOSTREL_END_C

#endif
