// The road of a diagonal matrix whose rows may be permuted, row i having the entry a(i) in column ja(i): whether a call
// suits it, the check of the rows, the measures and the verdicts of a solve and of an inverse, and the entry's
// answers. The arithmetic is solve/diagonal's.
#include "interface/diagonal_shortcut.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "accuracy/backward_error.h"
#include "accuracy/verdict.h"
#include "interface/error_report.h"
#include "interface/input_check.h"
#include "interface/request.h"
#include "records/structure_check.h"
#include "solve/diagonal.h"
#include "support/permutation.h"
#include "support/text.h"
#include "support/vector_kernels.h"

namespace vost {
namespace {

using enum Iparam;

bool is_finite(double value) { return std::isfinite(value); }
bool is_finite(Complex value) { return std::isfinite(value.real()) && std::isfinite(value.imag()); }

// The columns that rows have claimed. While each row claims its own, that takes no memory.
class ClaimedColumns {
 public:
  explicit ClaimedColumns(Index n) : n_(n) {}

  // Rows claim in increasing order; false if the column is taken, or there is no such column.
  bool claim(Index row, Index one_based_column) {
    if (one_based_column < 1 || one_based_column > n_) return false;
    const Index column = one_based_column - 1;
    if (taken_.empty()) {
      if (column == row) return true;
      taken_.assign(row, true);
      taken_.resize(n_, false);
    }
    if (taken_[column]) return false;
    taken_[column] = true;
    return true;
  }

  bool permuted() const { return !taken_.empty(); }

 private:
  Index n_;
  std::vector<bool> taken_;
};

enum class RowFault { kNone, kMalformed, kZero, kNotFinite };

struct RowCheck {
  RowFault fault = RowFault::kNone;
  Index row = 0;          // from 1, of the first bad one
  bool permuted = false;  // some entry is off the diagonal
};

// Visits the entries up to the first bad row, or only checks the pattern if `reads_values` is false, as an analysis
// does. Only the unsymmetric types may leave their diagonal unstored, so only they may be permuted.
template <class T, class Visitor>
RowCheck check_rows(const Call& call, bool reads_values, Visitor&& visit) {
  const CsrMatrix matrix = call.matrix();
  const bool may_permute = is_unsymmetric(call.type());
  ClaimedColumns columns(matrix.n);
  const auto count = [&](Index i) { return Offset{matrix.ia[i + 1]} - matrix.ia[i]; };
  for (Index i = 0; i < matrix.n; ++i) {
    // As many entries as rows: a row of more leaves a later row without any, which is what is wrong, as with a
    // saddle point whose zero block is not stored.
    if (count(i) > 1) {
      for (Index later = i + 1; later < matrix.n; ++later) {
        if (count(later) < 1) return {RowFault::kMalformed, later + 1};
      }
    }
    if (count(i) != 1 || (!may_permute && matrix.ja[i] != i + 1) || !columns.claim(i, matrix.ja[i])) {
      return {RowFault::kMalformed, i + 1};
    }
    if (!reads_values) continue;
    // A part that is not read must be finite too, as for every other matrix.
    if (!is_finite(matrix.values<T>()[i])) return {RowFault::kNotFinite, i + 1};
    const T entry = diagonal_entry<T>(matrix, call.type(), i);
    if (entry == T{}) return {RowFault::kZero, i + 1};
    visit(entry);
  }
  return {.permuted = columns.permuted()};
}

// 0, or the row code of the first bad row; a value that is not finite is a numerical failure.
int row_code(const RowCheck& check) {
  switch (check.fault) {
    case RowFault::kNone: return 0;
    case RowFault::kMalformed: return check.row;
    case RowFault::kZero: return -check.row;
    case RowFault::kNotFinite: throw Failure(ErrorCode::kNumerical, kNonFiniteValue, {.row = check.row});
  }
  return 0;
}

// What is wrong with the row that a row code names. check_rows has read the entry of row i at position i, since every
// row before it had one; a type that stores its diagonal must have it there.
std::string fault_of_row(const Call& call, int code) {
  const CsrMatrix matrix = call.matrix();
  const Index i = std::abs(code) - 1;
  if (code < 0) return formatted("the entry of row %d is zero", i + 1);
  const Offset count = Offset{matrix.ia[i + 1]} - matrix.ia[i];
  if (count < 1) {
    if (is_unsymmetric(call.type())) return formatted("row %d holds no entry", i + 1);
    return formatted("row %d holds no entry; type %d stores every diagonal entry, a zero one too", i + 1, call.mtype);
  }
  if (count > 1) return formatted("row %d holds %lld entries", i + 1, static_cast<long long>(count));
  const Index column = matrix.ja[i];
  if (column < 1 || column > matrix.n) {
    return formatted("row %d holds column %d, and the order is %d", i + 1, column, matrix.n);
  }
  if (!is_unsymmetric(call.type())) return formatted("row %d holds column %d", i + 1, column);
  const Offset claimant = std::find(matrix.ja, matrix.ja + i, column) - matrix.ja;
  return formatted("row %d holds column %d, as row %lld does", i + 1, column, static_cast<long long>(claimant + 1));
}

Outcome outcome_of(InputError refusal) {
  return {.error = refusal.error, .detail = refusal.detail, .defect = std::move(refusal.defect)};
}

// The figures of a factorization, of which a division has no refinement steps, no perturbed pivots and no Schur
// entries. The inertia and the determinant are those of the rows that are good: the real types and the Hermitian
// ones, whose entries are real, count the signs of their entries, and the other complex ones, which have no inertia
// here, give the argument of the determinant.
template <class T>
RowCheck check_and_count(const Call& call) {
  const MatrixType type = call.type();
  const bool has_argument = has_complex_values(type) && !is_hermitian(type);
  DiagonalDeterminant<T> determinant;
  const RowCheck check = check_rows<T>(call, true, [&](T entry) { determinant.add(entry); });
  if (check.fault == RowFault::kNone && check.permuted) determinant.add_sign_of_rows(call.matrix());
  call.iparam[kRefinementSteps] = call.iparam[kPerturbedPivots] = call.iparam[kSchurEntries] = 0;
  call.iparam[kPositivePivots] = has_argument ? 0 : determinant.positive;
  call.iparam[kNegativePivots] = has_argument ? 0 : determinant.negative;
  if (has_argument) call.dparam[Dparam::kDeterminantArgument] = determinant.argument;
  call.dparam[Dparam::kLogDeterminant] = determinant.log_modulus;
  return check;
}

// Whether the solve is with A^T. A symmetric type is its own transpose, and so is a Hermitian one here, whose diagonal
// is real. An analysis with iparam(1) = 0 has written the built-in 0.
bool transposes(const Call& call) {
  const int transpose = call.iparam[kTranspose];
  return transpose != 0 && transpose != kShortcutMark && !is_triangle(call.type());
}

// The measure of every solve, with the products that every solve is measured with. They read the real part of a
// Hermitian diagonal, as diagonal_entry does, and take a permuted diagonal and its transpose as the division does.
template <class T>
double backward_error(const Call& call, std::span<const T> b, std::span<const T> x) {
  const SparseOperator matrix{call.matrix(), call.type(), transposes(call), call.threads()};
  std::vector<TermAndRowSum<T>> work(call.n);
  return BackwardError(matrix, call.nb).of_each_column<T>(b, x, std::span(work));
}

// Writes x, and b too if the caller asks for it, even when the answer fails its judgement. With refinement left on
// a solve promises what a refined one does. The shortcut serves no split or partial solve and no Schur block, which
// it leaves to a factor.
template <class T>
void solve(const Call& call) {
  const Offset size = Offset{call.n} * call.nb;
  const std::span x(static_cast<T*>(call.x), size);
  // A caller that passes one array for both must not see its right-hand sides overwritten before they are read.
  std::vector<T> own_copy;
  if (call.b == call.x) own_copy.assign(x.begin(), x.end());
  const std::span<const T> b =
      own_copy.empty() ? std::span<const T>(static_cast<const T*>(call.b), size) : std::span<const T>(own_copy);
  divide_by_diagonal<T>(call.matrix(), call.type(), transposes(call), b, x, call.threads());
  const Judgement judgement = judgement_of(Settings{}, call.iparam[kRefinement] == kNoRefinement, false);
  SolveMeasure measure{.finite = all_finite<T>(x, call.threads())};
  if (measure.finite && judgement == Judgement::kBackwardError) measure.backward_error = backward_error<T>(call, b, x);
  if (call.iparam[kOverwrite] == 1) parallel_copy<T>(x, std::span(static_cast<T*>(call.b), size), call.threads());
  judge_solve(judgement, measure);
}

// Each entry of A^-1 that inverts an entry a(i) of A is measured against it: a(i) times it is 1 but for its rounding.
// The other entries on the pattern are the zeros that no quotient made.
template <class T>
InverseMeasure measure_of_inverse(const Call& call, std::span<const T> inverse) {
  const CsrMatrix matrix = call.matrix();
  InverseMeasure measure{.finite = all_finite<T>(inverse, call.threads())};
  for (Index i = 0; i < matrix.n; ++i) {
    const Index j = matrix.column(i);
    if (matrix.column(j) != i) continue;
    const double deviation = magnitude(diagonal_entry<T>(matrix, call.type(), i) * inverse[j] - T{1});
    if (!(deviation <= measure.deviation)) measure.deviation = deviation;
  }
  return measure;
}

// Whether a caller's order, which counts from 1, names each row once.
bool is_order(const Index* perm, Index n) { return is_permutation(std::span(perm, static_cast<std::size_t>(n)), 1); }

// The order of elimination is the caller's where iparam(5) gives one, since every order serves a diagonal, and else
// the rows' own. perm receives it where iparam(5) < 0 asks for the order of an analysis, or iparam(40) > 0 for that
// of a factorization.
void write_order(const Call& call) {
  const int given = call.iparam[kPermutation];
  const bool wanted = (analyses(call.phase) && given < 0) || (factors(call.phase) && call.iparam[kPivotOrder] > 0);
  if (!wanted || !call.perm || (given > 0 && is_order(call.perm, call.n))) return;
  std::iota(call.perm, call.perm + call.n, 1);
}

// Split and partial solves and a Schur block.
bool needs_factor(const Call& call) {
  const bool partial = decode_partial_solve(call.iparam) != PartialSolve::kOff;
  return call.iparam[kSplitSolve] != 0 || partial || decode_schur_size(call) > 0;
}

// What an analysis or a factorization refuses of the call's settings: a matching that it does not know, an order of
// the caller's that is none, and a factor in files of a type or precision that has none. Phase 33 solves with the
// factor that an earlier phase made.
bool fails_in_steps(const Call& call) {
  if (analyses(call.phase)) {
    if (decode_matching(call) > Matching::kConstrainedPadded) return true;
    const bool given = decode_permutation(call.iparam) == CallerPermutation::kGiven;
    if (given && (!call.perm || !is_order(call.perm, call.n))) return true;
  }
  if (!factors(call.phase)) return false;
  const bool has_files = type_row(call.type()).factor_in_files && decode_precision(call) == Precision::kDouble;
  return decode_out_of_core_levels(call.iparam) > 0 && !has_files;
}

// The code that the caller of the entry gets, with the lines of the error report at message level 1. A bad row is
// named by its row code, but in phases 11, 23 and 33.
template <class Step>
int answered(const Call& call, Step&& step) {
  Outcome outcome;
  int code = 0;
  try {
    code = step();
    if (code == 0) return 0;
    if (call.verbose()) outcome = outcome_of(refusal_of_row(call, code));
    const bool hides_row =
        call.phase == Phase::kAnalyse || call.phase == Phase::kFactorSolve || call.phase == Phase::kSolve;
    if (hides_row) code = static_cast<int>(ErrorCode::kInternal);
  } catch (...) {
    outcome = current_failure(Block::kNumericWork);
    code = static_cast<int>(outcome.error);
  }
  if (call.verbose()) print_error_report(outcome, call);
  return code;
}

}  // namespace

bool has_entry_count_of_diagonal(const Call& call) {
  const bool has_arrays = call.ia && (call.n == 0 || (call.ja && call.a));
  return call.n >= 0 && has_arrays && call.ia[call.n] == Offset{call.n} + 1;
}

ShortcutDecision decide_shortcut(const Call& call) {
  // Only a call that the input check passed on this road: a phase with steps, as many entries as rows, and every
  // array that the call needs.
  if (!found(call).passes(Road::kShortcut)) return {};
  if (!needs_factor(call) && !fails_in_steps(call)) return {.suits = true};
  // A row that breaks the rules of storage is named as the shortcut names it, whatever the call asks for.
  if (check_structural(call.type(), call.matrix())) return {.suits = true};
  return {.rows = KnownRows::kStructural};
}

bool suits_shortcut(const Call& call) { return decide_shortcut(call).suits; }

void leave_shortcut_mark(const Call& call) {
  if (call.iparam[kTranspose] == 0) call.iparam[kTranspose] = kShortcutMark;
}

int run_diagonal_shortcut(const Call& call) {
  return visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
    // An analysis reads the pattern alone, as that of every other matrix; the values wait for a factorization.
    const bool reads_values = call.phase != Phase::kAnalyse;
    const RowCheck check = reads_values ? check_and_count<T>(call) : check_rows<T>(call, false, [](T) {});
    if (const int code = row_code(check)) return code;
    write_order(call);
    if (solves(call.phase)) solve<T>(call);
    return 0;
  });
}

int invert_diagonal(const Call& call) {
  return visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
    if (const int code = row_code(check_rows<T>(call, true, [](T) {}))) return code;
    // Each entry is a quotient, right to its rounding whatever the condition; the measure finds one that is not, and
    // `a` then stays as it was.
    const std::vector<T> inverse = inverse_on_pattern<T>(call.matrix(), call.type());
    judge_inverse_entries(measure_of_inverse<T>(call, inverse));
    std::ranges::copy(inverse, static_cast<T*>(call.a));
    return 0;
  });
}

InputError refusal_of_row(const Call& call, int code) {
  const Index row = std::abs(code);
  std::string reason = "a matrix with as many entries as rows is taken for a diagonal one; " + fault_of_row(call, code);
  return InputError(static_cast<InputFault>(-row), Defect{DefectCode::kArgument, std::move(reason), row});
}

int take_shortcut(const Call& call) {
  leave_shortcut_mark(call);
  const int code = answered(call, [&] { return run_diagonal_shortcut(call); });
  call.iparam.clear(kPeakMemory, kIterationOutcome);
  call.iparam[kFactorEntries] = call.n;
  call.iparam[kGflop] = call.n / 1'000'000;
  return code;
}

int invert_by_shortcut(const Call& call) {
  return answered(call, [&] { return invert_diagonal(call); });
}

}  // namespace vost
