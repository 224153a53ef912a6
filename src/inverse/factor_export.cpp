// The L panels as compressed columns.
#include "inverse/factor_export.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace vost {
namespace {

// The last column pointer is the entry count plus `base`, so that sum is what has to fit an Index.
// It is added up as an Offset, which can hold a count too large for the pointers.
bool can_be_counted(const Structure& structure, Index base) {
  Offset entries = structure.l_size();
  for (Index s = 0; s < structure.nsuper; ++s) {
    const Offset width = structure.supernode(s).width;
    // Takes off the part of the diagonal block above its diagonal, which is not exported: a
    // supernode of width 3 loses 3 entries.
    entries -= width * (width - 1) / 2;
  }
  return entries + base <= std::numeric_limits<Index>::max();
}

// The column pointers count from `base`. Returns false, and writes nothing, if they would overflow.
bool copy_columns(const Structure& structure, const Factor& factor, const CscArrays& to, Index base) {
  if (!can_be_counted(structure, base)) return false;
  visit_value_type(factor.settings, [&]<class T>(std::type_identity<T>) {
    const FactorPanels<const T> panels(structure, factor);
    Index next = 0;
    for (Index s = 0; s < structure.nsuper; ++s) {
      const Panel<const T> panel = panels[s];
      for (Index j = 0; j < panel.width; ++j) {
        to.colptr[panel.first + j] = next + base;
        // `next` must still be the column's start here, since the loop over the rows advances it.
        // It counts from 0 whatever `base` is.
        std::copy_n(&panel.l(j, j), panel.height() - j, static_cast<Wide<T>*>(to.values) + next);
        // Row numbers count from 1 even where the pointers count from 0.
        for (Index i = j; i < panel.height(); ++i) to.rowind[next++] = panel.rows[i] + 1;
      }
    }
    to.colptr[structure.n] = next + base;
  });
  return true;
}

template <class T>
void split_off_diagonal(Index n, const CscArrays& l, const CscArrays& d) {
  for (Index j = 0; j < n; ++j) {
    // Each column of L starts with its diagonal entry, and its pointer counts from 1, hence the -
    // 1.
    static_cast<T*>(d.values)[j] = std::exchange(static_cast<T*>(l.values)[l.colptr[j] - 1], T{1});
  }
  // One entry a column: for n = 3 the pointers are 1 2 3 4 and the rows 1 2 3.
  std::iota(d.colptr, d.colptr + n + 1, 1);
  std::iota(d.rowind, d.rowind + n, 1);
}

}  // namespace

void export_factor(const Analysis& analysis, const Factor& factor, const FactorExport& to) {
  const Structure& structure = analysis.structure;
  if (!copy_columns(structure, factor, to.l, 1)) return;
  // Has to follow copy_columns() with base 1, as it finds the diagonals through the pointers
  // written there.
  visit_value_type(factor.settings,
                   [&]<class T>(std::type_identity<T>) { split_off_diagonal<Wide<T>>(structure.n, to.l, to.d); });
  std::copy_n(analysis.perm.data(), structure.n, to.perm);
  std::copy_n(factor.ipiv.data(), structure.n, to.pivots);
  std::copy_n(structure.xsuper.data(), structure.nsuper + 1, to.xsuper);
  *to.nsuper = structure.nsuper;
}

void export_factor_panels(const Analysis& analysis, const Factor& factor, const CscArrays& to, Index* perm) {
  if (factor.values.bytes() == 0) return;
  if (copy_columns(analysis.structure, factor, to, 0)) std::copy_n(analysis.perm.data(), analysis.n(), perm);
}

}  // namespace vost
