// A k-way partition by recursive bisection. Each separator is shared out between its sides, and the sides are then
// evened out to the number of parts that each takes, by moving the vertices nearest the other side across.
#include <algorithm>
#include <deque>

#include "nd/bisection.h"
#include "nd/engine.h"

namespace vost::nd {
namespace {

constexpr Index kFewestBisected = 64;  // smaller pieces are split by growing one side from a vertex

// A piece of the graph that is yet to be split into `parts` parts, the first of which is numbered `first_part`.
struct Piece {
  std::vector<Index> vertices;  // of the whole graph, increasing
  Index first_part = 0;
  Index parts = 1;

  Index size() const { return static_cast<Index>(vertices.size()); }
};

class Partitioner {
 public:
  Partitioner(GraphView graph, Index parts) : whole_(graph), local_(graph.size(), -1) {
    result_.part.assign(graph.size(), 0);
    std::vector<Index> all(graph.size());
    for (Index v = 0; v < graph.size(); ++v) all[v] = v;
    pending_.push_back({std::move(all), 0, std::min(parts, graph.size())});
  }

  Partition run() && {
    while (!pending_.empty()) {
      Piece piece = std::move(pending_.back());
      pending_.pop_back();
      if (piece.parts > 1) {
        split(piece);
      } else {
        for (const Index v : piece.vertices) result_.part[v] = piece.first_part;
      }
    }
    for (Index v = 0; v < whole_.size(); ++v) {
      for (const Index u : whole_.neighbours(v)) result_.edge_cut += u > v && result_.part[u] != result_.part[v];
    }
    return std::move(result_);
  }

 private:
  // The piece's own graph, numbered as its vertices are listed.
  void extract(const Piece& piece) {
    for (Index k = 0; k < piece.size(); ++k) local_[piece.vertices[k]] = k;
    lists_.clear();
    adjncy_.clear();
    for (const Index v : piece.vertices) {
      const auto begin = static_cast<Index>(adjncy_.size());
      for (const Index u : whole_.neighbours(v)) {
        if (local_[u] >= 0) adjncy_.push_back(local_[u]);
      }
      lists_.push_back({begin, static_cast<Index>(adjncy_.size())});
    }
    for (const Index v : piece.vertices) local_[v] = -1;
  }

  Graph graph_of(const Piece& piece) {
    weight_.assign(piece.size(), 1);
    return {.size = piece.size(),
            .entries = static_cast<Index>(adjncy_.size()),
            .total_weight = piece.size(),
            .lists = lists_.data(),
            .adjncy = adjncy_.data(),
            .weight = weight_.data()};
  }

  void split(const Piece& piece) {
    extract(piece);
    const Graph graph = graph_of(piece);
    std::vector<Side> side(piece.size(), kRight);
    if (graph.entries > 0 && graph.size >= kFewestBisected) {
      Arena arena(ledger_, {});
      Context context{options_, arena, nullptr, 1};
      find_separator(context, graph, side);
    }
    const Index left_parts = piece.parts / 2;
    const auto wanted = static_cast<Index>(Offset{piece.size()} * left_parts / piece.parts);
    Index left = 0;
    for (Side& s : side) {
      if (s == kSeparator) s = left < wanted ? kLeft : kRight;
      left += s == kLeft;
    }
    if (left > wanted) move(graph, side, kLeft, left - wanted);
    if (left < wanted) move(graph, side, kRight, wanted - left);

    std::array<Piece, 2> halves{Piece{{}, piece.first_part, left_parts},
                                Piece{{}, piece.first_part + left_parts, piece.parts - left_parts}};
    for (Index k = 0; k < piece.size(); ++k) halves[side[k]].vertices.push_back(piece.vertices[k]);
    for (Piece& half : halves) pending_.push_back(std::move(half));
  }

  // Moves `count` vertices from side `from` to the other, those nearest the other side first, by breadth-first search.
  // Where the search runs out, it starts again from the first vertex that is left.
  static void move(const Graph& graph, std::span<Side> side, Side from, Index count) {
    const Side to = opposite(from);
    std::vector<bool> queued(graph.size, false);
    std::deque<Index> queue;
    const auto enqueue = [&](Index v) {
      if (side[v] == from && !queued[v]) {
        queued[v] = true;
        queue.push_back(v);
      }
    };
    for (Index v = 0; v < graph.size; ++v) {
      if (side[v] == from && std::ranges::any_of(graph.neighbours(v), [&](Index u) { return side[u] == to; })) {
        enqueue(v);
      }
    }
    for (Index next = 0; count > 0;) {
      if (queue.empty()) {
        while (side[next] != from || queued[next]) ++next;
        enqueue(next);
      }
      const Index v = queue.front();
      queue.pop_front();
      side[v] = to;
      --count;
      for (const Index u : graph.neighbours(v)) enqueue(u);
    }
  }

  GraphView whole_;
  const Options options_;
  Ledger ledger_;
  std::vector<Index> local_;  // a vertex's number in the piece being split, or -1
  std::vector<List> lists_;
  std::vector<Index> adjncy_;
  std::vector<Index> weight_;
  std::vector<Piece> pending_;
  Partition result_;
};

}  // namespace

Partition partition(GraphView graph, Index parts) { return Partitioner(graph, std::max(parts, 1)).run(); }

}  // namespace vost::nd
