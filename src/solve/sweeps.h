// The two orders in which the steps of a solve run: the block sweep on one thread, the tree sweep on a team.
#pragma once

#include <span>

#include "records/factor.h"
#include "solve/supernode_solve.h"
#include "solve/tree_plan.h"
#include "support/team_loops.h"

namespace vost {

// What a sweep applies to the vectors.
template <class T>
struct Substitution {
  FactorPanels<const T> panels;
  SolveSteps<T> steps;
  SupernodeRange range;  // the others are left out, but their rows are updated and read like any
};

// Supernode by supernode.
template <class T>
class BlockSweep {
 public:
  BlockSweep(const Substitution<T>& substitution, const WorkVectors<T>& x) : with_(substitution), x_(x) {}

  // The diagonal step of a supernode follows its forward step, while its panel is at hand.
  void forward(DiagonalStage diagonal) const;
  void backward() const;

 private:
  const Substitution<T>& with_;
  WorkVectors<T> x_;
};

// How far a task has got, on a cache line of its own.
struct alignas(64) TaskProgress {
  Index done;
};

// Task by task, with the same result for every team. A chain hands the top of its panel on before it reads the rest,
// so the supernodes of one separator, each of which needs the one before, still stream through all cores at once.
// The range must start at the first supernode, and the vectors have the plan's rows. Every thread of the team
// makes one of these, and the same calls.
template <class T>
class TreeSweep {
 public:
  TreeSweep(const Substitution<T>& substitution, const WorkVectors<T>& x, const TreePlan& plan,
            std::span<TaskProgress> progress, TeamLoops& team)
      : with_(substitution), x_(x), plan_(plan), progress_(progress), team_(team) {}

  void forward(DiagonalStage diagonal) const;
  void backward() const;

 private:
  void forward_task(Index t, DiagonalStage diagonal) const;
  void forward_in_pieces(Index t, const Panel<const T>& panel, const Exits& exits) const;
  void receive(const TreePlan::Delivery& delivery) const;
  void backward_task(Index t) const;
  void backward_in_pieces(Index t, const Panel<const T>& panel) const;

  void publish(Index t, Index done) const;
  void await(Index t, Index done) const;

  const Substitution<T>& with_;
  WorkVectors<T> x_;
  const TreePlan& plan_;
  std::span<TaskProgress> progress_;  // forward, the exits that are final; backward, 1 once the task's rows are solved
  TeamLoops& team_;
};

}  // namespace vost
