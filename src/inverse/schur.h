// The Schur complement, which a factorization leaves in the panels of the trailing block. Indices are the block's own.
// Values are of the type that the factor stores.
#pragma once

#include <span>

#include "records/analysis.h"
#include "records/factor.h"

namespace vost {

// Compressed rows that count from 1, with increasing columns.
struct SchurRows {
  Index* is = nullptr;
  Index* js = nullptr;
  void* s = nullptr;
};

// Of a symmetric or Hermitian block, the upper triangle.
void copy_schur_complement(const Analysis& analysis, const Factor& factor, const SchurRows& rows);

// The indices begin .. end - 1, counted from 0.
struct IndexRange {
  Index begin = 0;
  Index end = 0;
};

// A part of the block, and the caller's dense array of just that part.
struct SchurWindow {
  IndexRange rows;
  IndexRange columns;
  void* c = nullptr;
  Index ldc = 0;
};

// C := alpha C + beta S, with real weights; of a symmetric or Hermitian block, in the lower triangle only. If the
// block is not dense, it says so on standard output and returns false.
bool add_schur_complement(const Analysis& analysis, const Factor& factor, const SchurWindow& window, const void* alpha,
                          const void* beta);

// w := S v, in the block's own indices and in the caller's precision, whatever the factor's.
template <class T>
void multiply_by_schur_complement(const Analysis& analysis, const Factor& factor, std::span<const T> v, std::span<T> w);

}  // namespace vost
