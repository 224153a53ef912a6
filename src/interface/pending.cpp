// Stands in for the phases that are not linked yet: each one fails.
#include "analysis/analyse.h"
#include "factor/factorize.h"
#include "interface/driver.h"
#include "records/failure.h"
#include "solve/solve.h"

namespace vost {

[[gnu::weak]] Analysis analyse(const Settings&, const CsrMatrix&, const Index*, Ledger&, StageTimes&) {
  throw Failure(ErrorCode::kReordering, 0);
}
[[gnu::weak]] Scaling recompute_scaling(const Analysis&, const CsrMatrix&, Ledger&) {
  throw Failure(ErrorCode::kInternal, 0);
}
[[gnu::weak]] void factorize(const FactorInput&, Factor&, Workspace&, Ledger&) {
  throw Failure(ErrorCode::kInternal, 0);
}
[[gnu::weak]] Offset factorization_bytes(const Analysis&, const Settings&) { return 0; }
[[gnu::weak]] void solve(const Analysis&, const Factor&, const Settings&, const RightHandSides&, Workspace&, Ledger&) {
  throw Failure(ErrorCode::kInternal, 0);
}
[[gnu::weak]] int invert_selected(const Call&) { throw Failure(ErrorCode::kInternal, 0); }
[[gnu::weak]] int run_iterative_mode(const Call&) { throw Failure(ErrorCode::kInternal, 0); }

}  // namespace vost
