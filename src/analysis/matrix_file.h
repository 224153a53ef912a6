// Saves a real matrix in compressed rows as text, one number a line: the order, the number of entries, the row starts,
// the columns and the values.
#pragma once

#include <span>

#include "support/scalar.h"

namespace vost {

// Writes every index one higher than it is. Without values, all are 1. Says whether the file could be written.
bool save_matrix_file(const char* path, std::span<const Index> ia, const Index* ja, const double* a);

// The same with the indices as they are.
bool smat_save_iajaa_zero_index(const char* path, std::span<const Index> ia, const Index* ja, const double* a);

}  // namespace vost
