// The whole solve on the side of a partial one, and the refinement of the leading rows beside a Schur block. Both run
// only where the measure is asked for, so they may take copies of the vectors, and of A11.
#include "accuracy/part_solves.h"

#include <algorithm>
#include <cmath>

#include "accuracy/leading_block.h"
#include "records/failure.h"
#include "records/structure_check.h"
#include "solve/transfer.h"
#include "support/scalar.h"

namespace vost {
namespace {

// Each column of `from`, of `from_rows` values, goes to the same column of `to`, of `to_rows` values: its first `rows`.
template <class T>
void copy_leading_rows(const T* from, Offset from_rows, T* to, Offset to_rows, Offset rows, Index columns) {
  for (Index k = 0; k < columns; ++k) std::copy_n(from + k * from_rows, rows, to + k * to_rows);
}

// Whether the rows from `first` on of each column of `x`, of `rows` values, are finite.
template <class T>
bool trailing_rows_are_finite(const T* x, Offset rows, Offset first, Index columns) {
  for (Index k = 0; k < columns; ++k) {
    const T* const column = x + k * rows;
    if (!std::all_of(column + first, column + rows, [](T value) { return std::isfinite(magnitude(value)); })) {
      return false;
    }
  }
  return true;
}

// The copy of A11 reads the caller's rows, which no solve of this call has checked yet.
void require_stored_rows(const SparseOperator& a) {
  if (auto defect = check_stored_rows(a.type, a.matrix, a.threads)) {
    throw InputError(InputFault::kStructure, std::move(defect));
  }
}

template <class T>
RefinementResult solve_beside_schur_block(FactoredSystem& system, const WholeSolve& whole, RefinementPlan plan, T* b,
                                          T* x, StageTimes& times) {
  require_stored_rows(system.matrix());
  const Index n = system.n(), order = n - system.analysis().settings.analysis.schur_size, columns = system.columns();
  Array<T> leading(system.ledger(), Block::kRefinementVectors, 2 * Offset{order} * columns);
  T* const b1 = leading.data();
  T* const x1 = b1 + Offset{order} * columns;
  copy_leading_rows(b, n, b1, order, order, columns);
  {
    const StageTimer timer(times, Stage::kSolve);
    system.solve_as_asked(b, x);
  }
  T* const solution = system.overwrites_b() ? b : x;
  // The rows of the block pass through, exactly, and no residual of A11 sees them: only that they are finite.
  if (!trailing_rows_are_finite(solution, n, order, columns)) return {.backward_error = NAN};
  if (order == 0) return {};

  copy_leading_rows(solution, n, x1, order, order, columns);
  const LeadingBlock block(system.matrix(), order, system.ledger());
  SolveSettings into_x = system.settings().solve;
  into_x.overwrite_b = false;
  FactoredSystem leading_system = system.with_solves(into_x).with_leading_block(block.matrix());
  plan.from_x = true;
  const RefinementResult first = solve_and_refine(leading_system, plan, b1, x1, times);
  const RefinementResult result = whole.leading_block_anew(system, leading_system, b1, x1, first, times);
  copy_leading_rows(x1, order, solution, n, order, columns);
  return result;
}

template <class T>
RefinementResult solve_flagged_rows(FactoredSystem& system, const WholeSolve& whole_solve, RefinementPlan plan, T* b,
                                    T* x, StageTimes& times) {
  const Analysis& analysis = system.analysis();
  const SolveSettings& asked = system.settings().solve;
  const Index n = system.n(), first = n - analysis.flagged, columns = system.columns();
  const bool compact = asked.partial == PartialSolve::kCompactVectors;
  if (compact && !allows_compact_vectors(analysis)) throw Failure(ErrorCode::kInput, kNoCompactVectors);
  const Offset length = compact ? analysis.flagged : n;  // of the caller's columns

  // Where each row is in the caller's columns, if it is flagged: the flagged variables are the last of the factor.
  Array<Index> place(system.ledger(), Block::kRefinementVectors, n);
  for (Index i = 0, seen = 0; i < n; ++i) place[i] = analysis.invp[i] < first ? -1 : compact ? seen++ : i;

  Array<T> whole(system.ledger(), Block::kRefinementVectors, 2 * Offset{n} * columns, T{});
  T* const whole_b = whole.data();
  T* const whole_x = whole_b + Offset{n} * columns;
  for (Index k = 0; k < columns; ++k) {
    for (Index i = 0; i < n; ++i) {
      if (place[i] >= 0) whole_b[k * Offset{n} + i] = b[k * length + place[i]];
    }
  }
  FactoredSystem side = system.with_solves(
      {.transposed = asked.transposed, .overwrite_b = false, .parallel = asked.parallel, .split = asked.split});
  const bool schur = analysis.settings.analysis.schur_size > 0;
  const RefinementResult result = schur ? solve_beside_schur_block(side, whole_solve, plan, whole_b, whole_x, times)
                                        : whole_solve(side, plan, whole_b, whole_x, times);

  T* const solution = system.overwrites_b() ? b : x;
  if (!compact) {
    std::copy_n(whole_x, Offset{n} * columns, solution);
    return result;
  }
  for (Index k = 0; k < columns; ++k) {
    for (Index i = 0; i < n; ++i) {
      if (place[i] >= 0) solution[k * length + place[i]] = whole_x[k * Offset{n} + i];
    }
  }
  return result;
}

}  // namespace

RefinementResult solve_part_and_refine(FactoredSystem& system, const WholeSolve& whole, RefinementPlan plan, void* b,
                                       void* x, StageTimes& times) {
  return visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) {
    T* const typed_b = static_cast<T*>(b);
    T* const typed_x = static_cast<T*>(x);
    if (system.settings().solve.partial != PartialSolve::kOff) {
      return solve_flagged_rows(system, whole, plan, typed_b, typed_x, times);
    }
    return solve_beside_schur_block(system, whole, plan, typed_b, typed_x, times);
  });
}

}  // namespace vost
