// Adds a dense Schur complement into a window of the caller's array.
#include <algorithm>

#include "inverse/schur.h"
#include "inverse/schur_block.h"
#include "support/text.h"

namespace vost {
namespace {

// Takes the order as long long, so that the square is formed in 64 bits. A block of order 3 passes
// with 6 stored entries if it is a triangle and with 9 if it is not.
bool is_dense(const Factor& factor, long long order) {
  const long long square = order * order, triangle = order * (order + 1) / 2;
  if (factor.schur_entries == (is_triangle(factor.settings.type) ? triangle : square)) return true;
  print_output_line(" *** error: SC not full, use vostrel_get_schurcomp");
  print_output_line(" nnz_schur= %11d nr**2= %11lld nr*(nr+1)/2= %11lld", factor.schur_entries, square, triangle);
  return false;
}

// Ranges that do not meet give a begin at or beyond the end, and the loops over the result then do
// nothing.
IndexRange within(IndexRange range, Index begin, Index end) {
  return {std::max(range.begin, begin), std::min(range.end, end)};
}

// The block being dense, a panel's rows are all those from its first column on.
template <class T>
void add_window(const Analysis& analysis, const Factor& factor, const SchurWindow& window, Real<T> alpha,
                Real<T> beta) {
  const Index order = analysis.settings.analysis.schur_size, leading = analysis.n() - order;
  const bool triangle = is_triangle(factor.settings.type), hermitian = is_hermitian(factor.settings.type);
  const FactorPanels<const T> panels(analysis.structure, factor);
  const auto add = [&](Index i, Index j, T value) {
    // The array is stored by columns and starts at the window's corner. With rows from 2, columns
    // from 4 and ldc = 3, entry (3, 5) lands at (5 - 4) * 3 + 3 - 2 = 4.
    T& c = static_cast<T*>(window.c)[(Offset{j} - window.columns.begin) * window.ldc + i - window.rows.begin];
    // This also scales by alpha, so an entry must be visited once at most.
    c = alpha * c + beta * value;
  };

  for (Index s = analysis.first_schur_supernode; s < analysis.structure.nsuper; ++s) {
    const Panel<const T> panel = panels[s];
    const Index first = panel.first - leading, end = first + panel.width;
    const IndexRange own_columns = within(window.columns, first, end);
    for (Index j = own_columns.begin; j < own_columns.end; ++j) {
      // A full block takes its whole diagonal block from L, the part above the diagonal included.
      // The rows above that come from the U panels of earlier supernodes.
      const IndexRange rows = within(window.rows, triangle ? j : first, order);
      for (Index i = rows.begin; i < rows.end; ++i) {
        const T value = panel.l(i - first, j - first);
        add(i, j, i == j ? schur_diagonal(value, hermitian) : value);
      }
    }
    if (triangle) continue;

    // U is held transposed, with the later column as its first index. With first = 2 and end = 4,
    // entry (3, 6) is u(2, 1).
    const IndexRange own_rows = within(window.rows, first, end), later_columns = within(window.columns, end, order);
    for (Index j = later_columns.begin; j < later_columns.end; ++j) {
      for (Index i = own_rows.begin; i < own_rows.end; ++i) add(i, j, panel.u(j - end, i - first));
    }
  }
}

}  // namespace

bool add_schur_complement(const Analysis& analysis, const Factor& factor, const SchurWindow& window, const void* alpha,
                          const void* beta) {
  const Index order = analysis.settings.analysis.schur_size;
  if (order < 1) return true;
  // Tested before anything is written, so a refusal leaves C as it was.
  if (!is_dense(factor, order)) return false;
  // The weights and C are read in the type that the factor stores, so the caller's pointers must
  // match it.
  visit_value_type(factor.settings, [&]<class T>(std::type_identity<T>) {
    add_window<T>(analysis, factor, window, *static_cast<const Real<T>*>(alpha), *static_cast<const Real<T>*>(beta));
  });
  return true;
}

}  // namespace vost
