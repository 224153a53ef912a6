// The values of the default parameters.
#include "interface/defaults.h"

#include <algorithm>
#include <array>

#include "records/settings.h"

namespace vost {
namespace {

using enum Iparam;

constexpr int kWanted = -1;  // asks for a figure of the analysis

// The entries that depend on the type.
struct Pivots {
  // Zero defaults let defaults_of() name only the entries that differ from 0.
  int perturbation = 0;
  int scaling = 0;
  int matching = 0;
  int pivoting = 0;
};

// write_initial_parameters() reads `initial` and write_default_table() reads `table`. They can
// differ for one type: kRealIndefinite has pivoting 0 in the first and 1 in the second.
struct TypeDefaults {
  Pivots initial;
  Pivots table;
};

TypeDefaults defaults_of(MatrixType type) {
  using enum MatrixType;
  switch (type) {
    case kRealIndefinite: return {{.perturbation = 8}, {.perturbation = 8, .pivoting = 1}};
    case kHermitianIndefinite:
    case kComplexSymmetric:
      return {{.perturbation = 8, .scaling = 1, .pivoting = 1}, {.perturbation = 8, .pivoting = 1}};
    case kRealStructurallySymmetric:
    case kComplexStructurallySymmetric: return {{.perturbation = 13}, {.perturbation = 13}};
    case kRealUnsymmetric:
    case kComplexUnsymmetric:
      return {{.perturbation = 12, .scaling = 1, .matching = 1}, {.perturbation = 13, .scaling = 1, .matching = 1}};
    // The types not listed, such as the positive definite ones, get zeros in both sets.
    default: return {};
  }
}

// Must follow the clearing in its callers, which could otherwise wipe what it writes.
void write_common(const Pivots& pivots, IntegerParameters iparam) {
  iparam[kOrdering] = static_cast<int>(Ordering::kDissection);
  iparam[kPerturbation] = pivots.perturbation;
  iparam[kScaling] = pivots.scaling;
  iparam[kMatching] = pivots.matching;
  iparam[kPivoting] = pivots.pivoting;
  iparam[kFactorEntries] = iparam[kGflop] = kWanted;
}

}  // namespace

void write_initial_parameters(MatrixType type, IntegerParameters iparam) {
  iparam.clear(kAcceleration);
  write_common(defaults_of(type).initial, iparam);
  iparam[kOwnSettings] = iparam[kSchedule] = iparam[kParallelSolve] = 1;
}

// Changes a single entry of iparam, the mode; the settings themselves go into dparam, which is
// cleared first.
void write_iterative_parameters(IntegerParameters iparam, RealParameters dparam) {
  iparam[kIterativeMode] = 1;
  dparam.clear(Dparam::kMaxIterations);
  dparam[Dparam::kMaxIterations] = 300;
  dparam[Dparam::kExactOrder] = 5000;
  dparam[Dparam::kMaxLevels] = 10;
  dparam[Dparam::kMaxFill] = 10;
  dparam[Dparam::kInverseBound] = 500;
  dparam[Dparam::kPatience] = 25;
  // Callers read these three back, so they keep their single-precision rounding.
  dparam[Dparam::kTolerance] = 1e-6F;
  // Stored in a double, 0.01F reads back as about 0.0099999998, so it does not compare equal to
  // 0.01.
  dparam[Dparam::kDropTolerance] = 0.01F;
  dparam[Dparam::kSchurDropTolerance] = 0.005F;
}

void write_default_table(MatrixType type, IntegerParameters iparam) {
  // Clears chosen ranges and single entries, not the whole array: an entry outside them that is
  // not written below keeps the caller's value.
  iparam.clear(kAcceleration, kPerturbedPivots);
  iparam.clear(kFactorEntries, kParallelSolve);
  for (const Iparam name :
       {kParallelDissection, kSinglePrecision, kPartialSolve, kDeterminant, kSchurSize, kOutOfCore, kByParts}) {
    iparam[name] = 0;
  }
  // Comes after the clearing because kFactorEntries, which starts a cleared range, has to end as
  // kWanted.
  write_common(defaults_of(type).table, iparam);
  iparam[kParts] = 1;
  constexpr std::array kDissectionDefaults = {0, 3, 1, 2, 0, 1, 0, 1};
  // Fills eight consecutive entries from kDissectionOptions on.
  std::ranges::copy(kDissectionDefaults, &iparam[kDissectionOptions]);
}

}  // namespace vost
