// Symmetric matchings: two greedy ones, and the weighted one by shortest augmenting paths.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/matching.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

constexpr char kModule[] = "smat_symmatch";

constexpr Index kNone = -1;

void mark_pairs(const perm* match, bitvec* in2x2) {
  bitvec_clear(in2x2);
  for (Index i = 0; i < length(match); ++i) {
    if (match->p[i] != i) bitvec_set(in2x2, i);
  }
}

void log_cycles(const perm* match) {
  Index singles = 0;
  for (Index i = 0; i < length(match); ++i) singles += match->p[i] == i;
  TOOLKIT_STAT("Cycle lengths:  (len 1: %d) (len 2: %d)", singles, (length(match) - singles) / 2);
}

// What the two greedy matchings share. All unknowns start single.
class GreedyMatching {
 public:
  GreedyMatching(const smat* A, perm* match, vec* scale, double least_diagonal)
      : A_(A), match_(match), scale_(scale->v), least_diagonal_(least_diagonal) {
    TOOLKIT_DEBUG("Greedy symmetric matching ...");
    if (!A->sym) TOOLKIT_WARN("Match only really symmetric matrices!");
    perm_ident(match);
  }

  bool is_free(Index i) const { return match_->p[i] == i; }

  void pair(Index i, Index j, double factor) {
    match_->p[i] = j;
    match_->p[j] = i;
    scale_[i] = scale_[j] = factor;
  }

  // Scales a single by its diagonal entry, unless that is too small.
  bool scale_single(Index i) {
    if (!has_bad_diagonal(i)) {
      scale_[i] = 1.0 / std::sqrt(diagonal_modulus(A_, i));
      return true;
    }
    if (!std::exchange(has_warned_, true)) TOOLKIT_WARN("Bad diagonal matched in %d.", i);
    return false;
  }

  void finish(bitvec* in2x2) const {
    mark_pairs(match_, in2x2);
    Index bad = 0;
    for (Index i = 0; i < A_->m; ++i) bad += is_free(i) && has_bad_diagonal(i);
    if (bad > 0) TOOLKIT_DEBUG("Bad matched diagonals:  %8d", bad);
    TOOLKIT_STAT("Greedy symmetric matching took %f secs.", watch_.seconds());
    log_cycles(match_);
  }

 private:
  bool has_bad_diagonal(Index i) const { return diagonal_modulus(A_, i) < least_diagonal_; }

  const smat* A_;
  perm* match_;
  double* scale_;
  double least_diagonal_;
  bool has_warned_ = false;
  Stopwatch watch_;
};

// Dijkstra's search on the reduced costs u_i + v_j - g_ij, where row i and column i are matched together. Odd cycles
// are not contracted: a path that meets its own tree ends there, and whoever loses a partner by it stays single.
class PathSearch {
 public:
  PathSearch(const smat* G, Index* match, double* u, double* v)
      : G_(G), match_(match), u_(u), v_(v), nodes_(G->m), queue_(prioq_new(G->m)) {}

  void match_root(Index root) {
    distance_ = 0.0;
    add_row(root, kNone);
    const Index end = find_end();
    for (const Index i : std::span(rows_).first(scanned_)) u_[i] -= std::max(distance_, 0.0);
    for (const Index j : finished_) v_[j] += std::max(distance_, 0.0);
    match_[root] = root;
    if (end != kNone) augment(root, end);
    reset();
  }

 private:
  struct Node {
    Index entered_by = kNone;  // as a row of the tree, the column that brought it in
    Index pred = kNone;        // as a column, the row that last labelled it
    bool in_tree = false;
    bool finished = false;
  };

  // The column at which the path ends, if there is one.
  Index find_end() {
    for (;;) {
      for (; scanned_ < rows_.size(); ++scanned_) {
        if (const Index end = scan(rows_[scanned_]); end != kNone) return end;
      }
      const Index nearest = pop_nearest();
      if (nearest == kNone) return kNone;
      distance_ = -queue_->prio[nearest];
      if (match_[nearest] == kNone || !extend_through(nearest)) return nearest;
    }
  }

  Index scan(Index i) {
    constexpr double kTight = std::numeric_limits<double>::epsilon();
    u_[i] += distance_;
    for (const auto [j, weight] : row(G_, i)) {
      if (nodes_[j].finished || finish_if_crossed(i, j)) continue;
      const double cost = u_[i] + v_[j] - weight;
      if (!(cost <= kTight)) {
        if (prioq_insert_replace_larger(queue_, -cost, j)) label(j, i);
      } else if (match_[j] == kNone) {
        label(j, i);
        return j;
      } else if (extend_through(j)) {
        label(j, i);
      } else {
        print("A ???\n");
      }
    }
    return kNone;
  }

  Index pop_nearest() {
    while (queue_->size > 0) {
      const Index j = pq_remove_max(queue_);
      if (!nodes_[j].finished && !finish_if_crossed(nodes_[j].pred, j)) return j;
    }
    return kNone;
  }

  // The coupling (i, j) leads nowhere if the tree has already crossed it as (j, i).
  bool finish_if_crossed(Index i, Index j) {
    const bool crossed = nodes_[i].finished && nodes_[i].pred == j;
    if (crossed) finish(j);
    return crossed;
  }

  // Brings in the partner of a matched column, unless the search has met it before.
  bool extend_through(Index j) {
    const Index partner = match_[j];
    if (nodes_[partner].in_tree || nodes_[partner].finished) return false;
    add_row(partner, j);
    finish(j);
    return true;
  }

  void add_row(Index i, Index entered_by) {
    nodes_[i].in_tree = true;
    nodes_[i].entered_by = entered_by;
    rows_.push_back(i);
  }
  void finish(Index j) {
    nodes_[j].finished = true;
    finished_.push_back(j);
    v_[j] -= distance_;
  }
  void label(Index j, Index i) {
    if (std::exchange(nodes_[j].pred, i) == kNone) labelled_.push_back(j);
  }

  void augment(Index root, Index end) {
    Array<Index> affected;
    const auto assign = [&](Index i, Index partner) {
      affected.insert(affected.end(), {i, std::exchange(match_[i], partner)});
    };
    for (Index j = end;; j = nodes_[nodes_[j].pred].entered_by) {
      const Index i = nodes_[j].pred;
      assign(j, i);
      assign(i, j);
      if (i == root || j == root) break;
    }
    for (const Index i : affected) {
      if (i != kNone && match_[match_[i]] != i) match_[i] = i;
    }
  }

  // Only what this search has touched, so that it costs no more than the search.
  void reset() {
    for (Array<Index>* touched : {&rows_, &finished_, &labelled_}) {
      for (const Index i : *touched) nodes_[i] = {};
      touched->clear();
    }
    scanned_ = 0;
    prioq_clear(queue_);
  }

  const smat* G_;
  Index* match_;
  double* u_;
  double* v_;
  Array<Node> nodes_;
  Owned<prioq> queue_;  // the labelled columns, by their negated distance
  Array<Index> rows_;   // of the tree, in the order of their entry
  Array<Index> finished_;
  Array<Index> labelled_;
  std::size_t scanned_ = 0;  // rows
  double distance_ = 0.0;
};

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

int smat_symmatch_greedy(const smat* A, perm* match, bitvec* in2x2, vec* scale) {
  constexpr double kLeastDiagonal = 1e-8;
  GreedyMatching matching(A, match, scale, kLeastDiagonal);
  for (Index i = 0; i < A->m; ++i) {
    if (!matching.is_free(i)) continue;
    Index partner = kNone;
    double largest = 0.0;
    for (const auto [j, a] : row(A, i)) {
      if (j == i || !matching.is_free(j) || !(std::abs(a) > largest)) continue;
      partner = j;
      largest = std::abs(a);
    }
    if (partner != kNone) {
      matching.pair(i, partner, 1.0 / largest);
    } else if (!matching.scale_single(i)) {
      scale->v[i] = 1.0;
    }
  }
  matching.finish(in2x2);
  return 1;
}

int smat_symmatch_greedy2(const smat* A, perm* match, bitvec* in2x2, vec* scale) {
  constexpr double kLeastDiagonal = 1e-16;
  GreedyMatching matching(A, match, scale, kLeastDiagonal);
  for (Index i = A->m - 1; i >= 0; --i) {
    const auto cols = columns(A, i);
    const auto partner = std::ranges::find_if(cols, [&](Index j) { return j > i && matching.is_free(j); });
    if (partner == cols.end()) {
      matching.scale_single(i);
    } else {
      matching.pair(i, *partner, 1.0 / std::max(1.0, std::abs(row(A, i).vals[partner - cols.begin()])));
    }
  }
  matching.finish(in2x2);
  return 1;
}

int smat_symmatch_msd(const smat* G, perm* match, bitvec* in2x2, vec* u, vec* v) {
  TOOLKIT_ASSERT_AS(!G->sym, "! G->sym");
  perm_set(match, kNone);
  smat_sym_dual(G, u);
  vec_copy(v, u);
  PathSearch search(G, match->p, u->v, v->v);
  for (Index root = 0; root < G->m; ++root) {
    if (match->p[root] == kNone) search.match_root(root);
  }
  vec_copy(v, vec_scale(vec_add(u, u, v), 0.5));
  mark_pairs(match, in2x2);
  log_cycles(match);
  return 1;
}

int smat_symmatch_mps(const smat* A, perm* match, bitvec* in2x2, vec* scale) {
  const Owned<smat> G(smat_copy_log_to_full(A));
  const Owned<vec> v(vec_new(A->m));
  TOOLKIT_DEBUG("Symmetric MPS matching ...");
  const Stopwatch watch;
  smat_symmatch_msd(G, match, in2x2, scale, v);
  for (double& factor : values(scale)) factor = std::exp(-factor);
  TOOLKIT_STAT("Symmetric MPS matching took %f secs.", watch.seconds());
  return 1;
}
