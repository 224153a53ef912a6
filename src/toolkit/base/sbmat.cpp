// A sparse matrix as a grid of sparse blocks.
#include "vostrel/sbmat.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Holds a square sparse matrix as a grid of nblocks by nblocks sparse blocks, stored row by row,
// and joins them back into one matrix. One list of block sizes serves rows and columns alike. A
// null block stands for one without entries, so code that walks the grid tests for it.
std::span<smat* const> block_row(const sbmat* S, std::size_t I) { return {S->blocks + I * S->nblocks, S->nblocks}; }

void print_by_block(const sbmat* S, double (*measure)(const smat*)) {
  for (unsigned I = 0; I < S->nblocks; ++I) {
    for (const smat* block : block_row(S, I)) print("% e ", block ? measure(block) : 0.0);
    print("\n");
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// Divides the rows evenly and gives the remainder to the last block: 10 rows in 3 blocks make 3, 3
// and 4. A null *dims is replaced by a new array that the caller frees.
void smat_find_blocks(const smat* A, int nb, int** dims) {
  TOOLKIT_ASSERT(nb >= 1);
  if (!*dims) *dims = allocate<Index>(nb);
  for (Index I = 0; I < nb; ++I) {
    (*dims)[I] = A->m / nb + (I == nb - 1 ? A->m % nb : 0);
    TOOLKIT_STAT("block %d: %d", I, (*dims)[I]);
  }
}

sbmat* sbmat_new(const smat* A, int nb, const int* dims) {
  TOOLKIT_ASSERT(A->m == A->n);
  sbmat* const S = allocate<sbmat>(1);
  S->nblocks = nb;
  S->n = A->m;
  S->nnz = A->nnz;
  S->block_dims = allocate<Index>(nb);
  // The slots start unset, and sbmat_free reads them all, so smat_split has to fill the whole
  // grid.
  S->blocks = allocate<smat*>(Offset{nb} * nb);
  std::copy_n(dims, nb, S->block_dims);
  smat_split(A, nb, dims, S->blocks);
  return S;
}

sbmat* sbmat_new_blockdim(const smat* A, int nb) {
  OwnedBlock<Index> dims;
  // dims is null, so smat_find_blocks allocates. Out hands the array to dims at the end of this
  // statement, in time for the next, and sbmat_new copies it.
  smat_find_blocks(A, nb, Out(dims));
  return sbmat_new(A, nb, dims);
}

void sbmat_free(sbmat* S) {
  for (smat* block : span_of(S->blocks, Offset{S->nblocks} * S->nblocks)) {
    // smat_free logs a warning for null, which is normal here.
    if (block) smat_free(block);
  }
  std::free(S->block_dims);
  std::free(S->blocks);
  std::free(S);
}

smat* sbmat_to_smat(const sbmat* S) {
  MatrixBuilder<double> A(static_cast<Index>(S->n), static_cast<Index>(S->n), static_cast<Index>(S->nnz));
  for (unsigned I = 0; I < S->nblocks; ++I) {
    for (Index r = 0; r < S->block_dims[I]; ++r) {
      Index first_col = 0;
      // The offset grows by the width of a null block too. With widths 2 and 3, column 0 of the
      // second block becomes column 2.
      for (unsigned J = 0; J < S->nblocks; first_col += S->block_dims[J++]) {
        if (const smat* block = block_row(S, I)[J]) A.append(row(block, r), first_col);
      }
      A.end_row();
    }
  }
  return A.finish();
}

void sbmat_print_block_norms(const sbmat* S) { print_by_block(S, smat_1_norm); }

void sbmat_print_block_row_sums(const sbmat* S) { print_by_block(S, smat_row_sum_norm); }
