// The iterative mode as the solver's entry runs it, which may ask for the transpose.
#pragma once

#include "toolkit/krylov/measured_status.h"
#include "vostrel/iterative.h"

namespace vost::toolkit {

// IterativeQiraScalar, solving A^T x = b where `transposed` says so: the preconditioner, the method and the residual
// then all work on A^T, not conjugated. A symmetric type is its own transpose. Where a method ran, `end`, unless it
// is null, receives how it ended and the true residual of x, for a judge of the caller's.
int run_iterative_phase(bool transposed, qira_pars* pars, int n, int is_complex, int mtype, int* ia, int* ja, double* a,
                        double* b, int phase, int solution_to_b, double* x, qira_info* info, int* expected_negatives,
                        int* perturbed, int* positives, int* negatives, double* log_det, int* factor_nnz,
                        double* residual, int* iterations, MeasuredEnd* end = nullptr);

}  // namespace vost::toolkit
