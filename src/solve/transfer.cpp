// The gather before a solve and the scatter after it.
#include "solve/transfer.h"

#include "records/failure.h"

namespace vost {
namespace {

// Rows that are close in the factor tend to be close for the caller too, so long pieces share few cache lines.
constexpr Offset kPieces = 32;
constexpr Offset kShortestPiece = 1024;

// Only an analysis that was asked for compact vectors, and has no Schur block in their place, provides for them.
bool allows_compact_vectors(const Analysis& analysis) {
  return analysis.settings.solve.partial == PartialSolve::kCompactVectors && analysis.settings.analysis.schur_size == 0;
}

}  // namespace

FlaggedRows::FlaggedRows(const Analysis& analysis, Ledger& ledger)
    : position(ledger, Block::kWorkR0, analysis.flagged) {
  const Index first = analysis.n() - analysis.flagged;
  Index seen = 0;
  for (Index j = 0; j < analysis.n(); ++j) {
    const Index k = analysis.invp[j];
    if (k < first) continue;
    position[k - first] = seen++;
    moved |= analysis.invp[analysis.input_row(k)] < first;
  }
}

Transfer::Transfer(const Analysis& analysis, const Factor& factor, const SolveSettings& settings, const Stages& stages,
                   const RightHandSides& sides, Ledger& ledger)
    : analysis_(analysis),
      scaling_(factor.scaling(analysis)),
      input_(sides.b),
      output_(settings.overwrite_b ? sides.b : sides.x),
      spare_(output_ == sides.x ? nullptr : sides.x),
      input_numbering_(settings.transposed ? Numbering::kColumns : Numbering::kRows),
      output_numbering_(settings.transposed ? Numbering::kRows : Numbering::kColumns),
      length_(analysis.n()) {
  if (stages.input == VectorOrder::kFactor) input_numbering_ = Numbering::kFactor;
  if (stages.output == VectorOrder::kFactor) output_numbering_ = Numbering::kFactor;

  const bool compact = settings.partial == PartialSolve::kCompactVectors;
  if (compact && !allows_compact_vectors(analysis)) throw Failure(ErrorCode::kInput, kNoCompactVectors);
  if (!compact && (settings.partial == PartialSolve::kOff || analysis.flagged == 0)) return;

  const FlaggedRows& flagged = analysis.flagged_rows.get([&] { return FlaggedRows(analysis, ledger); });
  if (!flagged.moved) first_row_to_solve_ = analysis.n() - analysis.flagged;
  if (flagged.moved || compact) input_rows_ = Wanted::kFlagged;
  if (!compact) return;

  // At full length, nothing in the factor's order fits into a compact vector.
  const bool split = stages.input == VectorOrder::kFactor || stages.output == VectorOrder::kFactor;
  if (flagged.moved && split) throw Failure(ErrorCode::kInput, kNoCompactVectors);
  if (flagged.moved) spare_ = nullptr;
  compact_position_ = flagged.position.data();
  length_ = analysis.flagged;
  first_row_to_move_ = first_row_to_solve_;
}

inline Transfer::Place Transfer::place_of(Index k, Numbering numbering, Wanted wanted) const {
  if (numbering == Numbering::kFactor) return {k - first_row_to_move_, 1};
  const bool by_rows = numbering == Numbering::kRows;
  const Index i = by_rows ? analysis_.input_row(k) : analysis_.input_column(k);
  const double scale = !scaling_.applies() ? 1 : by_rows ? scaling_.of_row(i) : scaling_.of_column(i);
  if (wanted == Wanted::kAll) return {i, scale};
  const Index flagged = analysis_.invp[i] - (analysis_.n() - analysis_.flagged);
  if (flagged < 0) return {kAbsent, 0};
  return {compact_position_ ? compact_position_[flagged] : i, scale};
}

// Calls move(k, row k of a slice, where the slice's first vector starts among the caller's values, its vectors).
template <class T, class Move>
void Transfer::for_each_row(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team, Move&& move) const {
  const Offset length = std::max(kShortestPiece, (analysis_.n() - first_row_to_move_) / kPieces + 1);
  team.ranges(first_row_to_move_, analysis_.n(), length, [&](Offset begin, Offset end) {
    const auto move_slice = [&](Index slice, Index lanes, Index used) {
      const Offset start = (vectors.first + Offset{slice} * lanes) * length_;
      T* const rows = x.at(0, slice);
      for (Offset k = begin; k < end; ++k) {
        move(static_cast<Index>(k), std::span(rows + k * lanes, lanes), start, used);
      }
    };
    if (x.is_single()) return move_slice(0, 1, 1);
    for (Index slice = 0; slice < x.slices; ++slice) {
      move_slice(slice, x.lanes, std::min(x.lanes, vectors.count - slice * x.lanes));
    }
  });
}

template <class T>
void Transfer::psol_fwgath_vostrel(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team) const {
  const auto* const b = static_cast<const Wide<T>*>(input_);
  for_each_row(vectors, x, team, [&](Index k, std::span<T> row, Offset start, Index used) {
    const auto [position, scale] = place_of(k, input_numbering_, input_rows_);
    if (position == kAbsent) used = 0;
    for (Index lane = 0; lane < std::ssize(row); ++lane) {
      row[lane] = lane < used ? static_cast<T>(b[start + Offset{lane} * length_ + position] * scale) : T{0};
    }
  });
}

template <class T>
void Transfer::scatter(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team, void* destination,
                       Numbering numbering) const {
  auto* const solution = static_cast<Wide<T>*>(destination);
  const Wanted wanted = compact_position_ ? Wanted::kFlagged : Wanted::kAll;
  for_each_row(vectors, x, team, [&](Index k, std::span<T> row, Offset start, Index used) {
    const auto [position, scale] = place_of(k, numbering, wanted);
    if (position == kAbsent) return;
    for (Index lane = 0; lane < used; ++lane) solution[start + Offset{lane} * length_ + position] = row[lane] * scale;
  });
}

template <class T>
void Transfer::psol_bwscat_vostrel(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team) const {
  scatter(vectors, x, team, output_, output_numbering_);
  if (spare_) scatter(vectors, x, team, spare_, Numbering::kFactor);
}

template void Transfer::psol_fwgath_vostrel(VectorRange, const WorkVectors<float>&, TeamLoops&) const;
template void Transfer::psol_fwgath_vostrel(VectorRange, const WorkVectors<double>&, TeamLoops&) const;
template void Transfer::psol_fwgath_vostrel(VectorRange, const WorkVectors<Complex>&, TeamLoops&) const;
template void Transfer::psol_bwscat_vostrel(VectorRange, const WorkVectors<float>&, TeamLoops&) const;
template void Transfer::psol_bwscat_vostrel(VectorRange, const WorkVectors<double>&, TeamLoops&) const;
template void Transfer::psol_bwscat_vostrel(VectorRange, const WorkVectors<Complex>&, TeamLoops&) const;

}  // namespace vost
