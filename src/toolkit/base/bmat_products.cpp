// Products of a block matrix with a vector.
#include <type_traits>

#include "toolkit/base/bmat_view.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/vec_result.h"

namespace vost::toolkit {
namespace {

enum class Op { kPlain, kTransposed };

// Blocks of 5 unknowns a node are common enough for kernels of their own, whose loops the compiler writes out.
using FixedOrder = std::integral_constant<Index, 5>;

// y += alpha op(block) x
template <Op kOp, class Order>
void add_block_product(Order order, double alpha, const double* block, const double* x, double* y) {
  // Works with either an ordinary integer or FixedOrder as the order. x and y must not overlap,
  // since y[r] is written before the later rows read x.
  for (Index r = 0; r < order; ++r) {
    double sum = 0.0;
    for (Index c = 0; c < order; ++c) sum += block[kOp == Op::kPlain ? r * order + c : c * order + r] * x[c];
    y[r] += alpha * sum;
  }
}

// A stored block of a symmetric matrix stands for its mirror image too. Block (0, 2) adds to part
// 0 of y from part 2 of x, and transposed to part 2 from part 0; a diagonal block acts once. The
// transpose of such a matrix is itself, so op then makes no difference.
template <class Order>
void add_product(const bmat* B, Op op, Order order, double alpha, const double* x, double* y) {
  const BlockRows blocks(B);
  blocks.for_each([&](Index I, Index J, Index k) {
    const double* const block = blocks.values(k);
    if (B->sym || op == Op::kPlain) add_block_product<Op::kPlain>(order, alpha, block, x + J * order, y + I * order);
    if (B->sym ? I != J : op == Op::kTransposed) {
      add_block_product<Op::kTransposed>(order, alpha, block, x + I * order, y + J * order);
    }
  });
}

vec* multiply(const bmat* B, Op op, const vec* x, vec* y, double alpha, double beta) {
  // beta is applied once, beforehand, because the blocks only add to y. For the same reason y must
  // not be x.
  scale_or_clear(y, beta);
  if (B->bn == FixedOrder::value) {
    add_product(B, op, FixedOrder{}, alpha, x->v, y->v);
  } else {
    add_product(B, op, BlockRows(B).bn, alpha, x->v, y->v);
  }
  return y;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

vec* bmat_gemv(const bmat* B, const vec* x, vec* y, double alpha, double beta) {
  TOOLKIT_ASSERT(B->n * B->bn == x->n);
  // y may be longer than the product; no block adds to the part beyond it.
  TOOLKIT_ASSERT(B->m * B->bn <= y->n);
  return multiply(B, Op::kPlain, x, y, alpha, beta);
}

vec* bmat_gemv_trans(const bmat* B, const vec* x, vec* y, double alpha, double beta) {
  TOOLKIT_ASSERT(B->m * B->bn == x->n);
  TOOLKIT_ASSERT(B->n * B->bn <= y->n);
  return multiply(B, Op::kTransposed, x, y, alpha, beta);
}
