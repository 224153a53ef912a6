// What the caller asks of CG/CGS with a kept factor, and what it remembers from call to call.
#pragma once

#include <optional>

namespace vost {

// What iparam(4) asks for.
struct Acceleration {
  int selector = 0;                 // 0 none, +-2 CG, otherwise CGS; its size also weighs iterations against factoring
  std::optional<double> tolerance;  // if none, that of earlier calls

  bool wanted() const { return selector != 0; }
  bool unconditional() const { return selector < 0; }  // iterate whatever a factorization would cost
  bool conjugate_gradients() const { return selector == 2 || selector == -2; }
};

// What CG/CGS remembers from call to call.
struct AccelerationState {
  int iteration_limit = 0;  // about as many iterations as cost one factorization; 0 before the first
  double tolerance = 1e-12;
};

}  // namespace vost
