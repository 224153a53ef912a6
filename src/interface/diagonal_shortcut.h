// The shortcut for a matrix of one entry a row, which needs no analysis, no factor and no handle.
#pragma once

#include "interface/call.h"
#include "records/failure.h"

namespace vost {

// As many entries as rows, and the arrays that hold them. Whether each row has its one is for the shortcut to find out.
bool has_entry_count_of_diagonal(const Call& call);

// Whether the shortcut can answer this call of a positive phase exactly as a factor would. What the input check found
// wrong with the arguments, what the driver would refuse, and what only a real factor can do, are left to the driver.
bool suits_shortcut(const Call& call);

// The same decision, with what it found of the rows where it checked them, so that the driver need not again.
struct ShortcutDecision {
  bool suits = false;
  KnownRows rows = KnownRows::kUnchecked;
};
ShortcutDecision decide_shortcut(const Call& call);

// iparam(12) := -1, by which a release on a handle that has seen nothing else knows that there is nothing to free.
// A request for the transpose stays, since the next call must see it too.
void leave_shortcut_mark(const Call& call);

// These return 0, or for the first bad row i, -i if its entry is zero and i if it is malformed: nothing is written
// then. An analysis reads the pattern alone. A value that is not finite, and an answer that fails its judgement,
// throw a numerical Failure; a solution is written all the same, and an inverse is not.
int run_diagonal_shortcut(const Call& call);  // the phase's steps: checks, inertia and determinant, order, solve
int invert_diagonal(const Call& call);        // replaces `a` by the entries of the inverse on its pattern

// The refusal of the row that a code of the two above names, with what is wrong with it for the error report.
InputError refusal_of_row(const Call& call, int code);

// The entry's answers, with the lines of the error report at message level 1: to a call that suits the shortcut, and
// to phase -22 of a matrix of one entry a row.
int take_shortcut(const Call& call);
int invert_by_shortcut(const Call& call);

}  // namespace vost
