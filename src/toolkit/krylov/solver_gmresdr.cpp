// GMRES with deflated restarting (Morgan), preconditioned on the right: it solves A M^-1 u = r0, and x = x0 + M^-1 u.
// A restart keeps the harmonic Ritz vectors of the smallest values, which are what makes restarted GMRES stall.
#include <algorithm>

#include "toolkit/krylov/arnoldi.h"
#include "toolkit/krylov/krylov_monitor.h"
#include "vostrel/lapack_by_value.h"

namespace vost::toolkit {
namespace {

constexpr int kDefaultRestart = 50;
constexpr int kKeptVectors = 20;
constexpr int kGramSchmidtPasses = 2;

std::span<double> column(const dm* D, Index j) { return span_of(D->val + Offset{j} * D->ld, D->m); }

// The coordinates, in the m + 1 basis vectors, of the next cycle's first vectors: the harmonic Ritz vectors of the
// Hessenberg matrix H, then the residual, all orthonormal. Empty if the eigenproblem cannot be solved.
Owned<dm> deflation_space(const dm* H) {
  const Index m = H->n;
  const double h = column(H, m - 1)[m];

  // The harmonic Ritz pairs are the eigenpairs of Hm + h^2 f e_m^T, where Hm^T f = e_m.
  const Owned<dm> Hm(dm_new(m, m)), vectors(dm_new(m, m));
  Vec<> f(m);
  f.data()[m - 1] = 1;
  dm_copy_sub_matrix(H, Hm, m, m, 0, 0);
  if (dm_solve_vec(Hm, f, 'T') != 0) return {};
  dm_copy_sub_matrix(H, Hm, m, m, 0, 0);
  for (Index i = 0; i < m; ++i) column(Hm, m - 1)[i] += h * h * f.data()[i];
  if (!is_finite(h * h * norm2(f))) return {};

  Array<double> re(m), im(m), work(8 * (m + 1));
  if (c_dgeev('N', 'V', m, Hm->val, m, re.data(), im.data(), nullptr, 1, vectors->val, m, work.data(),
              static_cast<int>(work.size())) != 0) {
    return {};
  }
  Array<int> order(m);
  ils_sort_eigenvalues(re.data(), im.data(), work.data(), order.data(), m);
  const bool splits_a_pair = im[order[kKeptVectors - 1]] > 0;
  const Index k = kKeptVectors - splits_a_pair;

  // The least-squares residual is parallel to (f, -1/h).
  Owned<dm> T(dm_new(m + 1, k + 1));
  dm_copy_from_columns(T, vectors, order.data(), k);
  std::ranges::copy(values(f), column(T, k).begin());
  column(T, k)[m] = -1 / h;
  for (int pass = 0; pass < kGramSchmidtPasses; ++pass) dm_orthonormalise(T);
  return is_finite(std::reduce(T->val, T->val + T->size)) ? std::move(T) : Owned<dm>();
}

class DeflatedGmres {
 public:
  DeflatedGmres(const KrylovProblem& problem, int restart, Monitor& monitor)
      : problem_(problem), m_(restart), monitor_(monitor), x_(problem.x), H_(dm_new(m_ + 1, m_)) {
    const double b_norm = norm2(problem.b);
    monitor.start(b_norm, start_residual(r_, problem.A, x_, problem.b));
    TOOLKIT_STAT("Preconditioned residual:    %e", monitor.r_norm());
    TOOLKIT_STAT("Norm of RHS:                %e", b_norm);
  }

  int steps() const { return steps_; }

  KrylovStatus run() {
    if (monitor_.r_norm() == 0) return KrylovStatus::kConverged;
    if (problem_.max_iters <= 0) return KrylovStatus::kIterationLimit;
    start_from_residual();
    while (true) {
      const Verdict end = cycle();
      update_x();
      if (end) return *end;
      residual(r_, problem_.A, x_, problem_.b);
      if (!deflate()) start_from_residual();
    }
  }

 private:
  Verdict cycle() {
    for (Index j = projected_.columns(); j < m_; ++j) {
      precondition(z_, problem_.P, V_[j]);
      multiply(V_[j + 1], problem_.A, z_);
      const Array<double> h = V_.orthonormalise(j + 1, kGramSchmidtPasses);
      std::ranges::copy(h, column(H_, j).begin());
      ++steps_;
      if (!projected_.add_column(h)) return KrylovStatus::kBreakdown;

      monitor_.measure(projected_.residual_norm());
      if (monitor_.solved()) return KrylovStatus::kConverged;
      if (steps_ >= problem_.max_iters) return KrylovStatus::kIterationLimit;
      monitor_.log_step(steps_);
    }
    return {};
  }

  void update_x() {
    if (projected_.columns() == 0) return;
    Vec<> u(n_);
    V_.add_combination(u, projected_.solution());
    precondition(z_, problem_.P, u);
    x_ += z_;
  }

  void start_from_residual() {
    dm_set(H_, 0);
    V_[0] = r_;
    projected_.reset(V_.orthonormalise(0, 1));
  }

  // V := V T and H := T^T H T_k, where T_k lacks the last row and column of T. So A M^-1 V_k = V H still holds.
  bool deflate() {
    const Owned<dm> T = deflation_space(H_);
    if (!T) return false;
    const Index k = T->n - 1;

    KrylovBasis kept(n_);
    for (Index j = 0; j <= k; ++j) V_.add_combination(kept[j], column(T, j));
    Array<double> g(k + 1);
    for (Index j = 0; j <= k; ++j) {
      swap(V_[j], kept[j]);
      g[j] = dot(V_[j], r_);
    }

    const Owned<dm> HT(dm_new(m_ + 1, k));
    c_dgemm('N', 'N', m_ + 1, k, m_, 1, H_->val, H_->ld, T->val, T->ld, 0, HT->val, HT->ld);
    dm_set(H_, 0);
    c_dgemm('T', 'N', k + 1, k, m_ + 1, 1, T->val, T->ld, HT->val, HT->ld, 0, H_->val, H_->ld);

    projected_.reset(g);
    for (Index j = 0; j < k; ++j) {
      const auto h = column(H_, j).first(k + 1);
      if (!projected_.add_column({h.begin(), h.end()})) return false;
    }
    return true;
  }

  const KrylovProblem& problem_;
  const Index n_ = problem_.A->m;
  const Index m_;
  Monitor& monitor_;
  Vec<> x_, r_{n_}, z_{n_};
  KrylovBasis V_{n_};
  const Owned<dm> H_;  // as built, not rotated
  ProjectedProblem projected_;
  int steps_ = 0;
};

KrylovResult run_deflated(const KrylovProblem& problem, int restart) {
  TOOLKIT_STAT("[GMRESRD (%d) solving...]", restart);
  Monitor monitor(problem, {"GMRESDR", "solver_gmresdr"});
  monitor.log_criterion();
  monitor.log_patience();
  TOOLKIT_ASSERT_AS(problem.A->m == problem.x->n, "A->m == (unsigned) x->n");
  TOOLKIT_ASSERT_AS(problem.A->m == problem.b->n, "A->m == (unsigned) b->n");
  check_real_system(problem.A, problem.x, problem.b);
  TOOLKIT_ASSERT(restart > kKeptVectors);

  DeflatedGmres method(problem, restart, monitor);
  const KrylovStatus status = method.run();
  monitor.keep_as_best(problem.x);
  return monitor.finish(method.steps(), status, restart);
}

}  // namespace

KrylovResult run_gmresdr(const KrylovProblem& problem) {
  KrylovProblem fixed = problem;
  fixed.patience = problem.max_iters;
  fixed.criterion = QIRA_SC_RELATIVE;
  return run_deflated(fixed, kDefaultRestart);
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

int do_gmresdr(const smat* A, struct precon* P, const vec* b, vec* x, vec* best, int max_iters, int no_improve, int sc,
               int restart, solver* S, double tol) {
  const KrylovProblem problem = exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol);
  const auto run = [restart](const KrylovProblem& attempt) { return run_deflated(attempt, restart); };
  return report(problem, run, S);
}

int solve_gmresdr_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters, int no_improve,
                        int, int, solver* S, double tol) {
  return report(exported_problem(A, x, best, b, P, max_iters, no_improve, QIRA_SC_RELATIVE, tol), run_gmresdr, S);
}

int solve_gmresdr(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  return do_gmresdr(A, P, b, x, nullptr, maxiter, maxiter, QIRA_SC_RELATIVE, kDefaultRestart, S, eps);
}
