// How a phase fails. The entry that was called turns this, or an exhausted memory, into its error code.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "support/scalar.h"
#include "support/thread_scope.h"

namespace vost {

enum class ErrorCode : int {
  kNone = 0,
  kInput = -1,
  kMemory = -2,
  kReordering = -3,
  kNumerical = -4,
  kMatching = -6,
  kInternal = -7,
  kOverflow = -8,
};

// Why a factor's solves may lie far from A's: pivots that it perturbed, pivots at which it grew large, or its values
// in floats.
struct FactorDoubt {
  Index perturbed = 0;
  Index weak = 0;  // pivots at which it grew
  bool single = false;

  bool any() const { return perturbed > 0 || weak > 0 || single; }
};

// What the error report says of a failed answer, beside its code.
struct FailureFacts {
  Index row = 0;              // 1-based, of the matrix, where that matters
  double backward_error = 0;  // that the best answer reached
  double bound = 0;           // that it had to meet
  int steps = 0;              // of refinement
  std::string file = {};      // that could not be had: what failed, its name and the system's reason
  FactorDoubt doubt = {};     // of a factor whose stages could not be measured
  bool in_floats = false;     // the answer that failed is held in single precision
  bool overflowed = false;    // the factor's values left the doubles, or the floats it is held in
  bool singular = false;      // fronts that pass pivots on had to replace some too
  Index pivot_column = 0;  // 1-based, of the factor: the pivot that stopped a Cholesky factorization or a split solve
  bool pivot_blocks = false;  // a split solve met Bunch-Kaufman pivots, whose D has blocks of order 2
  double condition = 0;       // of A, estimated, where it alone keeps the measure of an inverse from its bound
};

struct Failure : std::exception {
  Failure(ErrorCode error_code, int detail_code, FailureFacts more = {})
      : error(error_code), detail(detail_code), facts(more) {}
  ErrorCode error;
  int detail;  // says more in the error report
  FailureFacts facts;
};

// While one lives on the thread, an ordering that runs out of memory fails as any step that runs out of memory does,
// in place of the failed ordering that the public entry reports for it. The toolkit's bridge holds one for the
// iterative mode, which tells its caller that memory ran out.
using OrderingsReportMemory = ThreadScope<struct OrderingsReportMemoryTag>;

// Details that the phases give.
inline constexpr int kBadPivot = -1;            // a diagonal block could not be factored
inline constexpr int kOrderingFailed = -3;      // the ordering could not be made, or is no permutation
inline constexpr int kNoSquareRoot = -26;       // a split solve needs the square root of a D that has none
inline constexpr int kNoCompactVectors = 13;    // the analysis does not provide for compact vectors
inline constexpr int kNoOutOfCoreFactor = 17;   // the type or the settings have no factor in files
inline constexpr int kBadFile = -50;            // a file of an out-of-core factor could not be written, or read back
inline constexpr int kIterationFailed = -3;     // CG/CGS did not converge
inline constexpr int kRefinementFailed = -112;  // the residual stopped falling while x was still changing by much
inline constexpr int kIndexOverflow = -182;     // a count does not fit its 32 bits
inline constexpr int kNoMemoryForWork = 5014;   // a factorization or a solve could not allocate its own work

// Details of an answer that was judged and found wanting. The best answer is still where the caller looks for it.
inline constexpr int kNonFiniteValue = -120;      // a value of the matrix is NaN or infinite
inline constexpr int kInaccurateSolution = -121;  // refinement ended with the backward error above its bound
inline constexpr int kNonFiniteSolution = -122;   // the solve gave a NaN or an infinity
inline constexpr int kInaccurateInverse = -124;   // entries of A^-1 differ from refined solves by more than the bound
inline constexpr int kUnstableInverse = -125;     // the factor grew at pivots that were kept: A^-1 cannot be measured
inline constexpr int kNonFiniteInverse = -126;    // an entry of A^-1 does not fit a double
inline constexpr int kSingularInverse = -127;     // A is singular to working precision, by its estimated condition
inline constexpr int kUncheckedInverse = -128;    // the refined solves that would check A^-1 do not reach their bound
inline constexpr int kInaccurateSchur = -129;     // the Schur block misses its bound against refined solves
inline constexpr int kNonFiniteSchur = -130;      // the Schur block holds a NaN or an infinity
inline constexpr int kUnmeasuredStages = -131;    // a split solve whose factor gives reason to doubt its stages
inline constexpr int kUntoldFigures = -132;       // the factor grew, and no second factor gave the determinant
inline constexpr int kNoPanels = -133;            // the factor passed pivots between fronts; this road reads panels
inline constexpr int kInverseOffIdentity = -134;  // the diagonal of A times the entries of A^-1 is too far from 1

// The error codes of the checkers, and of a matrix that a call may not read.
enum class DefectCode : int {
  kArgument = 10,
  kRowStarts = 100,
  kColumnRange = 101,
  kColumnOrder = 200,
  kNoDiagonal = 201,
  kBelowDiagonal = 202,
  kNan = 300,
  kInfinite = 301,
};

// What is wrong with the caller's matrix or vectors, as the checkers and the error report say it.
struct Defect {
  DefectCode code;
  std::string message;
  Index row = 0;  // from 1, as the caller counts; 0 if it concerns none
};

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
  kPatternChanged = 19,  // the same order and number of entries as the analysis, in other places
  kKeptFactor = 36,      // iparam(36) names no way to keep a factor, as phase -22 says in a line of its own
  kUnknownPhase = 20,
  kNothingToRelease = 100,
  kOutOfSequence = 100000,  // there is no analysis, or the factor has been inverted
};

// A call refused for what it asks or passes. The input check throws it, and so does the first solve of a call, which
// checks the caller's rows as it multiplies.
struct InputError : Failure {
  explicit InputError(InputFault fault, std::optional<Defect> structure_defect = std::nullopt)
      : Failure(ErrorCode::kInput, static_cast<int>(fault)), defect(std::move(structure_defect)) {}
  std::optional<Defect> defect;
};

}  // namespace vost
