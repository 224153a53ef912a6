// The factor's pattern by plain Boolean elimination, and the figures that follow from it.
#pragma once

#include <algorithm>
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

// The values that panels of at most `max_width` columns hold, in L and (if `with_u`) in U.
inline int panel_entries(const Pattern& pattern, int max_width, bool with_u) {
  const int n = static_cast<int>(pattern.size());
  int entries = 0;
  for (int first = 0, end = 1; first < n; first = end++) {
    const auto is_nested = [&] {
      return std::equal(++pattern[end - 1].begin(), pattern[end - 1].end(), pattern[end].begin(), pattern[end].end());
    };
    while (end < n && end - first < max_width && is_nested()) ++end;
    const int width = end - first, height = static_cast<int>(pattern[first].size());
    entries += width * height + (with_u ? width * (height - width) : 0);
  }
  return entries;
}

}  // namespace vost::test
