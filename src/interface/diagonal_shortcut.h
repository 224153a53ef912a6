// The shortcut for a matrix of one entry a row, which needs no analysis, no factor and no handle.
#pragma once

#include "interface/call.h"

namespace vost {

// As many entries as rows, and the arrays that hold them. Whether each row has its one is for the shortcut to find out.
bool has_entry_count_of_diagonal(const Call& call);

// Whether the shortcut can answer this call of a positive phase. What is wrong with the arguments, and what only a
// real factor can do, is left to the driver.
bool suits_shortcut(const Call& call);

// iparam(12) := -1, by which a release on a handle that has seen nothing else knows that there is nothing to free.
// A request for the transpose stays, since the next call must see it too.
void leave_shortcut_mark(const Call& call);

// These return 0, or for the first bad row i, -i if its entry is zero and i if it is malformed: nothing is written
// then. A value that is not finite, and an answer that is not finite or fails the bound of every solve, throw a
// numerical Failure; the answer is written all the same.
int run_diagonal_shortcut(const Call& call);  // checks, gives inertia and determinant, and solves if the phase does
int invert_diagonal(const Call& call);        // replaces `a` by the entries of the inverse on its pattern

// The entry's answers, with the lines of the error report at message level 1: to a call that suits the shortcut, and
// to phase -22 of a matrix of one entry a row.
int take_shortcut(const Call& call);
int invert_by_shortcut(const Call& call);

}  // namespace vost
