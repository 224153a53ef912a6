// The Krylov methods that the iterative mode runs, one row each, and its choice of method, preconditioner and order.
#pragma once

#include "toolkit/krylov/krylov.h"
#include "toolkit/precon/direct_solver.h"
#include "vostrel/iterative.h"

namespace vost::toolkit {

struct IterativeMethod {
  int code;  // a QIRA_SOLVER_ value
  const char* name;
  // May set the patience in pars and the problem, where the method needs one of its own.
  KrylovResult (*run)(qira_pars& pars, KrylovProblem problem);
  // Of the method's vectors, each with its record, for an order n and the restart of pars.
  double (*bytes)(double n, double restart);
  bool takes_complex;
  bool checks_start;  // replaces a start worse than 0 itself, by a stricter rule than the mode's
};

// The row of a method that the mode runs; null for any other code.
const IterativeMethod* find_method(int code);

// Whether the method runs on A's values.
bool is_feasible_method(int code, const smat* A);

// What a call of the iterative mode runs for its type.
struct IterativeChoice {
  int method;    // a QIRA_SOLVER_ value
  int precon;    // a QIRA_PRECON_ value
  int preorder;  // a QIRA_PREORDER_ value
};

// asked_method is the caller's: BiCGSTAB and GMRES are taken as asked, anything else leaves the type's own, since
// SQMR stalls on an unsymmetric matrix. AMD, where the direct solver's ordering names it, orders the preconditioner
// after equilibration, and METIS after a matching otherwise.
IterativeChoice choose_iterative_setup(MatrixType type, int asked_method, bool by_amd);

}  // namespace vost::toolkit
