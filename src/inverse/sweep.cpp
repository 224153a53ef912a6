// The recurrence of the selected inversion. With 1 for a supernode's columns, 2 for its rows below, and the multipliers
// X = A21 A11^-1 and Y = (A11^-1 A12)^T:
//   Z21 = -Z22 X,    Z12^T = -Z22^T Y,    Z11 = A11^-1 - Y^T Z21.
// Z22 lies within the panels of the ancestors. A symmetric matrix has Y = X.
#include "inverse/sweep.h"

#include "inverse/ancestor_product.h"
#include "inverse/ldlt_inverse.h"
#include "inverse/lu_inverse.h"

namespace vost {
namespace {

template <class T>
void mirror_lower_triangle(MatrixView<T> a) {
  for (Index j = 1; j < a.cols; ++j) {
    for (Index i = 0; i < j; ++i) a(i, j) = a(j, i);
  }
}

// The kind's own step puts A11^-1, X and Y in place of the factor, and needs no ancestor.
template <class Kind, class T = typename Kind::Value>
void invert_supernode(const Kind& kind, const Structure& structure, const FactorPanels<T>& panels, Index s,
                      const InverseScratch<T>& scratch, RootToLeavesSchedule& schedule) {
  constexpr bool kSymmetric = Kind::kSides == 1;
  const Panel<T> panel = panels[s];
  const RowList rows = panel.rows_below();
  const std::array stored = {panel.below(), panel.u};
  kind.invert_own_block(panel, scratch);

  std::array<ProductSide<T>, Kind::kSides> sides;
  for (int side = 0; side < Kind::kSides; ++side) {
    sides[side] = {packed_view(scratch.multipliers[side], panel.width, rows.size()),
                   packed_view(scratch.sums[side], panel.width, rows.size())};
    copy_transposed(stored[side], sides[side].x);
    std::fill_n(sides[side].w.data, Offset{panel.width} * rows.size(), T{0});
  }
  AncestorProduct<T, Kind::kSides>(structure, panels, rows, sides, scratch, schedule).subtract();
  for (int side = 0; side < Kind::kSides; ++side) copy_transposed(sides[side].w, stored[side]);

  subtract_product<T>(sides.back().x, Operand<T>::of(sides.front().w),
                      {.c = panel.diagonal_block(), .needed = kSymmetric ? Needed::kLower : Needed::kAll},
                      *scratch.packing);
  if (kSymmetric) mirror_lower_triangle(panel.diagonal_block());
}

}  // namespace

template <class T>
double InversionSweep<T>::run(const FactorPanels<T>& panels) {
  double root_seconds = 0;
  const auto sweep = [&](const auto& kind) {
    schedule_.run([&](Index s, int thread) {
      const bool is_root = s == structure_.nsuper - 1;
      const double start = is_root ? wall_time() : 0;
      invert_supernode(kind, structure_, panels, s, scratch_.of_thread(thread), schedule_);
      if (is_root) root_seconds = wall_time() - start;
    });
  };
  if (is_triangle(made_with_.type)) {
    sweep(LdltInverse<T>(made_with_.factor.pivoting));
  } else {
    sweep(LuInverse<T>());
  }
  return root_seconds;
}

template class InversionSweep<double>;
template class InversionSweep<Complex>;

}  // namespace vost
