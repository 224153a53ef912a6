// The schedule of a dissection. Every large subtree is a job of one team, and near the root, where subtrees are too
// few, the idle threads take up chunks of the bisections instead. A subtree's result depends only on its subgraph.
#include "nd/dissection_tree.h"

#include <optional>

#include "nd/bisection.h"
#include "nd/cuthill_mckee.h"
#include "nd/halo.h"
#include "nd/minimum_degree.h"
#include "nd/subgraph.h"
#include "support/team.h"

namespace vost::nd {
namespace {

constexpr Index kSmallestTask = 400;
constexpr Index kTasksPerThread = 24;

constexpr Domain kEmptySlot{0, -1};

bool is_empty(Domain range) { return range.last < range.first; }

// A subgraph, and the slots of the domain list that it and its descendants may fill.
struct Subtree {
  Subgraph subgraph;
  std::span<std::byte> scratch;
  Index slot = 0;
  Index slots = 0;

  Index size() const { return subgraph.graph.size; }
};

// The same graph without gaps between its lists.
GraphView packed(Arena& arena, const Graph& graph) {
  const std::span<Index> xadj = arena.take<Index>(Offset{graph.size} + 1);
  const std::span<Index> adjncy = arena.take<Index>(graph.entries);
  xadj[0] = 0;
  for (Index v = 0; v < graph.size; ++v) {
    std::ranges::copy(graph.neighbours(v), adjncy.begin() + xadj[v]);
    xadj[v + 1] = xadj[v] + graph.degree(v);
  }
  return {xadj, adjncy};
}

class Dissection {
 public:
  Dissection(GraphView graph, std::span<const Index> weights, const Options& options, int threads, Times* times)
      : graph_(graph),
        options_(options),
        times_(times),
        threads_(threads_for(graph.size(), kSmallestTask, threads)),
        task_size_(std::max(kSmallestTask, graph.size() / threads_ / kTasksPerThread)),
        store_(graph, weights, threads_),
        perm_(graph.size()) {}

  Ordering run(Index slots) {
    domains_.assign(slots, kEmptySlot);
    separators_.assign(slots, {kEmptySlot});
    pool_.run(threads_, [&] { run_task({store_.whole(), store_.scratch_of(store_.whole()), 0, slots}); });
    failure_.rethrow();
    std::erase_if(domains_, is_empty);
    std::erase_if(separators_, [](const TopSeparator& separator) { return separator.node < 0; });
    return {.perm = std::move(perm_), .domains = std::move(domains_), .separators = std::move(separators_)};
  }

 private:
  bool is_task(const Subtree& subtree) const { return threads_ > 1 && subtree.size() >= task_size_; }

  // A stack instead of recursion, since bisections that peel off little make a deep tree. A task stays with its
  // largest part, and what it leaves to other tasks it does not touch again, scratch included.
  void run_task(const Subtree& root) {
    failure_.guard([&] {
      std::vector<Subtree> pending{root};
      while (!pending.empty() && !failure_.raised()) {
        const Subtree subtree = pending.back();
        pending.pop_back();
        const std::vector<Subtree> parts = order_top(subtree);
        const auto largest = std::ranges::max_element(parts, {}, &Subtree::size);
        for (Subtree part : parts) {
          const bool handed_out = is_task(part) && part.subgraph.first != largest->subgraph.first && spawn(part);
          if (!handed_out) pending.push_back(part);
        }
      }
    });
  }

  // A job of the team's, rather than a task of OpenMP's: the runtime ends the process when it has no memory for a task.
  // Without room for the job, the part stays with this one.
  bool spawn(const Subtree& part) {
    return pool_.add([this, part] { run_task(part); });
  }

  // Orders a leaf, or a separator, in which case the parts are returned in position order.
  std::vector<Subtree> order_top(const Subtree& subtree) {
    const Subgraph& subgraph = subtree.subgraph;
    if (subtree.size() == 0) return {};
    Arena arena = store_.arena(subtree.scratch);
    const auto share = static_cast<int>(ceil_div(Offset{threads_} * subtree.size(), std::ssize(perm_)));
    Context context{options_, arena, times_, share, threads_ > 1 ? &pool_ : nullptr};

    const Domain positions{subgraph.first, subgraph.first + subtree.size() - 1};
    const bool is_root = subtree.size() == std::ssize(perm_);
    const bool is_large = subtree.size() > options_.leaf_size || (is_root && options_.bisect_small_root);
    const std::optional<std::vector<Subgraph>> parts = is_large ? separate(context, subgraph) : std::nullopt;
    if (subtree.slots == 1 || (subtree.slots > 1 && !parts)) domains_[subtree.slot] = positions;
    if (!parts) {
      order_leaf(arena, subgraph);
      return {};
    }

    const Index half = subtree.slots / 2;
    if (half > 0) {
      const Subgraph& right = parts->back();
      const Index node = (static_cast<Index>(domains_.size()) + subtree.slot) / subtree.slots - 1;
      separators_[subtree.slot + half] = {
          {right.first + right.graph.size, positions.last}, subgraph.first, right.first, node};
    }
    std::vector<Subtree> subtrees;
    for (Index slot = subtree.slot; const Subgraph& part : *parts) {
      // Parts that are sure to run one after another keep using the same scratch, which is in the cache.
      subtrees.push_back({part, is_task(subtree) ? store_.scratch_of(part) : subtree.scratch, slot, half});
      slot += half;
    }
    return subtrees;
  }

  // The separator takes the highest positions. Nothing if the bisection leaves the graph whole.
  std::optional<std::vector<Subgraph>> separate(Context& context, const Subgraph& subgraph) {
    const Arena::Scope scope(context.arena);
    const Index size = subgraph.graph.size;
    const std::span<Side> side = context.arena.take<Side>(size);
    Index position = subgraph.first + size;
    for (Index v : find_separator(context, subgraph.graph, side)) perm_[--position] = subgraph.label[v];

    std::vector<Subgraph> parts = options_.by_components ? store_.split_components(context, subgraph, side)
                                                         : store_.split_sides(context, subgraph, side);
    if (std::ranges::any_of(parts, [&](const Subgraph& part) { return part.graph.size == size; })) return std::nullopt;
    return parts;
  }

  void order_leaf(Arena& arena, const Subgraph& leaf) {
    const std::vector<Index> order = leaf_order(packed(arena, leaf.graph), leaf.label);
    std::ranges::transform(order, perm_.begin() + leaf.first, [&](Index v) { return leaf.label[v]; });
  }

  std::vector<Index> leaf_order(GraphView leaf, const Index* labels) const {
    switch (options_.leaf_method) {
      case LeafMethod::kReverseCuthillMcKee: return reverse_cuthill_mckee(leaf);
      case LeafMethod::kMinimumDegree: return minimum_degree(leaf, kLeafRule);
      default: return halo_minimum_degree(leaf, {labels, labels + leaf.size()}, graph_);
    }
  }

  const GraphView graph_;
  const Options& options_;
  Times* times_;
  const int threads_;
  const Index task_size_;
  SubgraphStore store_;
  JobPool pool_;
  std::vector<Index> perm_;
  std::vector<Domain> domains_;           // by slot
  std::vector<TopSeparator> separators_;  // by the first slot of their right side
  FirstException failure_;
};

}  // namespace

Ordering dissect(GraphView graph, std::span<const Index> weights, const Options& options, Index slots, int threads,
                 Times* times) {
  return Dissection(graph, weights, options, threads, times).run(slots);
}

}  // namespace vost::nd
