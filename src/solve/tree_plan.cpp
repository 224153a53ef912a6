// Cuts the supernodal tree into the tasks of a solve, and finds what each owes the others.
#include "solve/tree_plan.h"

#include <algorithm>
#include <cmath>

#include "support/task_plan.h"

namespace vost {
namespace {

constexpr Offset kSupernodeOverhead = 64;  // in values
constexpr Offset kBundleWork = 1 << 13;    // a bundle is not worth handing out for less
constexpr Offset kChainWork = 1 << 12;     // nor a supernode above them, which then joins its child
constexpr Offset kHandOverWork = 1 << 11;  // as long as it takes a waiting thread to learn that it may go on
constexpr Offset kMostPieces = 128;
constexpr Index kNoTask = -1;
constexpr Index kSeveralTasks = -2;

// Takes the tasks over from a plan that has one for every shared supernode. Light ones that follow each other without
// a branch become one chain: a band matrix would else pass from thread to thread at every row.
LedgerVector<TreePlan::Task> join_chains(const TaskPlan& cut, const Structure& structure, std::span<const double> work,
                                         const LedgerAllocator<Index>& memory) {
  LedgerVector<TreePlan::Task> tasks(memory);
  tasks.reserve(cut.tasks());
  for (Index t = 0; t < cut.bundles; ++t) {
    tasks.emplace_back(memory).nodes.assign(cut.task(t).begin(), cut.task(t).end());
  }

  LedgerVector<double> task_work(cut.bundles, memory);
  LedgerVector<Index> chain_below(structure.nsuper, kNoTask, memory);
  for (Index t = cut.bundles; t < cut.tasks(); ++t) {
    const Index s = cut.task(t).front();
    Index chain = chain_below[s];
    if (chain < 0 || task_work[chain] + work[s] > kChainWork) {
      chain = static_cast<Index>(tasks.size());
      tasks.emplace_back(memory);
      task_work.push_back(0);
    }
    tasks[chain].nodes.push_back(s);
    task_work[chain] += work[s];
    if (const Index parent = structure.parent[s]; parent != kNoSupernode) {
      chain_below[parent] = chain_below[parent] == kNoTask ? chain : kSeveralTasks;
    }
  }
  return tasks;
}

// The rows below a supernode that other tasks own. They come last, since their supernodes are its highest ancestors.
RowList exits_of(Index s, const Structure& structure, std::span<const Index> task_of) {
  const RowList rows = structure.supernode(s).rows;
  Index place = rows.size();
  while (task_of[structure.snode[rows[place - 1]]] != task_of[s]) --place;
  return rows.from(place);
}

// `slot_of` is scratch, one entry a row.
void find_exits(TreePlan::Task& task, const Structure& structure, std::span<const Index> task_of,
                std::span<Index> slot_of) {
  for (const Index s : task.nodes) {
    if (structure.parent[s] == kNoSupernode || task_of[structure.parent[s]] == task_of[s]) continue;
    const RowList below = structure.supernode(s).rows_below();
    for (Index place = 0; place < below.size(); ++place) task.exit_rows.push_back(below[place]);
  }
  std::ranges::sort(task.exit_rows);
  task.exit_rows.erase(std::unique(task.exit_rows.begin(), task.exit_rows.end()), task.exit_rows.end());
  task.exit_rows.shrink_to_fit();

  Index slot = 0;
  for (const Index row : task.exit_rows) slot_of[row] = ++slot;
  task.exit_counts.reserve(task.nodes.size());
  for (const Index s : task.nodes) {
    const RowList exits = exits_of(s, structure, task_of);
    task.exit_counts.push_back(exits.size());
    for (Index place = 0; place < exits.size(); ++place) task.exit_slots.push_back(slot_of[exits[place]]);
  }
  task.exit_slots.shrink_to_fit();
}

void address_exits(Index source, LedgerVector<TreePlan::Task>& tasks, const Structure& structure,
                   std::span<const Index> task_of) {
  TreePlan::Task& task = tasks[source];
  Index place = 0;
  for (const Index row : task.exit_rows) {
    const Index target = task_of[structure.snode[row]];
    if (task.outgoing.empty() || task.outgoing.back().target != target) {
      task.outgoing.push_back({source, target, place, place});
    }
    task.outgoing.back().end = ++place;
  }
  for (const TreePlan::Delivery& delivery : task.outgoing) tasks[delivery.target].incoming.push_back(delivery);
}

// The work that no number of threads can overlap. Of a chain's last panel only the first piece counts.
double longest_path(const TreePlan& plan, const Structure& structure, std::span<const double> work, Ledger& ledger) {
  Array<double> path(ledger, Block::kNumericWork, plan.size(), 0.0);
  for (Index t = 0; t < plan.size(); ++t) {
    const TreePlan::Task& task = plan.tasks[t];
    for (const TreePlan::Delivery& delivery : task.incoming) path[t] = std::max(path[t], path[delivery.source]);
    path[t] += kHandOverWork;
    for (const Index s : task.nodes) path[t] += work[s];
    if (!plan.is_chain(t)) continue;
    const Offset later_rows = std::max<Offset>(std::ssize(task.exit_rows) - TreePlan::kFirstPieceEnd, 0);
    path[t] -= static_cast<double>(later_rows * structure.supernode(task.nodes.back()).width);
  }
  return std::ranges::max(path);
}

}  // namespace

Offset sweep_work(const Structure& structure, SupernodeRange range) {
  return structure.l_offset(range.end) - structure.l_offset(range.begin) +
         kSupernodeOverhead * (range.end - range.begin);
}

TreePlan::TreePlan(const Structure& structure, Index first_schur_supernode, Ledger& ledger)
    : tasks(LedgerAllocator<Task>(ledger, Block::kNumericWork)), rows(structure.n) {
  const LedgerAllocator<Index> memory(ledger, Block::kNumericWork);
  Array<double> work(ledger, Block::kNumericWork, structure.nsuper);
  for (Index s = 0; s < structure.nsuper; ++s) work[s] = static_cast<double>(sweep_work(structure, {s, s + 1}));
  const Offset total = sweep_work(structure, {0, structure.nsuper});
  const Offset pieces = std::clamp<Offset>(total / kBundleWork, 1, kMostPieces);
  const TaskPlan cut = plan_tasks(structure.parent.slice(0, structure.nsuper), work, static_cast<Index>(pieces),
                                  first_schur_supernode, Block::kNumericWork);
  tasks = join_chains(cut, structure, work, memory);
  bundles = cut.bundles;

  Array<Index> task_of(ledger, Block::kNumericWork, structure.nsuper),
      slot_of(ledger, Block::kNumericWork, structure.n, 0);
  for (Index t = 0; t < size(); ++t) {
    for (const Index s : tasks[t].nodes) task_of[s] = t;
  }
  for (Index t = 0; t < size(); ++t) {
    find_exits(tasks[t], structure, task_of, slot_of);
    address_exits(t, tasks, structure, task_of);
    tasks[t].outbox = rows;
    rows += std::ssize(tasks[t].exit_rows);
  }
  useful_threads = std::max(1, static_cast<int>(std::lround(total / longest_path(*this, structure, work, ledger))));
}

}  // namespace vost
