// The block sweep and the tree sweep.
#include "solve/sweeps.h"

#include <atomic>

namespace vost {
namespace {

// Piece boundaries follow from begin alone, apart from the clip to rows, so the backward sweep can
// find them again. At begin 0 the product is 0 and the first piece's fixed end applies.
Index end_of_piece(Index begin, Index rows) {
  const Offset end = std::max(TreePlan::kFirstPieceEnd, begin * TreePlan::kPieceGrowth);
  return static_cast<Index>(std::min<Offset>(end, rows));
}

// Walks the boundaries up from 0, for an end that is the row count or itself a boundary. If the
// first end were 4 and the growth 2, 20 rows would split at 4, 8 and 16: end 20 gives 16, and end
// 16 gives 8.
Index begin_of_piece(Index end) {
  Index begin = 0;
  for (Index next; (next = end_of_piece(begin, end)) < end;) begin = next;
  return begin;
}

// For a task that is about to wait, and that others will then be waiting for.
template <class T>
void prefetch_diagonal_block(const Panel<const T>& panel) {
  for (Index j = 0; j < panel.width; ++j) kernels::prefetch(panel.l.column(j), 0, panel.width * sizeof(T));
}

}  // namespace

template <class T>
void BlockSweep<T>::forward(DiagonalStage diagonal) const {
  for (Index s = with_.range.begin; s < with_.range.end; ++s) {
    const auto panel = with_.panels[s];
    with_.steps.forward(panel, x_);
    with_.steps.diagonal(panel, x_, diagonal);
  }
}

template <class T>
void BlockSweep<T>::backward() const {
  for (Index s = with_.range.end - 1; s >= with_.range.begin; --s) with_.steps.backward(with_.panels[s], x_);
}

template <class T>
void TreeSweep<T>::forward(DiagonalStage diagonal) const {
  // Counts left from an earlier sweep would let await pass before the rows are final.
  team_.once([&] { std::ranges::fill(progress_, TaskProgress{0}); });
  team_.tasks(plan_.size(), [&](Offset t) { forward_task(static_cast<Index>(t), diagonal); });
}

template <class T>
void TreeSweep<T>::forward_task(Index t, DiagonalStage diagonal) const {
  const TreePlan::Task& task = plan_.tasks[t];
  const auto exit_count = static_cast<Index>(task.exit_rows.size());
  // Updates are summed in the outbox, beyond the factor's own rows, so it has to start from zero.
  // A panel skipped as zero then still hands on valid sums.
  x_.from(task.outbox).clear(exit_count);
  const Index in_pieces = plan_.is_chain(t) ? task.nodes.back() : kNoSupernode;
  if (in_pieces != kNoSupernode) prefetch_diagonal_block(with_.panels[in_pieces]);
  // The task that owns the rows adds the updates itself, in the plan's order, so no two tasks
  // write the same row and rounding does not depend on who finishes first.
  for (const TreePlan::Delivery& delivery : task.incoming) receive(delivery);

  const Index* slots = task.exit_slots.data();
  const Index* count = task.exit_counts.data();
  for (const Index s : task.nodes) {
    // The nodes ascend, so all that follow lie beyond the range too.
    if (s >= with_.range.end) break;
    const auto panel = with_.panels[s];
    const Exits exits{task.outbox, {slots, *count}};
    // The slots of all nodes lie end to end: counts 0, 2, 3 give spans that start at 0, 0 and 2.
    slots += *count++;
    if (s == in_pieces) {
      forward_in_pieces(t, panel, exits);
    } else {
      with_.steps.forward(panel, x_, exits);
    }
    with_.steps.diagonal(panel, x_, diagonal);
  }
  // Also reached when supernodes were left out or a zero panel published no piece; receivers would
  // else wait forever.
  publish(t, exit_count);
}

// All rows below the last supernode of a chain are exits, and the chain has no others.
template <class T>
void TreeSweep<T>::forward_in_pieces(Index t, const Panel<const T>& panel, const Exits& exits) const {
  if (x_.from(panel.first).is_zero(panel.width)) return;
  with_.steps.forward_block(panel, x_);
  for (Index begin = 0, end; begin < exits.slots.size(); begin = end) {
    end = end_of_piece(begin, exits.slots.size());
    with_.steps.forward_rows(panel, begin, exits.slots.first(end).from(begin), x_, x_.from(exits.origin));
    publish(t, end);
  }
}

template <class T>
void TreeSweep<T>::receive(const TreePlan::Delivery& delivery) const {
  const TreePlan::Task& source = plan_.tasks[delivery.source];
  await(delivery.source, delivery.end);
  const auto add = [&](Index slice, Index lanes) {
    T* const rows = x_.at(0, slice);
    const T* update = x_.at(source.outbox + delivery.begin, slice);
    for (Index place = delivery.begin; place < delivery.end; ++place) {
      for (Index lane = 0; lane < lanes; ++lane) rows[Offset{source.exit_rows[place]} * lanes + lane] += *update++;
    }
  };
  if (x_.is_single()) return add(0, 1);
  for (Index slice = 0; slice < x_.slices; ++slice) add(slice, x_.lanes);
}

// The chains from the roots down, and then the bundles, the heaviest first.
template <class T>
void TreeSweep<T>::backward() const {
  team_.once([&] { std::ranges::fill(progress_, TaskProgress{0}); });
  const Index chains = plan_.size() - plan_.bundles;
  team_.tasks(plan_.size(), [&](Offset turn) {
    // With 10 tasks, 6 of them bundles, turns 0 to 3 take tasks 9 down to 6, and turns 4 to 9 take
    // tasks 0 to 5.
    backward_task(static_cast<Index>(turn < chains ? plan_.size() - 1 - turn : turn - chains));
  });
}

template <class T>
void TreeSweep<T>::backward_task(Index t) const {
  const TreePlan::Task& task = plan_.tasks[t];
  std::span<const Index> nodes = task.nodes;
  if (plan_.is_chain(t) && nodes.back() < with_.range.end) {
    backward_in_pieces(t, with_.panels[nodes.back()]);
    nodes = nodes.first(nodes.size() - 1);
  } else {
    for (const TreePlan::Delivery& delivery : task.outgoing) await(delivery.target, 1);
  }
  for (auto s = nodes.rbegin(); s != nodes.rend(); ++s) {
    // Going down, the supernodes beyond the range come first, so they are skipped rather than
    // ending the loop.
    if (*s < with_.range.end) with_.steps.backward(with_.panels[*s], x_);
  }
  // A task whose supernodes were all left out publishes as well, since those below it wait for it
  // and read its rows as they stand.
  publish(t, 1);
}

// From the last rows up, since they are the first to be solved.
template <class T>
void TreeSweep<T>::backward_in_pieces(Index t, const Panel<const T>& panel) const {
  const auto& outgoing = plan_.tasks[t].outgoing;
  auto pending = outgoing.rbegin();
  for (Index end = panel.height() - panel.width, begin; end > 0; end = begin) {
    begin = begin_of_piece(end);
    if (begin == 0) prefetch_diagonal_block(panel);
    // A delivery that straddles a boundary is awaited with the upper piece: places 3 to 10 are
    // waited for at begin 8, and not again below.
    for (; pending != outgoing.rend() && pending->end > begin; ++pending) await(pending->target, 1);
    with_.steps.backward_rows(panel, begin, end - begin, x_);
  }
  with_.steps.backward_block(panel, x_);
}

template <class T>
void TreeSweep<T>::publish(Index t, Index done) const {
  // The release pairs with the acquire in await: whoever sees the count also sees the vector rows
  // written before it.
  std::atomic_ref(progress_[t].done).store(done, std::memory_order_release);
}

template <class T>
void TreeSweep<T>::await(Index t, Index done) const {
  wait_briefly([&] { return std::atomic_ref(progress_[t].done).load(std::memory_order_acquire) >= done; });
}

template class BlockSweep<float>;
template class BlockSweep<double>;
template class BlockSweep<Complex>;
template class TreeSweep<float>;
template class TreeSweep<double>;
template class TreeSweep<Complex>;

}  // namespace vost
