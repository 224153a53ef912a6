// The hyper-spike drivers. With J = B^-1 C, the system
//
//   D x1 + B^T x3 = b1,   H x2 + C^T x3 = b2,   B x1 + C x2 = b3
//
// leaves (H + J^T D J) x2 = b2 - J^T (b1 - D B^-1 b3), from which x1 and x3 follow.
#include "vostrel/hyperspike.h"

#include <limits>

#include "support/blas.h"
#include "support/blas_threads.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/vector_algebra.h"
#include "toolkit/precon/direct_solver.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/solvers_direct.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

enum class DenseBlock { kAfterD, kSomewhereInD };

[[noreturn]] void refuse(const char* message) {
  print("%s", message);
  stop(ExitStatus::kSolveFailed);
}

void check_diagonal(const smat* D) {
  bool is_diagonal = true;
  double smallest = std::numeric_limits<double>::max();
  for (Index i = 0; i < D->m; ++i) {
    for (const auto [j, a] : row(D, i)) {
      if (j != i) {
        print("Matrix D is not diagonal in row %d and col %d\n", i, j);
        is_diagonal = false;
      } else if (a == 0) {
        print("Matrix element in D is zero row %d \n", i);
        stop(ExitStatus::kSolveFailed);
      } else {
        smallest = std::min(smallest, std::abs(a));
      }
    }
  }
  TOOLKIT_STAT("Minimal absolute matrix value of Diagonal matrix D is %e", smallest);
  if (!is_diagonal) stop(ExitStatus::kSolveFailed);
}

// A singular block is no error of the direct solver, which perturbs its pivots instead.
direct_factorization* factorize_regular(smat* block, const char* message) {
  Owned<direct_factorization> record(factorize_directly(block));
  if (perturbed_pivots(record) > 0) refuse(message);
  return record.release();
}

// The first row after row 0 that has an entry off the diagonal in the columns of D and H; 0 if there is none.
Index find_dense_block(const smat* A, Index end) {
  for (Index i = 1; i < A->m; ++i) {
    for (const Index j : columns(A, i) | std::views::drop(1)) {
      if (j >= end) continue;
      TOOLKIT_STAT("Entry of first dense block is row %d and col %d", i, j);
      return i;
    }
  }
  return 0;
}

// Moves the k rows of the dense block behind those of D.
perm* standard_order(const smat* A, Index ns, Index k) {
  const Index first = find_dense_block(A, ns + k);
  TOOLKIT_STAT("Size of submatrices is nD %d, n1 %d ", first, ns);
  TOOLKIT_ASSERT(first <= ns);
  perm* const order = perm_new(A->m);
  perm_ident(order);
  std::rotate(order->p + first, order->p + first + k, order->p + ns + k);
  perm_invert(order);
  return order;
}

// Its members are plain pointers, so that nothing runs when the process exits.
class Spike {
 public:
  explicit constexpr Spike(DenseBlock placement) : placement_(placement) {}

  bool fits(Index n, Index k) const { return S_ && n == 2 * D_->m + k && k == static_cast<Index>(S_->m); }

  // A sparse block that is not there yet draws smat_free's warning.
  void release() {
    discard(factor_B_, factor_Bt_, S_, Jt_, order_);
    for (smat** const block : {&D_, &B_, &Bt_}) smat_free(std::exchange(*block, nullptr));
    if (placement_ == DenseBlock::kAfterD) smat_free(std::exchange(C_, nullptr));
    if (placement_ == DenseBlock::kAfterD || Ct_) smat_free(std::exchange(Ct_, nullptr));
  }

  void factorize(const smat* A, Index ns, Index k) {
    release();
    if (placement_ == DenseBlock::kSomewhereInD) order_ = standard_order(A, ns, k);
    const Owned<smat> M(order_ ? smat_copy_permute(A, order_) : smat_copy(A));
    smat_to_full_structure(M, 1, nullptr);
    split(M, ns, k);

    log_blank_line();
    TOOLKIT_STAT("Factorizing of Matrix B with VOSTREL ...");
    if (ns > 0) factor_B_ = factorize_regular(B_, "Matrix B is singular ... ");
    TOOLKIT_STAT("Factorizing of Matrix BT with VOSTREL ...");
    if (ns > 0) factor_Bt_ = factorize_regular(Bt_, "Matrix BT is singular ... ");
    if (ns > 0 && k > 0) add_schur_term(ns, k);
    // dmat_lu factors the transpose.
    dmat_trans(S_);
    if (k > 0) dmat_lu(S_);
  }

  void solve(const smat* A, vec* x, const vec* b) const {
    const Owned<vec> rhs(order_ ? vec_copy_permute(nullptr, b, order_) : vec_copy(nullptr, b));
    TOOLKIT_STAT("Norm of RHS before starting hyperspike:  %e", norm2(b));
    const Owned<vec> solution(new_vec_like(b));
    substitute(solution, rhs);
    if (order_) vec_permute_inverse(solution, order_);

    const double b_norm = norm2(b);
    log_blank_line();
    TOOLKIT_STAT("Norm of RHS after solution process in hyperspike:  %e", b_norm);
    TOOLKIT_STAT("Residual against original matrix:  %e", norm2(smat_calc_residual(rhs, A, solution, b)) / b_norm);
    log_blank_line();
    vec_copy(x, solution);
  }

 private:
  // The blocks that should be zero are dropped unseen.
  void split(const smat* M, Index ns, Index k) {
    Owned<smat> right_of_D, below_D, rest, H, dropped;
    smat_fc_split(M, ns, &D_, Out(right_of_D), Out(below_D), Out(rest));
    check_diagonal(D_);

    const bool checks_C = placement_ == DenseBlock::kAfterD;
    smat_fc_split(rest, k, Out(H), &Ct_, checks_C ? &C_ : nullptr, nullptr);
    if (H->nnz != Offset{k} * k) refuse("Matrix H is not a dense matrix ... ");
    if (checks_C && C_->nnz != Offset{ns} * k) refuse("Matrix C is not a dense matrix ... ");
    if (checks_C && Ct_->nnz != Offset{ns} * k) refuse("Matrix CT is not a dense matrix ... ");
    S_ = dmat_new(k, k);
    dmat_from_smat(S_, H, 0);

    smat_horiz_split(right_of_D, k, Out(dropped), &Bt_);
    if (!smat_is_consistent(Bt_)) refuse("Smat consistency failed for BT ...");
    smat_vert_split(below_D, k, Out(dropped), &B_);
    if (!smat_is_consistent(B_)) refuse("Smat consistency failed for B ...");
    TOOLKIT_ASSERT(M->m == 2 * ns + k);
  }

  // S := S + J^T D J. The rows of C^T are the right-hand sides, and those of J^T the solutions.
  void add_schur_term(Index ns, Index k) {
    const Owned<dmat> work(dmat_new(k, ns));
    dmat_from_smat(work, Ct_, 0);
    Jt_ = dmat_new(k, ns);
    direct_solve_multiple_rhs(factor_B_, k, Jt_->val, work->val);

    const MatrixView<double> DJ = packed_view(work->val, ns, k);
    for (Index j = 0; j < k; ++j) {
      const vec column = vec_over(J().column(j), ns);
      vec scaled = vec_over(DJ.column(j), ns);
      smat_vecmul(&scaled, D_, &column);
    }
    const SerialBlas serial;
    blas::gemm<double>(blas::Op::kTranspose, blas::Op::kNone, 1, J(), DJ, 1, packed_view(S_->val, k, k));
  }

  void substitute(vec* x, const vec* b) const {
    const Index ns = D_->m, k = static_cast<Index>(S_->m);
    vec b1 = segment(b, 0, ns), b2 = segment(b, ns, k), b3 = segment(b, ns + k, ns);
    vec x1 = segment(x, 0, ns), x2 = segment(x, ns, k), x3 = segment(x, ns + k, ns);
    const Vec<> u(ns);
    const SerialBlas serial;

    direct_solve(factor_B_, &x1, &b3);
    smat_calc_residual(u, D_, &x1, &b1);
    vec_copy(&x2, &b2);
    if (Jt_) blas::gemv<double>(blas::Op::kTranspose, -1, J(), u.data(), 1, x2.v);
    if (k > 0) dmat_lu_solve(S_, &x2);
    if (Jt_) blas::gemv<double>(blas::Op::kNone, -1, J(), x2.v, 1, x1.v);
    direct_solve(factor_Bt_, &x3, smat_calc_residual(u, D_, &x1, &b1));
  }

  MatrixView<double> J() const { return packed_view(Jt_->val, D_->m, static_cast<Index>(Jt_->m)); }

  DenseBlock placement_;
  smat *D_{}, *B_{}, *Bt_{}, *C_{}, *Ct_{};
  dmat* S_{};   // H, and then the factors of the Schur complement
  dmat* Jt_{};  // by rows, which is J by columns; null if it is empty
  perm* order_{};
  direct_factorization *factor_B_{}, *factor_Bt_{};
};

int run_phase(Spike& spike, Phase phase, Index n, Index k, int* ia, int* ja, double* a, double* b, double* x) {
  const Index ns = (n - k) / 2;
  log_blank_line();
  TOOLKIT_STAT("Initialize HYPERPSPIKE || phase = %d ", static_cast<int>(phase));
  TOOLKIT_STAT("...");
  TOOLKIT_STAT("Size of submatrices is n %d, k %d, and small n %d", n, k, ns);

  if (phase == Phase::kReleaseAll) spike.release();
  if (!factors(phase) && !solves(phase)) return 1;
  TOOLKIT_ASSERT(k >= 0 && k <= n);
  if (!factors(phase) && !spike.fits(n, k)) {
    TOOLKIT_ERROR("HYPERPSPIKE has no factorization of this matrix to solve with.");
    return 0;
  }

  // A matrix that cannot be read is one of another form too. The first checks keep the shift to 0-based indices within
  // the arrays; the process ends, so they need not be shifted back.
  constexpr char kInconsistent[] = "HYPERPSPIKE: the matrix is not consistent.\n";
  if (!ia || !ja || !a || ia[0] != 1 || ia[n] < 1) refuse(kInconsistent);
  const OwnedBlock<smat> A(smat_new_from(n, n, ia, ja, a, SMAT_SYMMETRIC, 1));
  if (!matrix_in_bounds(A)) refuse(kInconsistent);
  if (factors(phase)) spike.factorize(A, ns, k);
  if (solves(phase)) {
    vec solution = vec_over(x, n), rhs = vec_over(b, n);
    spike.solve(A, &solution, &rhs);
  }
  smat_to_fortran_indexing(A);
  return 1;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

int xxyurkxxhyperpspike_(const int* phase, const int* n, const int* k, int* ia, int* ja, double* a, double* b,
                         double* x) {
  static constinit Spike spike(DenseBlock::kAfterD);
  return run_phase(spike, vost::Phase{*phase}, *n, *k, ia, ja, a, b, x);
}

int xxyurkxxhyperpspikebounds_(const int* phase, const int* n, const int* k, int* ia, int* ja, double* a, double* b,
                               double* x) {
  static constinit Spike spike(DenseBlock::kSomewhereInD);
  return run_phase(spike, vost::Phase{*phase}, *n, *k, ia, ja, a, b, x);
}
