// Stands in for the roads that are not linked yet: each one fails.
#include "interface/driver.h"
#include "records/failure.h"

namespace vost {

[[gnu::weak]] int run_iterative_mode(const Call&) { throw Failure(ErrorCode::kInternal, 0); }

}  // namespace vost
