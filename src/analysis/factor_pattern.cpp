// A column's rows are its later neighbours and the rows of its children. Each leaf is one thread's work; what lies
// above the leaves follows.
#include "analysis/factor_pattern.h"

#include <algorithm>

#include "support/team.h"

namespace vost {
namespace {

// Finds the rows of each column of L, in increasing order of the columns, from the rows of its
// children and its own later neighbours. Each thread's Builder works through whole leaves and
// writes into the shared columns and child lists; a column whose parent lies beyond the range is
// set aside. The builders then hand over those links and their storage one at a time. The first
// builder does the gaps last, since their columns can have children in the leaves.
constexpr Index kNone = -1;
constexpr Offset kEntriesPerThread = 20'000;
constexpr Offset kFirstChunk = 1 << 10, kLargestChunk = 1 << 20;

struct Children {
  Array<Index> first;
  Array<Index> next;  // sibling

  // The child goes to the front of the list. Columns linked in increasing order thus leave the
  // latest one first, often the column just before the parent.
  void link(Index child, Index parent) { next[child] = std::exchange(first[parent], child); }
};

}  // namespace

// One thread's part of the work.
class FactorPattern::Builder {
 public:
  Builder(FactorPattern& pattern, const OrderedGraph& graph, Children& children, Ledger& ledger)
      : pattern_(pattern),
        graph_(graph),
        children_(children),
        ledger_(ledger),
        added_(LedgerAllocator<Index>(ledger, Block::kSymbolicWork)),
        unlinked_(added_.get_allocator()),
        chunks_(added_.get_allocator()) {}

  // The children of these columns must be done, and linked if they lie outside.
  void build(Range range) {
    // Made on first use, so a builder that gets no range takes no memory for marks.
    if (marked_.empty()) marked_ = Array<bool>(ledger_, Block::kSymbolicWork, pattern_.size(), false);
    for (Index k = range.begin; k < range.end; ++k) {
      build_column(k);
      const Index parent = current_.empty() ? kNoParent : current_.front();
      // Points into a chunk instead of copying, so the chunks must live as long as the pattern.
      pattern_.columns_[k] = {current_.data(), static_cast<Index>(current_.size()), parent};
      if (parent >= range.end) {
        unlinked_.push_back(k);
      } else if (parent != kNoParent) {
        children_.link(k, parent);
      }
    }
    // Clears the marks, so that the next range does not take this one's last rows for those of its
    // own preceding column.
    make_current({});
  }

  // No other thread may be building.
  void hand_over() {
    // Children from several leaves can share a parent, so these links would race if made while
    // others build.
    for (const Index k : unlinked_) children_.link(k, pattern_.parent(k));
    unlinked_.clear();
    pattern_.storage_.reserve(pattern_.storage_.size() + chunks_.size());
    for (Array<Index>& chunk : chunks_) pattern_.storage_.push_back(std::move(chunk));
    chunks_.clear();
  }

 private:
  // Starts from the child that was linked last. If that is the column before, its rows are marked already.
  void build_column(Index k) {
    const Index heir = children_.first[k];
    if (heir == kNone) {
      make_current({});
    } else {
      // At the start of a range nothing is marked, even if the column before is a child.
      if (heir != k - 1 || current_.empty()) make_current(pattern_.rows(heir));
      // The first row of a child is its parent, k itself. With child rows 5, 8, 9 and k = 5, the
      // column starts as 8, 9 in the same storage.
      marked_[k] = false;
      current_ = current_.subspan(1);
    }

    added_.clear();
    const auto add = [&](Index row) {
      if (row > k && !std::exchange(marked_[row], true)) added_.push_back(row);
    };
    // The condition steps to the sibling before the body runs, which skips the heir.
    for (Index child = heir; child != kNone && (child = children_.next[child]) != kNone;) {
      for (const Index row : pattern_.rows(child)) add(row);
    }
    for (const Index v : graph_.graph.neighbours(graph_.perm[k])) add(graph_.invp[v]);
    // Without new rows the column stays a tail of its heir's storage.
    if (added_.empty()) return;

    std::ranges::sort(added_);
    const std::span<Index> rows = take(std::ssize(current_) + std::ssize(added_));
    std::ranges::merge(current_, added_, rows.begin());
    current_ = rows;
  }

  void make_current(std::span<const Index> rows) {
    for (const Index row : current_) marked_[row] = false;
    for (const Index row : rows) marked_[row] = true;
    current_ = rows;
  }

  std::span<Index> take(Offset count) {
    // What is left of the old chunk is given up. Chunks double from 1024 entries, and a longer
    // column gets one of its own size.
    if (count > std::ssize(room_)) {
      room_ = chunks_.emplace_back(ledger_, Block::kSymbolicWork, std::max(count, chunk_size_));
      chunk_size_ = std::min(2 * chunk_size_, kLargestChunk);
    }
    return std::exchange(room_, room_.subspan(count)).first(count);
  }

  FactorPattern& pattern_;
  const OrderedGraph& graph_;
  Children& children_;
  Ledger& ledger_;

  std::span<const Index> current_;  // the rows that are marked
  Array<bool> marked_;
  LedgerVector<Index> added_;
  LedgerVector<Index> unlinked_;  // columns whose parent lies outside their range

  LedgerVector<Array<Index>> chunks_;
  std::span<Index> room_;
  Offset chunk_size_ = kFirstChunk;
};

FactorPattern::FactorPattern(const OrderedGraph& graph, int threads, Ledger& ledger)
    : columns_(ledger, Block::kAnalysisWork, graph.graph.size()),
      storage_(LedgerAllocator<Index>(ledger, Block::kSymbolicWork)) {
  Children children{Array<Index>(ledger, Block::kSymbolicWork, size(), kNone),
                    Array<Index>(ledger, Block::kSymbolicWork, size())};
  threads = threads_for(graph.graph.entries(), kEntriesPerThread, threads);
  LedgerVector<Builder> builders(storage_.get_allocator());
  builders.reserve(threads);
  for (int thread = 0; thread < threads; ++thread) builders.emplace_back(*this, graph, children, ledger);

  parallel_tasks(std::ssize(graph.leaves), threads,
                 [&](Offset d, int thread) { builders[thread].build(graph.leaves[d]); });
  for (Builder& builder : builders) builder.hand_over();
  visit_gaps(graph.leaves, size(), [&](Range gap) {
    builders[0].build(gap);
    // The next gap may hold parents of these columns, so they must be linked before it is built.
    builders[0].hand_over();
  });
}

}  // namespace vost
