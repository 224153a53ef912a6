// From a matching to a pivot order, its condensed pattern and back, and two corrections of such an order.
#include <algorithm>

#include "toolkit/base/cycles.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/order/direct_orderings.h"
#include "toolkit/order/pivot_order.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Turns a matching into an order of 1x1 and 2x2 pivots, condenses a pattern to one node per pivot,
// and carries an order of the condensed pattern back to the unknowns. Two conventions join the
// steps: a perm maps an unknown to its position, and in1x1 is indexed by position, marked at a 1x1
// pivot and clear at both places of a pair. A pattern must therefore be permuted before it is
// condensed, and in1x1 must keep its marks until the condensed order has been expanded.
constexpr char kModule[] = "smat_reorder";

// Whether each pivot stores an entry in its own last column, which becomes its diagonal entry when it is condensed.
Array<bool> stored_diagonals(const smat* S, const Groups& pivots) {
  Array<bool> stored(pivots.size());
  for (Index g = 0; g < pivots.size(); ++g) {
    const auto reaches_last = [&](Index i) { return find_entry(S, i, pivots[g].back()) != kNotStored; };
    stored[g] = std::ranges::any_of(pivots[g], reaches_last);
  }
  return stored;
}

// Overwrites a pattern with the upper triangle of its condensed graph, which never has more entries.
void store_upper_triangle(GraphView graph, const Array<bool>& has_diagonal, smat* S) {
  Index count = 0;
  for (Index v = 0; v < graph.size(); ++v) {
    if (has_diagonal[v]) S->ja[count++] = v;
    for (const Index u : graph.neighbours(v)) {
      if (u > v) S->ja[count++] = u;
    }
    // Only ia[1] onwards is written, so S must already count from 0.
    S->ia[v + 1] = count;
  }
  set_shape(S, graph.size(), graph.size());
  S->nnz = count;
  S->sym = 1;
}

// Writes the starting position of each pivot to the front of cond2orig and leaves cond2orig->n at
// the uncondensed size, which expand_cond_perm relies on for the length of its result.
void condense(smat* S, const bitvec* in1x1, perm* cond2orig) {
  with_ledger([&](Ledger& ledger) {
    const Groups pivots = pivots_of(in1x1, S->m);
    std::copy_n(pivots.start.begin(), pivots.size(), cond2orig->p);
    // Both the graph and the diagonal flags are computed from S before the call starts to
    // overwrite its arrays.
    store_upper_triangle(condensed(graph_of(S, ledger).view(), pivots, ledger).view(), stored_diagonals(S, pivots), S);
  });
}

}  // namespace

Groups pivots_of(const bitvec* in1x1, Index n) {
  Groups pivots{.members = identity_permutation(n)};
  // The start of the next pivot is pushed after each step: with n = 4 and marks at 0 and 3, this
  // pushes 1, 3 and 4, so the pivots are {0}, {1, 2} and {3}.
  for (Index i = 0; i < n; pivots.start.push_back(i)) {
    const bool single = bitvec_is_set(in1x1, i);
    // An unmarked last position would open a pair that reaches beyond the matrix.
    TOOLKIT_ASSERT_AS(single || i < n - 1, "i < A_struct->m - 1");
    i += single ? 1 : 2;
  }
  return pivots;
}

void store_pivot_order(const Groups& pivots, perm* order, bitvec* in1x1) {
  // The members list the unknown at each position, while order needs the position of each unknown.
  invert(pivots.members, entries(order));
  bitvec_clear(in1x1);
  for (Index g = 0; g < pivots.size(); ++g) {
    if (pivots[g].size() == 1) bitvec_set(in1x1, pivots.start[g]);
  }
}

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void smat_reordering_matching_sym2(const smat* A, const perm* matching, perm* perm, bitvec* in1x1) {
  constexpr Index kMostCycleLengths = 100;
  TOOLKIT_ASSERT(perm && in1x1);
  TOOLKIT_ASSERT(A->m == perm->n);
  TOOLKIT_ASSERT(A->m == matching->n && perm_is_consistent(matching));
  TOOLKIT_DEBUG("Symmetric maxmatching reordering ...");
  const Stopwatch watch;
  exit_on_bad_alloc([&] {
    const Groups cycles = cycles_of(entries(matching));
    store_pivot_order(pivot_blocks(cycles), perm, in1x1);
    log_cycle_lengths(cycles.start, kMostCycleLengths);
  });
  TOOLKIT_STAT("Symmetric maxmatching reordering finished.");
  TOOLKIT_STAT("Symmetric maxmatching took %f secs.", watch.seconds());
}

void compress_2x2_blocks(smat* A_struct, const bitvec* in1x1, perm* cond2orig) {
  condense(A_struct, in1x1, cond2orig);
  TOOLKIT_DEBUG("Condensed system has dimension: %d", A_struct->m);
}

// Gives the positions of a pivot consecutive numbers, in the order of the condensed nodes. With
// pivots starting at 0, 1 and 3, the middle one a pair, and cperm = [2, 0, 1], the nodes come as
// 1, 2, 0 and the result is [3, 0, 1, 2]. The caller owns the result, and its cperm is left
// inverted.
perm* expand_cond_perm(const bitvec* in1x1, const perm* cond2orig, perm* cperm) {
  perm_invert(cperm);
  Owned<perm> expanded_perm(perm_set(perm_new(cond2orig->n), -1));
  Index position = 0;
  for (const Index node : entries(cperm)) {
    const Index first = cond2orig->p[node];
    const Index end = first + (bitvec_is_set(in1x1, first) ? 1 : 2);
    for (Index i = first; i < std::min(end, length(expanded_perm)); ++i) expanded_perm->p[i] = position++;
  }
  // A position that no pivot covers still holds -1 and is caught here.
  TOOLKIT_ASSERT_AS(perm_is_consistent(expanded_perm), "perm_is_consistent (expanded_perm)");
  return expanded_perm.release();
}

// The result maps positions under p to new positions, not original unknowns, so it has to be
// composed with p. Neither A nor p is changed.
perm* condense_metis_perm(const smat* A, const bitvec* in1x1, const perm* p) {
  const Owned<smat> pattern(smat_copy_structure(A));
  const Owned<perm> cond2orig(perm_new(A->m));
  smat_permute(pattern, p);
  condense(pattern, in1x1, cond2orig);
  TOOLKIT_DEBUG("Condensed system has dimension %d", pattern->m);
  const Owned<perm> order(perm_new(pattern->m));
  smat_reordering_metis(pattern, order);
  return expand_cond_perm(in1x1, cond2orig, order);
}

void put_zero_1x1s_to_end(const smat* A, perm* p, const bitvec* in1x1) {
  TOOLKIT_ASSERT(A->sym);
  const Owned<perm> unknown_at(perm_copy_invert(nullptr, p));
  Index front = 0;
  Index back = A->m;
  for (Index q = 0; q < A->m; ++q) {
    // The inverse was copied beforehand because p is overwritten while the old order is still
    // being walked.
    const Index i = unknown_at->p[q];
    // Zero 1x1s fill the end backwards and the others keep their relative order, so the two places
    // of a pair stay adjacent. If old positions 1 and 2 of four are zero 1x1s, positions 0 to 3 go
    // to 0, 3, 2, 1.
    p->p[i] = bitvec_is_set(in1x1, q) && diagonal_modulus(A, i) == 0.0 ? --back : front++;
  }
  TOOLKIT_STAT("Number of 1x1 zero diagonals put to end:  %d", A->m - back);
}

void enforce_2x2_blocking_order(const smat* A, perm* p, const permcycle* cycles) {
  constexpr double kTinyDiagonal = 1e-6;
  TOOLKIT_ASSERT(A->sym);
  const Owned<perm> unknown_at(perm_copy_invert(nullptr, p));
  const Owned<perm> partners(perm_new(A->m));
  // Unknowns outside a 2-cycle stay their own partner, which is what the count of singles tests.
  perm_ident(partners);
  permcycle_map_2_cycles(cycles, partners, Owned<bitvec>(bitvec_new(A->m)));
  toolkit::Array<double> diagonal;
  Index singles = 0;
  for (Index i = 0; i < A->m; ++i) {
    diagonal.push_back(diagonal_modulus(A, i));
    singles += partners->p[i] == i;
  }
  const Groups blocks = exit_on_bad_alloc(
      [&] { return form_2x2_pivots(entries(unknown_at), entries(partners), diagonal, kTinyDiagonal); });
  const auto placed = static_cast<Index>(blocks.members.size());
  // A pair adds two members but one block: 8 members in 6 blocks make 2 couples, and with 2
  // singles that leaves 8 - 2 - 4 = 2 untouched elements.
  const Index couples = placed - blocks.size();
  TOOLKIT_STAT("1x1 elements:            %d", singles);
  TOOLKIT_STAT("2x2 couples:             %d", couples);
  TOOLKIT_STAT("Untouched 2-c elements:  %d", placed - singles - 2 * couples);
  TOOLKIT_ASSERT_AS(placed == A->m, "mod_cnt == A->m");
  invert(blocks.members, entries(p));
}
