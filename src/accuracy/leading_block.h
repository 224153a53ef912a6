// A copy of the block of A in front of its Schur rows, for the measures that solve with it alone.
#pragma once

#include "accuracy/products.h"
#include "support/memory.h"

namespace vost {

// The rows and columns of A before its Schur block, which are the caller's first ones, as compressed rows of their own.
class LeadingBlock {
 public:
  LeadingBlock(const SparseOperator& a, Index order, Ledger& ledger);

  CsrMatrix matrix() const { return {order_, ia_.data(), ja_.data(), values_.data()}; }

 private:
  Index order_;
  Offset width_;  // doubles in a value
  Array<Index> ia_;
  Array<Index> ja_;
  Array<double> values_;
};

}  // namespace vost
