// The factor's pattern by plain Boolean elimination, and the figures that follow from it.
#pragma once

#include <set>
#include <vector>

#include "common/test_matrix.h"

namespace vost::test {

// The rows of each column of L, with the diagonal.
using Pattern = std::vector<std::set<int>>;

// Column k is column `columns[k]` of the matrix, and row k its row `rows[k]`; all count from 0.
inline Pattern eliminate(const TestMatrix& a, const std::vector<int>& rows, const std::vector<int>& columns) {
  std::vector<int> position(a.n());
  for (int k = 0; k < a.n(); ++k) position[columns[k]] = k;
  Pattern pattern(a.n());
  for (int k = 0; k < a.n(); ++k) {
    pattern[k].insert(k);
    for (const auto& [j, value] : a.row(rows[k])) pattern[std::min(k, position[j])].insert(std::max(k, position[j]));
  }
  for (auto& column : pattern) {
    const auto below = std::next(column.begin());
    if (below != column.end()) pattern[*below].insert(below, column.end());
  }
  return pattern;
}

inline int entries_of(const Pattern& pattern) {
  int entries = 0;
  for (const auto& column : pattern) entries += static_cast<int>(column.size());
  return entries;
}

}  // namespace vost::test
