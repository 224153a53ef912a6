// A second factor of the call's own, for the answers that a factor which grew at pivots that it kept, or replaced
// pivots of a nearly singular A, cannot give: A is factored once more, from the caller's values, with the most stable
// pivoting that its type allows. The caller's factor stays as it is, for the solves.
#pragma once

#include <optional>

#include "records/analysis.h"
#include "records/factor.h"
#include "records/failure.h"
#include "records/matrix.h"

namespace vost {

// The settings of a factor that pivots more stably than `factor`, if its type allows one. A symmetric indefinite type
// takes Bunch-Kaufman pivots on a matching that makes each of its pairs a 2x2 block, whatever their diagonal, for the
// pivoting to choose from; the structurally symmetric types, which pivot only inside a diagonal block, are analysed as
// unsymmetric ones, whose matching moves large entries onto the diagonal. Where that would be the caller's again, a
// factor of the unsymmetric types for solves and inverses keeps the diagonal instead, without the matching. None is
// made for a factor in files or with a Schur block. `analysed_with` are the settings of the analysis that `factor` was
// made on. With `one_supernode`, the whole matrix is one supernode in memory, whose pivoting chooses from every column,
// on a matching by product, of a factor in files too.
std::optional<Settings> stable_settings(const Settings& analysed_with, const Factor& factor, bool determinant,
                                        bool one_supernode = false);

// The settings of stable_settings(), on a matching by product in place of a constrained one that the caller chose for a
// saddle point: a factor whose pivoting grew inside the constrained pairs may do better on pairs that it chose by
// their size alone. None where the caller's matching is not constrained.
std::optional<Settings> unconstrained_settings(const Settings& analysed_with, const Factor& factor);

// The settings of a factor on the caller's analysis whose fronts take a pivot only where it passes a threshold test
// against its whole column, and pass the others on to their parents (factor/fronts/): the first remedy of a solve
// whose factor failed its measure, made in doubles whatever the caller's precision. None for a positive definite
// type, nor, but for the measure of the block itself, beside a Schur block.
std::optional<Settings> delayed_settings(const Settings& analysed_with, const Factor& factor,
                                         bool for_schur_block = false);

// The settings of a factor with delayed pivots that takes the place of `factor`, whose factorization failed so: it
// stopped at a pivot that no supernode could take, a zero one of the types 1 and 3, which perturb none, or one at
// which it grew beyond its numbers. None in files, or beside a Schur block.
std::optional<Settings> delayed_settings_in_place_of(const Failure& failure, const Settings& analysed_with,
                                                     const Factor& factor);

// Whether a factorization in floats that failed may succeed in doubles, whose range leaves room for the growth that
// overflowed the floats: any failure of its pivots, not a value of the matrix that is not finite, and not beside a
// Schur block, which the caller reads in floats.
bool doubles_may_serve(const Failure& failure, const Settings& settings);

// A factor of one supernode pivots inside a diagonal block of all of A, a level at a time, and is made where that
// takes at most 2^28 operations, n^3 / 3: n up to some 930.
bool one_supernode_pays(Index n);

// Whether a second factor may answer better than `factor`: one that grew at pivots that it kept, or replaced some.
bool may_be_bettered(const Factor& factor);

// Whether the failed measure of an inverse of `factor` may pass with a second factor: any failure of a factor that may
// be bettered, and of one that may not, entries that differ from the refined solves, which then passed, or that miss
// the identity, so that the sweep lost what the solves did not.
bool second_factor_may_mend(const Failure& failure, const Factor& factor);

// A factor with those settings, on the caller's analysis if they keep it and otherwise on one of its own. Its work and
// its arrays are accounted to `ledger`, the call's.
class SecondFactor {
 public:
  SecondFactor(const Analysis& analysis, const Settings& settings, const CsrMatrix& matrix, Ledger& ledger);

  const Analysis& analysis() const { return own_analysis_ ? *own_analysis_ : caller_analysis_; }
  Factor& factor() { return factor_; }

 private:
  const Analysis& caller_analysis_;
  std::optional<Analysis> own_analysis_;
  Factor factor_;
};

}  // namespace vost
