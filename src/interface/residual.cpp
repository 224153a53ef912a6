// The entry by which a caller checks a solution.
#include <cmath>
#include <vector>

#include "accuracy/products.h"
#include "support/spellings.h"
#include "support/vector_kernels.h"
#include "vostrel.h"

namespace vost {
namespace {

// The codes 111 and 131 are those of the unsymmetric types with a 1 appended.
constexpr bool is_transposed_code(int mtype) { return mtype == 111 || mtype == 131; }

// Leaves A x in y for the caller and measures y - b, whose norm is that of b - A x. b is read
// after y is written, so the two must not share storage.
template <class T>
void vostrel_residual_r(const SparseOperator& a, const T* b, const T* x, T* y, double& normb, double& normr) {
  const std::size_t n = a.matrix.n;
  multiply_by_matrix(a, {x, n}, std::span(y, n));
  std::vector<T> residual(n);
  for (std::size_t i = 0; i < n; ++i) residual[i] = y[i] - b[i];
  normb = parallel_norm2(std::span(b, n), 1);
  normr = parallel_norm2(std::span<const T>(residual), 1);
}

}  // namespace
}  // namespace vost

// Clears both norms first, so that an unknown type or an order below 1 returns zeros and leaves y
// untouched.
extern "C" void vostrel_residual_f(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                                   const void* b, const void* x, void* y, double* normb, double* normr) {
  using namespace vost;
  *normb = *normr = 0;
  const bool transposed = is_transposed_code(*mtype);
  // The integer division drops the appended 1: 111 becomes 11 and 131 becomes 13, while the flag
  // keeps what it said. The check that follows sees the plain code.
  const int code = transposed ? *mtype / 10 : *mtype;
  if (!is_matrix_type(code) || *neqns < 1) return;

  const SparseOperator matrix{{*neqns, ia, ja, a}, static_cast<MatrixType>(code), transposed, 1, /*as_stored=*/true};
  visit_caller_type(matrix.type, [&]<class T>(std::type_identity<T>) {
    vostrel_residual_r(matrix, static_cast<const T*>(b), static_cast<const T*>(x), static_cast<T*>(y), *normb, *normr);
  });
}

VOSTREL_TWELVE_SPELLINGS(vostrel_residual, VOSTREL_RESIDUAL, vostrel_residual_f);
