// Bisects subgraphs until they are small. METIS serves one thread at a time; the others split and order meanwhile.
#include "analysis/metis_dissection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

#include "nd/halo.h"
#include "nd/reduction.h"
#include "support/team.h"

namespace vost {
namespace {

// Splits a graph again and again into two sides and a separator, and gives every piece a fixed
// range of positions. These ranges do not overlap, so threads write the permutation without a
// lock; only the list of domains needs one. Whole levels are split until there are enough pieces,
// and each piece is then finished by one thread. The entry point first shrinks the graph by
// pruning or compression and maps the order back.
constexpr Index kLeafSize = 120;  // subgraphs up to this size are not bisected
constexpr Offset kVerticesPerThread = 4'000;
constexpr int kPiecesPerThread = 8;
constexpr double kStrongCompression = 1.5;  // vertices to a group

// A subgraph that has yet to be ordered.
struct Piece {
  std::vector<Index> vertices;  // of the whole graph, increasing
  Index begin = 0;              // its first position in the order
  int depth = 0;
  Graph graph = {};  // none at the root

  Index size() const { return static_cast<Index>(vertices.size()); }
};

// Refers to the graph, weights, options and ledger without owning them, so they must outlive the
// run, which moves the order out and so serves once.
class Dissector {
 public:
  Dissector(GraphView graph, std::span<const Index> weights, const metis::Options& options, int depth, Ledger& ledger)
      : whole_(graph), weights_(weights), options_(options), domain_depth_(depth), ledger_(ledger) {
    order_.perm.resize(graph.size());
  }

  Order run(int threads) && {
    threads = threads_for(whole_.size(), kVerticesPerThread, threads);
    std::vector<Piece> level;
    level.push_back({identity_permutation(whole_.size())});
    // With 4 threads, levels are split until there are 32 pieces or none is left; a single thread
    // goes straight to finishing the root.
    while (threads > 1 && !level.empty() && std::ssize(level) < kPiecesPerThread * threads) {
      std::vector<std::vector<Piece>> halves(level.size());
      parallel_tasks(std::ssize(level), threads, [&](Offset k, int) { divide(std::move(level[k]), halves[k]); });
      level.clear();
      for (auto& pair : halves) std::ranges::move(pair, std::back_inserter(level));
    }
    parallel_tasks(std::ssize(level), threads, [&](Offset k, int) { finish(std::move(level[k])); });
    // Threads list their domains in no fixed order.
    std::ranges::sort(order_.leaves, {}, &Range::begin);
    return std::move(order_);
  }

 private:
  GraphView graph_of(const Piece& piece) const { return piece.depth == 0 ? whole_ : piece.graph.view(); }

  void finish(Piece piece) {
    std::vector<Piece> pending;
    divide(std::move(piece), pending);
    while (!pending.empty()) {
      // Going on with the newest piece keeps few graphs waiting in memory.
      piece = std::move(pending.back());
      pending.pop_back();
      divide(std::move(piece), pending);
    }
  }

  // Orders the piece, or numbers its separator and adds its sides to `pending`.
  void divide(Piece piece, std::vector<Piece>& pending) {
    // The split goes on below this depth, so the depth changes the list of domains but not the
    // permutation.
    if (piece.depth == domain_depth_) list_as_domain(piece);
    if (graph_of(piece).entries() > 0 && (piece.depth == 0 || piece.size() > kLeafSize)) {
      const std::vector<nd::Side> sides = bisect(piece);
      const auto left = static_cast<Index>(std::ranges::count(sides, nd::kLeft));
      const auto right = static_cast<Index>(std::ranges::count(sides, nd::kRight));
      // A side with all the vertices would come back as large as before, without end, so such a
      // piece is ordered as a leaf.
      if (std::max(left, right) < piece.size()) {
        // The separator follows both sides: a piece of 95 that begins at 100, with sides of 40 and
        // 50, has them at 100 and 140 and its separator at 190 to 194.
        for (Index v = 0, position = piece.begin + left + right; v < piece.size(); ++v) {
          if (sides[v] == nd::kSeparator) order_.perm[position++] = piece.vertices[v];
        }
        if (left > 0) pending.push_back(side_of(piece, sides, nd::kLeft, piece.begin));
        if (right > 0) pending.push_back(side_of(piece, sides, nd::kRight, piece.begin + left));
        return;
      }
    }
    // A piece that ends above the domain depth is a domain itself; a deeper one lies in a domain
    // already listed.
    if (piece.depth < domain_depth_) list_as_domain(piece);
    order_leaf(piece);
  }

  std::vector<nd::Side> bisect(const Piece& piece) const {
    // METIS cannot coarsen isolated vertices and is slow on many of them, so they make a side of their own.
    const GraphView graph = graph_of(piece);
    std::vector<nd::Side> sides(piece.size());
    for (Index v = 0; v < piece.size(); ++v) sides[v] = graph.degree(v) == 0 ? nd::kLeft : nd::kRight;
    // With 3 isolated vertices of 5, 3 > 2 and no separator is needed. The caller has checked that
    // there is an edge, so the other side is not empty.
    if (std::ranges::count(sides, nd::kLeft) > piece.size() / 2) return sides;

    std::vector<Index> weights(weights_.empty() ? 0 : piece.size());
    for (Index v = 0; v < std::ssize(weights); ++v) weights[v] = weights_[piece.vertices[v]];
    sides = metis::bisect(graph, weights, options_);
    if (options_.reports_separators()) {
      std::array<Index, 3> sums{};
      for (Index v = 0; v < piece.size(); ++v) sums[sides[v]] += weights.empty() ? 1 : weights[v];
      std::printf("Nvtxs: %6d, [%6d %6d %6d]\n", piece.size(), sums[nd::kLeft], sums[nd::kRight], sums[nd::kSeparator]);
    }
    return sides;
  }

  Piece side_of(const Piece& piece, std::span<const nd::Side> sides, nd::Side side, Index begin) const {
    const GraphView graph = graph_of(piece);
    Piece half{{}, begin, piece.depth + 1};
    std::vector<Index> number(piece.size());
    Offset most_entries = 0;
    // All numbers must be known before edges are copied, as a neighbour may come later. The
    // degrees give only an upper bound, since edges that leave the side are dropped.
    for (Index v = 0; v < piece.size(); ++v) {
      if (sides[v] != side) continue;
      number[v] = half.size();
      half.vertices.push_back(piece.vertices[v]);
      most_entries += graph.degree(v);
    }
    half.graph = {Array<Index>(ledger_, Block::kOrderingWork, half.size() + 1),
                  Array<Index>(ledger_, Block::kOrderingWork, most_entries)};
    Index entries = half.graph.xadj[0] = 0;
    for (Index v = 0; v < piece.size(); ++v) {
      if (sides[v] != side) continue;
      for (const Index u : graph.neighbours(v)) {
        if (sides[u] == side) half.graph.adjncy[entries++] = number[u];
      }
      half.graph.xadj[number[v] + 1] = entries;
    }
    return half;
  }

  void order_leaf(const Piece& piece) {
    // The result counts within the piece and is mapped to vertices of the whole graph.
    std::ranges::transform(nd::halo_minimum_degree(graph_of(piece), piece.vertices, whole_),
                           order_.perm.begin() + piece.begin, [&](Index v) { return piece.vertices[v]; });
  }

  void list_as_domain(const Piece& piece) {
    const std::scoped_lock lock(leaves_mutex_);
    order_.leaves.push_back({piece.begin, piece.begin + piece.size()});
  }

  GraphView whole_;
  std::span<const Index> weights_;
  const metis::Options& options_;
  int domain_depth_;
  Ledger& ledger_;
  Order order_;
  std::mutex leaves_mutex_;
};

}  // namespace

Order dissect_with_metis(GraphView graph, metis::Options options, int depth, int threads, Ledger& ledger) {
  if (options.debug > 0) threads = 1;  // keeps the reports in order
  options.compress = 0;                // tells METIS whether its graph is a compressed one

  if (const auto pruning = options.prune_factor > 0 ? nd::prune(graph, 0.1 * options.prune_factor) : std::nullopt) {
    Order order = Dissector(pruning->graph.view(), {}, options, depth, ledger).run(threads);
    // Leaves are ranges of positions, so only the vertices need mapping. The pruned ones follow as
    // a last separator.
    for (Index& v : order.perm) v = pruning->vertices[v];
    order.append(std::span(pruning->vertices).subspan(order.size()));
    return order;
  }
  auto compression = nd::compress(graph, threads);
  if (!compression) return Dissector(graph, {}, options, depth, ledger).run(threads);

  // What compression saves is spent on a second try at every separator.
  const GraphView groups = compression->graph.view();
  options.compress = 1;
  // For 1000 vertices in 600 groups, 1000 > 900, so a default of -1 becomes 2, while a higher
  // request stays.
  if (graph.size() > kStrongCompression * groups.size()) options.separator_tries = std::max(options.separator_tries, 2);
  compression->cptr.push_back(graph.size());
  // The run reads neither of the moved vectors, so either argument may be evaluated first.
  return expanded(Dissector(groups, compression->weight, options, depth, ledger).run(threads),
                  {std::move(compression->cptr), std::move(compression->cind)});
}

}  // namespace vost
