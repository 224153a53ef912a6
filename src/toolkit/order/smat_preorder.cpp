// What follows a symmetric matching: its pivot order, the padded pattern, the combined preorder, and the removal of
// unknowns.
#include <array>
#include <cmath>

#include "toolkit/base/matrix_builder.h"
#include "toolkit/order/direct_orderings.h"
#include "toolkit/order/pivot_order.h"
#include "vostrel/matching.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// The upper triangle of a graph that contains A's, with the diagonal entries that A stores or a pair needs.
smat* pattern_around(const smat* A, GraphView graph, const perm* s22p, const bitvec* is1x1, perm* map_o2f) {
  // The graph holds an edge in both directions, so half its entries plus a full diagonal is enough
  // room: 4 rows and 10 entries need at most 9.
  MatrixBuilder<Pattern> pattern(A->m, A->n, A->m + graph.entries() / 2, storage_of(A));
  Index mapped = 0;  // of A's entries
  for (Index i = 0; i < A->m; ++i) {
    // Walks A's entries alongside the padded row and records where each one lands. If A's row 0
    // has columns 0 and 2 and the graph adds 1, the map gets 0 and 2. This needs both column lists
    // in the same ascending order.
    const auto append = [&](Index j) {
      // The count is taken before the append, while it is still the index of the new entry.
      if (mapped < A->ia[i + 1] && A->ja[mapped] == j) map_o2f->p[mapped++] = pattern.count();
      pattern.append(j);
    };
    if (find_entry(A, i, i) != kNotStored || !bitvec_is_set(is1x1, s22p->p[i])) append(i);
    for (const Index j : graph.neighbours(i)) {
      if (j > i) append(j);
    }
    // An entry of A that the graph lacks, or that comes out of order, would stop the walk and show
    // up here.
    TOOLKIT_ASSERT_AS(mapped == A->ia[i + 1], "o2f_cnt == A->nnz");
    pattern.end_row();
  }
  return pattern.finish();
}

void move_marks(bitvec* marks, const perm* p) {
  // Old and new positions overlap, so the marks are read from a copy. With p = [3, 0, 1, 2], marks
  // at 0 and 3 move to 3 and 2.
  const Owned<bitvec> old(bitvec_copy(marks));
  bitvec_clear(marks);
  for (Index k = 0; k < length(p); ++k) {
    if (bitvec_is_set(old, k)) bitvec_set(marks, p->p[k]);
  }
}

// The new number of each unknown that stays, and ~k for the k-th that is removed.
perm* renumbering(Index n, std::span<const Index> removed) {
  perm* const map = perm_new(n);
  Index k = 0;
  for (Index i = 0; i < n; ++i) {
    // The removed list must be ascending and free of duplicates, since k waits for removed[k] to
    // come up. For n = 5 and removed {1, 3} the map is 0, ~0, 1, ~1, 2; the complement keeps even
    // the first removed unknown negative.
    const bool is_removed = k < std::ssize(removed) && removed[k] == i;
    map->p[i] = is_removed ? ~k++ : i - k;
  }
  return map;
}

smat* coupling_to_removed(const smat* A, const perm* map, Index rows, Index removed) {
  MatrixBuilder<double> R(rows, removed, 0);
  for (Index i = 0; i < rows; ++i) {
    // The first `rows` unknowns must all stay, so that a row of R has the same number as its row
    // in A.
    TOOLKIT_ASSERT_AS(i < A->m && map->p[i] == i, "R_row == R->m");
    for (const auto [j, a] : row(A, i)) {
      if (map->p[j] < 0) R.append(~map->p[j], a);
    }
    R.end_row();
  }
  return R.finish();
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// Visits the unknowns in ascending order and places a pair where its smaller member comes up. For
// match = [2, 1, 0] with 0 and 2 in a pair, the pivots are {0, 2} and {1}, s22p is [0, 2, 1] and
// is1x1 is marked at 2.
void build_diag22_reordering(const perm* match, const bitvec* in2x2, perm* s22p, bitvec* is1x1) {
  exit_on_bad_alloc([&] {
    Groups pivots;
    toolkit::Array<bool> placed(match->n);
    for (Index i = 0; i < length(match); ++i) {
      if (placed[i]) continue;
      const std::array pair{i, match->p[i]};
      pivots.add(span_of(pair.data(), bitvec_is_set(in2x2, i) ? 2 : 1));
      // Marking the last member is enough: in a pair that is the partner still ahead, and the loop
      // does not return to i itself.
      placed[pivots.members.back()] = true;
    }
    TOOLKIT_ASSERT_AS(pivots.members.size() == match->n, "cnt == sm->n");
    TOOLKIT_ASSERT_AS(vost::is_permutation(pivots.members), "perm_is_consistent (s22p)");
    store_pivot_order(pivots, s22p, is1x1);
  });
}

smat* build_padded_2x2_mat(const smat* A, const perm* s22p, bitvec* is1x1, perm* map_o2f) {
  TOOLKIT_ASSERT(A->sym == 1);
  // The map has one slot for each stored entry of A, giving its index in the returned pattern,
  // which the caller owns.
  TOOLKIT_ASSERT(map_o2f->n == A->nnz);
  smat* pattern = nullptr;
  with_ledger([&](Ledger& ledger) {
    const Groups pivots{pivots_of(is1x1, A->m).start, inverse_of(entries(s22p))};
    pattern = pattern_around(A, padded(graph_of(A, ledger).view(), pivots, ledger).view(), s22p, is1x1, map_o2f);
  });
  // The pair marks are overwritten only now, after the padding and the diagonal test have read
  // them.
  if (A->m > 0) bitvec_set_range(is1x1, 0, A->m - 1);
  return pattern;
}

// The ordering argument is not used here, so a caller may pass null for it.
int smat_symmetrize_scaling_frr(const smat* A, perm* p, vec* u, smat_matching_fn matching, smat_ordering_fn,
                                bitvec* in1x1) {
  const Owned<perm> matched(perm_new(A->m));
  const Owned<vec> v(vec_new(A->m));
  matching(A, matched, u, v);
  if (perm_is_ident(matched)) TOOLKIT_WARN("Permutation is the identical permutation!");
  smat_reordering_matching_sym2(A, matched, p, in1x1);
  // The matching's two vectors are logarithms, and the result is the geometric mean of the row and
  // column factors: ln 4 and ln 9 give 6. Using one factor for both sides keeps a symmetric matrix
  // symmetric.
  for (Index i = 0; i < A->m; ++i) u->v[i] = std::exp((u->v[i] + v->v[i]) * 0.5);
  return 1;
}

int smat_symmetrize_combine_2x2_frr(const smat* A, perm* p, vec* u, smat_matching_fn matching,
                                    smat_ordering_fn ordering, bitvec* in1x1) {
  smat_symmetrize_scaling_frr(A, p, u, matching, ordering, in1x1);
  // Permuting by p puts the two halves of a pair next to each other, as the condensing step
  // expects.
  const Owned<smat> pattern(smat_copy_permute(A, p));
  const Owned<perm> cond2orig(perm_new(A->m));
  compress_2x2_blocks(pattern, in1x1, cond2orig);
  const Owned<perm> order(perm_new(pattern->m));
  ordering(pattern, order);
  const Owned<perm> expanded(expand_cond_perm(in1x1, cond2orig, order));
  // The expanded order is relative to the positions in p, so it is composed with p, and the marks
  // are then moved the same way. They have to stay in place until the expansion has read them.
  perm_permute(p, expanded);
  move_marks(in1x1, expanded);
  return 1;
}

void smat_remove_vars(smat* A, vec* b, int nrest, const jdxlist* removed, smat** coupling) {
  const Owned<perm> map(renumbering(A->m, entries(removed)));
  perm_print(map);
  // The coupling must be collected first, because the next step drops the entries in removed
  // columns.
  Owned<smat> R(coupling_to_removed(A, map, nrest, removed->count));
  if (coupling && *coupling) *coupling = R.release();

  keep_entries(A, [&](Index i, Index j, Index) { return map->p[i] >= 0 && map->p[j] >= 0; });
  // Only columns that stay are left, so no negative number can be written here.
  for (Index& j : span_of(A->ja, A->nnz)) j = map->p[j];
  Index kept = 0;
  for (Index i = 0; i < A->m; ++i) {
    if (map->p[i] < 0) continue;
    b->v[kept] = b->v[i];
    // Removed rows are empty by now, so copying the row ends of the others closes the gaps: with
    // rows 1 and 3 removed, 0, 2, 2, 3, 3, 4 becomes 0, 2, 3, 4. Working in place is possible
    // because kept never exceeds i.
    A->ia[++kept] = A->ia[i + 1];
  }
  set_shape(A, kept, kept);
  b->n = kept;
}
