// Solves and inverts a diagonal matrix whose rows may be permuted: row i has the entry a(i) in column ja(i).
#include "interface/diag.h"

#include <cmath>
#include <vector>

#include "interface/request.h"
#include "interface/structure_check.h"
#include "support/vector_kernels.h"

namespace vost {
namespace {

using enum Iparam;

double quotient(double b, double a) { return b / a; }

// Smith's method, which does not overflow in |a|^2.
Complex quotient(Complex b, Complex a) {
  if (std::abs(a.imag()) > std::abs(a.real())) {
    const double r = a.real() / a.imag();
    return Complex(b.real() * r + b.imag(), b.imag() * r - b.real()) / (a.real() * r + a.imag());
  }
  const double r = a.imag() / a.real();
  return Complex(b.real() + b.imag() * r, b.imag() - b.real() * r) / (a.imag() * r + a.real());
}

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

 private:
  Index n_;
  std::vector<bool> taken_;
};

// Visits the entries up to the first bad row, and returns its code.
template <class T, class Visitor>
int check_rows(const CsrMatrix& matrix, Visitor&& visit) {
  ClaimedColumns columns(matrix.n);
  for (Index i = 0; i < matrix.n; ++i) {
    if (Offset{matrix.ia[i + 1]} - matrix.ia[i] != 1 || !columns.claim(i, matrix.ja[i])) return i + 1;
    const T entry = matrix.values<T>()[i];
    if (entry == T{}) return -(i + 1);
    visit(entry);
  }
  return 0;
}

template <class T>
int check_and_count(const Call& call) {
  if constexpr (is_complex<T>) {
    return check_rows<T>(call.matrix(), [](T) {});
  } else {
    int& positive = call.iparam[kPositivePivots] = 0;
    int& negative = call.iparam[kNegativePivots] = 0;
    double& log_determinant = call.dparam[Dparam::kLogDeterminant] = 0;
    return check_rows<T>(call.matrix(), [&](T entry) {
      ++(entry > 0 ? positive : negative);
      log_determinant += std::log(std::abs(entry));
    });
  }
}

template <class T>
void divide(const Call& call) {
  const CsrMatrix matrix = call.matrix();
  const int transpose = call.iparam[kTranspose];
  const bool transposed = transpose != 0 && transpose != kShortcutMark && !is_triangle(call.type());
  const Offset size = Offset{call.n} * call.nb;
  const std::span b(static_cast<T*>(call.b), size);
  const std::span x(static_cast<T*>(call.x), size);
  for_each_index(call.n, call.threads(), [&](Offset row) {
    const Offset column = matrix.ja[row] - 1;
    const Offset from = transposed ? column : row;
    const Offset to = transposed ? row : column;
    const T entry = matrix.values<T>()[row];
    if (call.nb == 1) {
      x[to] = quotient(b[from], entry);
    } else {
      const T reciprocal = quotient(T{1}, entry);
      for (Offset start = 0; start < size; start += call.n) x[start + to] = b[start + from] * reciprocal;
    }
  });
  if (call.iparam[kOverwrite] == 1) pvmovxy(x, b, call.threads());
}

// Split and partial solves and a Schur block. An analysis clears the last two when the caller has set no parameters.
bool needs_factor(const Call& call) {
  if (call.iparam[kSplitSolve] != 0) return true;
  return call.iparam[kOwnSettings] != 0 && (call.iparam[kPartialSolve] != 0 || decode_schur_size(call) > 0);
}

}  // namespace

bool has_entry_count_of_diagonal(const Call& call) {
  return call.n >= 0 && call.ia && call.ia[call.n] == Offset{call.n} + 1;
}

bool suits_shortcut(const Call& call) {
  if (!runs_steps(call.phase) || !is_matrix_type(call.mtype) || !has_entry_count_of_diagonal(call)) return false;
  if (solves(call.phase) && call.nb < 1) return false;
  return !needs_factor(call) || check_structural(call.type(), call.matrix()).has_value();
}

int diag_vostrel(const Call& call) {
  return visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
    const int code = check_and_count<T>(call);
    if (code == 0 && solves(call.phase)) divide<T>(call);
    return code;
  });
}

int diag_vostrel_inv(const Call& call) {
  return visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
    const CsrMatrix matrix = call.matrix();
    if (const int code = check_rows<T>(matrix, [](T) {})) return code;
    // Entry (i, j) of the matrix gives entry (j, i) of the inverse, which is the one of its row j.
    std::vector<T> inverse(call.n);
    for (Index i = 0; i < call.n; ++i) inverse[matrix.column(i)] = quotient(T{1}, matrix.values<T>()[i]);
    std::ranges::copy(inverse, static_cast<T*>(call.a));
    return 0;
  });
}

}  // namespace vost
