// How a call ended, and the explanation of a failure on standard error.
#pragma once

#include <optional>
#include <string>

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

void print_error_report(const Outcome& outcome, const Call& call);

// Names the first value of b that is not finite, in nb columns of n rows, as the report of a failed solve does; empty
// if there is none, or if the solution has overwritten b. A failed answer alone looks, so a success pays nothing.
std::string non_finite_rhs_text(const Call& call);

// A call that lacks an argument without which it cannot be read. Returns its error code, which is that of any input
// error: -1, or -7 at message level 0.
int refuse_unreadable_call(const char* fault, int message_level);

}  // namespace vost
