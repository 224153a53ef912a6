// The Schur complement as compressed rows.
#include <algorithm>
#include <numeric>

#include "inverse/schur.h"
#include "inverse/schur_block.h"

namespace vost {
namespace {

// Writes straight into the caller's arrays, which must have room for order + 1 row starts and for
// every entry. Supernodes are taken in ascending order, which keeps the columns of each row
// increasing.
template <class T>
class SchurExtraction {
 public:
  SchurExtraction(const Analysis& analysis, const Factor& factor, const SchurRows& rows)
      : panels_(analysis.structure, factor),
        supernodes_{analysis.first_schur_supernode, analysis.structure.nsuper},
        leading_(analysis.structure.first_column(supernodes_.begin)),
        order_(analysis.n() - leading_),
        is_(rows.is),
        js_(rows.js),
        s_(static_cast<T*>(rows.s)) {}

  // A row of the upper triangle is a column of the lower one.
  void extract_triangle(bool hermitian) const {
    // Counts from 0, while the row starts count from 1. A single supernode of width 2 and height 3
    // gives rows of 3 and 2 entries from its columns, so the starts begin 1, 4, 6.
    Index next = 0;
    for (Index s = supernodes_.begin; s < supernodes_.end; ++s) {
      const Panel<const T> panel = panels_[s];
      for (Index j = 0; j < panel.width; ++j) {
        is_[panel.first - leading_ + j] = next + 1;
        store(next++, panel.first + j, schur_diagonal(panel.l(j, j), hermitian));
        for (Index i = j + 1; i < panel.height(); ++i) {
          // The panel holds (i, j) of the lower triangle, and the entry written is (j, i), which
          // is its conjugate in a Hermitian block.
          store(next++, panel.rows[i], hermitian ? conjugate(panel.l(i, j)) : panel.l(i, j));
        }
      }
    }
    is_[order_] = next + 1;
  }

  // A row meets the L panels from left to right, and last its own U panel. Meanwhile is(i + 1) is where row i goes on.
  void extract_full() const {
    start_rows();
    for (Index s = supernodes_.begin; s < supernodes_.end; ++s) {
      const Panel<const T> panel = panels_[s];
      for (Index i = 0; i < panel.height(); ++i) {
        // A reference, so that each store moves the row's start on. Once the row is full it is the
        // start of the next row, and no pass is needed to shift the starts back.
        Index& next = cursor(panel.rows[i]);
        for (Index j = 0; j < panel.width; ++j) store(next++ - 1, panel.first + j, panel.l(i, j));
        // Rows below the diagonal block get their U part when their own supernode comes.
        if (i >= panel.width) continue;
        for (Index k = 0; k < panel.u.rows; ++k) store(next++ - 1, panel.rows[panel.width + k], panel.u(k, i));
      }
    }
  }

 private:
  void start_rows() const {
    std::fill_n(is_, order_ + 1, 0);
    for (Index s = supernodes_.begin; s < supernodes_.end; ++s) {
      const Supernode node = panels_[s];
      // With width 2 and height 5, the first two rows get 5 entries each, 2 from L and 3 from U,
      // and the three below get 2 each.
      for (Index i = 0; i < node.height(); ++i) cursor(node.rows[i]) += i < node.width ? node.height() : node.width;
    }
    // Counts of 3, 2, 4 stand as 0, 3, 2, 4 and become 1, 1, 4, 6. Filling the rows then leaves 1,
    // 4, 6, 10.
    std::exclusive_scan(is_, is_ + order_ + 1, is_, 1);
  }

  Index& cursor(Index factor_row) const { return is_[factor_row - leading_ + 1]; }

  void store(Index entry, Index factor_column, T value) const {
    js_[entry] = factor_column - leading_ + 1;
    s_[entry] = value;
  }

  // The initializers of leading_ and order_ read members declared before them, so this order must
  // stay.
  const FactorPanels<const T> panels_;
  const SupernodeRange supernodes_;
  const Index leading_;  // columns before the block
  const Index order_;
  Index* const is_;
  Index* const js_;
  T* const s_;
};

}  // namespace

void copy_schur_complement(const Analysis& analysis, const Factor& factor, const SchurRows& rows) {
  if (analysis.settings.analysis.schur_size < 1) return;
  const MatrixType type = factor.settings.type;
  visit_value_type(factor.settings, [&]<class T>(std::type_identity<T>) {
    const SchurExtraction<T> extraction(analysis, factor, rows);
    if (is_triangle(type)) return extraction.extract_triangle(is_hermitian(type));
    extraction.extract_full();
  });
}

}  // namespace vost
