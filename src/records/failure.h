// How a phase fails. The entry that was called turns this, or an exhausted memory, into its error code.
#pragma once

#include <exception>
#include <string>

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

// What the error report says of a failed answer, beside its code.
struct FailureFacts {
  Index row = 0;              // 1-based, of the matrix, where that matters
  double backward_error = 0;  // that the best answer reached
  double bound = 0;           // that it had to meet
  int steps = 0;              // of refinement
  std::string file = {};      // that could not be had: what failed, its name and the system's reason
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

}  // namespace vost
