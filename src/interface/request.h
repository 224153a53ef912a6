// The decoding of iparam: the phases' settings, and what the driver itself is asked for.
#pragma once

#include <optional>

#include "accuracy/acceleration.h"
#include "accuracy/verdict.h"
#include "interface/call.h"
#include "inverse/selected_inversion.h"
#include "records/settings.h"

namespace vost {

enum class PivotOrder { kUnwanted, kOfAnalysis, kWithInterchanges };

struct Request {
  Settings settings;
  Acceleration acceleration;  // CG or CGS, with a kept factor as the preconditioner
  int refinement = 0;         // the steps: 0 is automatic, negative is the accumulating mode, kNoRefinement none
  bool fixed_order = false;   // if the analysis has domains
  PivotOrder pivot_order = PivotOrder::kUnwanted;
};

// Writes back the entries that the caller is told about: the team size, and the mode and count of the parts.
void normalise_parts(IntegerParameters iparam);
void normalise_threads(const Call& call);

// Whether the analysis that the call asks for reads the values, as only a matching does.
bool analysis_reads_values(const Call& call);

// Single settings, as decode() makes them, for a road that weighs them before it decodes the request.
Matching decode_matching(const Call& call);  // the analysis refuses one above kConstrainedPadded
CallerPermutation decode_permutation(IntegerParameters iparam);
int decode_out_of_core_levels(IntegerParameters iparam);
Precision decode_precision(const Call& call);  // of the factor

// The ordering that iparam names, if any.
std::optional<Ordering> decode_ordering(IntegerParameters iparam);

Index decode_schur_size(const Call& call);
PartialSolve decode_partial_solve(IntegerParameters iparam);

// What phase -22 does with the factor that it inverts, if iparam(36) names anything.
std::optional<Preservation> decode_preservation(IntegerParameters iparam);

// Whether the solves are asked for A^T x = b, not conjugated, with a matrix that is not its own transpose.
bool decode_transposed(const Call& call);

// Of a call that has passed the input check.
Request decode(const Call& call);

// A later phase works on structures that were built for the analysis's settings, so those prevail.
void bind_to_analysis(Request& request, const Analysis& analysis);

}  // namespace vost
