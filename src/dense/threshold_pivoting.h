// The partial factorization of a dense front with threshold pivoting. Only the leading `candidates` rows and columns
// of a front may be eliminated; the others are updated, and leave the front as its contribution. A pivot is taken
// only where it is large against its column, across all the front's rows; a candidate that offers none is left
// uneliminated, for a front with more rows to take. Unless the elimination is forced, as at a root, nothing is
// replaced.
#pragma once

#include <cstdint>

#include "dense/perturbation.h"
#include "support/matrix_view.h"

namespace vost {

struct ThresholdPivoting {
  double threshold = 0.01;  // u: a pivot is at least u times the largest modulus that it eliminates in its column
  bool force = false;       // every candidate is eliminated: the best pivot on offer, replaced where it is too small
  // Candidates are tried this many at a time, before the rest of the front is updated. It changes the order in which
  // they are tried, and so which pivots are taken, but not the tests that they pass.
  Index panel_width = 64;
};

// What a partial factorization did.
struct FrontElimination {
  Index eliminated = 0;  // p: the leading rows and columns that now hold the factor
  Index replaced = 0;    // pivots that were replaced, which only a forced elimination does
};

// Of an L D L^T or L D L^H factor, the size of each pivot: 1, or 2 for the first of a pair and 0 for the second.
using PivotSize = std::int8_t;

// P F P^T = L D L^T (L D L^H if Hermitian) for the leading p columns of the m x m front F, of which only the lower
// triangle is read and written. P interchanges only the leading `candidates` rows and columns: order[k] is the place
// that the row and column now at k had before, for k < candidates. A 1x1 pivot f_kk passes where
// |f_kk| >= u max_{i != k} |f_ik|; a 2x2 pivot E of columns k and l where |E^-1| (c_k, c_l)^T <= (1/u, 1/u)^T, c being
// the largest moduli of the two columns outside E, over all m rows. Afterwards the strictly lower part of the leading
// p columns holds L (unit diagonal; L(k + 1, k) = 0 for a pair), the diagonal holds D, and the coupling D(k + 1, k) of
// a pair lies at F(k + 1, k); sizes[k] says which. The trailing m - p rows and columns hold their Schur complement:
// those below p that were candidates come first, in the order that `order` gives, then the others as they were.
// A 2x2 pivot pairs a column with the candidate of its largest coupling. Of a Hermitian front only the real part of a
// diagonal entry is read. Where forced, the candidates that no threshold pivot takes get Bunch and Kaufman's choice
// among the candidates, and every 1x1 pivot of modulus at most perturbation.threshold is replaced and logged at its
// final place k; a zero column then needs a positive replacement.
template <class T, bool Hermitian>
FrontElimination threshold_ldlt(MatrixView<T> front, Index candidates, const ThresholdPivoting& pivoting,
                                const Perturbation<T>& perturbation, Index* order, PivotSize* sizes);

// P F Q = L U for the leading p columns of the m x m front F, with row interchanges P and column interchanges Q among
// the leading `candidates` rows and columns only: row_order[k] and column_order[k] are the places that the row and the
// column now at k had before. A pivot f_ik passes where |f_ik| >= u max_j |f_jk|, over all m rows of its column.
// Of the candidate rows that pass, that of the column's own variable goes first where it is at least half the largest
// candidate. Afterwards the leading p columns hold L below the diagonal (unit diagonal), the leading p rows hold U on
// and right of it, and the trailing m - p rows and columns hold their Schur complement, the uneliminated candidates
// first. Where forced, a column that no threshold pivot takes has the largest of its candidates, and every pivot of
// modulus at most perturbation.threshold is replaced and logged.
template <class T>
FrontElimination threshold_lu(MatrixView<T> front, Index candidates, const ThresholdPivoting& pivoting,
                              const Perturbation<T>& perturbation, Index* row_order, Index* column_order);

}  // namespace vost
