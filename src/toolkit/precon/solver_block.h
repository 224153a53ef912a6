// The direct-solver block of a record.
#pragma once

#include "toolkit/precon/direct_solver.h"
#include "toolkit/precon/solver_input.h"
#include "vostrel/direct.h"

namespace vost::toolkit {

// What stands behind every vostrel_block that the bridge hands out.
struct SolverBlock : vostrel_block {
  SolverInput input;
  Array<double> solution;
  bool is_analysed = false;
  bool wants_log_det = false;

  static SolverBlock& of(const direct_factorization* record) { return *static_cast<SolverBlock*>(record->block); }

  MatrixType type() const { return static_cast<MatrixType>(mtype); }
  int& operator[](Iparam name) { return IntegerParameters(iparam)[name]; }
  double& operator[](Dparam name) { return RealParameters(dparam)[name]; }
  int operator[](Iparam name) const { return Parameters<Iparam, const int>(iparam)[name]; }
  double operator[](Dparam name) const { return Parameters<Dparam, const double>(dparam)[name]; }

  // The solver gives a count beyond 32 bits in thousands, negated.
  Offset factor_entries() const {
    constexpr Offset kUnit = 1000;
    const int reported = (*this)[Iparam::kFactorEntries];
    return reported >= 0 ? reported : -kUnit * reported;
  }
};

}  // namespace vost::toolkit
