// The arguments of one call of the solver.
#pragma once

#include "interface/handle.h"
#include "records/matrix.h"
#include "records/parameters.h"
#include "support/team.h"

namespace vost {

// As the caller gave them: nothing has been checked.
struct Call {
  Handle handle;
  int max_fac_store;
  int matrix_number;
  int mtype;
  Phase phase;
  Index n;
  void* a;
  Index* ia;
  Index* ja;
  Index* perm;
  Index nb;
  IntegerParameters iparam;
  int message_level;
  void* b;
  void* x;
  RealParameters dparam;

  MatrixType type() const { return static_cast<MatrixType>(mtype); }
  CsrMatrix matrix() const { return {n, ia, ja, a}; }
  bool verbose() const { return message_level != 0; }

  // The threads that the call asks for. Read this before making a SerialBlas.
  int threads() const { return iparam[Iparam::kThreads] >= 1 ? iparam[Iparam::kThreads] : default_team_size(); }
};

}  // namespace vost
