// The phase driver: all that a call of the solver does with its handle.
#pragma once

#include "interface/call.h"

namespace vost {

// Returns the caller's error code.
int serve_call(const Call& call);

// The two roads that leave the driver at once. Each returns the caller's error code, or throws as a phase does.
int invert_selected(const Call& call);
int run_iterative_mode(const Call& call);

}  // namespace vost
