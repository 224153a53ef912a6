// The way from the caller's right-hand sides to the work vectors and back: order, matching, scaling and precision.
#pragma once

#include <span>
#include <type_traits>

#include "records/factor.h"
#include "solve/solve.h"
#include "solve/stages.h"
#include "solve/work_vectors.h"
#include "support/team_loops.h"

namespace vost {

// Only an analysis that was asked for compact vectors, and has no Schur block in their place, provides for them.
bool allows_compact_vectors(const Analysis& analysis);

// Where the flagged variables of a partial solve are.
struct FlaggedRows {
  FlaggedRows(const Analysis& analysis, Ledger& ledger);

  Array<Index> position;  // in a compact vector, of each of the factor's last `flagged` columns
  bool moved = false;     // the matching has taken one of their rows out of the factor's last rows
};

// Some consecutive right-hand sides.
struct VectorRange {
  Index first = 0;
  Index count = 0;
};

// Floats reach 2^+-126 and doubles 2^+-1022. A right-hand side whose largest modulus lies within 2^+-32 of 1, or in
// doubles within 2^+-767, 256 powers of two short of either end, leaves room for what a solve makes of it, as a matrix
// does for its factor, and stays as it is, if its solution, about b over the largest modulus of the factor's matrix,
// lies within them too.
template <class T>
inline constexpr int kRightHandSideReach = std::is_same_v<T, float> ? 32 : 767;

class Transfer {
 public:
  // Fails if the vectors are compact and the analysis, or the stages, do not allow that.
  Transfer(const Analysis& analysis, const Factor& factor, const SolveSettings& settings, const Stages& stages,
           const RightHandSides& sides, Ledger& ledger);

  // A partial solve needs the factor only from this row on.
  Index first_row_to_solve() const { return first_row_to_solve_; }

  // Readies the gather for right-hand sides of any magnitude: one whose largest modulus, as scaled, or that of its
  // solution lies beyond 2^+-reach, where a solve in the work vectors' numbers may leave them, enters them times a
  // power of two that brings both within, b near 1 in floats and to the nearer edge in doubles, and its solution comes
  // back times the inverse. Others move as they are, with the same bits.
  template <class T>
  void fit_into_range(Index count, int reach, int threads, Ledger& ledger);

  // The forward gather. Lanes that are left over are cleared.
  template <class T>
  void gather_for_forward_solve(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team) const;

  // The backward scatter, into the caller's x or over b. In the second case x receives the work vectors as they are,
  // unless they are compact and the matching has moved one of their rows.
  template <class T>
  void scatter_after_backward_solve(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team) const;

 private:
  static constexpr Index kAbsent = -1;

  // A right-hand side goes by the rows of the matrix and a solution by its columns, unless the solve is transposed.
  enum class Numbering { kRows, kColumns, kFactor };
  enum class Wanted { kAll, kFlagged };

  // Where a row of the factor is in the caller's vectors, and how it is scaled.
  struct Place {
    Index position;
    double scale;
  };
  // The exact powers of two by which a right-hand side enters the work vectors and its solution leaves them.
  struct RangePowers {
    double into = 1;
    double back = 1;
  };
  RangePowers range_powers(Index vector) const { return range_powers_.empty() ? RangePowers{} : range_powers_[vector]; }
  struct ScaleBounds {
    double least = 1;
    double largest = 1;
  };
  ScaleBounds scale_bounds(Numbering numbering) const;
  // The powers of two between which the largest modulus of a right-hand side, as scaled, keeps both it and its
  // solution within 2^+-reach.
  struct Reach {
    int least;
    int most;
  };
  Reach reach_of_rhs(int reach) const;
  template <class T>
  bool surely_in_range(const Wide<T>* column, Reach reach, ScaleBounds scales) const;
  Place place_of(Index k, Numbering numbering, Wanted wanted) const;
  double scale_of(Index i, Numbering numbering) const;
  bool in_callers_order(Numbering numbering, Wanted wanted) const;

  // A Hermitian A has conj(A) for its transpose, so x = conj(A^-1 conj(b)): the vectors are conjugated on their way
  // from and to the caller, and not between the stages of a split solve.
  bool conjugates(Numbering numbering) const { return conjugated_ && numbering != Numbering::kFactor; }

  template <class T, class Move>
  void for_each_row(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team, Numbering numbering, Wanted wanted,
                    Move&& move) const;
  template <class T>
  void scatter(VectorRange vectors, const WorkVectors<T>& x, TeamLoops& team, void* destination,
               Numbering numbering) const;

  const Analysis& analysis_;
  const Scaling& scaling_;
  int factor_exponent_;  // of the largest modulus of the factor's matrix
  const void* input_;
  void* output_;
  void* spare_;  // the caller's x, if it is not the output
  bool conjugated_;
  Numbering input_numbering_;
  Numbering output_numbering_;
  const Index* compact_position_ = nullptr;
  Wanted input_rows_ = Wanted::kAll;
  Index length_;  // of the caller's vectors
  Index first_row_to_move_ = 0;
  Index first_row_to_solve_ = 0;
  Array<RangePowers> range_powers_;  // of each right-hand side; none where all of them fit as they are
};

}  // namespace vost
