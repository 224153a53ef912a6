// What the export entries write, in arrays that start out with a mark in every place.
#pragma once

#include <vector>

#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {

// Counts, column pointers and row numbers are not negative, so none of them can be mistaken for
// the mark.
inline constexpr int kUnwritten = -77;

struct Columns {
  Columns(const StoredMatrix& a, int entries)
      : mtype(a.mtype),
        values(entries * (is_complex_type(mtype) ? 2 : 1), kUnwritten),
        colptr(a.n + 1, kUnwritten),
        rowind(entries, kUnwritten) {}

  // The column pointers count from `base`.
  Dense dense(int base) const {
    // Arrays left unwritten give a zero matrix, since equal pointers make every column empty;
    // check written() first. With base 1, pointers 1 and 3 select entries 0 and 1.
    const int n = static_cast<int>(colptr.size()) - 1;
    const Dense entries = unpack(values, static_cast<int>(rowind.size()), mtype);
    Dense a(n, n);
    for (int j = 0; j < n; ++j) {
      for (int k = colptr[j] - base; k < colptr[j + 1] - base; ++k) a(rowind[k] - 1, j) = entries(k, 0);
    }
    return a;
  }
  // Looks at the first place of each array, which therefore needs room for at least one entry.
  bool written() const { return values[0] != kUnwritten || colptr[0] != kUnwritten || rowind[0] != kUnwritten; }

  // Declared before `values`, whose size depends on it: complex types take two doubles an entry.
  int mtype;
  std::vector<double> values;
  std::vector<int> colptr, rowind;
};

// Read when the export is constructed, so the phase that sets the count must have run. The minimum
// of 1 serves written() on a fresh solver.
inline int room_for_factor(const Solver& solver) { return std::max(solver.iparams[18 - 1], 1); }

// `perm`, `pivots` and `xsuper` start as zeros, not marks; ask l.written() whether anything
// arrived.
struct ExportedFactor {
  explicit ExportedFactor(Solver& solver)
      : l(solver.matrix, room_for_factor(solver)),
        d(solver.matrix, solver.matrix.n),
        perm(solver.matrix.n),
        pivots(solver.matrix.n),
        xsuper(solver.matrix.n + 1) {
    vostrel_get_factor_csc(solver.handle.data(), l.values.data(), l.colptr.data(), l.rowind.data(), d.values.data(),
                           d.colptr.data(), d.rowind.data(), perm.data(), pivots.data(), xsuper.data(), &nsuper,
                           solver.matrix_number);
  }

  Columns l, d;
  std::vector<int> perm, pivots, xsuper;
  int nsuper = kUnwritten;
};

struct ExportedInverse {
  explicit ExportedInverse(Solver& solver) : z(solver.matrix, room_for_factor(solver)), perm(solver.matrix.n) {
    vostrel_get_inverse_factor_csc(solver.handle.data(), z.values.data(), z.colptr.data(), z.rowind.data(), perm.data(),
                                   solver.matrix_number);
  }

  Columns z;
  std::vector<int> perm;
};

}  // namespace vost::test
