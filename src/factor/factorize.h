// The numerical factorization of a matrix in memory.
#pragma once

#include <cstdint>

#include "records/analysis.h"
#include "records/factor.h"
#include "records/failure.h"
#include "records/matrix.h"
#include "records/workspace.h"

namespace vost {

// The one value of a flag that a selective refactorization takes for a change, and clears.
inline constexpr Index kChangedEntry = 1;

// What a factorization is made from.
struct FactorInput {
  const Analysis& analysis;
  const Settings& settings;
  CsrMatrix matrix;
  Index* changed = nullptr;  // selective refactorization: a flag for each entry, cleared by the schedules that read it
  bool centred = false;      // the matrix is brought within a factor of 2 of 1, wherever it lies
};

// Factors the matrix, scaled by factor.scaling(). The factor's storage is reused; after a failure it is absent.
void factorize(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger);

// The bytes of the factor's values and pivots, and of the work, that this will take.
Offset factorization_bytes(const Analysis& analysis, const Settings& settings);

// What every driver does before and after its supernodes: the pivot vectors are made ready, the factor is absent and
// without results, a matrix with a value that is not finite is refused, and one near either end of the range gets the
// power of two that brings it in; then the counts are summed and it is factored. A factor of fronts may bring a
// scaling of its own, which `fronts_scaling` holds.
void start_factor(const FactorInput& input, Factor& factor, Ledger& ledger,
                  std::optional<Scaling> fronts_scaling = std::nullopt);
void finish_factor(Factor& factor);

// Whether a factorization that failed may succeed with the matrix centred: its values overflowed where the matrix
// lay, or had been brought, far enough from 1 to leave the growth of its factor too little room.
bool may_factor_centred(const FactorInput& input, const Failure& failure, const Factor& factor);

// A hash of the values of the caller's matrix, by which a factor knows the values it was made from.
std::uint64_t values_fingerprint(const CsrMatrix& matrix, MatrixType type, int threads = 1);

// Phase -22 measures the inverse against A, and so needs to know that the caller's values are still those that were
// factored: a factor of a type that it inverts, not positive definite nor Hermitian, keeps their hash.
void note_factored_values(const FactorInput& input, Factor& factor);

// Of those pivot vectors and counts.
Offset pivot_bytes(const Structure& structure, const Settings& settings);

}  // namespace vost
