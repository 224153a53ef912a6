// From the cycles of a matching to 1x1 and 2x2 pivots.
#include "analysis/symmetric_pivots.h"

#include <algorithm>
#include <array>

#include "analysis/moduli.h"
#include "analysis/order_choice.h"

namespace vost {
namespace {

// Offers two routes from a matching to the pivots of a symmetric matrix. One cuts the matching's
// cycles into blocks before any ordering, and splits the blocks whose diagonals are all large
// enough; the other orders the matrix first, and then moves a variable to its partner only where
// the earlier diagonal is too small. Apart from these, a worklist routine restores a symmetric
// scaling after one factor has changed; its two callers differ only in the multiplier that they
// pass.
constexpr double kDiagonalToStandAlone = 1e-4;  // in a pair that the ordering has torn apart

struct Rescaling {
  Index variable;
  double multiplier;
};

// No factor rises twice, so the changes come to an end.
void propagate(const WeightedRows& moduli, std::span<const Index> row_of, std::span<double> scaling, Rescaling first) {
  std::vector<bool> has_risen(scaling.size());
  std::vector<Rescaling> rises;
  // What factor i loses, its match gains, so the scaled modulus of the matched entry stays as it
  // was. A variable matched to itself has no other factor to raise.
  const auto lower = [&](Index i, double multiplier) {
    scaling[i] *= multiplier;
    if (row_of[i] != i) rises.push_back({row_of[i], 1 / multiplier});
  };
  if (first.multiplier < 1) {
    lower(first.variable, first.multiplier);
  } else {
    rises.push_back(first);
  }

  // The list grows inside the loop through lower, hence the index instead of iterators, and a copy
  // of each item instead of a reference that push_back could leave dangling.
  for (std::size_t next = 0; next < rises.size(); ++next) {
    const auto [i, multiplier] = rises[next];
    if (has_risen[i]) continue;
    has_risen[i] = true;
    scaling[i] *= multiplier;
    for (const auto& [j, logarithm] : moduli.row(i)) {
      const double scaled = scaling[i] * std::exp(logarithm) * scaling[j];
      // If the scaled entry is 4, dividing factor j by 4 brings it to 1. On the diagonal the same
      // factor counts twice, so there it is divided by 2.
      if (scaled > 1) lower(j, 1 / (j == i ? std::sqrt(scaled) : scaled));
    }
  }
}

}  // namespace

Groups symmetric_pivots(const CsrMatrix& matrix, MatrixType type, std::span<const Index> row_of, bool keeps_pairs) {
  const Moduli moduli(matrix, type, Reading::kNearOneAtTheEdges);
  const auto stands_alone = [&](Index i) { return !keeps_pairs && moduli.diagonal(i) > kSmallDiagonal; };
  const auto stays = [&](Index i) { return row_of[i] == i; };

  Groups pivots = groups_with_room(std::ssize(row_of), std::ssize(row_of), Block::kMatchingWork);
  for (Index i = 0; i < std::ssize(row_of); ++i) {
    if (stays(i)) pivots.add({&i, 1});
  }
  const Groups blocks = pivot_blocks(cycles_of(row_of, Block::kMatchingWork), Block::kMatchingWork);
  for (Index b = 0; b < blocks.size(); ++b) {
    if (stays(blocks[b][0])) continue;
    // With keeps_pairs no variable stands alone, so every block that gets here is added whole.
    if (std::ranges::all_of(blocks[b], stands_alone)) {
      for (const Index& i : blocks[b]) pivots.add({&i, 1});
    } else {
      pivots.add(blocks[b]);
    }
  }
  return pivots;
}

Groups form_2x2_pivots(std::span<const Index> order, std::span<const Index> partner, std::span<const double> diagonal,
                       double tiny) {
  const std::vector<Index> position = inverse_of(order);
  // Take the order 2 0 1 with partners 0 and 2, and diagonals 0.5, 0.3 and 0 for variables 0, 1
  // and 2. Variable 2 waits; at 0 the group (0, 2) is formed, and 1 follows as a single. A
  // variable that is its own partner cannot precede itself, and so never waits.
  const auto waits = [&](Index i) { return diagonal[i] < tiny && position[i] < position[partner[i]]; };
  Groups blocks;
  for (const Index& i : order) {
    if (waits(partner[i])) {
      blocks.add(diagonal[i] >= diagonal[partner[i]] ? std::array{i, partner[i]} : std::array{partner[i], i});
    } else if (!waits(i)) {
      blocks.add({&i, 1});
    }
  }
  return blocks;
}

std::vector<Index> pivot_order_after_ordering(const CsrMatrix& matrix, const Settings& settings,
                                              std::span<const Index> row_of, Ledger& ledger) {
  const Graph graph = matrix_graph(matrix, {}, ledger, settings.threads);
  const Order order = fill_reducing_order(graph.view(), settings, ledger);

  const Groups pairs = split_into_pairs(cycles_of(row_of));
  std::vector<Index> partner(matrix.n);
  for (Index b = 0; b < pairs.size(); ++b) {
    // In a group of one, front and back are the same variable, which thus becomes its own partner.
    partner[pairs[b].front()] = pairs[b].back();
    partner[pairs[b].back()] = pairs[b].front();
  }
  const Moduli moduli(matrix, settings.type, Reading::kNearOneAtTheEdges);
  std::vector<double> diagonal(matrix.n);
  for (Index i = 0; i < matrix.n; ++i) diagonal[i] = moduli.diagonal(i);
  return form_2x2_pivots(order.perm, partner, diagonal, kDiagonalToStandAlone).members;
}

void raise_symmetric_scaling(const WeightedRows& moduli, std::span<const Index> row_of, std::span<double> scaling,
                             Index i, double ratio) {
  propagate(moduli, row_of, scaling, {i, std::sqrt(ratio)});
}

void adapt_symscaling_smaller(const WeightedRows& moduli, std::span<const Index> row_of, std::span<double> scaling,
                              Index i, double ratio) {
  // A ratio of 4 halves the factor of i and doubles that of its match. If i is its own match,
  // nothing is queued and the work ends there.
  propagate(moduli, row_of, scaling, {i, 1 / std::sqrt(ratio)});
}

}  // namespace vost
