// How an out-of-core factor is cut into files: the leaf domains, the separators between them, and the top range.
#pragma once

#include <vector>

#include "dense/block_diagonal.h"
#include "partitioned/out_of_core/value_file.h"
#include "records/analysis.h"

namespace vost {

struct Piece {
  SupernodeRange range;
  ValueFile factor_file;    // its panels
  ValueFile coupling_file;  // of those, the rows beyond the piece, which later pieces need
};

// In the order of their supernodes, without the empty ones.
std::vector<Piece> pieces_of(const Domains& domains);

inline Offset value_count(const Structure& structure, const Piece& piece) {
  return structure.l_offset(piece.range.end) - structure.l_offset(piece.range.begin);
}

// D of the whole factor, which has files of its own.
template <class T>
class PivotValues {
 public:
  PivotValues(const Factor& factor, Ledger& ledger)
      : ipiv_(factor.ipiv.data()), diag_(ledger, Block::kFactorValues, factor.ipiv.size()) {
    if (factor.settings.factor.pivoting == Pivoting::kBunchKaufman)
      diag2_ = Array<T>(ledger, Block::kFactorValues, diag_.size());
  }

  BlockDiagonal<T> from(Index column) const {
    return {&diag_[column], diag2_.empty() ? nullptr : &diag2_[column], 1, ipiv_ + column};
  }

  void copy_from(const Panel<T>& panel) {
    for (Index k = 0; k < panel.width; ++k) diag_[panel.first + k] = panel.l(k, k);
    if (diag2_.empty()) return;
    std::fill_n(&diag2_[panel.first], panel.width, T{0});
    for (Index k = 0; k < panel.width; ++k) {
      if (panel.ipiv[k] > 0) continue;
      diag2_[panel.first + k] = panel.l(k + 1, k);
      ++k;
    }
  }

  void write(FileChecksums& checksums, int threads) const {
    write_values<T>({kDiagonalFile}, diag_, checksums, threads);
    if (!diag2_.empty()) write_values<T>({kSubdiagonalFile}, diag2_, checksums, threads);
  }

  void read(const FileChecksums& checksums, int threads) {
    read_values<T>({kDiagonalFile}, diag_, checksums, threads);
    if (!diag2_.empty()) read_values<T>({kSubdiagonalFile}, diag2_, checksums, threads);
  }

 private:
  static constexpr char kDiagonalFile[] = "vostrel-factor-diag.mat";
  static constexpr char kSubdiagonalFile[] = "vostrel-factor-diag2.mat";

  const Index* ipiv_;
  Array<T> diag_;
  Array<T> diag2_;  // Bunch-Kaufman only: D(j + 1, j), which is 0 outside the 2x2 pivots
};

}  // namespace vost
