// The shortcut for a matrix of one entry a row, which needs no analysis, no factor and no handle.
#pragma once

#include "interface/call.h"

namespace vost {

// As many entries as rows. Whether each row has its one is for the shortcut to find out.
bool has_entry_count_of_diagonal(const Call& call);

// Whether the shortcut can answer this call of a positive phase. What is wrong with the arguments, and what only a
// real factor can do, is left to the driver.
bool suits_shortcut(const Call& call);

// These return 0, or for the first bad row i, -i if its entry is zero and i if it is malformed. Nothing is written
// then.
int diag_vostrel(const Call& call);      // checks, gives inertia and determinant, and solves if the phase does
int diag_vostrel_inv(const Call& call);  // replaces `a` by the entries of the inverse

}  // namespace vost
