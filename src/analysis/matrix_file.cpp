// The one writer behind both forms of the matrix file.
#include "analysis/matrix_file.h"

#include <cstdio>

#include "support/c_locale.h"

namespace vost {
namespace {

// Writes the number of rows and of entries, then the row starts, columns and values, one to a
// line. The shift is added to both index arrays, and a null value array gives 1.0 throughout. The
// row starts must not be empty, since their last and first give the entry count.
bool save(const char* path, std::span<const Index> ia, const Index* ja, const double* a, Index shift) {
  const CLocale locale;
  std::FILE* const file = std::fopen(path, "w");
  if (!file) return false;
  const Index entries = ia.back() - ia.front();
  std::fprintf(file, "%zu\n%d\n", ia.size() - 1, entries);
  for (const std::span<const Index> indices : {ia, std::span(ja, entries)}) {
    for (const Index index : indices) std::fprintf(file, "%d\n", index + shift);
  }
  for (Index k = 0; k < entries; ++k) std::fprintf(file, "%24.16e\n", a ? a[k] : 1.0);
  const bool written = !std::ferror(file);
  // Closing comes first so that it happens even after a failed write, and its own failure counts
  // too.
  return std::fclose(file) == 0 && written;
}

}  // namespace

bool save_matrix_file(const char* path, std::span<const Index> ia, const Index* ja, const double* a) {
  return save(path, ia, ja, a, 1);
}

bool smat_save_iajaa_zero_index(const char* path, std::span<const Index> ia, const Index* ja, const double* a) {
  return save(path, ia, ja, a, 0);
}

}  // namespace vost
