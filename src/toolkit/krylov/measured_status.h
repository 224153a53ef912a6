// How far the true residual of a Krylov method's answer may lie above the tolerance of its claim to have converged.
#pragma once

namespace vost::toolkit {

// The residual that a method updates drifts from the true one, and GMRES steers by another one, M^-1 r. The toolkit's
// record and the direct solver's verdict on the iterative mode both take a claim for true within this factor.
inline constexpr double kToleratedDrift = 10;

}  // namespace vost::toolkit
