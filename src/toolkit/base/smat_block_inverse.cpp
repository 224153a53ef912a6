// Inverses and inverse square roots of the small dense blocks of a symmetric block-diagonal matrix.
#include <algorithm>
#include <array>
#include <limits>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/views.h"
#include "vostrel/dmat.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

constexpr Index kLargestBlock = 16;

// A square matrix on the stack.
class Block {
 public:
  explicit Block(Index order) { dmat_init_from(&matrix_, order, order, values_.data()); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  operator dmat*() { return &matrix_; }

 private:
  std::array<double, kLargestBlock * kLargestBlock> values_;
  dmat matrix_;
};

// The order of the block that begins in a row. Its rows must hold its whole upper triangle, and nothing else.
Index block_order(const smat* BD, Index first) {
  const Index order = row_length(BD, first);
  TOOLKIT_ASSERT(1 <= order && order <= kLargestBlock && first + order <= BD->m);
  for (Index i = first; i < first + order; ++i) {
    const bool block_is_dense = std::ranges::equal(columns(BD, i), std::views::iota(i, first + order));
    TOOLKIT_ASSERT(block_is_dense);
  }
  return order;
}

// A copy with every block replaced by what transform makes of it, or by NaN where that reports failure.
template <class Transform>
smat* transform_blocks(const smat* BD, Transform transform) {
  smat* const result = smat_copy(BD);
  for (Index first = 0, order = 0; first < BD->m; first += order) {
    order = block_order(BD, first);
    dmat packed;
    dmat_init_from(&packed, order, order, result->a + BD->ia[first]);
    Block block(order);
    dmat_copy_to_full_from_sym(block, &packed);
    if (!transform(block)) dmat_init_value(block, std::numeric_limits<double>::quiet_NaN());
    dmat_copy_to_sym_from_full(&packed, block);
  }
  return result;
}

bool invert(dmat* B) { return dmat_invert_sym(B) == 0; }

// B := V sqrt(W) V^T, where B = V W V^T.
bool take_root(dmat* B) {
  const auto order = static_cast<Index>(B->m);
  std::array<double, kLargestBlock> eigenvalues;
  vec w = vec_over(eigenvalues.data(), order);
  Block Vt(order);
  Block V(order);
  if (dmat_sym_eigenvalues(B, &w, Vt) != 0) return false;
  dmat_copy_trans_to(V, Vt);
  dmat_scale_left(V, vec_sqrt(&w));
  dmat_matmul(V, Vt, B);
  return true;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

smat* smat_inv_sym_block_diag(const smat* BD) { return transform_blocks(BD, invert); }

smat* smat_invroot_sym_block_diag(const smat* BD) {
  TOOLKIT_ASSERT(BD->sym);
  return transform_blocks(BD, [](dmat* B) { return invert(B) && take_root(B); });
}
