// What one call asks for: `iparam`, decoded. The analysis and each factor keep a copy of what they were made with.
#pragma once

#include <array>

#include "records/matrix.h"
#include "support/scalar.h"

namespace vost {

enum class Ordering { kMinimumDegree, kConstrainedMinimumDegree, kDissection, kMetis5Dissection, kAmd };
enum class Matching { kNone, kProduct, kProductPadded, kConstrained, kConstrainedPadded };
enum class CallerPermutation { kIgnored, kGiven, kWanted };
// Inside each supernode's diagonal block; or, for a second factor alone, in fronts that pass on what they cannot take.
enum class Pivoting { kDiagonal, kBunchKaufman, kDelayed };
enum class Precision { kDouble, kSingle };
enum class Schedule { kSerial, kFlat, kTwoLevel, kFixedOrder };

// Solves for the flagged variables alone, which the analysis orders last. Compact vectors hold only those.
enum class PartialSolve { kOff, kFullVectors, kCompactVectors };

struct AnalysisSettings {
  Ordering ordering = Ordering::kDissection;
  bool parallel_dissection = false;  // by the library's own engine
  std::array<int, 8> dissection_options{};
  CallerPermutation caller_permutation = CallerPermutation::kIgnored;
  Matching matching = Matching::kNone;
  bool keeps_pairs = false;    // a triangle's matching makes each of its pairs a 2x2 block, whatever their diagonal
  bool one_supernode = false;  // the whole matrix is one dense supernode, whose pivoting chooses from every column
  bool scaling = false;
  Index max_width = 0;  // of a supernode
  Index schur_size = 0;
  Index block_size = 0;        // unknowns of a node, for the block compression
  Index dense_columns = 0;     // trailing columns that the compression sets aside
  int out_of_core_levels = 0;  // 0 in core; else the factor goes to files, in at least 2^levels domains
  bool by_parts = false;       // the two-level scheme: part by part, under a global separator tree
  int parts = 1;

  bool out_of_core() const { return out_of_core_levels > 0; }
  bool pads_pairs() const { return matching == Matching::kProductPadded || matching == Matching::kConstrainedPadded; }
  bool operator==(const AnalysisSettings&) const = default;
};

// Fronts whose inverse is to be swept take pivots of at least half their column: the recurrence multiplies what it
// has by the factor's multipliers front after front, so that with u = 0.01 the entries of an indefinite A of condition
// 10^3 can be off by 10^-8.
inline constexpr double kInverseDelayThreshold = 0.5;

struct FactorSettings {
  Schedule schedule = Schedule::kSerial;
  Pivoting pivoting = Pivoting::kDiagonal;
  Precision precision = Precision::kDouble;
  int perturbation_exponent = 0;  // pivots up to 10^-exponent are replaced
  // u of fronts that delay pivots: each pivot is at least u times the largest modulus that it eliminates.
  double delay_threshold = 0.01;
  bool replace_by_norm = false;  // by the size the threshold is measured against, rather than by the threshold
  bool determinant = false;
  bool selective = false;  // refactor only what the flags behind `ja` say has changed
  bool rescale = false;    // compute the scaling afresh from this call's values
};

struct SolveSettings {
  bool transposed = false;
  bool overwrite_b = false;
  bool parallel = true;  // one right-hand side may use several threads
  int split = 0;         // which stages to run; 0 is all of them
  PartialSolve partial = PartialSolve::kOff;
};

struct Settings {
  MatrixType type = MatrixType::kRealPositiveDefinite;
  int threads = 1;  // no region has more
  bool verbose = false;
  AnalysisSettings analysis;
  FactorSettings factor;
  SolveSettings solve;
};

}  // namespace vost
