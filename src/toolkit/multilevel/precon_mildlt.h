// The settings of a MILDLT object that the iterative mode renews before it refactors.
#pragma once

#include "toolkit/precon/precons.h"

namespace vost::toolkit {

struct MildltDropping {
  double drop_tol;
  double fill_factor;
  double kappa;
  double schur_sparsify_tol;
};

void set_mildlt_dropping(Precon* P, const MildltDropping& dropping);

}  // namespace vost::toolkit
