// The greedy matchings. They visit vertices in their own order or sorted by degree, never at random, which makes the
// result repeatable and keeps a well-numbered graph's memory accesses local.
#include <numeric>
#include <ranges>

#include "nd/coarsening.h"
#include "support/team.h"

namespace vost::nd {
namespace {

enum class Rule { kFirstFree, kHeavyEdge, kSortedHeavyEdge };

Rule rule_for(Coarsening coarsening, int level) {
  // A type raised by 20 says that the graph counts as coarsened already.
  constexpr Index kAlreadyCoarse = 20;
  if (const auto type = static_cast<Index>(coarsening); type > kAlreadyCoarse) {
    coarsening = static_cast<Coarsening>(type - kAlreadyCoarse);
    ++level;
  }
  switch (coarsening) {
    case Coarsening::kFirstFree: return Rule::kFirstFree;
    case Coarsening::kFirstFreeThenHeavyEdge: return level == 0 ? Rule::kFirstFree : Rule::kHeavyEdge;
    case Coarsening::kFirstFreeThenSortedHeavyEdge: return level == 0 ? Rule::kFirstFree : Rule::kSortedHeavyEdge;
    case Coarsening::kSortedHeavyEdge: return Rule::kSortedHeavyEdge;
  }
  throw UnknownCoarsening(static_cast<Index>(coarsening));
}

// The vertices by increasing degree, stably. Degrees from 0.7 times the average upwards count as equal.
std::span<const Index> by_capped_degree(Arena& arena, const Graph& graph) {
  const auto cap = static_cast<Index>(0.7 * (graph.entries / graph.size));
  const std::span<Index> order = arena.take<Index>(graph.size);
  const std::span<Index> low = arena.take<Index>(graph.size);
  Index low_count = 0, high_start = graph.size;
  for (Index v = graph.size - 1; v >= 0; --v) {
    const bool is_low = graph.degree(v) < cap;
    low[low_count] = order[high_start - 1] = v;
    low_count += is_low;
    high_start -= !is_low;
  }
  const std::span<Index> end = arena.take<Index>(cap, 0);
  for (Index v : low.first(low_count)) ++end[graph.degree(v)];
  std::partial_sum(end.begin(), end.end(), end.begin());
  for (Index v : low.first(low_count)) order[--end[graph.degree(v)]] = v;
  return order;
}

class Matcher {
 public:
  Matcher(Arena& arena, const Graph& graph, Index max_weight, std::span<Pair> pairs, std::span<Index> cmap)
      : graph_(graph), max_weight_(max_weight), pairs_(pairs), cmap_(cmap), offer_(arena.take<Index>(graph.size)) {
    std::copy_n(graph.weight, graph.size, offer_.begin());
  }

  void form_pair(Index v, Index mate) {
    const Index coarse = count_++;
    offer_[v] = offer_[mate] = kTaken;
    cmap_[v] = cmap_[mate] = coarse;
    pairs_[coarse] = {v, mate};
  }

  // Isolated vertices at the front of the order are paired with connected ones from its back, whatever they weigh.
  void match_isolated(std::span<const Index> order) {
    std::size_t back = order.size();
    for (Index v : order) {
      if (graph_.degree(v) > 0) {
        if (is_free(v)) return;
        continue;
      }
      while (back > 0 && (!is_free(order[back - 1]) || graph_.degree(order[back - 1]) == 0)) --back;
      form_pair(v, back > 0 ? order[back - 1] : v);
    }
  }

  // Where all edges weigh the same, the first free neighbour is also the first of the heaviest.
  template <class Order>
  void match_remaining(const Order& order, Rule rule) {
    const bool by_weight = rule != Rule::kFirstFree && graph_.edge_weight;
    for (Index v : order) {
      if (!is_free(v)) continue;
      const Index room = max_weight_ - offer_[v];
      form_pair(v, by_weight ? heaviest_free(v, room) : first_free(v, room));
    }
  }

  Matching result() const { return {pairs_.first(count_), cmap_}; }

 private:
  static constexpr Index kTaken = std::numeric_limits<Index>::max();

  bool is_free(Index v) const { return offer_[v] != kTaken; }

  Index first_free(Index v, Index room) const {
    for (Index u : graph_.neighbours(v)) {
      if (offer_[u] <= room) return u;
    }
    return v;
  }

  // Weight and negated position share one key, so that a plain maximum, without a branch, finds the first heaviest.
  Index heaviest_free(Index v, Index room) const {
    std::uint64_t best = 0;
    for (Index j = graph_.lists[v].begin; j < graph_.lists[v].end; ++j) {
      const std::uint64_t key = std::uint64_t(graph_.edge_weight[j]) << 32 | ~std::uint32_t(j);
      best = std::max(best, key & -std::uint64_t(offer_[graph_.adjncy[j]] <= room));
    }
    return best == 0 ? v : graph_.adjncy[~std::uint32_t(best)];
  }

  const Graph graph_;
  const Index max_weight_;
  std::span<Pair> pairs_;
  std::span<Index> cmap_;
  std::span<Index> offer_;  // the weight of a free vertex, or kTaken: one look tells whether it can be a mate
  Index count_ = 0;
};

}  // namespace

Matching match(Context& context, const Graph& graph, int level, Index max_weight) {
  const Timed timed(context.times, Step::kMatch);
  const Rule rule = rule_for(context.options.coarsening, level);
  const std::span<Index> cmap = context.arena.take<Index>(graph.size);
  const std::span<Pair> pairs = context.arena.take<Pair>(graph.size);

  const Arena::Scope scope(context.arena);
  Matcher matcher(context.arena, graph, max_weight, pairs, cmap);
  if (rule == Rule::kSortedHeavyEdge) {
    const std::span<const Index> order = by_capped_degree(context.arena, graph);
    matcher.match_isolated(order);
    matcher.match_remaining(order, rule);
  } else {
    matcher.match_remaining(std::views::iota(0, graph.size), rule);
  }
  return matcher.result();
}

Matching match_in_blocks(Context& context, const Graph& graph, Index max_weight, double share, int& blocks) {
  const std::span<Index> cmap = context.arena.take<Index>(graph.size);
  const std::span<Pair> pairs = context.arena.take<Pair>(graph.size);
  const std::span<Index> mate = context.arena.take<Index>(graph.size);
  const auto pair_singles = [&](Offset first, Offset last) {
    for (auto v = static_cast<Index>(first); v < last; ++v) {
      for (Index u : graph.neighbours(v)) {
        const bool both_single = first <= u && u < last && mate[v] == v && mate[u] == u;
        if (both_single && graph.weight[v] + graph.weight[u] <= max_weight) std::swap(mate[v], mate[u]);
      }
    }
  };
  for (;; blocks /= 2) {
    std::iota(mate.begin(), mate.end(), 0);
    parallel_tasks(blocks, context.threads,
                   [&](Offset b, int) { pair_singles(graph.size * b / blocks, graph.size * (b + 1) / blocks); });
    pair_singles(0, graph.size);

    const Arena::Scope scope(context.arena);
    Matcher matcher(context.arena, graph, max_weight, pairs, cmap);
    for (Index v = 0; v < graph.size; ++v) {
      if (v <= mate[v]) matcher.form_pair(v, mate[v]);
    }
    if (blocks <= 1 || matcher.result().pairs.size() <= share * graph.size) return matcher.result();
  }
}

}  // namespace vost::nd
