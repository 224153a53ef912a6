// Sparse matrices of dense blocks: construction, conversions, access and printing.
#include "vostrel/bmat.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "toolkit/base/bmat_view.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/listing.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "vostrel/dmat.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

constexpr unsigned kWidestPicture = 20;  // block columns

// The pattern of A's bs x bs blocks, with sorted rows.
smat* block_pattern(const smat* A, Index bs) {
  MatrixBuilder<Pattern> blocks(A->m / bs, A->n / bs, A->nnz / bs);
  // The last block row that recorded each block column. As the row's own number is the mark,
  // nothing needs resetting between rows.
  Array<Index> last_row(A->n / bs, -1);
  for (Index I = 0; I < A->m / bs; ++I) {
    for (Index k = A->ia[I * bs]; k < A->ia[(I + 1) * bs]; ++k) {
      const Index J = A->ja[k] / bs;
      TOOLKIT_ASSERT(J < A->n / bs);
      if (std::exchange(last_row[J], I) != I) blocks.append(J);
    }
    blocks.end_row();
    // Block columns arrive in the order in which the scalar rows meet them. With bs = 2, an entry
    // in column 4 of row 0 and one in column 0 of row 1 give 2 before 0.
    std::ranges::sort(columns(blocks.matrix(), I));
  }
  return blocks.finish();
}

// A matrix without values that takes over a new pattern's arrays.
bmat* adopt_pattern(smat* pattern, Index bn, bool symmetric) {
  // Frees the smat record alone on return; ia and ja live on in the block matrix, whose bmat_free
  // releases them.
  const OwnedBlock<smat> record(pattern);
  return bmat_new_from(pattern->m, pattern->n, bn, pattern->ia, pattern->ja, nullptr, symmetric);
}

// Reads one scalar element. Blocks are stored by rows, and a symmetric matrix is read from its
// upper triangle. With bn = 3, element (4, 2) of a symmetric B becomes (2, 4), which is in block
// (0, 1) at 2 * 3 + 1 = 7. An element of a block that is not stored is zero.
Complex element(const bmat* B, Index i, Index j) {
  if (B->sym && i > j) std::swap(i, j);
  const BlockRows blocks(B);
  const Index k = blocks.find(i / blocks.bn, j / blocks.bn);
  if (k == kNotStored) return 0.0;
  const Offset position = Offset{k} * B->bn2 + i % blocks.bn * blocks.bn + j % blocks.bn;
  return B->is_complex ? as<Complex>(B->a)[position] : B->a[position];
}

// Whether other(i, j) agrees with every element of B's stored blocks.
template <class Other>
bool stored_elements_agree(const bmat* B, Other other) {
  const BlockRows blocks(B);
  bool agree = true;
  blocks.for_each([&](Index I, Index J, Index) {
    for (Index i = I * blocks.bn; i < (I + 1) * blocks.bn; ++i) {
      for (Index j = J * blocks.bn; j < (J + 1) * blocks.bn; ++j) agree = agree && element(B, i, j) == other(i, j);
    }
  });
  return agree;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

bmat* bmat_new(int m, int n, int bn, int sym) {
  // The zeroed row starts make every row empty and give bmat_new_from an ia[m] of 0, from which it
  // takes nzb.
  return bmat_new_from(m, n, bn, allocate_zeroed<Index>(Offset{m} + 1), nullptr, nullptr, sym);
}

bmat* bmat_new_nzb(int m, int n, int bn, int nzb, int sym) {
  bmat* const B = bmat_new(m, n, bn, sym);
  // Here nzb is the room made, not yet the number of blocks in use: ia is still all zero, and the
  // caller has to fill ia, ja and a.
  B->nzb = nzb;
  B->ja = allocate<Index>(nzb);
  B->a = allocate<double>(Offset{nzb} * B->bn2);
  return B;
}

// Takes over the arrays without copying them, so they must come from malloc if bmat_free is to
// release them. ia must already be filled in up to ia[m], since that is the number of blocks; a
// may be null for a pattern alone.
bmat* bmat_new_from(int m, int n, int bn, int* ia, int* ja, double* a, int sym) {
  bmat* const B = allocate_zeroed<bmat>();
  B->m = m;
  B->n = n;
  B->nzb = ia[m];
  B->bn = bn;
  B->bn2 = bn * bn;
  B->ia = ia;
  B->ja = ja;
  B->a = a;
  B->sym = sym;
  // The operator counts scalar rows and columns, not blocks. Its data points back at this very
  // record, so a bytewise copy of the record would still multiply by the original.
  B->linop = {.tag = LINOP_TAG,
              .m = m * bn,
              .n = n * bn,
              .data = B,
              .name = "B",
              .gemv = reinterpret_cast<linop_gemv_fn>(bmat_gemv),
              .gemv_trans = reinterpret_cast<linop_gemv_fn>(bmat_gemv_trans)};
  return B;
}

// Works in two passes: block_pattern finds which blocks occur, then the values are scattered into
// them. The size of A must be a multiple of bs.
bmat* bmat_new_from_smat(const smat* A, int bs) {
  TOOLKIT_ASSERT(bs * (A->m / bs) == A->m);
  bmat* const B = adopt_pattern(block_pattern(A, bs), bs, A->sym);
  if (B->nzb == 0) TOOLKIT_WARN("Trying to realloc 0 memory.");
  // Zeroed because A need not hold every element of a block, and those that it lacks must read as
  // 0.
  B->a = allocate_zeroed<double>(Offset{B->nzb} * B->bn2);
  const BlockRows blocks(B);
  Array<double*> block_in_column(B->n);
  for (Index I = 0; I < blocks.m; ++I) {
    // Points each block column of this row at its block. Pointers left from earlier rows do no
    // harm, since the pattern holds every block that the entries below fall into.
    for (const Index k : blocks.positions(I)) block_in_column[B->ja[k]] = blocks.values(k);
    for (Index r = 0; r < bs; ++r) {
      for (const auto [j, a] : row(A, I * bs + r)) {
        double* const block = block_in_column[j / bs];
        block[r * bs + j % bs] = a;
        // A symmetric A stores an off-diagonal entry once, but the products apply a diagonal block
        // once and in full, so both halves must be there. With bs = 2, an entry (0, 1) fills
        // positions 1 and 2 of its block.
        if (A->sym && j / bs == I) block[j % bs * bs + r] = a;
      }
    }
  }
  return B;
}

void bmat_realloc(bmat* B, int nzb) {
  B->nzb = nzb;
  // With no blocks the arrays keep their old storage, which bmat_free still releases.
  if (nzb == 0) return TOOLKIT_WARN("Trying to realloc 0 memory.");
  reallocate(B->ja, nzb);
  reallocate(B->a, Offset{nzb} * B->bn2);
}

void bmat_free(bmat* B) {
  std::free(B->a);
  std::free(B->ia);
  std::free(B->ja);
  std::free(B);
}

// Writes out scalar rows, each gathered from one row of every block in its block row. The sizes of
// the result are those of B times bn.
smat* bmat_to_smat(const bmat* B, double threshold) {
  const BlockRows blocks(B);
  const Index bn = blocks.bn;
  MatrixBuilder<double> A(blocks.m * bn, blocks.n * bn, B->ia[B->m], B->sym ? Storage::kSymmetric : Storage::kGeneral);
  for (Index i = 0; i < blocks.m * bn; ++i) {
    for (const Index k : blocks.positions(i / bn)) {
      for (Index c = 0; c < bn; ++c) {
        const Index j = B->ja[k] * bn + c;
        const double value = blocks.values(k)[i % bn * bn + c];
        // A symmetric result keeps the upper triangle only, so the lower half of each diagonal
        // block is dropped. A threshold of 0 keeps even stored zeros; otherwise a value must
        // exceed it in modulus.
        if ((!B->sym || j >= i) && (threshold == 0.0 || std::abs(value) > threshold)) A.append(j, value);
      }
    }
    A.end_row();
  }
  return A.finish();
}

// A view of the block pattern as a scalar matrix, one entry a block and no values. It shares ia
// and ja with B, so only the record itself may be freed, and B must outlive it.
smat* bmat_fake_smat(const bmat* B) {
  const BlockRows blocks(B);
  smat* const pattern = smat_new_from(blocks.m, blocks.n, B->ia, B->ja, nullptr, type_code(B->sym, false), 0);
  pattern->nnz = static_cast<Index>(B->nzb);
  return pattern;
}

// An unsymmetric B is returned itself, not copied, so a caller must compare the pointers before it
// frees both. Otherwise the result is a new matrix whose values are null, whatever with_values
// says.
bmat* bmat_copy_full_structure(bmat* B, int with_values, int* map) {
  if (!B->sym) return B;
  const OwnedBlock<smat> upper(bmat_fake_smat(B));
  return adopt_pattern(smat_copy_full_structure(upper, with_values, map), BlockRows(B).bn, false);
}

// Returns one factor for each scalar row, the reciprocal root of its diagonal element: 4 gives
// 0.5. Every block row must store its diagonal block, or the call aborts.
vec* bmat_get_diag_scaling(const bmat* B) {
  const BlockRows blocks(B);
  vec* const diagonal = vec_new(B->m * B->bn);
  for (Index I = 0; I < blocks.m; ++I) {
    const Index k = blocks.find(I, I);
    if (k == kNotStored) abort_with_error("Matrix has no diagonal block.");
    for (Index r = 0; r < blocks.bn; ++r) diagonal->v[I * blocks.bn + r] = blocks.values(k)[r * blocks.bn + r];
  }
  return vec_recip(vec_sqrt(diagonal));
}

// Only stored blocks are scaled. Since the other triangle of a symmetric B is read as their mirror
// image, rows and cols must then hold the same factors.
void bmat_scale(bmat* B, const vec* rows, const vec* cols) {
  TOOLKIT_ASSERT(B);
  TOOLKIT_ASSERT(B->m * B->bn == rows->n);
  TOOLKIT_ASSERT(B->n * B->bn == cols->n);
  const BlockRows blocks(B);
  blocks.for_each([&](Index I, Index J, Index k) {
    dmat block;
    // The dense record lies over B's own values, so scaling it changes B in place.
    dmat_init_from(&block, blocks.bn, blocks.bn, blocks.values(k));
    const vec left = segment(rows, I * blocks.bn, blocks.bn);
    const vec right = segment(cols, J * blocks.bn, blocks.bn);
    dmat_scale(&block, &left, &right);
  });
}

void bmat_get_ij_elem(const bmat* B, int i, int j, double* re, double* im) {
  const Complex value = element(B, i, j);
  *re = value.real();
  *im = value.imag();
}

// Returns a pointer into B, or null where the block is not stored. Below the diagonal of a
// symmetric B it is the mirror block as stored, not transposed: the caller must swap the indices
// within it.
double* bmat_get_ij_block(const bmat* B, int block_row, int block_col) {
  if (B->sym && block_row > block_col) std::swap(block_row, block_col);
  const BlockRows blocks(B);
  const Index k = blocks.find(block_row, block_col);
  return k == kNotStored ? nullptr : blocks.values(k);
}

// Elements that neither stores are equal, so the stored ones of each are enough.
int bmat_equal(const bmat* B1, const bmat* B2) {
  // The sizes come first, so that element() stays in range in the other matrix. Both directions
  // are needed: equal counts of blocks may lie in different places. A stored block of zeros equals
  // a missing one.
  return B1->m == B2->m && B1->n == B2->n && B1->nzb == B2->nzb && B1->bn == B2->bn && B1->bn2 == B2->bn2 &&
         B1->sym == B2->sym && stored_elements_agree(B1, [B2](Index i, Index j) { return element(B2, i, j); }) &&
         stored_elements_agree(B2, [B1](Index i, Index j) { return element(B1, i, j); });
}

int bmat_equal_smat(const bmat* B, const smat* S) {
  const BlockRows blocks(B);
  // The symmetry flags are compared as truth values, as any nonzero number means symmetric.
  if (blocks.m * blocks.bn != S->m || blocks.n * blocks.bn != S->n || (B->sym != 0) != (S->sym != 0)) return 0;
  bool agree = true;
  for_each_entry(S, [&](Index i, Index j, auto value) { agree = agree && element(B, i, j) == value; });
  // The entries of S were looked up in B; now the stored elements of B are looked up in S, which
  // finds nonzeros that S lacks.
  return agree && stored_elements_agree(B, [S](Index i, Index j) {
           double re = 0.0;
           double im = 0.0;
           smat_get_ij_elem(S, i, j, &re, &im);
           return Complex(re, im);
         });
}

void bmat_print_ij(const bmat* B) {
  // The limit counts block columns: with bn = 5, up to 100 scalar columns are printed.
  if (B->n > kWidestPicture) return;
  const BlockRows blocks(B);
  for (Index i = 0; i < blocks.m * blocks.bn; ++i) {
    for (Index j = 0; j < blocks.n * blocks.bn; ++j) {
      const Complex value = element(B, i, j);
      print("%8.2f %8.2f ", value.real(), value.imag());
    }
    print("\n");
  }
  print("\n");
}

void bmat_print(const bmat* B) {
  if (B->n > kWidestPicture) return;
  const auto values_of = [B](unsigned first_row, unsigned end_row) {
    // Row starts count blocks, so they are multiplied by bn2 to reach the values.
    return std::span(B->a + Offset{B->ia[first_row]} * B->bn2, B->a + Offset{B->ia[end_row]} * B->bn2);
  };
  print("\nB->n: %d\na:  ", B->n);
  for (const double value : values_of(0, B->m)) print("%e ", value);
  print("\nia: ");
  for (const Index start : span_of(B->ia, B->m + 1)) print("%d ", start);
  print("\nja: ");
  for (const Index J : span_of(B->ja, B->ia[B->m])) print("%d ", J);
  print("\n");
  for (unsigned I = 0; I < B->m; ++I) {
    for (const double value : values_of(I, I + 1)) print("%8.2f ", value);
    print("+++\n");
  }
  print("---\n");
}

void bmat_print_raw(const bmat* B) {
  print("*B     = { %d, %d, bdim: %d, nzb: %d, %s };\n", B->m, B->n, B->bn, B->nzb, symmetry_name(B->sym));
  print_initializer("*B->ia", B->ia, Offset{B->m} + 1);
  print_initializer("*B->ja", B->ja, B->nzb);
  print_initializer("*B->a", B->a, Offset{B->nzb} * B->bn2);
  print("\n");
}
