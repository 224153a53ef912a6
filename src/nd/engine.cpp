// An ordering from end to end: prune, compress, dissect, and expand again.
#include "nd/engine.h"

#include <bit>

#include "nd/dissection_tree.h"
#include "nd/reduction.h"

namespace vost::nd {
namespace {

// Orders a graph by shrinking it, dissecting what remains and translating the result back. Each
// stage calls the next on its smaller graph: pruning sets vertices aside, compression merges
// vertices into groups, and dissect orders the rest. On the way back, groups are expanded before
// pruned vertices are appended, so positions and vertex numbers refer to the caller's graph at the
// end. Either reduction may yield nothing, and then the graph passes through unchanged.
constexpr Index kMostSlots = 1 << 20;

// Every group gives way to its members.
Ordering expanded(const Ordering& groups, const Compression& compression) {
  Ordering ordering;
  ordering.perm.reserve(compression.cind.size());
  // start[i] is the first position of the i-th group in the new order, with one entry more for the
  // end. Groups of 2, 3 and 1 members give 0, 2, 5, 6, so the range 1 to 2 widens to 2 to 5. An
  // empty range stays empty.
  std::vector<Index> start{0};
  for (Index group : groups.perm) {
    for (Index v : compression.members(group)) ordering.perm.push_back(v);
    start.push_back(static_cast<Index>(ordering.perm.size()));
  }
  const auto widened = [&](Domain range) { return Domain{start[range.first], start[range.last + 1] - 1}; };
  for (Domain domain : groups.domains) ordering.domains.push_back(widened(domain));
  for (auto [positions, left, right, node] : groups.separators) {
    ordering.separators.push_back({widened(positions), start[left], start[right], node});
  }
  return ordering;
}

std::vector<Index> group_weights(const Compression& compression, std::span<const Index> weights) {
  if (weights.empty()) return compression.weight;
  std::vector<Index> sums(compression.weight.size());
  for (Index group = 0; group < std::ssize(sums); ++group) {
    for (Index v : compression.members(group)) sums[group] += weights[v];
  }
  return sums;
}

Ordering compress_and_dissect(GraphView graph, std::span<const Index> weights, Options options, Index slots,
                              int threads, Times* times) {
  const std::optional<Compression> compression = options.compress ? compress(graph, threads) : std::nullopt;
  // Set before either call to dissect, which reads it as whether its graph is compressed, not
  // whether compression was asked for.
  options.compress = compression.has_value();
  if (!compression) return dissect(graph, weights, options, slots, threads, times);

  const GraphView groups = compression->graph.view();
  // At least two tries once compression more than halves the graph: 1000 vertices in 499 groups
  // qualify, in 500 they do not.
  if (graph.size() > 2 * Offset{groups.size()}) options.separator_tries = std::max(options.separator_tries, 2);
  return expanded(dissect(groups, group_weights(*compression, weights), options, slots, threads, times), *compression);
}

// The vertices that are set aside come last, outside every domain.
Ordering prune_and_dissect(GraphView graph, std::span<const Index> weights, const Options& options, Index slots,
                           int threads, Times* times) {
  const Timed timed(times, Step::kTotal);
  const std::optional<Pruning> pruning =
      options.prune_factor > 0 ? prune(graph, 0.1 * options.prune_factor) : std::nullopt;
  if (!pruning) return compress_and_dissect(graph, weights, options, slots, threads, times);

  const GraphView kept = pruning->graph.view();
  // Stays empty if no weights were given, so that group_weights still falls back on the
  // compression's own.
  std::vector<Index> kept_weights(weights.empty() ? 0 : kept.size());
  for (std::size_t i = 0; i < kept_weights.size(); ++i) kept_weights[i] = weights[pruning->vertices[i]];
  Ordering ordering = compress_and_dissect(kept, kept_weights, options, slots, threads, times);
  // Must precede the insertion below, which appends numbers of the full graph already. The kept
  // vertices stand first in pruning->vertices and the pruned ones at its end, so domains and
  // separators need no shift.
  for (Index& v : ordering.perm) v = pruning->vertices[v];
  ordering.pruned = graph.size() - kept.size();
  ordering.perm.insert(ordering.perm.end(), pruning->vertices.end() - ordering.pruned, pruning->vertices.end());
  return ordering;
}

// The ordering by components has fixed settings: it bisects first, and takes minimum degree below 200 vertices.
Options settled(Options options) {
  if (!options.by_components) return options;
  const Options defaults;
  options.leaf_method = defaults.leaf_method;
  // One less, because the dissection bisects only graphs larger than leaf_size; one of exactly the
  // default size is thus still bisected.
  options.leaf_size = defaults.leaf_size - 1;
  options.unbalance = defaults.unbalance;
  options.bisect_small_root = true;
  return options;
}

}  // namespace

Ordering nested_dissection(GraphView graph, const Options& options, Index domains, int threads,
                           std::span<const Index> weights) {
  const Index n = graph.size();
  // A power of two, since each bisection halves the slots: 5 becomes 8, and 0 or less becomes 1.
  // The upper limit is itself a power of two, so rounding up cannot pass it.
  const auto slots = static_cast<Index>(std::bit_ceil<unsigned>(std::clamp(domains, 1, kMostSlots)));
  threads = options.debug != 0 ? 1 : std::max(threads, 1);  // reports come out in the order of one thread's work
  Times times;
  const bool timed = (options.debug & kReportTimes) != 0;

  // With zero slots the dissection records no domains or separators.
  Ordering ordering = prune_and_dissect(graph, weights, settled(options), options.by_components ? 0 : slots, threads,
                                        timed ? &times : nullptr);
  // One domain then covers all positions, pruned vertices included; an empty graph gets none.
  if (options.by_components && n > 0) ordering.domains = {{0, n - 1}};
  // The total's timer ended when prune_and_dissect returned, so its entry is complete here.
  if (timed) times.print();
  return ordering;
}

}  // namespace vost::nd
