// The exported checkers of a matrix and of right-hand sides, and the statistics of their values.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "records/structure_check.h"
#include "support/c_locale.h"
#include "support/spellings.h"
#include "support/text.h"
#include "vostrel.h"

namespace vost {
namespace {

// The two prefixes differ by the colon after CHK, so real vector messages cannot share the prefix
// of the others without a change in the output.
constexpr char kPrefix[] = "[VOSTREL]: CHK ";
constexpr char kRealVectorPrefix[] = "[VOSTREL]: CHK: ";

// The first NaN, or else the first infinite value.
struct BadValue {
  DefectCode code;
  // Counts from 0 over the whole array; the messages add 1.
  Offset position;
};

// Looks through the values twice, so a NaN wins over an infinite value that stands before it:
// {inf, 1, NaN} gives kNan at position 2. Only when there is no NaN does the second search decide.
template <class T>
std::optional<BadValue> find_bad_value(std::span<const T> values) {
  const auto first = [&](DefectCode code, bool (*is_bad)(double)) -> std::optional<BadValue> {
    // std::imag of a real number is 0, which is neither NaN nor infinite, so one test serves both
    // kinds of value.
    const auto bad = std::ranges::find_if(values, [&](T x) { return is_bad(std::real(x)) || is_bad(std::imag(x)); });
    return bad == values.end() ? std::nullopt : std::optional(BadValue{code, bad - values.begin()});
  };
  if (const auto nan = first(DefectCode::kNan, [](double x) { return std::isnan(x); })) return nan;
  return first(DefectCode::kInfinite, [](double x) { return std::isinf(x); });
}

// The real checker prefixes only its two messages about arguments; the complex one all, when it prints them.
template <class T>
std::optional<Defect> find_matrix_defect(int mtype, const CsrMatrix& matrix) {
  const std::string prefix = is_complex<T> ? "" : kPrefix;
  const auto type = static_cast<MatrixType>(mtype);
  // The number is tested first, so that has_complex_values() is asked only about a known type. A
  // valid type of the other kind of values is refused too, as a complex type given to the real
  // checker.
  if (!is_matrix_type(mtype) || has_complex_values(type) != is_complex<T>) {
    const char* field = is_complex<T> ? "complex" : "real";
    return Defect{DefectCode::kArgument, prefix + formatted("Given matrix type is not %s: %d", field, mtype)};
  }
  // The structure goes before the values, because nnz() below takes the length of the value array
  // from the row pointers, which must have been checked by then.
  if (auto defect = check_structural(type, matrix)) return defect;
  if (!matrix.a) return Defect{DefectCode::kArgument, prefix + "Invalid NULL pointer argument"};

  const auto bad = find_bad_value(std::span(matrix.values<T>(), matrix.nnz()));
  if (!bad) return std::nullopt;
  const char* what = bad->code == DefectCode::kNan ? "NaN elements; first Nan" : "inf elements; first inf";
  return Defect{bad->code, formatted("Matrix contains %s at index %d ", what, static_cast<int>(bad->position) + 1)};
}

template <class T>
std::optional<Defect> find_vector_defect(Index n, Index nb, const T* b) {
  // No right-hand sides means nothing to check, so this passes even with a null b or a bad n.
  if (nb < 1) return std::nullopt;
  if (!b) return Defect{DefectCode::kArgument, "Invalid NULL pointer argument"};
  if (n < 1) return Defect{DefectCode::kArgument, formatted("Invalid dimension: %d (must be >=1)", n)};
  // The product is formed in Offset, since n * nb can exceed an Index: 100000 rows and 30000
  // columns make 3e9 values.
  const auto bad = find_bad_value(std::span(b, Offset{n} * nb));
  if (!bad) return std::nullopt;
  // The columns lie one after another, so the position splits into column and row. With n = 4,
  // position 9 gives 9 / 4 + 1 = 3 for the right-hand side and 9 % 4 + 1 = 2 for the index.
  return Defect{bad->code, formatted("RHS contains %s elements; first inf in RHS %d at index %d ",
                                     bad->code == DefectCode::kNan ? "NaN" : "inf",
                                     static_cast<int>(bad->position / n) + 1, static_cast<int>(bad->position % n) + 1)};
}

// Returns 0 or the code of the defect, after printing its message. Being noexcept, it ends the
// program on an exception, such as a failed allocation of the message, rather than let one pass
// into a C or Fortran caller.
template <class T>
int check_matrix(int mtype, const CsrMatrix& matrix) noexcept {
  const auto defect = find_matrix_defect<T>(mtype, matrix);
  if (!defect) return 0;
  // The real checker has already put its prefix into the messages that carry one, so adding it
  // here would print it twice.
  print_error_line("%s%s", is_complex<T> ? kPrefix : "", defect->message.c_str());
  return static_cast<int>(defect->code);
}

template <class T>
int check_vectors(Index n, Index nb, const void* b) noexcept {
  const auto defect = find_vector_defect(n, nb, static_cast<const T*>(b));
  if (!defect) return 0;
  print_error_line("%s%s", is_complex<T> ? kPrefix : kRealVectorPrefix, defect->message.c_str());
  return static_cast<int>(defect->code);
}

const char* long_name(MatrixType type) {
  using enum MatrixType;
  switch (type) {
    case kHermitianIndefinite: return "complex Hermitian";
    case kRealIndefinite: return "real symmetric";
    case kRealStructurallySymmetric: return "real structurally symmetric";
    case kRealPositiveDefinite: return "real symmetric positive definite";
    case kComplexStructurallySymmetric: return "complex structurally symmetric";
    case kHermitianPositiveDefinite: return "complex Hermitian positive definite";
    case kComplexSymmetric: return "complex symmetric";
    case kRealUnsymmetric: return "general real";
    // print_stats() calls this only for a type that has passed check_matrix(), so what is left
    // here is a complex unsymmetric matrix.
    default: return "general complex";
  }
}

// Of at least one value. A complex one is as large as its larger part.
template <class T>
std::string range_of(std::span<const T> values) {
  const auto size = [](T x) { return std::max(std::abs(std::real(x)), std::abs(std::imag(x))); };
  // minmax compares by size but returns the values themselves, so their sizes are taken again for
  // the text. It has no result for an empty range, which the callers must keep out.
  const auto [smallest, largest] = std::ranges::minmax(values, {}, size);
  return formatted("min %8.2e  max %8.2e", size(smallest), size(largest));
}

template <class T>
void print_matrix_stats(MatrixType type, const CsrMatrix& matrix) {
  print_output_line("[VOSTREL]: Matrix type      : %s", long_name(type));
  print_output_line("[VOSTREL]: Matrix dimension : %d", matrix.n);
  print_output_line("[VOSTREL]: Matrix non-zeros : %d", matrix.nnz());
  // A matrix without entries has no range to print, and range_of() needs at least one value.
  if (matrix.nnz() == 0) return;
  print_output_line("[VOSTREL]: Abs. coeff. range: %s", range_of(std::span(matrix.values<T>(), matrix.nnz())).c_str());
}

template <class T>
int print_stats(int mtype, const CsrMatrix& matrix, Index nb, const void* b) noexcept {
  // Both checks finish before the first line of statistics, so defective input prints its error
  // alone.
  if (const int code = check_matrix<T>(mtype, matrix)) return code;
  // Without b, only the matrix is described.
  if (const int code = b ? check_vectors<T>(matrix.n, nb, b) : 0) return code;
  const CLocale locale;
  print_matrix_stats<T>(static_cast<MatrixType>(mtype), matrix);
  // Passing check_vectors() with nb >= 1 implies n >= 1, so no column given to range_of() is
  // empty.
  for (Index j = 0; b && j < nb; ++j) {
    const std::span column(static_cast<const T*>(b) + Offset{j} * matrix.n, matrix.n);
    print_output_line("[VOSTREL]: RHS no. %d:  %s", j + 1, range_of(column).c_str());
  }
  return 0;
}

}  // namespace
}  // namespace vost

using namespace vost;

extern "C" {

// The entry fixes the kind of the values, as `a` is untyped, and mtype must agree with it. The
// result goes only into *error, where 0 means that no defect was found.
void vostrel_chkmatrixCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int* error) {
  *error = check_matrix<double>(mtype, {neqns, ia, ja, a});
}

void vostrel_chkmatrix_zCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int* error) {
  *error = check_matrix<Complex>(mtype, {neqns, ia, ja, a});
}

void vostrel_chkvecCC(int neqns, int nb, const void* b, int* error) { *error = check_vectors<double>(neqns, nb, b); }

void vostrel_chkvec_zCC(int neqns, int nb, const void* b, int* error) { *error = check_vectors<Complex>(neqns, nb, b); }

void vostrel_printstatsCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int nb, const void* b,
                          int* error) {
  *error = print_stats<double>(mtype, {neqns, ia, ja, a}, nb, b);
}

void vostrel_printstats_zCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int nb, const void* b,
                            int* error) {
  *error = print_stats<Complex>(mtype, {neqns, ia, ja, a}, nb, b);
}

// The _f entries take their scalars by address, as Fortran passes them, and forward to the
// by-value entries. The scalars are read before any check, so their pointers must be valid.
void vostrel_chkmatrix_f(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja, int* error) {
  vostrel_chkmatrixCC(*mtype, *neqns, a, ia, ja, error);
}

void vostrel_chkmatrix_z_f(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                           int* error) {
  vostrel_chkmatrix_zCC(*mtype, *neqns, a, ia, ja, error);
}

void vostrel_chkvec_f(const int* neqns, const int* nb, const void* b, int* error) {
  vostrel_chkvecCC(*neqns, *nb, b, error);
}

void vostrel_chkvec_z_f(const int* neqns, const int* nb, const void* b, int* error) {
  vostrel_chkvec_zCC(*neqns, *nb, b, error);
}

void vostrel_printstats_f(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                          const int* nb, const void* b, int* error) {
  vostrel_printstatsCC(*mtype, *neqns, a, ia, ja, *nb, b, error);
}

void vostrel_printstats_z_f(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                            const int* nb, const void* b, int* error) {
  vostrel_printstats_zCC(*mtype, *neqns, a, ia, ja, *nb, b, error);
}

}  // extern "C"

// The checkers also answer to two trailing underscores.
#define VOSTREL_UNDERSCORED(name, entry) \
  VOSTREL_ALIAS(name, entry);            \
  VOSTREL_ALIAS(name##_, entry);         \
  VOSTREL_ALIAS(name##__, entry)
// Adds the name with two trailing underscores to those that VOSTREL_FOUR_SPELLINGS defines.
#define VOSTREL_FIVE_SPELLINGS(lower, UPPER, entry) \
  VOSTREL_FOUR_SPELLINGS(lower, UPPER, entry);      \
  VOSTREL_ALIAS(lower##__, entry)

// The plain name and the one with _d both lead to the real checker, and _z leads to the complex
// one.
VOSTREL_FIVE_SPELLINGS(vostrel_chkmatrix, VOSTREL_CHKMATRIX, vostrel_chkmatrix_f);
VOSTREL_FIVE_SPELLINGS(vostrel_chkmatrix_d, VOSTREL_CHKMATRIX_D, vostrel_chkmatrix_f);
VOSTREL_FIVE_SPELLINGS(vostrel_chkmatrix_z, VOSTREL_CHKMATRIX_Z, vostrel_chkmatrix_z_f);

VOSTREL_FIVE_SPELLINGS(vostrel_chkvec, VOSTREL_CHKVEC, vostrel_chkvec_f);
VOSTREL_FIVE_SPELLINGS(vostrel_chkvec_d, VOSTREL_CHKVEC_D, vostrel_chkvec_f);
// The capital D gets just its own name and the two underscored ones. Its upper-case form would be
// VOSTREL_CHKVEC_D, which the line above already uses, and a symbol can be defined only once.
VOSTREL_UNDERSCORED(vostrel_chkvec_D, vostrel_chkvec_f);
VOSTREL_FIVE_SPELLINGS(vostrel_chkvec_z, VOSTREL_CHKVEC_Z, vostrel_chkvec_z_f);

VOSTREL_FIVE_SPELLINGS(vostrel_printstats, VOSTREL_PRINTSTATS, vostrel_printstats_f);
VOSTREL_FIVE_SPELLINGS(vostrel_printstats_d, VOSTREL_PRINTSTATS_D, vostrel_printstats_f);
// VOSTREL_PRINTSTATS_D is likewise taken by the line above.
VOSTREL_UNDERSCORED(vostrel_printstats_D, vostrel_printstats_f);
VOSTREL_FIVE_SPELLINGS(vostrel_printstats_z, VOSTREL_PRINTSTATS_Z, vostrel_printstats_z_f);
