// The iterative mode's table of Krylov methods, and its choice of method, preconditioner and order by type.
#include "toolkit/bridge/methods.h"

#include "vostrel/precon_mildlt.h"

namespace vost::toolkit {
namespace {

// BiCGSTAB's residual is so erratic that it is in effect never given up for stagnating.
constexpr int kPatienceOfBicgstab = 20000;

// These wrappers give the runs one signature for the table. The problem comes by value, so a
// change to it ends with the call, while one to pars reaches the caller.
KrylovResult pcg(qira_pars&, KrylovProblem problem) { return run_pcg(problem); }

KrylovResult bicgstab(qira_pars& pars, KrylovProblem problem) {
  problem.patience = pars.max_iters_no_improvement = kPatienceOfBicgstab;
  return run_bicgstab(problem);
}

KrylovResult gmres(qira_pars& pars, KrylovProblem problem) { return run_gmres(problem, pars.restart); }
KrylovResult gmresdr(qira_pars&, KrylovProblem problem) { return run_gmresdr(problem); }
KrylovResult qmr(qira_pars&, KrylovProblem problem) { return run_qmr(problem); }
KrylovResult sqmr(qira_pars&, KrylovProblem problem) { return run_sqmr(problem); }

// The sizes are computed in double because 72 * n passes the range of a 32-bit int at about 30
// million unknowns.
double pcg_bytes(double n, double) { return 32 * (n + 6); }
double bicgstab_bytes(double n, double) { return 72 * n + 344; }
// The basis of r + 1 vectors dominates: n = 1000 and r = 100 give 8 * (101303 + 10100 + 5000 + 29)
// = 931456 bytes.
double gmres_bytes(double n, double r) { return 8 * ((n + 3) * (r + 1) + r * (r + 1) + 5 * n + 29); }
double qmr_bytes(double n, double) { return 112 * n + 512; }
double sqmr_bytes(double n, double) { return 64 * n + 368; }

// The last two columns are takes_complex and checks_start. Codes must be unique, as the search
// stops at the first match.
constexpr IterativeMethod kMethods[] = {
    {QIRA_SOLVER_PCG, "PCG", pcg, pcg_bytes, false, false},
    {QIRA_SOLVER_BICGSTAB, "BiCGSTAB", bicgstab, bicgstab_bytes, false, false},
    {QIRA_SOLVER_GMRES, "GMRES", gmres, gmres_bytes, false, false},
    {QIRA_SOLVER_GMRESDR, "GMRES-DR", gmresdr, gmres_bytes, false, false},
    {QIRA_SOLVER_QMR, "QMR", qmr, qmr_bytes, false, false},
    {QIRA_SOLVER_SQMR, "SQMR", sqmr, sqmr_bytes, true, true},
};

}  // namespace

const IterativeMethod* find_method(int code) {
  for (const IterativeMethod& method : kMethods) {
    if (method.code == code) return &method;
  }
  return nullptr;
}

bool is_feasible_method(int code, const smat* A) {
  const IterativeMethod* const method = find_method(code);
  // run_phase dereferences find_method's result on the strength of this test, so an unknown code
  // must fail here.
  return method && (method->takes_complex || !A->is_complex);
}

// An unsymmetric matrix with SQMR asked gets BiCGSTAB; a symmetric one with PCG asked gets SQMR.
// Whether a named method takes complex values is left to is_feasible_method.
IterativeChoice choose_iterative_setup(MatrixType type, int asked_method, bool by_amd) {
  const bool general = type == MatrixType::kRealUnsymmetric;
  const bool named = asked_method == QIRA_SOLVER_BICGSTAB || asked_method == QIRA_SOLVER_GMRES;
  return {.method = named     ? asked_method
                    : general ? QIRA_SOLVER_BICGSTAB
                              : QIRA_SOLVER_SQMR,
          .precon = general ? QIRA_PRECON_ILUC : QIRA_PRECON_MILDLT,
          .preorder = by_amd ? QIRA_PREORDER_AMD_EQUILIBRATED : QIRA_PREORDER_METIS_MATCHED};
}

}  // namespace vost::toolkit
