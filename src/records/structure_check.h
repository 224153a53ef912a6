// Whether compressed rows are well formed: the test that the solver and the public checkers share.
#pragma once

#include <optional>

#include "records/failure.h"
#include "records/matrix.h"
#include "support/memory.h"

namespace vost {

// The first rule that the pattern breaks.
std::optional<Defect> check_structural(MatrixType type, const CsrMatrix& matrix);

// What a caller has already found of the rows: nothing, or that they keep the rules of check_structural. Those leave
// the later checks only the start of the first row, and the symmetry of the pattern.
enum class KnownRows { kUnchecked, kStructural };

// Just the rules that make it safe to walk the rows.
std::optional<Defect> check_row_starts(const CsrMatrix& matrix);

// What every phase that reads the matrix relies on: those rules, and no unused entries before the first row.
std::optional<Defect> check_stored_rows(MatrixType type, const CsrMatrix& matrix,
                                        KnownRows known = KnownRows::kUnchecked);

// The same, by a team: a later phase reads a matrix that the analysis has already checked, and most often finds the
// rules kept. Only a broken rule costs the serial search for the defect to report.
std::optional<Defect> check_stored_rows(MatrixType type, const CsrMatrix& matrix, int threads,
                                        KnownRows known = KnownRows::kUnchecked);

// What the analysis relies on besides: a pattern that is symmetric if the type promises it.
std::optional<Defect> check_for_analysis(MatrixType type, const CsrMatrix& matrix, Ledger& ledger,
                                         KnownRows known = KnownRows::kUnchecked);

}  // namespace vost
