// Conversions between a complex matrix and a real one of twice its order.
#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/views.h"
#include "vostrel/smat.h"
#include "vostrel/sort.h"

namespace vost::toolkit {
namespace {

// Rewrites a complex matrix as a real one with twice the rows and columns, and rebuilds a complex
// matrix from such a real one. The way out writes the upper block rows and then the lower ones,
// each through append_block_row with its own pair of functions. The way back reads the upper half
// of the rows alone and expects the signs of formulation 1, where the right half holds negated
// imaginary parts.
constexpr char kModule[] = "smat_cpx";

// For the entry 3 + 4i, formulation 1 gives the rows (3, -4) and (4, 3), and formulation 2 gives
// (3, 4) and (4, -3). The second keeps a symmetric matrix symmetric.
enum Formulation { kSkewImaginary = 1, kSymmetricImaginary = 2 };

// Appends the block row [left(A) right(A)], where each function turns a complex value into a real one.
template <class Left, class Right>
void append_block_row(MatrixBuilder<double>& result, const smat* A, Left left, Right right) {
  for (Index i = 0; i < A->m; ++i) {
    // The row is walked twice, left half and then right half shifted by n, so that its columns
    // stay ascending.
    for (const auto [j, a] : row<Complex>(A, i)) result.append(j, left(a));
    for (const auto [j, a] : row<Complex>(A, i)) result.append(j + A->n, right(a));
    result.end_row();
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

smat* smat_cpx_to_2x2(const smat* src, int formulation) {
  TOOLKIT_DEBUG("Building 2x2 real matrix from is_complex one (formulation: %d)...", formulation);
  TOOLKIT_ASSERT(src->is_complex);
  if (formulation != kSkewImaginary && formulation != kSymmetricImaginary) {
    stop_with_error(ExitStatus::kUnavailable, "Unknown 2x2 real formulation.");
  }
  const double sign = formulation == kSkewImaginary ? 1.0 : -1.0;
  const General A(src);
  MatrixBuilder<double> result(2 * A->m, 2 * A->n, A->nnz);
  append_block_row(
      result, A, [](Complex a) { return a.real(); }, [sign](Complex a) { return -sign * a.imag(); });
  append_block_row(
      result, A, [](Complex a) { return a.imag(); }, [sign](Complex a) { return sign * a.real(); });
  return result.finish();
}

smat* smat_2x2_to_cpx(const smat* A2) {
  const Index n = A2->n / 2;
  MatrixBuilder<Complex> result(A2->m / 2, n, A2->nnz, storage_of(A2));
  Array<Index> position(n, -1);  // in the result; those of earlier rows lie before the row's start
  for (Index i = 0; i < A2->m / 2; ++i) {
    const Index row_start = result.count();
    Index imaginary_surplus = 0;
    for (const auto [col, a] : row(A2, i)) {
      const bool is_imaginary = col >= n;
      const Index j = is_imaginary ? col - n : col;
      imaginary_surplus += is_imaginary ? 1 : -1;
      // In the upper triangle of A2, row i also holds right-half columns that fold to j < i. Their
      // mirror images belong to earlier rows.
      if (A2->sym && j < i) continue;
      if (position[j] < row_start) {
        position[j] = result.count();
        result.append(j, 0.0);
      }
      Complex& value = values<Complex>(result.matrix())[position[j]];
      // Each half sets its own part and keeps the other: 3 in column j and then -4 in column j + n
      // make 3 + 4i.
      value = is_imaginary ? Complex(value.real(), -a) : Complex(a, value.imag());
    }
    // More imaginary than real entries in a row are logged, and the conversion goes on.
    if (imaginary_surplus > 0) TOOLKIT_ERROR("c_cnt > r_cnt: %d", i);
    result.end_row();
    // A column with an imaginary part alone is appended after the real ones, so real columns 0, 5
    // and imaginary 2 arrive as 0, 5, 2.
    sort_row_qs(result.matrix(), i, 1);
  }
  return result.finish();
}
