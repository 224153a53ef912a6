// The analysis: matching and scaling, ordering, symbolic factorization, entry map and update lists.
#pragma once

#include "records/analysis.h"
#include "records/matrix.h"
#include "records/stage_times.h"

namespace vost {

// The matrix has passed the input check. `caller_perm` is the caller's order or its flags of a partial solve, and is
// read only if the settings say so.
Analysis analyse(const Settings& settings, const CsrMatrix& matrix, const Index* caller_perm, Ledger& ledger,
                 StageTimes& times);

// The scaling that new values on the analysed pattern call for.
Scaling recompute_scaling(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger);

}  // namespace vost
