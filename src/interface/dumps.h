// Text files of a call's input and solution, written when environment variables ask for them.
#pragma once

#include "interface/call.h"
#include "records/settings.h"

namespace vost {

// The matrix as compressed rows, with the first right-hand side; and as triples.
void dump_input(const Call& call);

// The block that precedes the Schur block, if the analysis is going to match it symmetrically.
void dump_leading_block(const Call& call, const Settings& settings);

// The first column of the solution.
void dump_solution(const Call& call);

}  // namespace vost
