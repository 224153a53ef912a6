// The gather before a solve and the scatter after it.
#include "solve/transfer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>

#include "records/failure.h"
#include "support/vector_kernels.h"

namespace vost {
namespace {

// Rows that are close in the factor tend to be close for the caller too, so long pieces share few cache lines.
constexpr Offset kPieces = 32;
constexpr Offset kShortestPiece = 1024;

// How far ahead the rows of the work vectors are fetched when the caller's order leaves them scattered.
constexpr Index kRowsAhead = 32;

// The first vector of a slice: its number, and where it starts among the caller's vectors.
struct FirstVector {
  Index number;
  Offset start;
};

// A value times a power of two and a scale. Their product is exact, and takes the value there with one rounding; where
// it leaves the normal numbers, the two go one at a time, in the order that keeps the value in range: the power first
// where both are large, since the value is then small, and the scale first where both are small.
template <class V>
V times_power_and_scale(V value, double power, double scale) {
  const double both = power * scale;
  if (both >= DBL_MIN && both <= DBL_MAX) return value * both;
  return both > DBL_MAX ? value * power * scale : value * scale * power;
}

}  // namespace

bool allows_compact_vectors(const Analysis& analysis) {
  return analysis.settings.solve.partial == PartialSolve::kCompactVectors && analysis.settings.analysis.schur_size == 0;
}

FlaggedRows::FlaggedRows(const Analysis& analysis, Ledger& ledger)
    : position(ledger, Block::kNumericWork, analysis.flagged) {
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
      factor_exponent_(factor.exponent),
      input_(sides.b),
      output_(settings.overwrite_b ? sides.b : sides.x),
      spare_(output_ == sides.x ? nullptr : sides.x),
      conjugated_(settings.transposed && is_hermitian(factor.settings.type)),
      input_numbering_(settings.transposed ? Numbering::kColumns : Numbering::kRows),
      output_numbering_(settings.transposed ? Numbering::kRows : Numbering::kColumns),
      length_(analysis.n()) {
  if (stages.input == VectorOrder::kFactor) input_numbering_ = Numbering::kFactor;
  if (stages.output == VectorOrder::kFactor) output_numbering_ = Numbering::kFactor;

  const bool compact = settings.partial == PartialSolve::kCompactVectors;
  if (compact && !allows_compact_vectors(analysis)) throw Failure(ErrorCode::kInput, kNoCompactVectors);
  if (!compact && (settings.partial == PartialSolve::kOff || analysis.flagged == 0)) return;

  const FlaggedRows& flagged =
      analysis.flagged_rows.get(ledger, Block::kNumericWork, [&] { return FlaggedRows(analysis, ledger); });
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

inline double Transfer::scale_of(Index i, Numbering numbering) const {
  if (!scaling_.applies()) return 1;
  return numbering == Numbering::kRows ? scaling_.of_row(i) : scaling_.of_column(i);
}

inline Transfer::Place Transfer::place_of(Index k, Numbering numbering, Wanted wanted) const {
  if (numbering == Numbering::kFactor) return {k - first_row_to_move_, 1};
  const bool by_rows = numbering == Numbering::kRows;
  const Index i = by_rows ? analysis_.input_row(k) : analysis_.input_column(k);
  if (wanted == Wanted::kAll) return {i, scale_of(i, numbering)};
  const Index flagged = analysis_.invp[i] - (analysis_.n() - analysis_.flagged);
  if (flagged < 0) return {kAbsent, 0};
  return {compact_position_ ? compact_position_[flagged] : i, scale_of(i, numbering)};
}

// Every row moves in full, and the caller's numbering is that of A's columns, so the inverse order is at hand.
inline bool Transfer::in_callers_order(Numbering numbering, Wanted wanted) const {
  return wanted == Wanted::kAll && first_row_to_move_ == 0 &&
         (numbering == Numbering::kColumns || (numbering == Numbering::kRows && analysis_.matching.empty()));
}

// Calls move(row k of a slice, its place in the caller's vectors, the slice's first vector: its number and where it
// starts among them, its vectors) for every row that has a place. The rows go in the caller's order where it can be
// had, else in the factor's. The caller's values then stream past, which their pages, often small ones, need; the work
// vectors lie on huge pages, and their scattered rows are fetched well ahead.
template <class T, class Move>
void Transfer::for_each_row(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team, Numbering numbering,
                            Wanted wanted, Move&& move) const {
  const Offset length = std::max(kShortestPiece, (analysis_.n() - first_row_to_move_) / kPieces + 1);
  const bool callers_order = in_callers_order(numbering, wanted);
  team.ranges(first_row_to_move_, analysis_.n(), length, [&](Offset begin, Offset end) {
    const auto move_slice = [&](Index slice, Index lanes, Index used) {
      const Index first = vectors.first + slice * lanes;
      const FirstVector vector{first, Offset{first} * length_};
      T* const rows = x.at(0, slice);
      for (Offset j = begin; j < end; ++j) {
        const auto i = static_cast<Index>(j);
        const Index k = callers_order ? analysis_.invp[i] : i;
        if (callers_order && j + kRowsAhead < end) {
          __builtin_prefetch(rows + Offset{analysis_.invp[i + kRowsAhead]} * lanes);
        }
        const Place place = callers_order ? Place{i, scale_of(i, numbering)} : place_of(k, numbering, wanted);
        move(std::span(rows + Offset{k} * lanes, lanes), place, vector, used);
      }
    };
    if (x.is_single()) return move_slice(0, 1, 1);
    for (Index slice = 0; slice < x.slices; ++slice) {
      move_slice(slice, x.lanes, std::min(x.lanes, vectors.count - slice * x.lanes));
    }
  });
}

// The least and the largest factor by which the scaling multiplies the values of a vector in this numbering.
Transfer::ScaleBounds Transfer::scale_bounds(Numbering numbering) const {
  if (!scaling_.applies() || numbering == Numbering::kFactor) return {1, 1};
  const Array<double>& factors =
      numbering == Numbering::kRows && !scaling_.rows.empty() ? scaling_.rows : scaling_.columns;
  const auto [least, largest] = least_and_largest(factors.data(), factors.size());
  return {least, largest};
}

// Where every row moves, the largest of the values that the caller holds, with the bounds of the scaling, tells at a
// fraction of the cost of the scaled moduli that a vector of doubles stays as it is: its largest scaled modulus lies
// between that times the least factor and twice that times the largest, since a complex modulus is at most twice its
// larger part. One that is not finite stays as it is anyway.
template <class T>
bool Transfer::surely_in_range(const Wide<T>* column, Reach reach, ScaleBounds scales) const {
  if constexpr (std::is_same_v<T, float>) {
    return false;
  } else {
    if (input_rows_ != Wanted::kAll || first_row_to_move_ > 0) return false;
    constexpr Offset kWords = is_complex<T> ? 2 : 1;
    const double largest = largest_magnitude(reinterpret_cast<const double*>(column), kWords * length_);
    return largest * scales.least > std::ldexp(1.0, reach.least) &&
           2 * largest * scales.largest < std::ldexp(1.0, reach.most);
  }
}

Transfer::Reach Transfer::reach_of_rhs(int reach) const {
  // The factor's matrix lies within 2^+-(reach + 1), so the two ranges meet.
  return {std::max(-reach, factor_exponent_ - reach), std::min(reach, factor_exponent_ + reach)};
}

template <class T>
void Transfer::fit_into_range(Index count, int reach, int threads, Ledger& ledger) {
  const auto* const b = static_cast<const Wide<T>*>(input_);
  const bool callers_order = in_callers_order(input_numbering_, input_rows_);
  const ScaleBounds scales = std::is_same_v<T, float> ? ScaleBounds{} : scale_bounds(input_numbering_);
  const Reach within = reach_of_rhs(reach);
  for (Index vector = 0; vector < count; ++vector) {
    const Wide<T>* const column = b + Offset{vector} * length_;
    if (surely_in_range<T>(column, within, scales)) continue;
    // The largest modulus times 2^-shift: a finite b may lie beyond the doubles as scaled, and times 2^-1023 it lies
    // below 2^2, and far within them as scaled.
    const auto largest_times = [&](int shift) {
      return largest_term(analysis_.n() - first_row_to_move_, threads, [&](Offset j) {
        const auto k = static_cast<Index>(first_row_to_move_ + j);
        const Place place =
            callers_order ? Place{k, scale_of(k, input_numbering_)} : place_of(k, input_numbering_, input_rows_);
        return place.position == kAbsent ? 0
                                         : std::abs(times_power_of_two(column[place.position], -shift) * place.scale);
      });
    };
    double largest = largest_times(0);
    int shift = 0;
    if (largest == INFINITY) largest = largest_times(shift = DBL_MAX_EXP - 1);
    // What is not finite stays so, and fails the measure of the solution.
    if (largest == 0 || !std::isfinite(largest)) continue;
    const int power = std::ilogb(largest) + shift;
    if (power >= within.least && power <= within.most) continue;
    if (range_powers_.empty()) range_powers_ = Array<RangePowers>(ledger, Block::kNumericWork, count, RangePowers{});
    // Into floats the largest modulus comes near 1; in doubles to the nearer edge, so that entries far below it lose
    // no more than they must. Both powers are normal numbers; a subnormal modulus has few enough digits to come out
    // below 1.
    const int target = std::is_same_v<T, float> ? std::clamp(0, within.least, within.most)
                       : power > within.most    ? within.most
                                                : within.least;
    const int exponent = std::clamp(power - target, DBL_MIN_EXP - 1, DBL_MAX_EXP - 2);
    range_powers_[vector] = {std::ldexp(1.0, -exponent), std::ldexp(1.0, exponent)};
  }
}

// A vector that a power of two brings into range takes it with the scale, as times_power_and_scale says. The others
// take the scale alone, in a loop of their own.
template <class T>
void Transfer::gather_for_forward_solve(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team) const {
  const auto* const b = static_cast<const Wide<T>*>(input_);
  const bool conjugated = conjugates(input_numbering_);
  const auto gather = [&](auto powered) {
    for_each_row(vectors, x, team, input_numbering_, input_rows_,
                 [&](std::span<T> row, Place place, FirstVector vector, Index used) {
                   if (place.position == kAbsent) used = 0;
                   const Offset start = vector.start;
                   for (Index lane = 0; lane < std::ssize(row); ++lane) {
                     Wide<T> value = lane < used ? b[start + Offset{lane} * length_ + place.position] : Wide<T>{0};
                     if (conjugated) value = conjugate(value);
                     if constexpr (decltype(powered)::value) {
                       const double power = lane < used ? range_powers(vector.number + lane).into : 1;
                       row[lane] = static_cast<T>(times_power_and_scale(value, power, place.scale));
                     } else {
                       row[lane] = static_cast<T>(value * place.scale);
                     }
                   }
                 });
  };
  if (std::is_same_v<T, float> || !range_powers_.empty()) return gather(std::true_type{});
  gather(std::false_type{});
}

template <class T>
void Transfer::scatter(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team, void* destination,
                       Numbering numbering) const {
  auto* const solution = static_cast<Wide<T>*>(destination);
  const Wanted wanted = compact_position_ ? Wanted::kFlagged : Wanted::kAll;
  const bool conjugated = conjugates(numbering);
  const auto scatter_rows = [&](auto powered) {
    for_each_row(vectors, x, team, numbering, wanted,
                 [&](std::span<T> row, Place place, FirstVector vector, Index used) {
                   if (place.position == kAbsent) return;
                   const Offset start = vector.start;
                   for (Index lane = 0; lane < used; ++lane) {
                     const Wide<T> moved = row[lane];
                     Wide<T> value;
                     if constexpr (decltype(powered)::value) {
                       value = times_power_and_scale(moved, range_powers(vector.number + lane).back, place.scale);
                     } else {
                       value = moved * place.scale;
                     }
                     solution[start + Offset{lane} * length_ + place.position] = conjugated ? conjugate(value) : value;
                   }
                 });
  };
  if (std::is_same_v<T, float> || !range_powers_.empty()) return scatter_rows(std::true_type{});
  scatter_rows(std::false_type{});
}

template <class T>
void Transfer::scatter_after_backward_solve(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team) const {
  scatter(vectors, x, team, output_, output_numbering_);
  if (spare_) scatter(vectors, x, team, spare_, Numbering::kFactor);
}

template void Transfer::fit_into_range<float>(Index, int, int, Ledger&);
template void Transfer::fit_into_range<double>(Index, int, int, Ledger&);
template void Transfer::fit_into_range<Complex>(Index, int, int, Ledger&);
template void Transfer::gather_for_forward_solve(VectorRange, const WorkVectors<float>&, TeamLoops&) const;
template void Transfer::gather_for_forward_solve(VectorRange, const WorkVectors<double>&, TeamLoops&) const;
template void Transfer::gather_for_forward_solve(VectorRange, const WorkVectors<Complex>&, TeamLoops&) const;
template void Transfer::scatter_after_backward_solve(VectorRange, const WorkVectors<float>&, TeamLoops&) const;
template void Transfer::scatter_after_backward_solve(VectorRange, const WorkVectors<double>&, TeamLoops&) const;
template void Transfer::scatter_after_backward_solve(VectorRange, const WorkVectors<Complex>&, TeamLoops&) const;

}  // namespace vost
