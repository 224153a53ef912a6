// The direct-solver block of a record, and the solver's parameters by name.
#pragma once

#include "QIRA/corelib/solver_input.h"
#include "vostrel/direct.h"

namespace vost::qira {

// The phases of the solver's entry, which the iterative mode and MILDLT follow.
enum SolverPhase {
  kPhaseRelease = -1,
  kPhaseAnalyse = 11,
  kPhaseAnalyseFactor = 12,
  kPhaseAnalyseFactorSolve = 13,
  kPhaseFactor = 22,
  kPhaseFactorSolve = 23,
  kPhaseSolve = 33,
};

constexpr bool analyses(int phase) { return kPhaseAnalyse <= phase && phase <= kPhaseAnalyseFactorSolve; }
constexpr bool refactors(int phase) { return phase == kPhaseFactor || phase == kPhaseFactorSolve; }
constexpr bool factors(int phase) { return (analyses(phase) && phase != kPhaseAnalyse) || refactors(phase); }
constexpr bool solves(int phase) {
  return phase == kPhaseAnalyseFactorSolve || phase == kPhaseFactorSolve || phase == kPhaseSolve;
}

enum MatrixTypeCode { kRealSymmetric = -2, kComplexSymmetric = 6, kRealGeneral = 11, kComplexGeneral = 13 };

inline MatrixTypeCode matrix_type_of(const smat* A) {
  if (A->sym) return A->is_complex ? kComplexSymmetric : kRealSymmetric;
  return A->is_complex ? kComplexGeneral : kRealGeneral;
}

// Indices into iparam and dparam. Callers know each by the next number.
namespace param {

inline constexpr int kCount = 64;

enum Integer {
  kCallerSets = 0,
  kOrdering = 1,
  kThreads = 2,
  kAcceleration = 3,
  kCallerOrder = 4,
  kOverwriteRhs = 5,
  kRefinementSteps = 6,
  kRefinement = 7,
  kPerturbationExponent = 9,
  kScaling = 10,
  kMatching = 12,
  kPerturbed = 13,
  kAnalysisMemory = 14,
  kStructureMemory = 15,
  kFactorMemory = 16,
  kFactorEntries = 17,
  kOperations = 18,
  kOutcome = 19,
  kPivoting = 20,
  kPositive = 21,
  kNegative = 22,
  kParallelFactor = 23,
  kParallelSolve = 24,
  kSplitSolve = 25,
  kPartialSolve = 30,
  kIterative = 31,
  kDeterminant = 32,
  kUnread = 34,
  kSchurSize = 37,
  kSelective = 40,
};

enum Real { kLogDetImaginary = 31, kLogDet = 32 };

}  // namespace param

// What stands behind every vostrel_block that the bridge hands out.
struct SolverBlock : vostrel_block {
  SolverInput input;
  Array<double> solution;
  bool is_analysed = false;
  bool wants_log_det = false;

  static SolverBlock& of(const direct_factorization* record) { return *static_cast<SolverBlock*>(record->block); }

  // The solver gives a count beyond 32 bits in thousands, negated.
  Offset factor_entries() const {
    constexpr Offset kUnit = 1000;
    const int reported = iparam[param::kFactorEntries];
    return reported >= 0 ? reported : -kUnit * reported;
  }
};

}  // namespace vost::qira
