// The Schur block as an operator.
#include "inverse/schur.h"
#include "inverse/schur_block.h"

namespace vost {
namespace {

// Calls entry(i, j, value) for every entry (i, j) of the block that the panels hold, in the block's own indices and
// as the factorization reads it. Of a triangle that is the lower part.
template <class T, class Entry>
void for_each_stored_entry(const Analysis& analysis, const Factor& factor, Entry&& entry) {
  const FactorPanels<const T> panels(analysis.structure, factor);
  const Index leading = analysis.n() - analysis.settings.analysis.schur_size;
  const bool triangle = is_triangle(factor.settings.type), hermitian = is_hermitian(factor.settings.type);
  for (Index s = analysis.first_schur_supernode; s < analysis.structure.nsuper; ++s) {
    const Panel<const T> panel = panels[s];
    const Index first = panel.first - leading;
    for (Index j = 0; j < panel.width; ++j) {
      for (Index i = triangle ? j : 0; i < panel.height(); ++i) {
        const Index row = panel.rows[i] - leading;
        entry(row, first + j, row == first + j ? schur_diagonal(panel.l(i, j), hermitian) : panel.l(i, j));
      }
      for (Index k = 0; k < panel.u.rows; ++k) entry(first + j, panel.rows[panel.width + k] - leading, panel.u(k, j));
    }
  }
}

}  // namespace

template <class T>
void multiply_by_schur_complement(const Analysis& analysis, const Factor& factor, std::span<const T> v,
                                  std::span<T> w) {
  std::ranges::fill(w, T{});
  const MatrixType type = factor.settings.type;
  const bool triangle = is_triangle(type), hermitian = is_hermitian(type);
  visit_value_type(factor.settings, [&]<class F>(std::type_identity<F>) {
    if constexpr (is_complex<F> == is_complex<T>) {
      for_each_stored_entry<F>(analysis, factor, [&](Index i, Index j, F stored) {
        const T value = static_cast<T>(stored);
        w[i] += value * v[j];
        if (triangle && i != j) w[j] += (hermitian ? conjugate(value) : value) * v[i];
      });
    }
  });
}

template void multiply_by_schur_complement(const Analysis&, const Factor&, std::span<const double>, std::span<double>);
template void multiply_by_schur_complement(const Analysis&, const Factor&, std::span<const Complex>,
                                           std::span<Complex>);

}  // namespace vost
