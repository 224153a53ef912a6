// Splitting a bisected graph into the subgraphs that are ordered next.
#include "nd/subgraph.h"

#include <numeric>

#include "support/team.h"

namespace vost::nd {
namespace {

// What the levels of a bisection take together on meshes, where each keeps half the vertices and two thirds of the
// edges. The arena grows for graphs that coarsen more slowly.
Offset scratch_bytes(Index vertices, Index entries) { return 80 * Offset{vertices} + 24 * Offset{entries}; }

constexpr Index kRemoved = -1;

// Numbers the components from 0 and returns their count. Separator vertices get kRemoved.
Index label_components(Arena& arena, const Graph& graph, std::span<const Side> side, std::span<Index> component) {
  const Arena::Scope scope(arena);
  const std::span<Index> stack = arena.take<Index>(graph.size);
  std::ranges::fill(component, kRemoved);
  Index count = 0, depth = 0;
  const auto reach = [&](Index v) {
    if (side[v] != kSeparator && std::exchange(component[v], count) == kRemoved) stack[depth++] = v;
  };
  for (Index start = 0; start < graph.size; ++start) {
    if (side[start] == kSeparator || component[start] != kRemoved) continue;
    for (reach(start); depth > 0;) std::ranges::for_each(graph.neighbours(stack[--depth]), reach);
    ++count;
  }
  return count;
}

}  // namespace

// Builds the subgraphs of the parts 0 .. count - 1; the vertices of part `count` are left out. Each chunk of the
// parent's vertices writes its share of every part, with room for all the edges that share had in the parent.
template <class Part>
class SubgraphStore::Splitter {
 public:
  Splitter(Context& context, const Subgraph& parent, std::span<const Part> part, Index count, Shelf& target)
      : parent_(parent),
        part_(part),
        count_(count),
        target_(target),
        chunks_(context, parent.graph.size, count == 2 ? parent.graph.entries : 0),
        shares_(context.arena.take(chunks_.count() * stride(), Share{})),
        renamed_(context.arena.take<Index>(parent.graph.size)) {}

  std::vector<Subgraph> split() {
    std::vector<Subgraph> parts(count_);
    chunks_.run([&](int chunk, Index first, Index last) { rank(shares_of(chunk), first, last); });
    lay_out(parts);
    chunks_.run([&](int chunk, Index first, Index last) {
      for (Index v = first; chunk > 0 && v < last; ++v) renamed_[v] += shares_of(chunk)[part_[v]].vertex;
    });
    chunks_.run([&](int chunk, Index first, Index last) { copy(shares_of(chunk), parts, first, last); });
    for (int chunk = 0; chunk < chunks_.count(); ++chunk) {
      for (Index p = 0; p < count_; ++p) {
        parts[p].graph.entries += shares_of(chunk)[p].entries;
        parts[p].graph.total_weight += shares_of(chunk)[p].weight;
      }
    }
    return parts;
  }

 private:
  // What one chunk has of one part.
  struct Share {
    Index vertex;  // first a count, then where they start in the part
    Index entry;   // first a count, then the next free place in the part
    Index entries;
    Index weight;
  };

  // A cache line lies between the shares of different chunks.
  Offset stride() const { return Offset{count_} + 1 + Ledger::kAlignment / sizeof(Share); }
  Share* shares_of(int chunk) const { return &shares_[chunk * stride()]; }

  // Numbers the vertices within their share.
  void rank(Share* shares, Index first, Index last) const {
    for (Index v = first; v < last; ++v) {
      Share& share = shares[part_[v]];
      renamed_[v] = share.vertex++ | (part_[v] == count_ ? kRemoved : 0);
      share.entry += parent_.graph.degree(v);
    }
    shares[count_].vertex = 0;
  }

  void lay_out(std::span<Subgraph> parts) const {
    Index position = parent_.first, entry = parent_.first_entry;
    for (Index p = 0; p < count_; ++p) {
      Index size = 0, room = 0;
      for (int chunk = 0; chunk < chunks_.count(); ++chunk) {
        size += std::exchange(shares_of(chunk)[p].vertex, size);
        room += std::exchange(shares_of(chunk)[p].entry, room);
      }
      const Graph graph{.size = size,
                        .lists = target_.lists.data() + position,
                        .adjncy = target_.adjncy.data() + entry,
                        .weight = target_.weight.data() + position};
      parts[p] = {graph, target_.label.data() + position, position, entry, 1 - parent_.shelf};
      position += size;
      entry += room;
    }
  }

  // No edge joins two parts, so every neighbour that is not left out belongs to the same one.
  void copy(Share* shares, std::span<const Subgraph> parts, Index first, Index last) const {
    const Graph graph = parent_.graph;
    for (Index v = first; v < last; ++v) {
      if (renamed_[v] == kRemoved) continue;
      const Subgraph& part = parts[part_[v]];
      Share& share = shares[part_[v]];
      Index* adjncy = target_.adjncy.data() + part.first_entry;
      const Index begin = share.entry;
      Index end = begin;
      for (Index u : graph.neighbours(v)) {
        const Index renamed = renamed_[u];
        adjncy[end] = renamed;
        end += renamed != kRemoved;
      }
      const Index position = part.first + renamed_[v];
      target_.lists[position] = {begin, end};
      target_.weight[position] = graph.weight[v];
      target_.label[position] = parent_.label[v];
      share.entry = end;
      share.entries += end - begin;
      share.weight += graph.weight[v];
    }
  }

  const Subgraph& parent_;
  std::span<const Part> part_;
  const Index count_;
  Shelf& target_;
  const Chunks chunks_;
  std::span<Share> shares_;
  std::span<Index> renamed_;  // a vertex's number in its part
};

SubgraphStore::Shelf::Shelf(Ledger& ledger, GraphView graph)
    : lists(ledger, Block::kOrderingWork, graph.size()),
      weight(ledger, Block::kOrderingWork, graph.size()),
      label(ledger, Block::kOrderingWork, graph.size()),
      adjncy(ledger, Block::kOrderingWork, graph.entries()) {}

SubgraphStore::SubgraphStore(GraphView graph, std::span<const Index> weights, int threads)
    : shelves_{Shelf(ledger_, graph), Shelf(ledger_, graph)},
      slab_(ledger_, Block::kOrderingWork, scratch_bytes(graph.size(), graph.entries())) {
  Shelf& shelf = shelves_[0];
  parallel_ranges(graph.size(), kVerticesPerThread, threads, [&](Index first, Index last) {
    for (Index v = first; v < last; ++v) {
      shelf.lists[v] = {graph.xadj[v], graph.xadj[v + 1]};
      shelf.weight[v] = weights.empty() ? 1 : weights[v];
      shelf.label[v] = v;
    }
  });
  whole_.label = shelf.label.data();
  whole_.graph = {.size = graph.size(),
                  .entries = graph.entries(),
                  .total_weight = weights.empty() ? graph.size() : std::reduce(weights.begin(), weights.end()),
                  .lists = shelf.lists.data(),
                  .adjncy = graph.adjncy.data(),
                  .weight = shelf.weight.data()};
}

std::span<std::byte> SubgraphStore::scratch_of(const Subgraph& subgraph) {
  const Offset start = scratch_bytes(subgraph.first, subgraph.first_entry);
  return slab_.slice(start, start + scratch_bytes(subgraph.graph.size, subgraph.graph.entries));
}

std::vector<Subgraph> SubgraphStore::split_sides(Context& context, const Subgraph& parent, std::span<const Side> side) {
  const Timed timed(context.times, Step::kSplit);
  const Arena::Scope scope(context.arena);
  return Splitter<Side>(context, parent, side, kSeparator, shelves_[1 - parent.shelf]).split();
}

std::vector<Subgraph> SubgraphStore::split_components(Context& context, const Subgraph& parent,
                                                      std::span<const Side> side) {
  const Timed timed(context.times, Step::kSplit);
  const Arena::Scope scope(context.arena);
  const std::span<Index> component = context.arena.take<Index>(parent.graph.size);
  const Index count = label_components(context.arena, parent.graph, side, component);
  std::ranges::replace(component, kRemoved, count);
  return Splitter<Index>(context, parent, component, count, shelves_[1 - parent.shelf]).split();
}

}  // namespace vost::nd
