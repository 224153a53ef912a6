// The consistency checks of sparse and of block matrices. Each logs the first fault of a kind, and then their number.
#include <cmath>
#include <cstdlib>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/bmat.h"
#include "vostrel/smat.h"

namespace vost::toolkit {
namespace {

// Tests the row starts, column indices, diagonal and scaling of a matrix, and reports what it
// finds through the log and a pass or fail result. Two kinds of test stand side by side. The
// in-bounds tests stop at the first fault and ask only that each row and column can be indexed, so
// empty rows and unsorted columns pass. The consistency checks are stricter, go on after a fault
// to count the rest, and read the arrays without testing the pointers. Block matrices run through
// the same templates by way of a scalar matrix made from them.
constexpr char kModule[] = "smat";

// A scaled matrix has moduli of 1 up to these bounds.
constexpr double kLeastScaledDiagonal = 0.998;
constexpr double kLargestScaledEntry = 1.001;

// How many of 0 .. count - 1 satisfy the predicate, and the first that does.
template <class Predicate>
Index count_where(Index count, Predicate predicate) {
  Index found = 0;
  for (Index i = 0; i < count; ++i) found += predicate(i);
  return found;
}

template <class Predicate>
Index first_where(Index count, Predicate predicate) {
  // Returns count if none satisfies the predicate. pattern_in_bounds calls it after count_where
  // has found at least one.
  Index i = 0;
  while (i < count && !predicate(i)) ++i;
  return i;
}

bool starts_at_zero(const smat* A) {
  if (A->ia[0] != 0) TOOLKIT_ERROR("ia[0] != 0");
  return A->ia[0] == 0;
}

// Calls report(i) for the first start that is not above its predecessor, compared as Start, and counts all such.
template <class Start, class Report>
Index count_non_increasing_starts(const smat* A, Report report) {
  Index count = 0;
  for (Index i = 1; i <= A->m; ++i) {
    // The increment is reached only for a fault, so count grows with each one and report runs
    // once. Starts 0, 2, 2, 1 give a count of 2 and report(2). Equal starts, which mean an empty
    // row, are faults here.
    if (static_cast<Start>(A->ia[i]) <= static_cast<Start>(A->ia[i - 1]) && count++ == 0) report(i);
  }
  return count;
}

// Calls report(i, k) for the first entry that is not left of its successor, compared as Column.
template <class Column, class Report>
bool check_columns(const smat* A, Report report) {
  Index misordered = 0;
  Index outside = 0;
  for (Index i = 0; i < A->m; ++i) {
    for (Index k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      // The last entry of a row has no successor in it, and the first test keeps the next row out
      // of the comparison. Equal columns count as misordered: 1, 4, 4, 2 has two such entries.
      const bool descends = k + 1 < A->ia[i + 1] && static_cast<Column>(A->ja[k + 1]) <= static_cast<Column>(A->ja[k]);
      if (descends && misordered++ == 0) report(i, k);
      // Counted apart from the order, so that one entry can have both faults.
      if ((A->ja[k] < 0 || A->ja[k] >= A->n) && outside++ == 0) {
        TOOLKIT_ERROR("ja[%d] out of bounds: %d (>= %d)", k, A->ja[k], A->n);
      }
    }
  }
  if (outside > 0) TOOLKIT_ERROR("Matrix has %d out-of-bounds elements.", outside);
  if (misordered > 0) TOOLKIT_ERROR("Matrix has %d elements in wrong order.", misordered);
  return outside == 0 && misordered == 0;
}

// Runs both checks, whatever the first finds.
bool check_pattern(const smat* A) {
  TOOLKIT_DEBUG("Dimension: %d", A->n);
  TOOLKIT_DEBUG("Nonzeros: %d", A->nnz);
  const bool starts_pass = smat_check_ia(A);
  return smat_check_ja(A) && starts_pass;
}

}  // namespace

// The order of the tests matters: the pointer, then the sizes and ia, and only then ia[m], since
// each step reads what the one before has established.
bool pattern_in_bounds(const smat* A) {
  if (!A) {
    TOOLKIT_ERROR("No matrix was given.");
    return false;
  }
  if (A->m < 0 || A->n < 0 || !A->ia) {
    TOOLKIT_ERROR("Matrix of %d x %d has no row starts.", A->m, A->n);
    return false;
  }
  // Looser than smat_check_ia: the starts may begin above 0 and end below nnz. A matrix without
  // entries may have no ja.
  if (A->ia[0] < 0 || A->ia[A->m] > A->nnz || (A->nnz > 0 && !A->ja)) {
    TOOLKIT_ERROR("Matrix nnz not consistent!");
    return false;
  }
  // The faults are counted without a branch, which lets the compiler vectorize the passes, and only a count above 0
  // has its first fault looked for. With the ends in order and the last within nnz, every row lies within the entries.
  const auto descends = [A](Index i) { return A->ia[i + 1] < A->ia[i]; };
  if (count_where(A->m, descends) > 0) {
    const Index i = first_where(A->m, descends);
    TOOLKIT_ERROR("ia[%d] (%d) < ia[%d] (%d)", i + 1, A->ia[i + 1], i, A->ia[i]);
    return false;
  }
  // The passes run from the first entry in use, as ia[0] may be above 0. If nnz is 0, the tests so
  // far force ia[0] to 0, and a null ja is not moved.
  const Index* const columns = A->ja + A->ia[0];
  const auto outside = [A, columns](Index k) {
    // One comparison covers both bounds, because n is known not to be negative: as unsigned, -1
    // becomes 4294967295, which is above every possible n.
    return static_cast<unsigned>(columns[k]) >= static_cast<unsigned>(A->n);
  };
  const Index entries = A->ia[A->m] - A->ia[0];
  if (count_where(entries, outside) > 0) {
    // The predicate counts from ia[0], so that start is added to get the position in ja.
    const Index k = A->ia[0] + first_where(entries, outside);
    TOOLKIT_ERROR("ja[%d] out of bounds: %d (>= %d)", k, A->ja[k], A->n);
    return false;
  }
  return true;
}

void assert_matrix_in_bounds(const smat* A) { TOOLKIT_ASSERT_AS(matrix_in_bounds(A), "matrix_in_bounds (A)"); }

// Adds the need for values to the pattern test. Code that reads positions alone can use
// pattern_in_bounds, which accepts a matrix without them.
bool matrix_in_bounds(const smat* A) {
  if (!pattern_in_bounds(A)) return false;
  if (A->nnz > 0 && !A->a) {
    TOOLKIT_ERROR("Matrix of %d entries has no values.", A->nnz);
    return false;
  }
  return true;
}

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// An empty row fails the check although it is logged as a warning, while pattern_in_bounds accepts
// it.
int smat_check_ia(const smat* A) {
  const bool from_zero = starts_at_zero(A);
  const Index faults = count_non_increasing_starts<Index>(
      A, [&](Index i) { TOOLKIT_WARN("ia[%d] (%d) <= ia[%d] (%d)", i, A->ia[i], i - 1, A->ia[i - 1]); });
  if (faults > 0) TOOLKIT_WARN("Matrix has %d non-increasing rows.", faults);
  // The entries must end exactly at nnz, with none left over behind the last row.
  const bool to_count = A->ia[A->m] == A->nnz;
  if (!to_count) TOOLKIT_ERROR("Matrix nnz not consistent!");
  return from_zero && faults == 0 && to_count;
}

int smat_check_ja(const smat* A) {
  return check_columns<Index>(A, [&](Index i, Index k) {
    TOOLKIT_ERROR("ja[%d] (%d) >= ja[%d] (%d) in row %d", k, A->ja[k], k + 1, A->ja[k + 1], i);
  });
}

int smat_check_diagonal(const smat* A) {
  Faults missing;
  Faults zero;
  for (Index i = 0; i < A->m; ++i) {
    // An empty row is taken as missing its diagonal without a search.
    const Index k = row_length(A, i) > 0 ? find_entry(A, i, i) : kNotStored;
    if (k == kNotStored) {
      missing.add(i);
    } else if (A->a && modulus_at(A, k) == 0.0) {
      zero.add(i);
    }
  }
  if (missing.count > 0) {
    TOOLKIT_ERROR("Matrix has %d missing diagonal elements (first: %d).", missing.count, missing.first);
  }
  if (zero.count > 0) TOOLKIT_WARN("Matrix has %d zero diagonal elements (first: %d).", zero.count, zero.first);
  // Stored zeros are warned of but do not fail the check. Without a value array they are not
  // looked for.
  return missing.count == 0;
}

int smat_check_structural_symmetry(const smat* A) {
  if (!A->sym) return 1;
  Index lower = 0;
  for (Index i = 0; i < A->m; ++i) {
    for (Index k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      // Diagonal entries pass, as only columns left of the row index are counted.
      if (A->ja[k] < i && lower++ == 0)
        TOOLKIT_ERROR("Symmetric matrix has element (%d, %d) in lower part.", i, A->ja[k]);
    }
  }
  if (lower > 0) TOOLKIT_ERROR("Symmetric matrix has %d elements in lower part.", lower);
  return lower == 0;
}

int smat_is_consistent(const smat* A) {
  TOOLKIT_DEBUG("Checking consistency of matrix...");
  const bool pattern_passes = check_pattern(A);
  if (!A->sym) return pattern_passes;
  const bool is_upper = smat_check_structural_symmetry(A);
  // The earlier results are held in variables and the diagonal check stands first, so all of them
  // run and log before the results are combined.
  return smat_check_diagonal(A) && is_upper && pattern_passes;
}

int smat_is_mps_consistent(const smat* A) {
  TOOLKIT_DEBUG("Checking MPS consistency of matrix...");
  bool passes = check_pattern(A);
  for (Index i = 0; i < A->m; ++i) {
    for (Index k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double size = modulus_at(A, k);
      // A modulus of 0.9 passes off the diagonal but fails on it, 1.0005 passes in both places,
      // and a NaN fails in both. A diagonal entry that is not stored goes unnoticed, since the
      // loop sees stored entries only.
      if (size <= kLargestScaledEntry && (A->ja[k] != i || size >= kLeastScaledDiagonal)) continue;
      TOOLKIT_STAT("MPS consistency failed for index (%d, %d, %e) of matrix...", i, A->ja[k],
                   A->is_complex ? size : A->a[k]);
      passes = false;
    }
  }
  return passes;
}

int bmat_check_ia(const bmat* B) {
  const OwnedBlock<smat> blocks(bmat_fake_smat(B));
  const bool from_zero = starts_at_zero(blocks);
  const Index faults = count_non_increasing_starts<unsigned>(
      blocks, [&](Index i) { TOOLKIT_ERROR("ia[%5d] (%7d) <= ia[%5d] (%7d)", i, B->ia[i], i - 1, B->ia[i - 1]); });
  if (faults > 0) TOOLKIT_ERROR("Matrix has %d non-increasing rows.", faults);
  const bool to_count = B->ia[B->m] == blocks->nnz;
  if (!to_count) TOOLKIT_ERROR("Matrix nzb not consistent! ia[%d]=%d, nzb=%d.", B->m, B->ia[B->m], B->nzb);
  return from_zero && faults == 0 && to_count;
}

int bmat_check_ja(const bmat* B) {
  const OwnedBlock<smat> blocks(bmat_fake_smat(B));
  // As unsigned, a negative column ranks above the others in the order test. The bounds test in
  // check_columns stays signed and still catches it.
  return check_columns<unsigned>(blocks,
                                 [](Index i, Index k) { TOOLKIT_ERROR("ja[%d] >= ja[%d] in row %d", k, k + 1, i); });
}

int bmat_check_structural_symmetry(const bmat* B) {
  return smat_check_structural_symmetry(OwnedBlock<smat>(bmat_fake_smat(B)));
}
