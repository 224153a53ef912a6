// The check that every call of the direct solver must pass, and the ways to fail it.
#pragma once

#include <optional>

#include "interface/call.h"
#include "interface/structure_check.h"
#include "records/failure.h"

namespace vost {

// The detail codes of an input error. A negative one is a row that the shortcut for diagonal matrices refused.
enum class InputFault : int {
  kPhaseRange = 1,
  kMaxFacStoreGrew = 2,
  kMatrixNumberTooLarge = 3,
  kMatrixNumberTooSmall = 4,
  kTypeChanged = 5,
  kOrderChanged = 6,
  kNoRows = 7,
  kEntryCount = 8,
  kNoRightHandSide = 9,
  kOverwriteSwitch = 10,
  kOrdering = 11,
  kStructure = 12,
  kCompactVectors = kNoCompactVectors,
  kUnknownType = 15,
  kMissingArray = 16,
  kNotOutOfCore = kNoOutOfCoreFactor,
  kRescaledType = 18,
  kPatternChanged = 19,  // the same order and number of entries as the analysis, in other places
  kUnknownPhase = 20,
  kNothingToRelease = 100,
  kOutOfSequence = 100000,  // there is no analysis, or the factor has been inverted
};

struct InputError : Failure {
  explicit InputError(InputFault fault, std::optional<Defect> structure_defect = std::nullopt)
      : Failure(ErrorCode::kInput, static_cast<int>(fault)), defect(std::move(structure_defect)) {}
  std::optional<Defect> defect;
};

// One of 11, 12, 13, 22, 23, 33, 0, -1, -22, -2 and -3.
bool is_known_phase(Phase phase);

// Throws InputError, or leaves the call's values in `basic.kept`. A phase in range passes, even if it names no steps.
void check_input(const Call& call, Basic& basic);

// Whether an array that the call's phase and settings read or write is null. Such a call is refused.
bool lacks_an_array(const Call& call);

// What a call does with the matrix after its analysis. A factor puts each value where the analysis found its entry,
// so it must have the analysed pattern; a measure of the answer reads the matrix as it is.
enum class MatrixUse { kFactoring, kMeasuring };

// For a call that reads the matrix after its analysis: the three arrays, as many entries as were analysed, in rows
// that keep the rules, and, to be factored, the analysed pattern unless this call made it.
void check_analysed_matrix(const Call& call, const Analysis& analysis, MatrixUse use = MatrixUse::kFactoring);

}  // namespace vost
