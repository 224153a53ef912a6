// The summary that a call prints on standard output when the message level asks for it.
#pragma once

#include "interface/job.h"

namespace vost {

// Of a call that passed the input check: the times of its steps, the set-up, and the size of the factor.
void print_statistics(const Job& job);

// Of any other call. `released` is the matrix number whose factor it freed, or 0.
void print_release_summary(int mtype, int released);

}  // namespace vost
