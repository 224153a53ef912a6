// A toolkit matrix in the form that the direct solver's entry accepts.
#pragma once

#include <span>

#include "support/scalar.h"
#include "toolkit/base/memory.h"

namespace vost::toolkit {

// The pattern is a 1-based copy, with sorted rows and no repeated or missing entries that the solver would refuse. The
// values are the matrix's own, unless the pattern had to be repaired.
class SolverInput {
 public:
  SolverInput() = default;
  explicit SolverInput(const smat* A);

  bool has_pattern_of(const SolverInput& other) const { return ia_ == other.ia_ && ja_ == other.ja_; }

  Index order() const { return static_cast<Index>(ia_.size()) - 1; }
  bool has_one_entry_a_row() const { return order() >= 1 && std::ssize(ja_) == order(); }
  Index* ia() { return ia_.data(); }
  Index* ja() { return ja_.data(); }

  // Takes A's present values, which only a repaired pattern needs.
  void load_values(const smat* A);
  double* values(const smat* A) { return is_repaired_ ? values_.data() : A->a; }

 private:
  Array<Index> ia_;
  Array<Index> ja_;
  bool is_repaired_ = false;
  Array<Index> target_;  // by entry of A: where it went
  Array<double> values_;
};

}  // namespace vost::toolkit
