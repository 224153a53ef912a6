// Contraction of matched pairs. Chunks of coarse vertices are built independently, each where there is room for all
// the fine edges of its pairs, so the lists are the same however many chunks there are and are never moved.
#include <numeric>

#include "nd/coarsening.h"

namespace vost::nd {
namespace {

struct CoarseArrays {
  std::span<List> lists;
  std::span<Index> weight;
  std::span<Index> adjncy;
  std::span<Index> edge_weight;
};

Index fine_entries(const Graph& fine, std::span<const Pair> pairs) {
  Index entries = 0;
  for (auto [v, u] : pairs) entries += fine.degree(v) + (u != v ? fine.degree(u) : 0);
  return entries;
}

// Builds the coarse vertices first .. last - 1 inside `room`, and returns the entries they have. position[k] is where
// k was last entered: before the current list if k is new to it, so the table is never cleared. Edges inside a pair
// are sent to the room's last entry, which no list reaches. That leaves the inner loop without a branch.
template <bool Weighted>
Index contract_chunk(const Graph fine, const Matching matching, Index first, Index last, List room,
                     std::span<Index> position, const CoarseArrays coarse) {
  const Index discarded = room.end - 1;
  std::ranges::fill(position, -1);
  Index end = room.begin;
  for (Index c = first; c < last; ++c) {
    const Index begin = end;
    const auto add_edges = [&](Index v) {
      for (auto [j, stop] = fine.lists[v]; j < stop; ++j) {
        const Index k = matching.cmap[fine.adjncy[j]];
        const Index known = position[k];
        const Index is_new = known < begin;
        const Index at = std::max(known, end * is_new);
        position[k] = at;
        coarse.adjncy[end] = k;
        coarse.edge_weight[end] = 0;
        coarse.edge_weight[at] += Weighted ? fine.edge_weight[j] : 1;
        end += is_new;
      }
      return fine.weight[v];
    };
    const auto [v, u] = matching.pairs[c];
    position[c] = discarded;
    coarse.edge_weight[discarded] = 0;
    coarse.weight[c] = add_edges(v);
    if (u != v) coarse.weight[c] += add_edges(u);
    position[c] = -1;
    coarse.lists[c] = {begin, end};
  }
  return end - room.begin;
}

}  // namespace

Graph contract(Context& context, const Graph& fine, const Matching& matching) {
  const Timed timed(context.times, Step::kContract);
  Arena& arena = context.arena;
  const auto size = static_cast<Index>(matching.pairs.size());
  const Chunks chunks(context, size, fine.entries);
  const Offset capacity = Offset{fine.entries} + chunks.count();
  if (capacity > std::numeric_limits<Index>::max()) throw OutOfMemory(Block::kOrderingWork, capacity * sizeof(Index));
  const CoarseArrays coarse{arena.take<List>(size), arena.take<Index>(size), arena.take<Index>(capacity),
                            arena.take<Index>(capacity)};

  std::array<Index, Chunks::kMost + 1> room{};
  chunks.run([&](int chunk, Index first, Index last) {
    if (chunk + 1 < chunks.count())
      room[chunk + 1] = fine_entries(fine, matching.pairs.subspan(first, last - first)) + 1;
  });
  std::partial_sum(room.begin(), room.end(), room.begin());
  room[chunks.count()] = static_cast<Index>(capacity);

  const Arena::Scope scope(arena);
  const std::span<Index> tables = arena.take<Index>(Offset{size} * chunks.count());
  const auto build = fine.edge_weight ? contract_chunk<true> : contract_chunk<false>;
  std::array<Index, Chunks::kMost> entries{};
  chunks.run([&](int chunk, Index first, Index last) {
    const std::span<Index> table = tables.subspan(Offset{size} * chunk, size);
    entries[chunk] = build(fine, matching, first, last, {room[chunk], room[chunk + 1]}, table, coarse);
  });

  return {.size = size,
          .entries = std::reduce(entries.begin(), entries.end()),
          .total_weight = fine.total_weight,
          .lists = coarse.lists.data(),
          .adjncy = coarse.adjncy.data(),
          .weight = coarse.weight.data(),
          .edge_weight = coarse.edge_weight.data()};
}

}  // namespace vost::nd
