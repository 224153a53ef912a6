// The road of a diagonal matrix whose rows may be permuted, row i having the entry a(i) in column ja(i): whether a call
// suits it, the check of the rows, the measure and the verdict of a solve, and the entry's answers. The arithmetic is
// solve/diagonal's.
#include "interface/diagonal_shortcut.h"

#include <cmath>
#include <vector>

#include "accuracy/backward_error.h"
#include "accuracy/verdict.h"
#include "interface/error_report.h"
#include "interface/request.h"
#include "records/structure_check.h"
#include "solve/diagonal.h"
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

// Visits the entries up to the first bad row. Only the unsymmetric types may leave their diagonal unstored, so only
// they may be permuted.
template <class T, class Visitor>
RowCheck check_rows(const Call& call, Visitor&& visit) {
  const CsrMatrix matrix = call.matrix();
  const bool may_permute = is_unsymmetric(call.type());
  ClaimedColumns columns(matrix.n);
  for (Index i = 0; i < matrix.n; ++i) {
    const bool one_entry = Offset{matrix.ia[i + 1]} - matrix.ia[i] == 1;
    if (!one_entry || (!may_permute && matrix.ja[i] != i + 1) || !columns.claim(i, matrix.ja[i])) {
      return {RowFault::kMalformed, i + 1};
    }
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

// The inertia and the determinant, as far as the rows are good. The real types and the Hermitian ones, whose entries
// are real, give the signs of their entries, and the other complex ones the argument of the determinant.
template <class T>
RowCheck check_and_count(const Call& call) {
  const MatrixType type = call.type();
  const bool has_argument = has_complex_values(type) && !is_hermitian(type);
  DiagonalDeterminant<T> determinant;
  const RowCheck check = check_rows<T>(call, [&](T entry) { determinant.add(entry); });
  if (check.fault == RowFault::kNone && check.permuted) determinant.add_sign_of_rows(call.matrix());
  if (!has_argument) {
    call.iparam[kPositivePivots] = determinant.positive;
    call.iparam[kNegativePivots] = determinant.negative;
  } else {
    call.dparam[Dparam::kDeterminantArgument] = determinant.argument;
  }
  call.dparam[Dparam::kLogDeterminant] = determinant.log_modulus;
  return check;
}

// Whether the solve is with A^T. A symmetric type is its own transpose, and so is a Hermitian one here, whose diagonal
// is real.
bool transposes(const Call& call) {
  const int transpose = call.iparam[kTranspose];
  // An analysis with iparam(1) = 0 takes the built-in settings, which do not transpose.
  const bool built_in = analyses(call.phase) && call.iparam[kOwnSettings] == 0;
  return transpose != 0 && transpose != kShortcutMark && !built_in && !is_triangle(call.type());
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
  const Judgement judgement = judgement_of(SolveSettings{}, 0, call.iparam[kRefinement] == kNoRefinement);
  SolveMeasure measure{.finite = all_finite<T>(x, call.threads())};
  if (measure.finite && judgement == Judgement::kBackwardError) measure.backward_error = backward_error<T>(call, b, x);
  if (call.iparam[kOverwrite] == 1) parallel_copy<T>(x, std::span(static_cast<T*>(call.b), size), call.threads());
  judge_solve(judgement, measure);
}

// Split and partial solves and a Schur block. An analysis clears the last two when the caller has set no parameters.
bool needs_factor(const Call& call) {
  if (call.iparam[kSplitSolve] != 0) return true;
  return call.iparam[kOwnSettings] != 0 && (call.iparam[kPartialSolve] != 0 || decode_schur_size(call) > 0);
}

// The code that the caller of the entry gets, with the lines of the error report at message level 1. A bad row is
// named by its row code, but in phases 23 and 33.
template <class Step>
int answered(const Call& call, Step&& step) {
  Outcome outcome;
  int code = 0;
  try {
    code = step();
    if (code == 0) return 0;
    outcome = {.error = ErrorCode::kInput, .detail = -std::abs(code)};
    const bool hides_row = call.phase == Phase::kFactorSolve || call.phase == Phase::kSolve;
    if (hides_row) code = static_cast<int>(ErrorCode::kInternal);
  } catch (...) {
    outcome = current_failure(Block::kWorkR0);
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

bool suits_shortcut(const Call& call) {
  if (!runs_steps(call.phase) || !is_matrix_type(call.mtype) || !has_entry_count_of_diagonal(call)) return false;
  if (solves(call.phase) && (call.nb < 1 || (call.n > 0 && (!call.b || !call.x)))) return false;
  return !needs_factor(call) || check_structural(call.type(), call.matrix()).has_value();
}

void leave_shortcut_mark(const Call& call) {
  if (call.iparam[kTranspose] == 0) call.iparam[kTranspose] = kShortcutMark;
}

int run_diagonal_shortcut(const Call& call) {
  return visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
    if (const int code = row_code(check_and_count<T>(call))) return code;
    if (solves(call.phase)) solve<T>(call);
    return 0;
  });
}

int invert_diagonal(const Call& call) {
  return visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
    if (const int code = row_code(check_rows<T>(call, [](T) {}))) return code;
    // Each entry is a quotient, right to its rounding whatever the condition; only one that overflows fails, and
    // then `a` stays as it was.
    const std::vector<T> inverse = inverse_on_pattern<T>(call.matrix(), call.type());
    if (!all_finite<T>(inverse, call.threads())) throw Failure(ErrorCode::kNumerical, kNonFiniteInverse);
    std::ranges::copy(inverse, static_cast<T*>(call.a));
    return 0;
  });
}

int take_shortcut(const Call& call) {
  leave_shortcut_mark(call);
  const int code = call.phase == Phase::kAnalyse ? 0 : answered(call, [&] { return run_diagonal_shortcut(call); });
  call.iparam.clear(kPeakMemory, kIterationOutcome);
  call.iparam[kFactorEntries] = call.n;
  call.iparam[kGflop] = call.n / 1'000'000;
  return code;
}

int invert_by_shortcut(const Call& call) {
  return answered(call, [&] { return invert_diagonal(call); });
}

}  // namespace vost
