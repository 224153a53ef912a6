// Applies the matchings to the caller's matrix.
#include "analysis/matching_stage.h"

#include <algorithm>
#include <cmath>

#include "analysis/moduli.h"
#include "support/permutation.h"

namespace vost {
namespace {

constexpr double kLargestFactor = 1e25F;

void extend_by_identity(Assignment& assignment, Index n) {
  for (auto* vector : {&assignment.u, &assignment.v}) reserve_room(*vector, n, Block::kMatchingWork);
  reserve_room(assignment.row_of, n, Block::kMatchingWork);
  for (auto k = static_cast<Index>(assignment.row_of.size()); k < n; ++k) assignment.row_of.push_back(k);
  assignment.u.resize(n, 0.0);
  assignment.v.resize(n, 0.0);
}

// The constraints of the leading block start at the first row that has nothing from the diagonal on, or one tiny
// entry. The last row alone makes no block of constraints.
Index count_variables(const CsrMatrix& matrix, const Moduli& moduli, Index leading) {
  for (Index row = 0; row + 1 < leading; ++row) {
    Index entries = 0;
    bool tiny = true;
    for (Index p = matrix.row_begin(row); p < matrix.row_end(row); ++p) {
      if (matrix.column(p) < row || matrix.column(p) >= leading) continue;
      ++entries;
      tiny = moduli.of(row, p) <= kSmallDiagonal;
    }
    if (entries <= 1 && tiny) return row;
  }
  return leading;
}

double scaling_factor(double logarithm) {
  const double factor = std::exp(logarithm);
  return factor > 0 ? std::min(factor, kLargestFactor) : 1.0;
}

}  // namespace

// A matrix at an edge is scaled as its multiple near 1 is: the rest of its scale is a power of two, which the
// factorization takes exactly, where factors of A as given would come of logarithms that round, or stop at the largest.
Assignment match_by_product(const CsrMatrix& matrix, const Settings& settings, Ledger& ledger) {
  const Index leading = matrix.n - settings.analysis.schur_size;
  const Moduli moduli(matrix, settings.type, Reading::kNearOneAtTheEdges);
  const bool mirrored = is_triangle(settings.type);
  const auto entries = [&](auto add) {
    moduli.for_each(leading, leading, [&](Index i, Index j, double modulus) {
      add(i, j, modulus);
      if (i != j && mirrored) add(j, i, modulus);
    });
  };
  Assignment assignment = max_product_matching(log_moduli(leading, leading, entries, ledger), ledger);
  extend_by_identity(assignment, matrix.n);
  return assignment;
}

Assignment match_constraints(const CsrMatrix& matrix, const Settings& settings, Ledger& ledger) {
  const Index leading = matrix.n - settings.analysis.schur_size;
  const Moduli moduli(matrix, settings.type, Reading::kNearOneAtTheEdges);
  const Index variables = count_variables(matrix, moduli, leading);

  Array<double> weights(ledger, Block::kMatchingWork, variables);
  for (Index j = 0; j < variables; ++j) {
    const double diagonal = moduli.diagonal(j);
    weights[j] = diagonal > 0 && std::isfinite(diagonal) ? std::log(diagonal) / 2 : 0;
  }
  const auto couplings = [&](auto add) {
    moduli.for_each(variables, leading, [&](Index i, Index j, double modulus) {
      if (j >= variables) add(j - variables, i, modulus);
    });
  };
  Assignment block =
      shifted_product_matching(log_moduli(leading - variables, variables, couplings, ledger), weights, ledger);
  // The scaling is that of A as given, however its moduli were read: a multiple read near 1 is scaled as one that is
  // not would be, and scalings beyond the largest factor are dropped all the same.
  const double shift = std::log(moduli.unit()) / 2;
  for (double& logarithm : block.u) logarithm += shift;
  for (double& logarithm : block.v) logarithm += shift;
  drop_extreme_scalings(block.u, block.v);

  Assignment assignment{identity_permutation(matrix.n, Block::kMatchingWork), {}, std::move(block.v)};
  reserve_room(assignment.v, matrix.n, Block::kMatchingWork);
  reserve_room(assignment.u, matrix.n, Block::kMatchingWork);
  assignment.v.resize(matrix.n, 0.0);
  for (Index j = 0; j < variables; ++j) {
    const Index constraint = block.row_of[j];
    if (constraint == kUnmatched) continue;
    std::swap(assignment.row_of[j], assignment.row_of[variables + constraint]);
    assignment.v[variables + constraint] = block.u[constraint];
  }
  assignment.u = assignment.v;
  return assignment;
}

Scaling scaling_from_assignment(const Assignment& assignment, MatrixType type, Ledger& ledger) {
  const auto n = std::ssize(assignment.v);
  Scaling scaling{Array<double>(ledger, Block::kScaling, n), {}};
  if (is_triangle(type)) {
    std::ranges::transform(assignment.u, assignment.v, scaling.columns.begin(),
                           [](double u, double v) { return scaling_factor(u / 2 + v / 2); });
  } else {
    scaling.rows = Array<double>(ledger, Block::kScaling, n);
    std::ranges::transform(assignment.u, scaling.rows.begin(), scaling_factor);
    std::ranges::transform(assignment.v, scaling.columns.begin(), scaling_factor);
  }
  return scaling;
}

}  // namespace vost
