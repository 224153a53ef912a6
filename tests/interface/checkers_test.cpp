// The checkers of matrices and vectors, and the residual entry.
#include <cmath>

#include "interface/fixtures.h"
#include "vostrel.h"

namespace vost::test {
namespace {

// Calls the matrix and vector checkers, the statistics printer and the residual entry directly,
// and compares the codes, the captured text and the numbers with expected ones. One loop feeds a
// table of small CSR matrices, counted from 1, to the real or the complex checker. The vector
// checks go through a lambda that joins code and text into one string. The residual is measured
// against a product that the test computes itself, for plain, transposed and unknown type codes.
// No test depends on another.
struct MatrixCase {
  int mtype;
  std::vector<int> ia, ja;
  std::vector<double> a;
  int code;
  std::string message;
};

// The rules have an order that these rows pin down. With {1, INFINITY, NAN} the NaN at index 3 is
// reported, not the infinity before it. The pattern {1, 2, 4}, {1, 1, 2} passes for type 1 and
// breaks the triangle rule for type 2, and an empty first row passes for type 11 alone.
const MatrixCase kMatrixCases[] = {
    {11, {1, 2}, {1}, {5}, 0, ""},
    {11, {1, 1, 3}, {1, 2}, {1, 1}, 0, ""},
    {1, {1, 2, 4}, {1, 1, 2}, {1, 1, 1}, 0, ""},
    {5, {1, 2}, {1}, {5}, 10, "[VOSTREL]: CHK Given matrix type is not real: 5\n"},
    {2, {1, 2}, {1}, {}, 10, "[VOSTREL]: CHK Invalid NULL pointer argument\n"},
    {2, {1, 2}, {}, {5}, 10, "Invalid NULL pointer argument\n"},
    {2, {1}, {1}, {5}, 10, "Invalid dimension argument: 0 (required: >1)\n"},
    {11,
     {0, 1, 2},
     {1},
     {5},
     100,
     "CSR pointer array entry not ge 1;first error at row index 1; ia and ja count from 1\n"},
    {11, {1, 3, 2}, {1, 2}, {1, 1}, 100, "CSR pointer array not monotonic; first error at row index 3\n"},
    {11,
     {1, 2, 3},
     {1, 0},
     {1, 1},
     101,
     "CSR column index out-of-bounds; first error at position 2 (index: 0); ia and ja count from 1\n"},
    {11, {1, 3, 5}, {1, 1, 2, 1}, {1, 1, 1, 1}, 200, "Column indices in row 2 not strictly increasing\n"},
    {1, {1, 2, 2}, {1}, {1}, 201, "Missing diagonal element; first error in row 2\n"},
    {2, {1, 2, 4}, {1, 1, 2}, {1, 1, 1}, 202, "Matrix is not given in upper triangular form. First offending row: 2\n"},
    {2, {1, 3, 4}, {1, 2, 2}, {1, INFINITY, NAN}, 300, "Matrix contains NaN elements; first Nan at index 3 \n"},
    {2, {1, 3, 4}, {1, 2, 2}, {1, -INFINITY, 1}, 301, "Matrix contains inf elements; first inf at index 2 \n"},
    {2, {1, 2}, {1}, {5, 0}, -10, "[VOSTREL]: CHK Given matrix type is not complex: 2\n"},
    {6,
     {1, 2, 3},
     {1, 2},
     {1, 1, 1, NAN},
     -300,
     "[VOSTREL]: CHK Matrix contains NaN elements; first Nan at index 2 \n"},
};

// A negated code stands for the complex checker.
TEST(Checkers, ReportTheFirstRuleThatAMatrixBreaks) {
  for (const MatrixCase& matrix : kMatrixCases) {
    // The order follows from ia, so the table's ia of {1} gives n = 0, the dimension that its
    // message names.
    const int n = static_cast<int>(matrix.ia.size()) - 1;
    const auto check = matrix.code < 0 ? vostrel_chkmatrix_z : vostrel_chkmatrix;
    // No row expects 1, the absolute value of this start, so a checker that leaves code unwritten
    // fails the comparison.
    int code = -1;
    const Printed printed =
        capture([&] { check(&matrix.mtype, &n, matrix.a.data(), matrix.ia.data(), matrix.ja.data(), &code); });
    EXPECT_EQ(code, std::abs(matrix.code));
    EXPECT_EQ(printed.err, matrix.message);
  }
}

TEST(Checkers, ReportWhereAVectorIsBad) {
  // The sizes are passed apart from b, so a case can claim a dimension that b does not have. An
  // empty b becomes an explicit null pointer.
  const auto outcome = [](auto* check, int n, int nb, std::vector<double> b) {
    int code = -1;
    const Printed printed = capture([&] { check(&n, &nb, b.empty() ? nullptr : b.data(), &code); });
    return std::to_string(code) + " " + printed.err;
  };
  // The position is that of the NaN, though an infinity comes first: the fifth value, in columns
  // of three, is index 2 of the second.
  EXPECT_EQ(outcome(vostrel_chkvec, 3, 2, {INFINITY, 1, 1, 1, NAN, 1}),
            "300 [VOSTREL]: CHK: RHS contains NaN elements; first inf in RHS 2 at index 2 \n");
  // Six doubles make three complex numbers, and the infinity is the imaginary part of the third.
  EXPECT_EQ(outcome(vostrel_chkvec_z, 3, 1, {1, 1, 1, 1, 1, INFINITY}),
            "301 [VOSTREL]: CHK RHS contains inf elements; first inf in RHS 1 at index 3 \n");
  EXPECT_EQ(outcome(vostrel_chkvec, 0, 1, {1}), "10 [VOSTREL]: CHK: Invalid dimension: 0 (must be >=1)\n");
  // With no columns the NaN is not reported, and the text after the code is empty.
  EXPECT_EQ(outcome(vostrel_chkvec, 1, 0, {NAN}), "0 ");
  EXPECT_EQ(outcome(vostrel_chkvec, 3, 1, {}), "10 [VOSTREL]: CHK: Invalid NULL pointer argument\n");
  EXPECT_EQ(outcome(vostrel_chkvec_z, 3, 1, {}), "10 [VOSTREL]: CHK Invalid NULL pointer argument\n");
}

TEST(Checkers, PrintTheRangesOfTheValues) {
  const StoredMatrix a = matrix_from_rows(-4, {{2, Complex(3, -40)}, {0, -0.5}}).stored();
  const std::vector<double> b = {1, 2, 3, 0, 0, 0, -7, 5};
  const int nb = 2;
  int code = -1;
  const Printed printed = capture(
      [&] { vostrel_printstats_z(&a.mtype, &a.n, a.a.data(), a.ia.data(), a.ja.data(), &nb, b.data(), &code); });
  EXPECT_EQ(code, 0);
  // The magnitude here is the larger of the two parts, not the modulus: 3-40i counts as 40, where
  // its modulus would print as 4.01e+01. Likewise the first column, 1+2i and 3, ranges from 2 to
  // 3.
  EXPECT_EQ(printed.out,
            "[VOSTREL]: Matrix type      : complex Hermitian\n"
            "[VOSTREL]: Matrix dimension : 2\n"
            "[VOSTREL]: Matrix non-zeros : 3\n"
            "[VOSTREL]: Abs. coeff. range: min 5.00e-01  max 4.00e+01\n"
            "[VOSTREL]: RHS no. 1:  min 2.00e+00  max 3.00e+00\n"
            "[VOSTREL]: RHS no. 2:  min 0.00e+00  max 7.00e+00\n");

  // One row that starts and ends at 1 holds no entry. The output must then stop at the count, with
  // no range line after it.
  const int no_entries[] = {1, 1};
  const Printed empty =
      capture([&] { vostrel_printstatsCC(11, 1, b.data(), no_entries, no_entries, 1, nullptr, &code); });
  EXPECT_TRUE(empty.out.ends_with("Matrix non-zeros : 0\n"));
}

// std::norm is the squared modulus, so the root is taken once, after the sum.
double norm(const Dense& vector) {
  double sum = 0;
  for (const Complex value : vector.values) sum += std::norm(value);
  return std::sqrt(sum);
}

TEST(Residual, GivesTheProductAndBothNorms) {
  for (const int code : {1, 2, -2, 3, 4, -4, 6, 11, 13, 111, 131, 5}) {
    // A code above 100 is a type with a 1 appended that asks for the transpose: 111 / 10 = 11.
    const int mtype = code > 100 ? code / 10 : code;
    const TestMatrix a = grid_matrix(mtype, {4, 3, 1, 2});
    const StoredMatrix csr = a.stored();
    const Dense x = random_vectors(mtype, a.n(), 1, 1), b = random_vectors(mtype, a.n(), 1, 2);
    // y starts as b, so that an untouched y can be recognised for code 5.
    std::vector<double> y = pack(b, mtype);
    // Starting at -1 shows that both norms are written even for code 5, where 0 is expected.
    double norm_b = -1, norm_r = -1;
    vostrel_residual(&code, &csr.n, csr.a.data(), csr.ia.data(), csr.ja.data(), pack(b, mtype).data(),
                     pack(x, mtype).data(), y.data(), &norm_b, &norm_r);

    // An unknown type leaves y as it was, and reports nothing.
    const Dense expected = code == 5 ? b : (code > 100 ? a.transposed() : a) * x;
    EXPECT_LT(relative_error(unpack(y, a.n(), mtype), expected), 1e-15) << code;
    EXPECT_NEAR(norm_b, code == 5 ? 0 : norm(b), 1e-13);
    EXPECT_NEAR(norm_r, norm(expected - b), 1e-12);
  }
}

}  // namespace
}  // namespace vost::test
