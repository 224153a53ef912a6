// The one check of a call's arguments, which the entry runs before it chooses a road, and the later checks of the
// direct road. A call that fails them is refused by an InputError, which records/failure.h holds with its codes, since
// the first solve, below the front, may refuse the caller's rows too.
#pragma once

#include <optional>

#include "interface/call.h"
#include "records/failure.h"
#include "records/structure_check.h"

namespace vost {

// The roads that a call may take. The direct one is the driver's, the shortcut serves a matrix of one entry a row,
// the iterative one is that of iparam(32) = 1, and the inversion is phase -22.
enum class Road : unsigned { kDirect = 1, kShortcut = 2, kIterative = 4, kInversion = 8 };

// What the one input check of a call found. The entry runs it before it chooses a road, and every road reads it here
// rather than check again: for each road that the call may take, the first rule that it breaks there, if any.
struct CallCheck {
  unsigned roads = 0;  // the roads whose rules were read, as a set of Road bits
  std::optional<InputError> refusals[4];

  // The refusal of a road that was checked, or none.
  const std::optional<InputError>& refusal(Road road) const;
  // Whether the road was checked and the call breaks none of its rules.
  bool passes(Road road) const;
};

// Runs the check, once a call, on the roads that the call may take; the result must outlive every road's use of the
// call, which reads it through `Call::checked`. For the direct roads it first settles iparam as the driver takes it:
// the built-in settings over the caller's where an analysis is asked for with iparam(1) = 0, then the parts, and the
// team where the phase is in range. A phase that there is not is the one refusal of a release, and of a call without
// steps in the iterative mode.
CallCheck check_call(const Call& call);

// What the entry found of this call.
inline const CallCheck& found(const Call& call) { return *call.checked; }

// The answer of a road other than the driver to what it found: the lines of the input check at message level 1, and
// -1 at every level.
int refuse_as_found(const Call& call, const InputError& refusal);

// For the direct road: throws what the check found, or leaves the call's values in `basic.kept`.
void accept_checked_call(const Call& call, Basic& basic);

// For a call that runs the steps of another phase, those that earlier phases of a diagonal matrix skipped: throws
// InputError if an array that they read or write is null.
void check_arrays_of_steps(const Call& call, Phase steps);

// What a call does with the matrix after its analysis. A factor puts each value where the analysis found its entry,
// so it must have the analysed pattern; a measure of the answer, CG/CGS and the figures of a factor read the matrix as
// it is. A direct solve checks the rows in the pass that measures its answer, before the answer reaches b or x; the
// factorization walks the rows, and CG/CGS and the probe of the figures follow the columns too, so the rows are
// checked before any of them.
enum class MatrixUse { kFactoring, kMeasuringAnswer, kFollowingColumns };

// For a call that reads the matrix after its analysis: the three arrays, as many entries as were analysed, in rows
// that keep the rules, and, to be factored, the analysed pattern unless this call made it.
void check_analysed_matrix(const Call& call, const Analysis& analysis, MatrixUse use = MatrixUse::kFactoring);

}  // namespace vost
