// Reorderings that need no outside component: independent sets, equations and coupled blocks.
#include <algorithm>
#include <array>
#include <functional>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/reorder.h"

namespace vost::toolkit {
namespace {

// Numbers unknowns by growing independent sets, by grouping equations, or by sorting them into
// coupled blocks, straight from the stored matrix. The perm that results maps an unknown to its
// new position. The set and equation functions share one helper per kind, while the two coupling
// functions first store a block number for each unknown in p and leave it to order_by_blocks to
// turn those into positions. Return values differ in meaning from one function to the next.
constexpr char kModule[] = "smat_reorder";

// While an independent set grows, p holds the positions of its members, and these for the others.
constexpr Index kUndecided = -1;
constexpr Index kExcluded = -2;

void assert_fits(const smat* A, const perm* perm) {
  TOOLKIT_ASSERT(perm);
  TOOLKIT_ASSERT(A->m == perm->n);
}

// Grows a block of at most `size` around each undecided unknown, excludes its neighbours and numbers those last.
// Returns how many unknowns are in blocks.
Index number_independent_blocks(const smat* A, perm* order, Index size) {
  assert_fits(A, order);
  Index* const p = perm_set(order, kUndecided)->p;
  Index next = 0;
  Array<Index> block;
  const auto take_neighbours = [&](Index i) {
    for (const Index j : columns(A, i)) {
      if (p[j] != kUndecided || std::ssize(block) >= size) continue;
      p[j] = next++;
      block.push_back(j);
    }
  };
  for (Index seed = 0; seed < A->m; ++seed) {
    if (p[seed] != kUndecided) continue;
    p[seed] = next++;
    block.assign(1, seed);
    take_neighbours(seed);
    // Goes back over the seed's neighbours, last first, to fill the block. Since k only falls,
    // members added here are not explored in turn, and a block reaches at most two steps from its
    // seed.
    for (std::size_t k = block.size() - 1; k > 0; --k) take_neighbours(block[k]);
    // Exclusion waits until the block is complete, as it would otherwise bar neighbours that could
    // still join. Only the members' own rows are read, so blocks are sure to be uncoupled when the
    // pattern holds both (i, j) and (j, i).
    for (const Index member : block) {
      for (const Index j : columns(A, member)) {
        if (p[j] == kUndecided) p[j] = kExcluded;
      }
    }
  }
  // On a path of five unknowns with size 1, the set is 0, 2, 4 and the order becomes [0, 3, 1, 4,
  // 2]; with size 2 the blocks are {0, 1} and {3, 4}.
  const Index in_blocks = next;
  for (Index& position : entries(order)) {
    if (position == kExcluded) position = next++;
  }
  return in_blocks;
}

// Unknown node * k + equation_at(e) goes to e * nodes + node.
template <class EquationAt>
Index group_equations(const smat* A, perm* p, Index k, EquationAt equation_at) {
  assert_fits(A, p);
  TOOLKIT_ASSERT(k >= 1);
  // If k does not divide the size, the unknowns left over keep their own places: of 7 unknowns
  // with k = 2, unknown 6 stays at 6.
  perm_ident(p);
  const Index nodes = A->m / k;
  for (Index e = 0; e < k; ++e) {
    // With 6 unknowns and k = 2 there are 3 nodes, and unknown 3, equation 1 of node 1, goes to 1
    // * 3 + 1 = 4. The values of equation_at must be a permutation of 0 to k - 1, or positions
    // would be lost.
    for (Index node = 0; node < nodes; ++node) p->p[node * k + equation_at(e)] = e * nodes + node;
  }
  return A->m;
}

// The block of each unknown.
Array<Index> block_numbers(const smat* A, const perm* perm, std::span<const Index> dims) {
  TOOLKIT_ASSERT(perm->n == A->n);
  Array<Index> blocks;
  // Dimensions {2, 3} give 0, 0, 1, 1, 1; their sum has to be the number of columns.
  for (Index block = 0; block < std::ssize(dims); ++block) blocks.insert(blocks.end(), dims[block], block);
  TOOLKIT_ASSERT_AS(std::ssize(blocks) == A->n && A->m <= A->n, "out_ind == A->n");
  return blocks;
}

// Turns the new block of each unknown, which p holds, into its position.
void order_by_blocks(perm* p, Index num_blocks, Index** counts) {
  OwnedBlock<Index> starts;
  build_permutation(num_blocks, p, Out(starts));
  perm_invert(p);
  *counts = allocate<Index>(num_blocks);
  // The counts go out in a newly allocated array that passes to the caller.
  for (Index block = 0; block < num_blocks; ++block) {
    (*counts)[block] = starts[block + 1] - starts[block];
    TOOLKIT_STAT("block %d: %d", block, (*counts)[block]);
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

int smat_reordering_identity(const smat* A, perm* p) {
  assert_fits(A, p);
  TOOLKIT_DEBUG("Returning IDENTITY reordering ...");
  perm_ident(p);
  return 1;
}

// Returns how many unknowns are outside the set, whereas the block variant returns how many are
// inside.
int smat_reordering_indset_greedy(const smat* A, perm* p) { return A->m - number_independent_blocks(A, p, 1); }

int smat_reordering_indset_decreasing(const smat*, perm*) { qira_not_implemented(); }

int smat_reordering_block_indset(const smat* A, perm* p, int bs) {
  const Index in_blocks = number_independent_blocks(A, p, bs);
  TOOLKIT_DEBUG("fine_size: %d\n", in_blocks);
  return in_blocks;
}

int smat_reordering_equations(const smat* A, perm* p, int k) { return group_equations(A, p, k, std::identity{}); }

// order[e] names the equation that comes e-th, so {1, 0} puts the unknowns of equation 1 first.
int smat_reordering_equations_expl(const smat* A, perm* p, int k, const int* order) {
  return group_equations(A, p, k, [order](Index e) { return order[e]; });
}

void smat_reordering_block_coupling(const smat* A, int num_blocks, const int* dims, int** counts, perm* p, double tau) {
  TOOLKIT_DEBUG("Block coupling reordering ...");
  const Array<Index> block_of = block_numbers(A, p, span_of(dims, num_blocks));
  std::ranges::copy(block_of, p->p);
  for_each_entry(A, [&](Index i, Index j, auto a) {
    // Compares with the original block of row i, not its updated one, so moves do not chain. With
    // blocks 0, 0, 1, 1, a large entry (1, 2) moves unknown 2 to block 0, but a large (2, 3)
    // leaves 3 in block 1.
    if (modulus(a) > tau) p->p[j] = std::min(p->p[j], block_of[i]);
  });
  order_by_blocks(p, num_blocks, counts);
}

void smat_reordering_blocknorm_coupling(const smat* A, int num_blocks, const int* dims, int** counts, perm* p,
                                        double tau1, double tau2, double alpha) {
  // The norms are kept in arrays of three, and the rule below names blocks 0, 1 and 2 directly.
  TOOLKIT_ASSERT(num_blocks == 3);
  const Array<Index> block_of = block_numbers(A, p, span_of(dims, num_blocks));
  // The 1-norms of each row and column within each block.
  Array<std::array<double, 3>> row_norms(A->n);
  Array<std::array<double, 3>> column_norms(A->n);
  for_each_entry(A, [&](Index i, Index j, auto a) {
    row_norms[i][block_of[j]] += modulus(a);
    column_norms[j][block_of[i]] += modulus(a);
  });
  for (Index i = 0; i < A->n; ++i) {
    const auto coupling = [&](Index block) { return row_norms[i][block] + column_norms[i][block]; };
    // Block 0 has nothing above it. For the others, couplings of 1, 3 and 4 with alpha = 0.5 give
    // 5 - 0.5 * (0 + 2) = 4, to be compared with tau2.
    const bool moves_up = block_of[i] > 0 && (column_norms[i][1] > tau1 || row_norms[i][1] > tau1) &&
                          (coupling(2) + 1.0) - alpha * ((coupling(0) - 1.0) + (coupling(1) - 1.0)) > tau2;
    // The flag counts as 1, so an unknown moves by at most one block.
    p->p[i] = block_of[i] - moves_up;
  }
  order_by_blocks(p, num_blocks, counts);
}
