// The policy of the remedies that a call's steps turn to where the factor of its settings fails, and of the caller's
// claims about a kept factor's pivots.
#pragma once

#include "factor/factorize.h"
#include "records/analysis.h"
#include "records/factor.h"
#include "records/workspace.h"

namespace vost {

// What makes a factor where it is to be: in memory, in files or by parts.
using FactorDriver = void(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger);

// The factor that stands once factor_with_remedies() returns.
enum class FactorRemedy {
  kNone,           // that of the settings
  kCentred,        // of the matrix brought nearer 1, in full
  kInDoubles,      // of the whole matrix in doubles, in place of one in floats
  kDelayedPivots,  // of fronts that pass on the pivots that no supernode could take
};

// Factors `input` with `driver`. A matrix far from 1, whose factor grew beyond the room that its scale left, is
// factored once more nearer 1, in full. A factor in floats whose pivots failed is made in doubles, whose range leaves
// room for the growth that overflowed the floats. A factorization that stops at a pivot which no supernode can take is
// made once more with fronts that pass such pivots on, and that factor stands in for the caller's; the types that
// perturb no pivot of their own refuse a matrix at which those fronts too replace one, as singular. The factor's
// settings are those that it was made with.
FactorRemedy factor_with_remedies(FactorDriver* driver, const FactorInput& input, Factor& factor, Workspace& workspace,
                                  Ledger& ledger);

// What the caller's count of perturbed pivots says in a solve with a kept factor. Negating the factor's count waives
// refinement and its measure for that factor, whatever else would ask for them. Claiming some asks for refinement in
// this call only, since the number may be left over from another matrix number.
struct PivotClaim {
  bool waives_refinement = false;  // the factor's count is then cleared, and the factor keeps the waiver
  Index perturbed = 0;             // that the solve's judgement goes by
};

PivotClaim read_pivot_claim(int claimed, Index perturbed);

}  // namespace vost
