// Hands a solve to the code that knows where the factor is.
#include "accuracy/factored_system.h"

#include <cmath>

#include "partitioned/out_of_core/out_of_core.h"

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
    // At full length only the flagged variables are the answer: the last columns of the factor, or their rows.
    for (Index k = analysis_.n() - analysis_.flagged; k < analysis_.n(); ++k) {
      const Index i = settings_.solve.transposed ? analysis_.input_row(k) : analysis_.input_column(k);
      for (Index column = 0; column < columns_; ++column) {
        if (!std::isfinite(magnitude(solution[Offset{column} * n() + i]))) return false;
      }
    }
    return true;
  });
}

void FactoredSystem::solve_with_factor(void* b, void* x, bool overwrite_b) {
  settings_.solve.overwrite_b = overwrite_b;
  auto* const driver = settings_.analysis.out_of_core() ? solve_out_of_core : solve;
  driver(analysis_, factor_, settings_, {columns_, b, x}, workspace_, ledger_);
}

}  // namespace vost
