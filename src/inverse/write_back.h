// Takes the entries of A^-1 on the pattern of A out of the inverse Z of the matrix as it was factored.
#pragma once

#include <utility>
#include <vector>

#include "inverse/pivot_correction.h"
#include "inverse/scratch.h"
#include "records/factor.h"

namespace vost {

// With the ordering and the matching undone, A^-1(i, j) = c(i) Z(p, q) r(j), where column p of the factor is column i
// of A, row q is row j of A, and c and r are their scaling factors. Under a matching, (p, q) need not be stored.
template <class T>
class WriteBack {
 public:
  // Solves for the entries that the factor has no place for, so it must still be a factor.
  WriteBack(const Analysis& analysis, const Factor& factor, int threads, const WorkArrays& work, Ledger& ledger);

  // With the correction, if it is not empty, added to each entry of Z.
  void run(const FactorPanels<const T>& inverse, const PivotCorrection<T>& correction, T* a) const;

 private:
  // An entry of the caller's matrix, with its index into `a`.
  struct Entry {
    Index row;
    Index column;
    Index index;
  };
  struct SolvedEntry : Entry {
    T value{};
  };

  template <class Visitor>
  void for_each_entry(Visitor&& visit) const;
  std::pair<Index, Index> places(const Entry& entry) const;
  T scaled(T z, const Entry& entry) const;
  const T* find(const FactorPanels<const T>& panels, const Entry& entry) const;
  void find_missing(const Factor& factor);
  void solve_for_missing(const Factor& factor, Ledger& ledger);

  const Analysis& analysis_;
  const Scaling& scaling_;
  int threads_;
  Array<Index> factor_row_;           // for each row of A; empty without a matching, when it is invp
  std::vector<SolvedEntry> missing_;  // by columns
};

}  // namespace vost
