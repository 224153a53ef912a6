// The one preconditioner that the iterative mode keeps from call to call.
#pragma once

#include "toolkit/precon/direct_solver.h"
#include "toolkit/precon/precons.h"
#include "vostrel/iterative.h"

namespace vost::toolkit {

enum class Preparation { kKept, kBuilt, kUnfeasible, kFailed };

// Builds, renews or keeps it, as the phase and the settings ask, for A, which may be the transpose of the caller's
// matrix. After a failure there is none.
Preparation prepare_kept_precon(const qira_pars& pars, smat* A, bool transposed, Phase phase);

void release_kept_precon();

// Drops the kept preconditioner without freeing it, for a forked child whose copy of it another thread of the parent
// may have been changing. Touches nothing but two words, as a handler of a fork may.
void forget_kept_precon();

// The estimate of a new factor's bytes, for the kinds that have one; otherwise 0.
double kept_precon_bytes(int precon_type);

}  // namespace vost::toolkit
