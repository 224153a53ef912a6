// How a call ended, and the explanation of a failure on standard error.
#pragma once

#include <optional>

#include "interface/call.h"
#include "interface/input_check.h"

namespace vost {

struct Outcome {
  ErrorCode error = ErrorCode::kNone;
  int detail = 0;
  Offset wanted_bytes = 0;            // of the allocation that failed
  std::optional<Defect> defect = {};  // of a matrix that was refused
  FailureFacts facts = {};
};

// What the exception that is being handled means to the caller. Memory that is not the ledger's counts as `block`.
Outcome current_failure(Block block);

void error_info_fc(const Outcome& outcome, const Call& call);

}  // namespace vost
