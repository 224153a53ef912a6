// A k-way partition by recursive bisection, and each bisection is a multilevel one. Its sides are then evened out to
// the number of parts that each takes, by moving the vertices nearest the other side across. Each piece carries its
// own graph, so that the team's threads split different pieces at once, and a piece's parts depend on it alone.
#include <algorithm>
#include <deque>
#include <memory>

#include "nd/bisection.h"
#include "nd/coarsening.h"
#include "nd/edge_cut.h"
#include "nd/engine.h"
#include "support/job_pool.h"

namespace vost::nd {
namespace {

constexpr Index kCoarsestSize = 100;    // a graph this small is cut by growing one side, not by coarsening it further
constexpr int kGrowthTries = 8;         // starts of that growth, spread over the vertices; the lightest cut is kept
constexpr Index kFewestSeparated = 64;  // smaller pieces are cut even where the border is to have few vertices
constexpr Index kFewestShared = 4096;   // smaller graphs are split on one thread

// A part of the graph that is yet to be split into `parts` parts, the first of which is numbered `first_part`.
struct Piece {
  Piece(Index first, Index count) : first_part(first), parts(count) {}

  Index first_part;
  Index parts;
  std::vector<Index> vertices;  // of the whole graph
  std::vector<List> lists;      // its own graph, numbered as `vertices` lists them
  std::vector<Index> adjncy;

  Index size() const { return static_cast<Index>(vertices.size()); }
};

// The scratch of one bisection: the weights of the piece's graph, all 1, and a side for each vertex.
struct Cut {
  explicit Cut(const Piece& piece)
      : weight(piece.size(), 1), edge_weight(piece.adjncy.size(), 1), side(piece.size(), kRight) {}

  Graph graph(const Piece& piece) const {
    return {.size = piece.size(),
            .entries = static_cast<Index>(piece.adjncy.size()),
            .total_weight = piece.size(),
            .lists = piece.lists.data(),
            .adjncy = piece.adjncy.data(),
            .weight = weight.data(),
            .edge_weight = edge_weight.data()};
  }

  std::vector<Index> weight;
  std::vector<Index> edge_weight;
  std::vector<Side> side;
};

class Partitioner {
 public:
  Partitioner(GraphView graph, Border border, int threads) : whole_(graph), border_(border), threads_(threads) {}

  Partition run(Index parts) && {
    result_.part.assign(whole_.size(), 0);
    Piece whole(0, std::min(parts, whole_.size()));
    for (Index v = 0; v < whole_.size(); ++v) {
      whole.vertices.push_back(v);
      whole.lists.push_back({whole_.xadj[v], whole_.xadj[v + 1]});
    }
    whole.adjncy.assign(whole_.adjncy.begin(), whole_.adjncy.end());
    if (threads_ > 1) {
      pool_.run(threads_, [&] { divide(std::move(whole)); });
    } else {
      divide(std::move(whole));
    }
    for (Index v = 0; v < whole_.size(); ++v) {
      for (const Index u : whole_.neighbours(v)) result_.edge_cut += u > v && result_.part[u] != result_.part[v];
    }
    return std::move(result_);
  }

 private:
  // Splits until each piece is a part. One half of each split goes to another thread, if one is free for it.
  void divide(Piece piece) {
    while (piece.parts > 1) {
      std::array<Piece, 2> halves = split(piece);
      piece = std::move(halves[0]);
      const auto other = std::make_shared<Piece>(std::move(halves[1]));
      const bool handed_out = threads_ > 1 && pool_.add([this, other] { divide(std::move(*other)); });
      if (!handed_out) divide(std::move(*other));
    }
    for (const Index v : piece.vertices) result_.part[v] = piece.first_part;
  }

  std::array<Piece, 2> split(const Piece& piece) {
    const Index left_parts = piece.parts / 2;
    const auto wanted = static_cast<Index>(Offset{piece.size()} * left_parts / piece.parts);
    Cut cut(piece);
    const Graph graph = cut.graph(piece);
    if (graph.entries > 0) {
      Arena arena(ledger_, {});
      const auto share = static_cast<int>(ceil_div(Offset{threads_} * piece.size(), whole_.size()));
      Context context{options_, arena, nullptr, share, threads_ > 1 ? &pool_ : nullptr};
      if (border_ == Border::kVertices && graph.size >= kFewestSeparated) {
        separate(context, graph, wanted, cut.side);
      } else {
        bisect(context, graph, 0, wanted, cut.side);
      }
    }
    const auto left = static_cast<Index>(std::ranges::count(cut.side, kLeft));
    if (left > wanted) move(graph, cut.side, kLeft, left - wanted);
    if (left < wanted) move(graph, cut.side, kRight, wanted - left);
    return halves(piece, cut.side, left_parts);
  }

  // The sides of a piece, each with the edges between its own vertices.
  static std::array<Piece, 2> halves(const Piece& piece, std::span<const Side> side, Index left_parts) {
    std::array<Piece, 2> halves{Piece(piece.first_part, left_parts),
                                Piece(piece.first_part + left_parts, piece.parts - left_parts)};
    std::vector<Index> renamed(piece.size());
    for (Index k = 0; k < piece.size(); ++k) {
      std::vector<Index>& vertices = halves[side[k]].vertices;
      renamed[k] = static_cast<Index>(vertices.size());
      vertices.push_back(piece.vertices[k]);
    }
    for (Index k = 0; k < piece.size(); ++k) {
      Piece& half = halves[side[k]];
      const auto begin = static_cast<Index>(half.adjncy.size());
      for (Index j = piece.lists[k].begin; j < piece.lists[k].end; ++j) {
        const Index u = piece.adjncy[j];
        if (side[u] == side[k]) half.adjncy.push_back(renamed[u]);
      }
      half.lists.push_back({begin, static_cast<Index>(half.adjncy.size())});
    }
    return halves;
  }

  // Finds a small vertex separator, as the dissection does, and shares it out between the sides. Its edges to one side
  // may be many more than a cut that minimises them has: the smallest separator of a grid runs diagonally.
  static void separate(Context& context, Graph graph, Index left, std::span<Side> side) {
    graph.edge_weight = nullptr;  // the dissection's finest graphs have none
    find_separator(context, graph, side);
    Index on_left = 0;
    for (Side& s : side) {
      if (s == kSeparator) s = on_left < left ? kLeft : kRight;
      on_left += s == kLeft;
    }
  }

  // Coarsens the graph by matchings, cuts the coarsest one, and balances and refines the cut on every level on the way
  // back, towards a left side of weight `left`.
  static void bisect(Context& context, const Graph& graph, int level, Index left, std::span<Side> side) {
    const Arena::Scope scope(context.arena);
    if (graph.size > kCoarsestSize) {
      const auto heaviest = static_cast<Index>(1.5 * graph.total_weight / kCoarsestSize);
      const Matching matching = match(context, graph, level, std::max<Index>(heaviest, 2));
      const Graph coarse = contract(context, graph, matching);
      if (coarse.size < 0.9 * graph.size) {  // coarsening still pays
        const std::span<Side> coarse_side = context.arena.take<Side>(coarse.size);
        bisect(context, coarse, level + 1, left, coarse_side);
        std::ranges::transform(matching.cmap, side.begin(), [&](Index c) { return coarse_side[c]; });
        refine(context, graph, left, side);
        return;
      }
    }
    cut_coarsest(context, graph, left, side);
  }

  // Grows the left side from one vertex after another, and keeps the lightest of the refined cuts. A single start
  // would not do: growth from a corner of a grid has a diagonal front, which refinement does not straighten.
  static void cut_coarsest(Context& context, const Graph& graph, Index left, std::span<Side> side) {
    const Arena::Scope scope(context.arena);
    const std::span<Side> trial = context.arena.take<Side>(graph.size);
    Index lightest = -1;
    for (int t = 0; t < kGrowthTries; ++t) {
      std::ranges::fill(trial, kRight);
      move(graph, trial, kRight, left, static_cast<Index>(Offset{graph.size} * t / kGrowthTries));
      const Index cut = refine(context, graph, left, trial);
      if (lightest < 0 || cut < lightest) {
        lightest = cut;
        std::ranges::copy(trial, side.begin());
      }
    }
  }

  // Balances and refines a cut. The weight of the edges that it cuts.
  static Index refine(Context& context, const Graph& graph, Index left, std::span<Side> side) {
    const Arena::Scope scope(context.arena);
    EdgeCut cut(context, graph, side, left);
    cut.balance();
    cut.refine();
    return cut.cut();
  }

  // Moves vertices of `weight` from side `from` to the other, those nearest the other side first, by breadth-first
  // search; the last may take it beyond. Where the search runs out, it starts again from the first vertex that is left
  // from `start` on.
  static void move(const Graph& graph, std::span<Side> side, Side from, Index weight, Index start = 0) {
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
    for (Index next = start; weight > 0;) {
      if (queue.empty()) {
        while (side[next] != from || queued[next]) next = (next + 1) % graph.size;
        enqueue(next);
      }
      const Index v = queue.front();
      queue.pop_front();
      side[v] = to;
      weight -= graph.weight[v];
      for (const Index u : graph.neighbours(v)) enqueue(u);
    }
  }

  const GraphView whole_;
  const Border border_;
  const int threads_;
  const Options options_;
  Ledger ledger_;
  JobPool pool_;
  Partition result_;  // each piece writes the parts of its own vertices
};

}  // namespace

Partition partition(GraphView graph, Index parts, Border border, int threads) {
  threads = team_that_runs(threads_for(graph.size(), kFewestShared, threads));
  return Partitioner(graph, border, threads).run(std::max(parts, 1));
}

}  // namespace vost::nd
