// Which supernode updates which, and what the factorization will cost.
#pragma once

#include "records/analysis.h"

namespace vost {

UpdateLists list_updates(const Structure& structure, const Domains& domains, int threads, Ledger& ledger);

// `flops_vostrel`: the operations of the left-looking factorization of the first `factored` supernodes, in units of
// 10^9. A complex operation counts as four.
double count_gflop(const Structure& structure, Index factored, MatrixType type, int threads);

}  // namespace vost
