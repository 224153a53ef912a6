// The splitting of the points into F and C after Ruge and Stueben, and the orders that follow from it.
#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/multilevel.h"

namespace vost::toolkit {
namespace {

// Splits the points of a matrix into C and F and numbers them accordingly. aml_coarsen_rs()
// settles the state of each point with a priority queue. The permutation functions read such
// states and place the F unknowns before the C ones, while aml_get_coarse_set() lists the C
// points. The two norm functions stand apart from this and share one loop over the entries.
constexpr char kModule[] = "aml_coarsen";

// The largest modulus of a negative entry in each of the groups that group_of(i, j) numbers.
vec* largest_negative_entries(const smat* A, Index groups, auto&& group_of) {
  vec* const norms = vec_new_zero(groups, 0);
  for (Index i = 0; i < A->m; ++i) {
    for (const auto [j, a] : row(A, i)) {
      double& norm = norms->v[group_of(i, j)];
      // Entries 4, -1 and -3 give 3; a group without a negative entry keeps the initial 0.
      norm = std::max(norm, -a);
    }
  }
  return norms;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

vec* neg_col_inf_norms(const smat* A) {
  return largest_negative_entries(A, A->n, [](Index, Index j) { return j; });
}

vec* neg_row_inf_norms(const smat* A) {
  return largest_negative_entries(A, A->m, [](Index i, Index) { return i; });
}

// The point of highest priority becomes C and its neighbours F, which makes their neighbours more wanted.
perm* aml_coarsen_rs(const smat* A, double theta) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  TOOLKIT_DEBUG("Ruge-Stueben coarsening (%.2e) ...", theta);
  const Stopwatch stopwatch;
  Array<double> neighbours(A->m);
  // A row of 5 entries starts at priority 4, the 1 taken off being for the diagonal.
  for (Index i = 0; i < A->m; ++i) neighbours[i] = row_length(A, i) - 1;
  const Owned<prioq> queue(pq_new_from_array(neighbours.data(), A->m));
  // The loop below needs the rows that have an entry in column i, which the row storage of A does
  // not give directly.
  const Owned<smat_col_index> by_columns(smat_col_index_new(A));
  perm* const states = perm_set(perm_new(A->m), AML_UNDECIDED);
  Index* const state = states->p;

  const auto for_undecided_neighbours = [&](Index i, auto change_priority) {
    for (const Index j : columns(A, i)) {
      if (state[j] == AML_UNDECIDED) change_priority(queue, j);
    }
  };
  while (queue->size > 0) {
    const Index i = pq_remove_max(queue);
    // Points made F are not taken out of the queue, so they turn up here later and are passed
    // over.
    if (state[i] != AML_UNDECIDED) continue;
    state[i] = AML_C_POINT;
    // state[i] is set before this call, so i does not count as its own undecided neighbour.
    for_undecided_neighbours(i, pq_dec1);
    for (Index k = by_columns->col_start[i]; k < by_columns->col_start[i + 1]; ++k) {
      const Index j = by_columns->row[k];
      if (state[j] == AML_UNDECIDED) state[j] = AML_F_POINT;
      for_undecided_neighbours(j, pq_inc1);
    }
  }
  TOOLKIT_STAT("Ruge-Stueben coarsening took %f secs.", stopwatch.seconds());
  return states;
}

perm* aml_get_block_coarsening_permutation(const perm* state, unsigned* nc, unsigned bs) {
  perm* const order = perm_set(perm_new(state->n * bs), 0);
  Index next_f = 0;
  // C numbers start after the last F number. For states F, C, F and bs 2, next_c is 4, nc is 2 and
  // the order is 0 1 4 5 2 3.
  Index next_c = static_cast<Index>(std::ranges::count(entries(state), AML_F_POINT) * bs);
  *nc = order->n - next_c;

  Index* position = order->p;
  for (const Index kind : entries(state)) {
    if (kind != AML_F_POINT && kind != AML_C_POINT) {
      // The loop ends here, and the positions not yet written keep the 0 from perm_set.
      TOOLKIT_ERROR("Encountered something neither a C- nor a F-point!");
      break;
    }
    Index& next = kind == AML_F_POINT ? next_f : next_c;
    for (unsigned k = 0; k < bs; ++k) *position++ = next++;
  }
  return order;
}

perm* aml_get_coarsening_permutation(const perm* state, unsigned* nc) {
  return aml_get_block_coarsening_permutation(state, nc, 1);
}

perm* aml_get_coarse_set(const perm* state) {
  perm* const set = perm_new(static_cast<unsigned>(std::ranges::count(entries(state), AML_C_POINT)));
  Index* next = set->p;
  for (Index i = 0; i < length(state); ++i) {
    // The indices come out in rising order, and the count above gives them exactly the room they
    // need.
    if (state->p[i] == AML_C_POINT) *next++ = i;
  }
  return set;
}
