// Hands a solve to the code that knows where the factor is.
#include "accuracy/factored_system.h"

#include <algorithm>
#include <cmath>

#include "partitioned/out_of_core/out_of_core.h"
#include "solve/stages.h"

namespace vost {

FactoredSystem::FactoredSystem(const Analysis& analysis, Workspace& workspace, Ledger& ledger, const Factor& factor,
                               const Settings& settings, const CsrMatrix& matrix, Index columns)
    : analysis_(analysis),
      workspace_(workspace),
      ledger_(ledger),
      factor_(factor),
      settings_(settings),
      matrix_{matrix, settings.type, settings.solve.transposed, settings.threads},
      columns_(columns),
      overwrites_b_(settings.solve.overwrite_b) {}

FactoredSystem FactoredSystem::with_solves(const SolveSettings& solve) const {
  Settings settings = settings_;
  settings.solve = solve;
  return {analysis_, workspace_, ledger_, factor_, settings, matrix_.matrix, columns_};
}

FactoredSystem FactoredSystem::with_leading_block(const CsrMatrix& block) const {
  return {analysis_, workspace_, ledger_, factor_, settings_, block, columns_};
}

void FactoredSystem::deliver(void* b, void* x) const {
  if (!overwrites_b_) return;
  visit_caller_type(settings_.type,
                    [&]<class T>(std::type_identity<T>) { parallel_copy(block_at<T>(x), block_at<T>(b), threads()); });
}

double FactoredSystem::backward_error(void* b, void* x) {
  return visit_caller_type(settings_.type, [&]<class T>(std::type_identity<T>) {
    return backward_error<T>(block_at<T>(b), block_at<T>(x), column_after<T, 0>());
  });
}

bool FactoredSystem::solution_is_finite(void* b, void* x) const {
  return visit_caller_type(settings_.type, [&]<class T>(std::type_identity<T>) {
    const T* const solution = static_cast<const T*>(overwrites_b_ ? b : x);
    const PartialSolve partial = settings_.solve.partial;
    if (partial == PartialSolve::kOff) return all_finite<T>({solution, block_size()}, threads());
    if (partial == PartialSolve::kCompactVectors) {
      return all_finite<T>({solution, static_cast<std::size_t>(analysis_.flagged) * columns_}, threads());
    }
    // A split solve whose stages end in the factor's order hands on the whole of its vectors, which the solve writes
    // at full length.
    if (stages_of(factor_.settings.type, settings_.solve.split).output == VectorOrder::kFactor) {
      return all_finite<T>({solution, block_size()}, threads());
    }
    // At full length only the flagged variables are the answer: the last columns of the factor, where the caller
    // flagged them, and of a transposed solve also the rows that a matching gives them, where it writes them too.
    const auto finite_at = [&](Index i) {
      for (Index column = 0; column < columns_; ++column) {
        if (!std::isfinite(magnitude(solution[Offset{column} * n() + i]))) return false;
      }
      return true;
    };
    for (Index k = analysis_.n() - analysis_.flagged; k < analysis_.n(); ++k) {
      if (!finite_at(analysis_.input_column(k))) return false;
      if (settings_.solve.transposed && !finite_at(analysis_.input_row(k))) return false;
    }
    return true;
  });
}

void FactoredSystem::solve_with_factor(void* b, void* x, bool overwrite_b) {
  settings_.solve.overwrite_b = overwrite_b;
  if (n() == analysis_.n()) return solve_whole(settings_, {columns_, b, x});
  visit_caller_type(settings_.type, [&]<class T>(std::type_identity<T>) {
    solve_leading_block(static_cast<const T*>(b), static_cast<T*>(overwrite_b ? b : x));
  });
}

void FactoredSystem::solve_whole(const Settings& settings, const RightHandSides& sides) {
  auto* const driver = settings.analysis.out_of_core() ? solve_out_of_core : solve;
  driver(analysis_, factor_, settings, sides, workspace_, ledger_);
}

// The rows of the Schur block enter as zeros, and what the solve leaves in them is dropped.
template <class T>
void FactoredSystem::solve_leading_block(const T* b, T* x) {
  const Offset order = n(), whole = analysis_.n();
  Array<T> padded(ledger_, Block::kRefinementVectors, 2 * whole * columns_, T{});
  T* const padded_b = padded.data();
  T* const padded_x = padded_b + whole * columns_;
  for (Offset k = 0; k < columns_; ++k) std::copy_n(b + k * order, order, padded_b + k * whole);
  Settings into_x = settings_;
  into_x.solve.overwrite_b = false;
  solve_whole(into_x, {columns_, padded_b, padded_x});
  for (Offset k = 0; k < columns_; ++k) std::copy_n(padded_x + k * whole, order, x + k * order);
}

}  // namespace vost
