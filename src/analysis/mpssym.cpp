// From the cycles of a matching to 1x1 and 2x2 pivots.
#include "analysis/mpssym.h"

#include <algorithm>

#include "analysis/moduli.h"

namespace vost {

// Adds the rows matched to themselves, in increasing order, then the blocks cut from the longer
// cycles, whole or as single pivots.
Groups symmetric_pivots(const CsrMatrix& matrix, MatrixType type, std::span<const Index> row_of) {
  const Moduli moduli(matrix, type);
  const auto stands_alone = [&](Index i) { return moduli.diagonal(i) > kSmallDiagonal; };
  const auto stays = [&](Index i) { return row_of[i] == i; };

  Groups pivots;
  for (Index i = 0; i < std::ssize(row_of); ++i) {
    if (stays(i)) pivots.add({&i, 1});
  }
  const Groups blocks = pivot_blocks(cycles_of(row_of));
  for (Index b = 0; b < blocks.size(); ++b) {
    if (stays(blocks[b][0])) continue;
    // Diagonals of 0.5 and 2 give two single pivots; 0.5 and 1e-9, or a missing diagonal, which
    // counts as 0, keep the pair.
    if (std::ranges::all_of(blocks[b], stands_alone)) {
      for (const Index& i : blocks[b]) pivots.add({&i, 1});
    } else {
      pivots.add(blocks[b]);
    }
  }
  return pivots;
}

}  // namespace vost
