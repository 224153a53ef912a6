// Corrected solves, and the lines of A^-1 where an inverse computed from the factor most likely goes wrong.
#include "inverse/inverse_check.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "dense/interchanges.h"
#include "factor/supernode/growth.h"
#include "solve/solve.h"
#include "support/team.h"

namespace vost {
namespace {

constexpr Index kRowsPerPiece = 512;

// The multiplier that links each row below a supernode to it, of the rows begin .. end - 1 of those: the largest
// modulus in that row of L, or of U over its pivot, by |re| + |im|, which is close enough for a choice. They are kept
// in the order of the row list, from the first row below. Returns the largest. A NaN is passed over: the estimate of
// the condition fails the inverse of such a factor anyway.
template <class T>
double note_links(const Panel<const T>& panel, Index begin, Index end, double* links) {
  const MatrixView<const T> below = panel.below();
  std::fill(links + begin, links + end, 0.0);
  for (Index j = 0; j < panel.width; ++j) {
    const T* const column = below.column(j);
    for (Index i = begin; i < end; ++i) links[i] = std::max(links[i], static_cast<double>(abs1(column[i])));
    if (!panel.u.data) continue;
    const T* const row = panel.u.column(j);
    const double pivot = abs1(panel.l(j, j));
    for (Index i = begin; i < end; ++i) links[i] = std::max(links[i], abs1(row[i]) / pivot);
  }
  return begin < end ? *std::max_element(links + begin, links + end) : 0;
}

// The sweep forms Z21 = -Z22 X at a supernode from the Z22 of its ancestors, and Z11 = A11^-1 - Y^T Z21. Where the
// multipliers are large these cancel, which leaves an error of about eps |Z| u^2 with u the largest of them; and an
// error in row r of Z22 comes back in the supernode's own rows times the link to r. So errors grow down the elimination
// tree:
//   growth(s) = max(u(s)^2, max over the rows r below s of link(r) growth(supernode of r)).
// Supernodes are visited from the last, whose ancestors have all been visited. Without a link above 1, nothing grows,
// and all are 0.
template <class T>
std::vector<double> error_growth(const Structure& structure, const FactorPanels<const T>& panels, int threads) {
  // Where the links of each supernode start.
  std::vector<Offset> start(structure.nsuper + Offset{1}, 0);
  for (Index s = 0; s < structure.nsuper; ++s) start[s + 1] = start[s] + structure.supernode(s).rows_below().size();
  // Tall panels are cut into pieces of rows, so that a few large ones do not hold up the team.
  std::vector<std::pair<Index, Index>> pieces;
  for (Index s = 0; s < structure.nsuper; ++s) {
    for (Index row = 0; row < start[s + 1] - start[s]; row += kRowsPerPiece) pieces.push_back({s, row});
  }
  std::vector<double> links(start.back()), largest(std::max(threads, 1), 0.0);
  parallel_tasks(std::ssize(pieces), threads, [&](Offset piece, int thread) {
    const auto [s, row] = pieces[piece];
    const Index end = std::min<Index>(row + kRowsPerPiece, static_cast<Index>(start[s + 1] - start[s]));
    largest[thread] = std::max(largest[thread], note_links(panels[s], row, end, &links[start[s]]));
  });

  std::vector<double> growth(structure.nsuper, 0.0);
  if (!(*std::ranges::max_element(largest) > 1)) return growth;
  for (Index s = structure.nsuper - 1; s >= 0; --s) {
    const RowList rows = structure.supernode(s).rows_below();
    double most = 0, inherited = 0;
    for (Index i = 0; i < rows.size(); ++i) {
      const double link = links[start[s] + i];
      most = std::max(most, link);
      inherited = std::max(inherited, link * growth[structure.snode[rows[i]]]);
    }
    growth[s] = std::max(most * most, inherited);
  }
  return growth;
}

// The rows, or the columns, of the factor from which each step of a block took its pivot, after the interchanges of
// `ipiv` or `jpiv`. Partial pivoting has no jpiv, and leaves the columns in place.
template <class T>
std::vector<Index> origins_of_steps(const Panel<const T>& panel, const Index* interchanges) {
  std::vector<Index> origin(panel.width);
  std::iota(origin.begin(), origin.end(), panel.first);
  if (interchanges) {
    for_each_interchange(interchanges, panel.width, [&](Index i, Index p) { std::swap(origin[i], origin[p]); });
  }
  return origin;
}

template <class T>
std::vector<Index> rows_of_steps(const Panel<const T>& panel) {
  return origins_of_steps(panel, panel.ipiv);
}

template <class T>
std::vector<Index> columns_of_steps(const Panel<const T>& panel) {
  return origins_of_steps(panel, panel.jpiv);
}

// The row of the factor that holds the largest multiplier of step k, in the block or below it.
template <class T>
Index row_of_largest_multiplier(const Panel<const T>& panel, const std::vector<Index>& origin, Index k) {
  const T* const column = panel.l.column(k);
  Index largest = k;
  for (Index i = k + 1; i < panel.l.rows; ++i) {
    if (abs1(column[i]) > abs1(column[largest])) largest = i;
  }
  return largest < panel.width ? origin[largest] : panel.rows[largest];
}

// The column of the factor that holds the largest entry of row k of U, right of the pivot: in the block, or in the
// U panel, whose row i lies in the column of the row list below the block.
template <class T>
Index column_of_largest_multiplier(const Panel<const T>& panel, const std::vector<Index>& origin, Index k) {
  const MatrixView<const T> block = panel.diagonal_block();
  Index largest = origin[k];
  double most = 0;
  for (Index j = k + 1; j < panel.width; ++j) {
    if (abs1(block(k, j)) > most) std::tie(most, largest) = std::pair{abs1(block(k, j)), origin[j]};
  }
  const T* const row = panel.u.column(k);
  for (Index i = 0; i < panel.u.rows; ++i) {
    if (abs1(row[i]) > most) std::tie(most, largest) = std::pair{abs1(row[i]), panel.rows[panel.width + i]};
  }
  return largest;
}

}  // namespace

template <class T>
void CorrectedSolve<T>::operator()(const T* b, T* x, Index columns, bool transposed) {
  std::copy_n(b, Offset{n()} * columns, x);
  Settings settings = factor_.settings;
  settings.threads = threads_;
  settings.solve = {.transposed = transposed, .overwrite_b = true};
  solve(analysis_, factor_, settings, {columns, x, x}, workspace_, ledger_);
  correction_.add_to_solution(b, x, columns, transposed);
}

// A supernode is checked at the column of its smallest pivot, near which its multipliers are largest. A column of A^-1
// is one of A's rows; the pivot of step k of a block was taken from the row that its interchanges brought to place k.
template <class T>
InverseLines CorrectedSolve<T>::weak_lines(Index grown) const {
  const bool lu = !is_triangle(factor_.settings.type);
  InverseLines lines{.columns = correction_.replaced_rows(), .rows = {}};
  if (lu) lines.rows = correction_.replaced_columns();
  // Fronts took each pivot that they kept by a threshold test, which bounds their multipliers.
  if (grown <= 0 || factor_.fronts) return lines;

  const Structure& structure = analysis_.structure;
  const FactorPanels<const T> panels(structure, factor_);
  const std::vector<double> growth = error_growth(structure, panels, threads_);
  std::vector<Index> order(structure.nsuper);
  std::iota(order.begin(), order.end(), 0);
  const auto most = order.begin() + std::min<Index>(grown, structure.nsuper);
  std::partial_sort(order.begin(), most, order.end(), [&](Index s, Index t) { return growth[s] > growth[t]; });
  for (auto s = order.begin(); s != most && growth[*s] > 1; ++s) {
    const Panel<const T> panel = panels[*s];
    Index smallest = 0;
    for (Index j = 1; j < panel.width; ++j) {
      if (std::abs(panel.l(j, j)) < std::abs(panel.l(smallest, smallest))) smallest = j;
    }
    lines.columns.push_back(analysis_.input_row(rows_of_steps(panel)[smallest]));
    if (lu) lines.rows.push_back(analysis_.input_column(columns_of_steps(panel)[smallest]));
  }
  return lines;
}

template <class T>
InverseLines CorrectedSolve<T>::weak_pivot_lines() const {
  if (factor_.counts.weak == 0) return {};
  const Structure& structure = analysis_.structure;
  const FactorPanels<const T> panels(structure, factor_);
  std::vector<InverseLines> found(std::max(threads_, 1));
  parallel_tasks(structure.nsuper, threads_, [&](Offset s, int thread) {
    const Panel<const T> panel = panels[static_cast<Index>(s)];
    std::vector<Index> rows, columns;
    const auto note = [&](Index k) {
      if (rows.empty()) rows = rows_of_steps(panel);
      found[thread].columns.push_back(analysis_.input_row(rows[k]));
      found[thread].columns.push_back(analysis_.input_row(row_of_largest_multiplier(panel, rows, k)));
      if (!panel.u.data) return;
      if (columns.empty()) columns = columns_of_steps(panel);
      found[thread].rows.push_back(analysis_.input_column(columns[k]));
      found[thread].rows.push_back(analysis_.input_column(column_of_largest_multiplier(panel, columns, k)));
    };
    if (panel.u.data) {
      for_each_weak_pivot_of_lu(panel, note);
    } else {
      for_each_weak_pivot_of_ldlt(panel, note);
    }
  });
  InverseLines lines;
  for (const InverseLines& some : found) {
    lines.columns.insert(lines.columns.end(), some.columns.begin(), some.columns.end());
    lines.rows.insert(lines.rows.end(), some.rows.begin(), some.rows.end());
  }
  for (std::vector<Index>* each : {&lines.columns, &lines.rows}) {
    std::ranges::sort(*each);
    each->erase(std::ranges::unique(*each).begin(), each->end());
  }
  return lines;
}

template class CorrectedSolve<double>;
template class CorrectedSolve<Complex>;

}  // namespace vost
