// The driver of the triangular solves: it cuts the right-hand sides into blocks, and chooses the sweep.
#include "solve/solve.h"

#include "solve/front_solve.h"
#include "solve/sweeps.h"
#include "solve/transfer.h"
#include "support/team_loops.h"
#include "support/text.h"

namespace vost {
namespace {

constexpr Offset kWorkPerThread = 1 << 17;  // less does not pay for waking one
constexpr Offset kCachedWork = 1 << 21;     // of a factor that every thread can afford to read for itself
constexpr Index kSlicesPerBlock = 4;        // with more, the arithmetic hides the reading of the factor anyway
constexpr Index kSupernodesPerTask = 1024;  // of a diagonal stage that runs alone

// Threads either take blocks of their own, or work together on one after the other: one of these is 1.
struct Sharing {
  int blocks_at_once = 1;
  int threads_per_block = 1;
};

// One call's solve with a factor of values T.
template <class T>
class Solver {
 public:
  Solver(const Analysis& analysis, const Factor& factor, const Settings& settings, const RightHandSides& sides,
         Workspace& workspace, Ledger& ledger);

  void run() const;

 private:
  void require_square_roots() const;
  const TreePlan* choose_tree_plan(Offset work) const;
  void solve_blocks(const TreePlan* plan, Sharing sharing) const;
  template <class Sweep>
  void solve_block(Index first_slice, const WorkVectors<T>& x, const Sweep& sweep, TeamLoops& team) const;
  T* reserve(Offset values) const;

  Index slices() const { return ceil_div(count_, lanes_); }

  const Analysis& analysis_;
  const Factor& factor_;
  const Settings& settings_;
  Workspace& workspace_;
  Ledger& ledger_;
  Index count_;
  Index lanes_;
  Stages stages_;
  Transfer transfer_;
  Substitution<T> substitution_;
  Index hidden_rows_;  // the last rows, if they are to take no part; they wait in front of the work vectors
};

template <class T>
Solver<T>::Solver(const Analysis& analysis, const Factor& factor, const Settings& settings, const RightHandSides& sides,
                  Workspace& workspace, Ledger& ledger)
    : analysis_(analysis),
      factor_(factor),
      settings_(settings),
      workspace_(workspace),
      ledger_(ledger),
      count_(sides.count),
      lanes_(lanes_for<T>(sides.count)),
      stages_(stages_of(factor.settings.type, settings.solve.split)),
      transfer_(analysis, factor, settings.solve, stages_, sides, ledger),
      substitution_{{analysis.structure, factor}, {factor.settings, settings.solve.transposed}, {}} {
  const Structure& structure = analysis.structure;
  const Index first_row = transfer_.first_row_to_solve();
  substitution_.range = {first_row < structure.n ? structure.snode[first_row] : structure.nsuper,
                         analysis.first_schur_supernode};

  // The single stages of an L D L^T solve with several vectors are the halves of a solve by the Schur complement: one
  // leaves b2 - L21 y1 in the Schur rows, the other takes x2 from there. All other solves leave those rows alone.
  const bool by_schur_complement = is_indefinite(factor.settings.type) && count_ > 1 &&
                                   settings.solve.split != kWholeSolve &&
                                   stages_.diagonal != DiagonalStage::kInverseRoot;
  hidden_rows_ = by_schur_complement ? 0 : structure.n - structure.first_column(analysis.first_schur_supernode);
  transfer_.fit_into_range<T>(count_, kRightHandSideReach<T>, settings.threads, ledger);
}

template <class T>
void Solver<T>::run() const {
  if (stages_.diagonal == DiagonalStage::kInverseRoot) require_square_roots();

  const Offset work = sweep_work(analysis_.structure, substitution_.range);
  const TreePlan* const plan = choose_tree_plan(work);
  const int threads = team_that_runs(threads_for(work * slices(), kWorkPerThread, settings_.threads));

  const int apart = std::min(threads, slices());
  const int together = plan ? std::min(threads, plan->useful_threads) : 1;
  const bool take_own_blocks = apart > together || (apart == together && work <= kCachedWork);
  solve_blocks(plan, take_own_blocks ? Sharing{apart, 1} : Sharing{1, together > 1 ? threads : 1});
}

// None for the block sweep. The choice does not depend on the threads, so that the result does not.
template <class T>
const TreePlan* Solver<T>::choose_tree_plan(Offset work) const {
  const bool allowed = substitution_.range.begin == 0 && (settings_.solve.parallel || count_ > 1);
  if (!allowed || work < 2 * kWorkPerThread) return nullptr;
  const TreePlan& plan = analysis_.tree_plan.get(ledger_, Block::kNumericWork, [&] {
    return TreePlan(analysis_.structure, analysis_.first_schur_supernode, ledger_);
  });
  return plan.useful_threads > 1 ? &plan : nullptr;
}

template <class T>
void Solver<T>::require_square_roots() const {
  const SupernodeRange range = substitution_.range;
  for (Index s = range.begin; s < range.end; ++s) {
    const auto panel = substitution_.panels[s];
    substitution_.steps.require_square_root(BlockDiagonal<T>::of(panel.l, panel.ipiv), panel.first, panel.width);
  }
}

template <class T>
void Solver<T>::solve_blocks(const TreePlan* plan, Sharing sharing) const {
  const Index block_slices = std::min(kSlicesPerBlock, ceil_div(slices(), sharing.blocks_at_once));
  const Offset rows = hidden_rows_ + (plan ? plan->rows : Offset{analysis_.n()});
  const Offset tasks = plan ? plan->size() : 0;
  const Offset progress_values = sharing.blocks_at_once * tasks * Offset{sizeof(TaskProgress) / sizeof(T)};
  const Offset block_values = rows * lanes_ * block_slices;
  T* const values = reserve(progress_values + sharing.blocks_at_once * block_values) + progress_values;

  parallel_tasks(ceil_div(slices(), block_slices), sharing.blocks_at_once, [&](Offset block, int thread) {
    const auto first = static_cast<Index>(block * block_slices);
    const WorkVectors<T> room{values + thread * block_values, lanes_, std::min(block_slices, slices() - first), rows};
    const WorkVectors<T> x = room.from(hidden_rows_);
    const std::span progress(workspace_.work.as<TaskProgress>() + thread * tasks, tasks);
    run_team_loops(sharing.threads_per_block, [&](TeamLoops& team) {
      if (plan) {
        solve_block(first, x, TreeSweep<T>(substitution_, x, *plan, progress, team), team);
      } else {
        solve_block(first, x, BlockSweep<T>(substitution_, x), team);
      }
    });
  });
}

// The steps treat the Schur rows like any others. To keep those out of the solve it is enough to drop their updates
// and to take their unknowns as zero.
template <class T>
template <class Sweep>
void Solver<T>::solve_block(Index first_slice, const WorkVectors<T>& x, const Sweep& sweep, TeamLoops& team) const {
  const VectorRange vectors{first_slice * lanes_, std::min(x.slices * lanes_, count_ - first_slice * lanes_)};
  const WorkVectors<T> schur_rows = x.from(analysis_.n() - hidden_rows_), hidden = x.from(-hidden_rows_);
  transfer_.gather_for_forward_solve(vectors, x, team);
  const auto if_hidden = [&](auto&& move) {
    if (hidden_rows_ > 0) team.once(move);
  };
  if_hidden([&] { hidden.assign(schur_rows, hidden_rows_); });
  if (stages_.forward) {
    sweep.forward(stages_.diagonal);
  } else if (stages_.diagonal != DiagonalStage::kNone) {
    team.ranges(substitution_.range.begin, substitution_.range.end, kSupernodesPerTask, [&](Offset begin, Offset end) {
      for (auto s = static_cast<Index>(begin); s < end; ++s) {
        substitution_.steps.diagonal(substitution_.panels[s], x, stages_.diagonal);
      }
    });
  }
  if_hidden([&] { schur_rows.clear(hidden_rows_); });
  if (stages_.backward) sweep.backward();
  if_hidden([&] { schur_rows.assign(hidden, hidden_rows_); });
  transfer_.scatter_after_backward_solve(vectors, x, team);
}

template <class T>
T* Solver<T>::reserve(Offset values) const {
  try {
    return workspace_.work.reserve<T>(ledger_, Block::kNumericWork, values);
  } catch (const std::bad_alloc&) {
    if (is_triangle(factor_.settings.type)) {
      print_output_line("[VOSTREL] - Allocation Error before %spsol_bwscat", is_complex<T> ? "c_" : "");
    }
    throw;
  }
}

}  // namespace

void solve(const Analysis& analysis, const Factor& factor, const Settings& settings, const RightHandSides& sides,
           Workspace& workspace, Ledger& ledger) {
  if (sides.count <= 0) return;
  if (factor.fronts) return solve_with_fronts(analysis, factor, settings, sides, ledger);
  visit_value_type(factor.settings, [&]<class T>(std::type_identity<T>) {
    Solver<T>(analysis, factor, settings, sides, workspace, ledger).run();
  });
}

}  // namespace vost
