// Which supernode updates which, and what the factorization will cost.
#pragma once

#include "records/analysis.h"

namespace vost {

// The update lists; each leaf is a task, and what lies above them another.
UpdateLists update_lists(const Structure& structure, const Domains& domains, int threads, Ledger& ledger);

// The operations of the left-looking factorization of the first `factored` supernodes, in units of
// 10^9. A complex operation counts as four.
double operation_count(const Structure& structure, Index factored, MatrixType type, int threads, Ledger& ledger);

}  // namespace vost
