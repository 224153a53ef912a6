// A toolkit matrix in the form that the direct solver's entry accepts.
#include "toolkit/precon/solver_input.h"

#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

// The solver's input is built once for each matrix that it is given, so that is where the matrix is checked.
const smat* readable(const smat* A) {
  assert_matrix_in_bounds(A);
  return A;
}

}  // namespace

SolverInput::SolverInput(const smat* A) : ia_{1}, target_(readable(A)->ia[A->m]) {
  ia_.reserve(A->m + 1);
  ja_.reserve(target_.size());
  for (Index i = 0; i < A->m; ++i) {
    const auto stored = columns(A, i);
    const auto start = std::ssize(ja_);
    for (const Index j : stored) ja_.push_back(j + 1);
    if ((A->sym || stored.empty()) && find_entry(A, i, i) == kNotStored) ja_.push_back(i + 1);
    std::sort(ja_.begin() + start, ja_.end());
    ja_.erase(std::unique(ja_.begin() + start, ja_.end()), ja_.end());
    ia_.push_back(static_cast<Index>(ja_.size()) + 1);

    for (const Index k : positions(A, i)) {
      target_[k] = static_cast<Index>(std::lower_bound(ja_.begin() + start, ja_.end(), A->ja[k] + 1) - ja_.begin());
      is_repaired_ |= target_[k] != k;
    }
  }
  is_repaired_ |= ja_.size() != target_.size();
  if (!is_repaired_) target_ = Array<Index>();
  load_values(A);
}

void SolverInput::load_values(const smat* A) {
  if (!is_repaired_) return;
  values_.assign(ja_.size() * doubles_per_value(A->is_complex), 0.0);
  with_scalar(A->is_complex, [&]<class T>(T) {
    for (std::size_t k = 0; k < target_.size(); ++k) as<T>(values_.data())[target_[k]] += as<T>(A->a)[k];
  });
}

}  // namespace vost::toolkit
