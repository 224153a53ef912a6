// The check that every call of the direct solver must pass. A call that fails it is refused by an InputError, which
// records/failure.h holds with its codes, since the first solve, below the front, may refuse the caller's rows too.
#pragma once

#include "interface/call.h"
#include "records/failure.h"
#include "records/structure_check.h"

namespace vost {

// One of 11, 12, 13, 22, 23, 33, 0, -1, -22, -2 and -3.
bool is_known_phase(Phase phase);

// Throws InputError, or leaves the call's values in `basic.kept`. A phase in range passes, even if it names no steps.
void check_input(const Call& call, Basic& basic);

// Whether an array that the call's phase and settings read or write is null. Such a call is refused.
bool lacks_an_array(const Call& call);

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
