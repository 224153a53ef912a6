// The five orderings, on the matrix graph or on the graph of its pivots or blocks.
#include "analysis/order_choice.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <utility>

#include "analysis/amd_call.h"
#include "analysis/chosen_dissection.h"
#include "analysis/domain_decomposition.h"
#include "nd/minimum_degree.h"
#include "support/permutation.h"

namespace vost {
namespace {

constexpr Index kFewestPivotsToDissect = 9;

// AMD has one error code, whatever the cause, unless the caller tells a lack of memory apart.
Order order_by_amd(GraphView graph, Ledger& ledger) {
  Order order{order_vector(graph.size())};
  try {
    approximate_minimum_degree(graph, order.perm, ledger);
  } catch (const std::bad_alloc&) {
    if (OrderingsReportMemory::active()) throw;
    throw Failure(ErrorCode::kReordering, kOrderingFailed);
  }
  return order;
}

// An order that an ordering made in the ledger's memory, copied to where an order's vectors live.
Order as_order(const LedgerVector<Index>& perm) {
  Order order{order_vector(static_cast<Index>(perm.size()))};
  std::ranges::copy(perm, order.perm.begin());
  return order;
}

bool is_dissection(Ordering ordering) {
  return ordering == Ordering::kDissection || ordering == Ordering::kMetis5Dissection;
}

Order order_graph(GraphView graph, const Settings& settings, Ledger& ledger, std::span<const Index> weights = {}) {
  if (graph.size() == 0) return {};
  switch (settings.analysis.ordering) {
    case Ordering::kMinimumDegree: return as_order(nd::minimum_degree(graph, {ledger, Block::kOrderingWork}));
    case Ordering::kConstrainedMinimumDegree:
      return as_order(constrained_minimum_degree(graph, settings.threads, ledger));
    case Ordering::kAmd: return order_by_amd(graph, ledger);
    default: return dissect(graph, weights, settings, ledger);
  }
}

// The groups hold the first variables; the others follow them in their own order.
Order to_variables(Order order, const Groups& groups, Index n, Ledger& ledger) {
  order = expanded(std::move(order), groups);
  Array<Index> others(ledger, Block::kOrderingWork, n - order.size());
  std::iota(others.begin(), others.end(), order.size());
  order.append(others);
  return order;
}

Order identity_order(Index n) {
  Order order{order_vector(n)};
  std::iota(order.perm.begin(), order.perm.end(), 0);
  return order;
}

}  // namespace

Order given_order(const Index* perm, Index n, Ledger& ledger) {
  Order order{order_vector(n)};
  std::transform(perm, perm + n, order.perm.begin(), [](Index v) { return std::max(v, 0) - 1; });
  Array<bool> seen(ledger, Block::kOrderingWork, n, false);
  // The report names the first entry that is out of range or repeats an earlier one.
  if (const Index bad = first_outside_permutation(order.perm, 0, seen); bad < n) {
    throw Failure(ErrorCode::kReordering, kOrderingFailed, {.row = bad + 1});
  }
  return order;
}

Order fill_reducing_order(GraphView graph, const Settings& settings, Ledger& ledger) {
  const AnalysisSettings& wanted = settings.analysis;
  // Schur rows will be moved to the end, so they should not shape the separators.
  const Index set_aside = wanted.dense_columns + (is_tailored_dissection(wanted) ? wanted.schur_size : 0);
  const Index block_size = std::max(wanted.block_size, 1);
  if (set_aside == 0 && block_size == 1) return order_graph(graph, settings, ledger);

  const Groups blocks = equal_groups((graph.size() - set_aside) / block_size, block_size, Block::kOrderingWork);
  const Graph reduced = condensed(graph, blocks, ledger, settings.threads);
  return to_variables(order_graph(reduced.view(), settings, ledger), blocks, graph.size(), ledger);
}

Order order_pivots(GraphView graph, const Groups& pivots, Settings settings, Ledger& ledger) {
  if (is_dissection(settings.analysis.ordering) && pivots.size() < kFewestPivotsToDissect) {
    return to_variables(identity_order(pivots.size()), pivots, graph.size(), ledger);
  }
  const Graph reduced = condensed(graph, pivots, ledger, settings.threads);

  // The caller's options are for the matrix graph, and a decomposition of the pivots has a part for each domain.
  settings.analysis.dissection_options = {};
  if (settings.analysis.ordering == Ordering::kConstrainedMinimumDegree) settings.threads = requested_domains(settings);
  // A separator of 2x2 pivots fills four times as much as one of as many 1x1 pivots.
  Array<Index> sizes(ledger, Block::kOrderingWork, pivots.size());
  for (Index p = 0; p < pivots.size(); ++p) sizes[p] = static_cast<Index>(pivots[p].size());
  return to_variables(order_graph(reduced.view(), settings, ledger, sizes), pivots, graph.size(), ledger);
}

bool has_promised_shape(const CsrMatrix& matrix, const AnalysisSettings& settings) {
  const Index size = std::max(settings.block_size, 1), sparse = matrix.n - settings.dense_columns;
  if (sparse < 1 || sparse % size != 0) return false;

  for (Index row = 0; row < matrix.n; ++row) {
    const std::span columns(matrix.ja + matrix.row_begin(row), matrix.ja + matrix.row_end(row));
    // The columns increase, so a run is complete if its two ends are in place.
    const auto has_run = [&](Offset at, Index first, Index end) {
      return at >= 0 && at + end - first <= std::ssize(columns) && columns[at] == first + 1 &&
             columns[at + end - first - 1] == end;
    };
    const Index first_dense = std::max(row, sparse);
    const Offset sparse_entries = std::ssize(columns) - (matrix.n - first_dense);
    if (first_dense < matrix.n && !has_run(sparse_entries, first_dense, matrix.n)) return false;
    if (row >= sparse) continue;

    if (row % size > 0) {
      const std::span above(matrix.ja + matrix.row_begin(row - 1), matrix.ja + matrix.row_end(row - 1));
      if (!std::ranges::equal(columns, above.subspan(1))) return false;
      continue;
    }
    if (!has_run(0, row, row + size)) return false;
    for (Offset at = size; at < sparse_entries; at += size) {
      const Index first = (columns[at] - 1) / size * size;
      if (!has_run(at, first, first + size)) return false;
    }
  }
  return true;
}

}  // namespace vost
