// What one thread needs to work on one supernode after another.
#pragma once

#include <vector>

#include "dense/perturbation.h"
#include "dense/product.h"
#include "records/analysis.h"
#include "support/memory.h"

namespace vost {

struct Scratch {
  PackingSpace* packing = nullptr;
  void* temp = nullptr;                            // a square of the largest width
  Index* indmap = nullptr;                         // n: the place of each row in the current target's row list
  Index* relind = nullptr;                         // the same for the rows of the current update
  std::vector<ReplacedPivot>* replaced = nullptr;  // where a kind that perturbs writes down the pivots it replaced

  // Makes `target` the current one.
  void map_rows(const Supernode& target) {
    for (Index place = 0; place < target.height(); ++place) indmap[target.rows[place]] = place;
  }

  // Fills relind, and returns how many of the rows are columns of the target.
  Index locate(RowList rows, const Supernode& target) {
    Index inside = 0;
    for (Index i = 0; i < rows.size(); ++i) {
      relind[i] = indmap[rows[i]];
      inside += relind[i] < target.width;
    }
    return inside;
  }

  template <class T>
  MatrixView<T> block(Index rows, Index cols) const {
    return packed_view(static_cast<T*>(temp), rows, cols);
  }
};

// The scratch of a team, in one buffer. All slots are aligned alike, so that results do not depend on the thread.
class TeamScratch {
 public:
  TeamScratch(const Structure& structure, const Settings& settings, Buffer& buffer, Ledger& ledger);

  static Offset bytes(const Structure& structure, const Settings& settings);

  Scratch of_thread(int thread) const;

 private:
  struct Layout {
    Layout(const Structure& structure, const Settings& settings);
    Offset temp, indmap, relind, end;  // in bytes, from the start of a slot
  };

  Layout layout_;
  std::byte* slots_;
};

}  // namespace vost
