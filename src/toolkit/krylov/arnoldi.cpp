// Gram-Schmidt on the Krylov basis, and Givens rotations on the projected problem.
#include "toolkit/krylov/arnoldi.h"

namespace vost::toolkit {

// Builds an orthonormal basis one vector at a time and solves the small least-squares problem that
// goes with it. A vector must be reached through operator[] before orthonormalise, whose
// coefficients form a column for add_column. After reset, each accepted column is rotated to
// triangular form together with g_, and solution yields the weights for add_combination.
Vec<>& KrylovBasis::operator[](Index j) {
  while (std::ssize(vectors_) <= j) vectors_.emplace_back(n_);
  return vectors_[j];
}

Array<double> KrylovBasis::orthonormalise(Index j, int passes) {
  Vec<>& w = vectors_[j];
  Array<double> h(j + 1);
  for (int pass = 0; pass < passes; ++pass) {
    for (Index i = 0; i < j; ++i) {
      const double projection = dot(w, vectors_[i]);
      w -= projection * vectors_[i];
      // Further passes add their corrections, so h still describes the original w.
      h[i] += projection;
    }
  }
  h[j] = norm2(w);
  if (h[j] != 0) w /= h[j];
  return h;
}

void KrylovBasis::add_combination(Vec<>& x, std::span<const double> y) const {
  for (std::size_t j = 0; j < y.size(); ++j) x += y[j] * vectors_[j];
}

ProjectedProblem::Rotation ProjectedProblem::Rotation::zeroing_below(std::span<const double> column, Index row) {
  const double a = column[row], b = column[row + 1];
  // Also avoids 0 / 0 when both are 0. For 3 over 4, c = 0.6 and s = 0.8 turn the pair into 5 over
  // 0.
  if (b == 0) return {row, 1, 0};
  const double length = std::hypot(a, b);
  return {row, a / length, b / length};
}

void ProjectedProblem::Rotation::apply(std::span<double> column) const {
  const double a = column[row], b = column[row + 1];
  column[row] = c * a + s * b;
  column[row + 1] = c * b - s * a;
}

void ProjectedProblem::reset(std::span<const double> g) {
  triangle_.clear();
  rotations_.clear();
  g_.assign(g.begin(), g.end());
}

bool ProjectedProblem::add_column(Array<double> column) {
  const Index j = columns();
  const Index rows = static_cast<Index>(column.size());
  for (const Rotation& rotation : rotations_) rotation.apply(column);

  double new_part = 0;
  for (Index i = j; i < rows; ++i) new_part += std::abs(column[i]);
  // Such a column would put 0 or a non-finite value on the diagonal that solution divides by.
  // Nothing stored has changed yet.
  if (new_part == 0 || !is_finite(new_part)) return false;

  g_.resize(rows);
  // Goes bottom up, so each rotation folds the entry below into the one above, and taller columns
  // work too.
  for (Index i = rows - 2; i >= j; --i) {
    const Rotation& rotation = rotations_.emplace_back(Rotation::zeroing_below(column, i));
    rotation.apply(column);
    rotation.apply(g_);
  }
  triangle_.push_back(std::move(column));
  return true;
}

Array<double> ProjectedProblem::solution() const {
  Array<double> y(g_.begin(), g_.begin() + columns());
  for (Index j = columns() - 1; j >= 0; --j) {
    y[j] /= triangle_[j][j];
    for (Index i = 0; i < j; ++i) y[i] -= triangle_[j][i] * y[j];
  }
  return y;
}

}  // namespace vost::toolkit
