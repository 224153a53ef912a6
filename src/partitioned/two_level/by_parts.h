// The two-level scheme for real symmetric indefinite matrices: part by part, then the global separator tree above
// them. Its factor is an ordinary one, which the ordinary solves take.
#pragma once

#include "factor/factorize.h"

namespace vost {

// As factorize(), over an analysis by parts. The result does not depend on the team or its timing.
void factorize_by_parts(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger);

}  // namespace vost
