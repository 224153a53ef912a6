// Copies of a factor for the caller. Values are doubles or complex, whatever the factor's precision. A factor with
// more entries than 32-bit column pointers can count is not exported.
#pragma once

#include "records/analysis.h"
#include "records/factor.h"

namespace vost {

// Compressed columns whose rows count from 1.
struct CscArrays {
  void* values = nullptr;
  Index* colptr = nullptr;
  Index* rowind = nullptr;
};

struct FactorExport {
  CscArrays l;  // the L panels from the diagonal down, with ones on the diagonal
  CscArrays d;  // what the panels have on the diagonal
  Index* perm = nullptr;
  Index* pivots = nullptr;
  Index* xsuper = nullptr;
  Index* nsuper = nullptr;
};

// The column pointers count from 1.
void export_factor(const Analysis& analysis, const Factor& factor, const FactorExport& to);

// The L panels from the diagonal down, just as they are. The column pointers count from 0. A factor whose values are
// spent gives nothing.
void export_factor_panels(const Analysis& analysis, const Factor& factor, const CscArrays& to, Index* perm);

}  // namespace vost
