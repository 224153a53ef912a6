// The arguments of one call of the solver.
#pragma once

#include <algorithm>
#include <limits>

#include "interface/handle.h"
#include "records/matrix.h"
#include "records/parameters.h"
#include "records/structure_check.h"
#include "support/team.h"

namespace vost {

struct CallCheck;

// As the caller gave them, with what the entry has found of them.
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
  int startable_threads = std::numeric_limits<int>::max();  // fewer only where memory is short; see prepare_team()
  bool shortcut_declined = false;  // the entry found that the shortcut for a diagonal matrix does not answer the call
  KnownRows known_rows = KnownRows::kUnchecked;  // what the entry's check of the rows found, for the driver's checks
  const CallCheck* checked = nullptr;            // what the entry's input check found; see interface/input_check.h

  MatrixType type() const { return static_cast<MatrixType>(mtype); }
  CsrMatrix matrix() const { return {n, ia, ja, a}; }
  bool verbose() const { return message_level != 0; }

  // The threads that the call asks for, as iparam(3) is written back. Read this before making a SerialBlas.
  int asked_threads() const { return iparam[Iparam::kThreads] >= 1 ? iparam[Iparam::kThreads] : default_team_size(); }

  // The team that runs the call, by which every per-thread block is sized.
  int threads() const { return std::min(team_that_runs(asked_threads()), startable_threads); }
};

}  // namespace vost
