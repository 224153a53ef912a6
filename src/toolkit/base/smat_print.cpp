// Pictures of small sparse matrices, on standard output.
#include <cmath>
#include <limits>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/listing.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat.h"

namespace vost::toolkit {
namespace {

// Prints matrices as text, one line a row. The value picture looks up every position of the grid,
// stored or not, while the pattern picture walks the stored entries of each row. Both print
// nothing above their size limit, and the raw listing has no limit.
constexpr Index kWidestPicture = 40;
constexpr Index kTallestPattern = 90;
constexpr double kShownAsZero = 1e-16;

void print_element(const smat* A, Index i, Index j) {
  constexpr double kAbsent = std::numeric_limits<double>::min();
  double re = 0.0;
  double im = 0.0;
  smat_get_ij_elem_ex(A, i, j, &re, &im);
  // This test comes before the one for zero, because the mark, about 2.2e-308, would also pass as
  // zero.
  if (re == kAbsent && im == kAbsent) {
    print("  .    ");
  } else if (std::abs(static_cast<float>(re)) < kShownAsZero) {
    print("  0    ");
  } else {
    print("% 6.2f % 6.2f ", re, im);
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void smat_print(const smat* A) {
  if (A->n > kWidestPicture) return;
  for (Index i = 0; i < A->m; ++i) {
    for (Index j = 0; j < A->n; ++j) print_element(A, i, j);
    print("\n");
  }
  print("\n");
}

void smat_print_named(const smat* A, const char* name) {
  // The heading appears even when the matrix is too wide for its picture.
  print("Matrix %s (%dx%d):\n", name, A->m, A->n);
  smat_print(A);
}

void smat_print_structure(const smat* A) {
  if (A->m > kTallestPattern) return;
  Array<Index> last_row(A->n, -1);
  for (Index i = 0; i < A->m; ++i) {
    // Holding row numbers instead of flags spares a reset between rows: a column last seen in row
    // 1 no longer matches at row 2, and -1 matches no row.
    for (const Index j : columns(A, i)) last_row[j] = i;
    for (const Index last : last_row) print(last == i ? "[]" : " .");
    print("\n");
  }
  print("\n");
}

void smat_print_raw(const smat* A) {
  print("*A     = { %d, %d, %d, %s };\n", A->m, A->n, A->nnz, symmetry_name(A->sym));
  print_initializer("*A->ia", A->ia, Offset{A->m} + 1);
  print_initializer("*A->ja", A->ja, A->nnz);
  print_initializer("*A->a", A->a, A->nnz);
  print("\n");
}
