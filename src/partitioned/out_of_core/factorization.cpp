// The out-of-core factorization. A piece is assembled, updated from the coupling files of earlier pieces, factored,
// and written. The arithmetic runs on one thread; the team only converts the text.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "factor/determinant.h"
#include "factor/schedule/serial.h"
#include "factor/supernode/ldlt.h"
#include "factor/supernode/threshold.h"
#include "partitioned/out_of_core/out_of_core.h"
#include "partitioned/out_of_core/pieces.h"
#include "records/failure.h"

namespace vost {
namespace {

// How many values of a supernode lie in rows beyond its piece.
Offset coupled_values(const Structure& structure, const Piece& piece, Index s) {
  // Counts the rows from the first column after the piece onwards, times the width. A supernode of
  // width 3 with 10 rows, whose first row beyond the piece is at place 6, has (10 - 6) * 3 = 12
  // such values.
  const Supernode node = structure.supernode(s);
  return Offset{node.height() - node.rows.place_of(structure.first_column(piece.range.end))} * node.width;
}

Offset coupling_count(const Structure& structure, const Piece& piece) {
  Offset count = 0;
  for (Index s = piece.range.begin; s < piece.range.end; ++s) count += coupled_values(structure, piece, s);
  return count;
}

// Takes a copy, so the caller's settings keep their thread count. The constructor and
// out_of_core_bytes both size the scratch through this, which keeps the estimate in step with the
// allocation.
Settings on_one_thread(Settings settings) {
  settings.threads = 1;
  return settings;
}

// The rows of a piece's panels that lie beyond it, supernode after supernode.
template <class T>
class CouplingBlock {
 public:
  CouplingBlock(const Structure& structure, const Piece& piece, Ledger& ledger)
      : structure_(structure), first_(piece.range.begin), xsnz_(ledger, Block::kFactorValues, piece.range.size() + 1) {
    xsnz_[0] = 0;
    for (Index k = 0; k < piece.range.size(); ++k)
      xsnz_[k + 1] = xsnz_[k] + coupled_values(structure, piece, first_ + k);
    values_ = Array<T>(ledger, Block::kFactorValues, xsnz_[piece.range.size()]);
  }

  // This is also the layout of the coupling file, so the block that reads it must be built from
  // the same piece as the one that wrote it.
  std::span<T> values() { return values_; }

  MatrixView<T> of(Index s) {
    const Index width = structure_.supernode(s).width;
    const Offset start = xsnz_[s - first_];
    // The number of rows is not stored but follows from the offsets: a supernode of width 3
    // between offsets 12 and 24 has 4 rows here.
    return packed_view(values_.data() + start, static_cast<Index>((xsnz_[s - first_ + 1] - start) / width), width);
  }

 private:
  const Structure& structure_;
  Index first_;
  Array<Offset> xsnz_;  // where each supernode starts
  Array<T> values_;
};

// Holds the panels of one piece at a time. What later pieces need of it survives in two places:
// its rows beyond the piece in the coupling file, its pivots in d_.
template <class T>
class OutOfCoreFactorization {
 public:
  OutOfCoreFactorization(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger)
      : analysis_(input.analysis),
        structure_(analysis_.structure),
        settings_(input.settings),
        factor_(factor),
        ledger_(ledger),
        kind_({analysis_, input.matrix, factor.scaling(analysis_)}, settings_.factor.pivoting,
              pivot_threshold(settings_, input.matrix, factor.scaling(analysis_), analysis_.matching)),
        scratch_(TeamScratch(structure_, on_one_thread(settings_), workspace.work, ledger).of_thread(0)),
        d_(factor, ledger) {}

  void run() {
    const std::vector<Piece> pieces = pieces_of(analysis_.domains);
    for (std::size_t k = 0; k < pieces.size(); ++k) factor_piece(pieces[k], std::span(pieces).first(k));
    // D can be written only after the last piece, because each piece adds its own pivots.
    d_.write(factor_.files, settings_.threads);

    // Wanted or not: a later call that asks for it no longer has D at hand.
    if constexpr (!is_complex<T>) {
      // The factors are those of the scaled matrix, so the scaling's share is subtracted.
      factor_.log_determinant = log_abs_determinant(d_.from(0), structure_.n) -
                                log_determinant_of_scaling(analysis_, factor_.scaling(analysis_));
    }
  }

 private:
  void factor_piece(const Piece& piece, std::span<const Piece> earlier_pieces) {
    Array<T> lnz(ledger_, Block::kFactorValues, value_count(structure_, piece));
    const FactorPanels<T> panels(structure_, lnz.data(), factor_.ipiv.data(), nullptr, piece.range.begin);
    // Updates are applied to assembled values, so this comes first. The updates from earlier
    // pieces must follow before any supernode here is factored.
    for (Index s = piece.range.begin; s < piece.range.end; ++s) kind_.assemble(panels[s], scratch_);
    for (const Piece& earlier : earlier_pieces) apply_couplings(earlier, piece.range, panels);

    run_serially(analysis_.updates, piece.range, [&](Index s, auto&& sources, int) {
      const Panel<T> target = panels[s];
      scratch_.map_rows(target);
      // These sources are read from the panels in memory, so they have to lie in this piece. Those
      // from earlier pieces were dealt with above.
      sources([&](const UpdateEntry& entry) { kind_.apply(update_from(panels, entry), target, scratch_); });
      factor_.supernode_counts[s] = kind_.factor(target, scratch_);
      // The panel is gone once the piece is done, but apply_couplings still needs its pivots for
      // later pieces.
      d_.copy_from(target);
    });

    write_couplings(piece, panels);
    write_values<T>(piece.factor_file, lnz, factor_.files, settings_.threads);
  }

  void apply_couplings(const Piece& earlier, SupernodeRange targets, const FactorPanels<T>& panels) {
    // Saves reading a file of no use here, and a piece without coupled rows has no file at all.
    if (!reaches(earlier, targets)) return;
    CouplingBlock<T> couplings(structure_, earlier, ledger_);
    read_values(earlier.coupling_file, couplings.values(), factor_.files, settings_.threads);

    for (Index s = targets.begin; s < targets.end; ++s) {
      const std::span<const UpdateEntry> entries = analysis_.updates.of(s, earlier.range);
      if (!entries.empty()) scratch_.map_rows(structure_.supernode(s));
      for (const UpdateEntry& entry : entries) {
        const Supernode source = structure_.supernode(entry.source);
        const RowList rows = source.rows.from(entry.place);
        const MatrixView<T> l = couplings.of(entry.source);
        // The block lacks the source's upper rows, so the place is counted from the bottom, where
        // both end alike. If the source has 10 rows, the block its last 4, and the entry starts at
        // place 8, then 2 rows are wanted, and they start at row 4 - 2 = 2 of the block.
        kind_.apply({rows, l.row_range(l.rows - rows.size(), rows.size()), {}, d_.from(source.first)}, panels[s],
                    scratch_);
      }
    }
  }

  bool reaches(const Piece& earlier, SupernodeRange targets) const {
    for (Index s = targets.begin; s < targets.end; ++s) {
      if (!analysis_.updates.of(s, earlier.range).empty()) return true;
    }
    return false;
  }

  void write_couplings(const Piece& piece, const FactorPanels<T>& panels) {
    CouplingBlock<T> couplings(structure_, piece, ledger_);
    if (couplings.values().empty()) return;
    for (Index s = piece.range.begin; s < piece.range.end; ++s) {
      const MatrixView<T> from = panels[s].l, to = couplings.of(s);
      // Copies the tail of each column: with 10 rows in the panel and 4 in the block, the first 6
      // are skipped. The factor file receives the full panels all the same.
      for (Index j = 0; j < to.cols; ++j) std::copy_n(from.column(j) + from.rows - to.rows, to.rows, to.column(j));
    }
    write_values<T>(piece.coupling_file, couplings.values(), factor_.files, settings_.threads);
  }

  const Analysis& analysis_;
  const Structure& structure_;
  const Settings& settings_;
  Factor& factor_;
  Ledger& ledger_;
  const Ldlt<T, Symmetry::kSymmetric> kind_;
  Scratch scratch_;
  PivotValues<T> d_;
};

bool fits_files(const Analysis& analysis, const Settings& settings) {
  // Type and precision are those of this call, whereas the Schur complement and the partial solve
  // are looked up in the settings kept with the analysis.
  return type_row(settings.type).factor_in_files && settings.factor.precision == Precision::kDouble &&
         analysis.settings.analysis.schur_size == 0 && analysis.settings.solve.partial == PartialSolve::kOff;
}

// A factorization that fails leaves no factor, so the files that it wrote are of no use.
void remove_files(FileChecksums& files) {
  for (const auto& [name, checksum] : files) ::unlink(name.c_str());
  files.clear();
}

}  // namespace

void factorize_out_of_core(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger) {
  start_factor(input, factor, ledger);
  if (!fits_files(input.analysis, input.settings)) throw Failure(ErrorCode::kInput, kNoOutOfCoreFactor);
  // No panel can be kept, so every change is dealt with.
  if (input.changed) std::replace(input.changed, input.changed + input.analysis.nnz, kChangedEntry, 0);
  // Forgets the names without deleting anything, so that a failure below removes just the files
  // this run has recorded.
  factor.files.clear();
  try {
    if (has_complex_values(input.settings.type)) {
      OutOfCoreFactorization<Complex>(input, factor, workspace, ledger).run();
    } else {
      OutOfCoreFactorization<double>(input, factor, workspace, ledger).run();
    }
  } catch (...) {
    remove_files(factor.files);
    throw;
  }
  finish_factor(factor);
}

Offset out_of_core_bytes(const Analysis& analysis, const Settings& settings) {
  const Structure& structure = analysis.structure;
  Offset values = 0, couplings = 0;
  for (const Piece& piece : pieces_of(analysis.domains)) {
    couplings = std::max(couplings, coupling_count(structure, piece));
    // A piece's panels share memory with one coupling block at a time, either an earlier piece's
    // being read or its own being written; hence the running maximum. With panels of 100 and 120
    // values and couplings of 30 and 0, the peak is max(100 + 30, 120 + 30) = 150.
    values = std::max(values, value_count(structure, piece) + couplings);
  }
  return (values + 2 * Offset{structure.n}) * value_bytes(settings) + pivot_bytes(structure, settings) +
         TeamScratch::bytes(structure, on_one_thread(settings));
}

}  // namespace vost
