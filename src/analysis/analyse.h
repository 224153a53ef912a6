// The analysis: matching and scaling, ordering, symbolic factorization, entry map and update lists.
#pragma once

#include <cstdint>

#include "records/analysis.h"
#include "records/matrix.h"
#include "records/stage_times.h"

namespace vost {

// The matrix has passed the input check. `caller_perm` is the caller's order or its flags of a partial solve, and is
// read only if the settings say so.
Analysis analyse(const Settings& settings, const CsrMatrix& matrix, const Index* caller_perm, Ledger& ledger,
                 StageTimes& times);

// Of ia(1 .. n + 1) and ja(1 .. nnz), and nothing behind them. Two patterns of the same order and number of entries
// that differ in one index always differ here, and in more than one but for a chance of about 2^-64. The bits do not
// depend on the threads.
std::uint64_t pattern_fingerprint(const CsrMatrix& matrix, int threads);

// The scaling that new values on the analysed pattern call for.
Scaling recompute_scaling(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger);

}  // namespace vost
