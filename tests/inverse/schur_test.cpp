// The Schur complement, as rows and added into a window, against the dense formula.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/capture.h"
#include "inverse/exports.h"

namespace vost::test {
namespace {

// The entries take doubles, or floats with a single-precision factor.
template <class Real = double>
StoredMatrix schur_rows(Solver& solver) {
  const int mtype = solver.matrix.mtype, order = solver.iparam(38), entries = std::max(solver.iparam(39), 1);
  StoredMatrix rows{mtype, order, std::vector(order + 1, kUnwritten), std::vector(entries, kUnwritten), {}};
  std::vector<Real> values(entries * (is_complex_type(mtype) ? 2 : 1));
  vostrel_get_schur(solver.handle.data(), &solver.max_fac_store, &solver.matrix_number, &mtype, values.data(),
                    rows.ia.data(), rows.ja.data());
  rows.a.assign(values.begin(), values.end());
  return rows;
}

// Both triangles of a symmetric or Hermitian block, and its diagonal as it came.
Dense to_dense(const StoredMatrix& rows) {
  Dense s(rows.n, rows.n);
  EXPECT_EQ(rows.ia[0], 1);
  EXPECT_EQ(rows.nnz(), static_cast<int>(rows.ja.size()));
  for (int i = 0; i < rows.n; ++i) {
    int previous = is_triangle_type(rows.mtype) ? i : 0;
    for (int k = rows.ia[i] - 1; k < rows.ia[i + 1] - 1; previous = rows.ja[k++]) {
      EXPECT_GT(rows.ja[k], previous);
      const int j = rows.ja[k] - 1;
      s(i, j) = rows.value(k);
      if (is_triangle_type(rows.mtype) && j != i) s(j, i) = is_hermitian_type(rows.mtype) ? conj(s(i, j)) : s(i, j);
    }
  }
  return s;
}

// A Hermitian matrix as a caller may store it, with imaginary parts on the diagonal that the factorization does not
// read. Other types are stored as they are.
StoredMatrix with_imaginary_diagonal(const TestMatrix& a) {
  StoredMatrix stored = a.stored();
  if (!is_hermitian_type(a.mtype())) return stored;
  for (int i = 0; i < a.n(); ++i) {
    for (int k = stored.ia[i] - 1; k < stored.ia[i + 1] - 1; ++k) {
      if (stored.ja[k] == i + 1) stored.a[2 * k + 1] = 3.0 - i % 7;
    }
  }
  return stored;
}

struct Window {
  int first_row, first_column, last_row, last_column;
};

constexpr double kAlpha = 0.5, kBeta = -2;

template <class Real = double>
int add_schur(Solver& solver, Window window, Dense& c) {
  const std::vector<double> packed = pack(c, solver.matrix.mtype);
  std::vector<Real> values(packed.begin(), packed.end());
  const Real alpha = kAlpha, beta = kBeta;
  int error = kUnwritten;
  vostrel_add_schur(&window.first_row, &window.first_column, &window.last_row, &window.last_column, &alpha, &beta,
                    values.data(), &c.rows, solver.handle.data(), &solver.max_fac_store, &solver.matrix_number,
                    &solver.matrix.mtype, &error);
  c = unpack({values.begin(), values.end()}, c.rows, solver.matrix.mtype);
  return error;
}

// C has a row and a column to spare, which must stay as they are.
template <class Real = double>
double addition_error(Solver& solver, const Dense& s, Window window) {
  const int mtype = solver.matrix.mtype;
  Dense c = random_vectors(mtype, window.last_row - window.first_row + 2, window.last_column - window.first_column + 2);
  Dense expected = c;
  for (int j = window.first_column; j <= window.last_column; ++j) {
    for (int i = std::max(window.first_row, is_triangle_type(mtype) ? j : 1); i <= window.last_row; ++i) {
      Complex& entry = expected(i - window.first_row, j - window.first_column);
      entry = kAlpha * entry + kBeta * s(i - 1, j - 1);
    }
  }
  EXPECT_EQ(add_schur<Real>(solver, window, c), 0);
  return relative_error(c, expected);
}

class SchurOfType : public testing::TestWithParam<int> {};

// The block of 150 is sparse and spans many supernodes; the whole matrix is its own complement.
TEST_P(SchurOfType, RowsMatchTheDenseFormula) {
  const TestMatrix a = grid_matrix(GetParam(), {6, 6, 8});
  for (const int order : {1, 150, a.n()}) {
    Solver solver(a, 4);
    solver.iparam(38) = order;
    ASSERT_EQ(solver.run(12), 0);
    const Dense expected = order == a.n() ? a.dense() : dense_schur_complement(a.dense(), order);
    EXPECT_LT(relative_error(to_dense(schur_rows(solver)), expected), 1e-13) << order;
  }
}

TEST_P(SchurOfType, IsAddedIntoAnyWindow) {
  const TestMatrix a = grid_matrix(GetParam(), {5, 6, 4});
  Solver solver(a);
  solver.iparam(30) = 8;
  solver.iparam(38) = 30;
  ASSERT_EQ(solver.run(12), 0);
  const Dense s = dense_schur_complement(a.dense(), 30);
  for (const Window window : {Window{1, 1, 30, 30}, {1, 1, 2, 30}, {12, 3, 29, 10}, {4, 18, 20, 27}, {9, 9, 9, 9}}) {
    EXPECT_LT(addition_error(solver, s, window), 1e-13) << window.first_row << ", " << window.first_column;
  }
}

// How the block is made: threads, widest supernode (iparam(30)), schedule (iparam(24)), pivots (iparam(21)) and
// matching with scaling (iparam(11) and (13)).
struct Route {
  int threads = 1;
  int width = 0;
  int schedule = 0;
  int pivoting = 0;
  int matching = 0;
};

constexpr Route kRoutes[] = {{}, {4}, {1, 3}, {4, 0, 1}, {4, 2, 2}, {1, 0, 0, 1}, {1, 0, 0, 1, 1}};

// Every route, and both deliveries, against the dense complement of the matrix as the factorization reads it.
TEST_P(SchurOfType, IsOfTheMatrixAsItIsFactoredOnEveryRoute) {
  const TestMatrix a = grid_matrix(GetParam(), {5, 4, 3, 2});
  for (const Route& route : kRoutes) {
    for (const int order : {1, 7, a.n()}) {
      SCOPED_TRACE(testing::Message() << "threads " << route.threads << ", width " << route.width << ", schedule "
                                      << route.schedule << ", pivoting " << route.pivoting << ", matching "
                                      << route.matching << ", order " << order);
      Solver solver(a, route.threads);
      solver.matrix = with_imaginary_diagonal(a);
      solver.iparam(30) = route.width;
      solver.iparam(24) = route.schedule;
      solver.iparam(21) = route.pivoting;
      solver.iparam(11) = solver.iparam(13) = route.matching;
      solver.iparam(38) = order;
      ASSERT_EQ(solver.run(12), 0);
      const Dense expected = dense_schur_complement(a.dense(), order);
      EXPECT_LT(relative_error(to_dense(schur_rows(solver)), expected), 1e-13);
      if (solver.iparam(39) == order * (is_triangle_type(a.mtype()) ? order + 1 : 2 * order) / 2) {
        EXPECT_LT(addition_error(solver, expected, {1, 1, order, order}), 1e-13);
      }
    }
  }
}

// The measure of the block holds far from 1, where a modulus that is squared underflows or overflows.
TEST_P(SchurOfType, PassesItsMeasureAtEveryScale) {
  const TestMatrix a = grid_matrix(GetParam(), {5, 4, 3});
  for (const double scale : {1e-300, 1e-160, 1e160, 1e300}) {
    Solver solver(a);
    for (double& value : solver.matrix.a) value *= scale;
    solver.iparam(38) = 7;
    ASSERT_EQ(solver.run(12), 0) << scale;
    Dense expected = dense_schur_complement(a.dense(), 7);
    for (Complex& value : expected.values) value *= scale;
    EXPECT_LT(relative_error(to_dense(schur_rows(solver)), expected), 1e-13) << scale;
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SchurOfType, testing::ValuesIn(kAllTypes));

// The complement of [[4, 1 + i], [1 - i, 3 + 5i]] is 3 - 2 / 4: the imaginary part of a stored diagonal entry is not
// the matrix's.
TEST(Schur, OfAHermitianMatrixHasARealDiagonal) {
  for (const int mtype : {4, -4}) {
    Solver solver(matrix_from_rows(mtype, {{4, Complex(1, 1)}, {0, 3}}));
    solver.matrix.a = {4, 0, 1, 1, 3, 5};
    solver.iparam(38) = 1;
    ASSERT_EQ(solver.run(12), 0);
    EXPECT_EQ(schur_rows(solver).value(0), 2.5) << mtype;
    Dense c(1, 1);
    EXPECT_EQ(add_schur(solver, {1, 1, 1, 1}, c), 0);
    EXPECT_EQ(c(0, 0), kBeta * 2.5) << mtype;
  }
}

// A block that is all of a zero matrix is zero, and x = v solves A x = [S v] exactly: the measure must take it.
TEST(Schur, OfAZeroMatrixIsZero) {
  for (const int mtype : {-2, 11}) {
    Solver solver(matrix_from_rows(mtype, {{1, 1}, {1, 1}}));
    std::ranges::fill(solver.matrix.a, 0);
    solver.iparam(38) = 2;
    ASSERT_EQ(solver.run(12), 0) << mtype;
    EXPECT_EQ(schur_rows(solver).value(0), Complex(0)) << mtype;
  }
}

// The pivot of row 3 has its partner in the block, so nothing but its own value can eliminate it. Without a scaling,
// which would make it 1, a pivot of 1e-15 is perturbed to 10^-8, which moves A by far more than the bound and leaves a
// block far from 2 - 1e15: that block was refused. It is made again of a factor that keeps the pivot, whose block is
// the right one, while the caller's factor of A11 stays for the solves. A zero pivot, of an A11 that is singular, is
// replaced in both, and the block is refused; the types 11 and 13 replace it by 10^-13 of the largest modulus where
// they keep pivots, as at their defaults, which gives the block of a matrix that close to A.
TEST(Schur, ThatAPerturbedPivotSpoilsIsMadeAgainOfAFactorThatKeepsIt) {
  for (const int mtype : {-2, -4, 6, 11, 13}) {
    for (const double tiny : {1e-15, 0.0}) {
      if (tiny == 0 && (mtype == 11 || mtype == 13)) continue;
      SCOPED_TRACE(testing::Message() << "type " << mtype << ", pivot " << tiny);
      const TestMatrix a = matrix_from_rows(mtype, {{4, 1, 0, 0}, {1, 4, 0, 0}, {0, 0, tiny, 1}, {0, 0, 1, 2}});
      Solver solver(a);
      solver.iparam(10) = 8;
      solver.iparam(11) = solver.iparam(13) = 0;
      solver.iparam(38) = 1;
      solver.message_level = 1;
      int error = 0;
      const Printed printed = capture([&] { error = solver.run(12); });
      EXPECT_EQ(solver.iparam(14), 1);
      if (tiny == 0) {
        EXPECT_EQ(error, -4);
        EXPECT_NE(printed.err.find("error_num= -129"), std::string::npos) << printed.err;
        EXPECT_NE(printed.err.find("the Schur complement fails its measure"), std::string::npos);
        // The caller who switches refinement off judges the block.
        solver.iparam(8) = -99;
        EXPECT_EQ(solver.run(12), 0);
        continue;
      }
      ASSERT_EQ(error, 0) << printed.err;
      EXPECT_NEAR(schur_rows(solver).value(0).real(), 2 - 1 / tiny, 1e-15 / tiny);
    }
  }
}

// Pairs of tiny pivots, coupled by 1 and, weakly, to all else, whose factor grows at them: the error that the growth
// leaves in the block lies in few directions, which the first probe meets at a slant and measures at 8.8e-11, where
// the block is off by ten times that. Of a factor that grew, the block is measured in several directions.
TEST(Schur, ThatOneProbeWouldPassIsMeasuredInSeveral) {
  struct Entry {
    int i, j;
    Complex value;
  };
  const Entry entries[] = {
      {0, 0, {1.7434552369536339e-12, 9.7998154918291632e-13}},
      {0, 1, {-0.83279948816451821, -0.55357475783575649}},
      {0, 2, {0.00074689920218422756, -0.0010421680826054715}},
      {0, 3, {-0.00045735958146205305, 7.8293124864866836e-05}},
      {0, 4, {-0.00029042473370607626, 2.4691948242386262e-05}},
      {0, 5, {0.00042308784257895772, -0.00044278782513398343}},
      {0, 6, {0.0008344790644709138, 0.00021256825307650851}},
      {0, 7, {6.3440956704350211e-05, 8.3491703853956419e-05}},
      {1, 1, {-1.5784847798466999e-12, -1.2281635883677366e-12}},
      {1, 2, {-0.00059999692653717141, 0.00071756347520773238}},
      {1, 3, {-0.001837532069821133, 0.00017503746707166006}},
      {1, 4, {-0.0020984448746831038, 2.1498742782212043e-05}},
      {1, 5, {0.0011038320538717761, -0.00099496675409041502}},
      {1, 6, {-0.00035840140734681611, -0.00012036297797940878}},
      {1, 7, {-9.2905096601740014e-05, -0.00014329846972463227}},
      {2, 2, {-1.4882333350499687e-12, -1.3360993752135531e-12}},
      {2, 3, {0.059753311049222657, 0.99821317453670932}},
      {2, 4, {-5.5398428512852711e-05, 0.0022211092395733952}},
      {2, 5, {0.00051038116267075855, 0.00060792593629145717}},
      {2, 6, {-0.00067643382026358768, 0.0018015812263199819}},
      {2, 7, {-0.00080472219405020549, 0.00048239724877741932}},
      {3, 3, {-1.3182185694440574e-12, 1.5040943464998672e-12}},
      {3, 4, {-0.00089914670523740426, 0.00086567958476893797}},
      {3, 5, {-9.1056469096294798e-05, 0.0011212813407847136}},
      {3, 6, {-0.0013004465041336836, 0.00059986864182313385}},
      {3, 7, {-0.00013248315803154737, -3.2336845768226183e-05}},
      {4, 4, {1.5529908179180644e-12, -1.2602458170778356e-12}},
      {4, 5, {-0.16499727139413761, 0.98629402331783878}},
      {4, 6, {-0.00027700111205334753, 0.00010031930510853239}},
      {4, 7, {-0.0016850836835355944, -0.00056614804931074628}},
      {5, 5, {1.0582589850681716e-12, 1.697082178482375e-12}},
      {5, 6, {-7.7115376215832179e-05, 0.00014115927617797797}},
      {5, 7, {-0.001196679384943745, 0.00050482312115919417}},
      {6, 6, {1.999825098805804e-12, -2.6449464765039968e-14}},
      {6, 7, {0.79099028677246375, 0.61182870660963229}},
      {7, 7, {-4.7701811014850873e-13, -1.9422805468289962e-12}},
  };
  TestMatrix a(6, 8);
  for (const auto& [i, j, value] : entries) a.set(i, j, value);
  Solver solver(a, 3);
  solver.iparam(10) = 16;
  solver.iparam(11) = 0;
  solver.iparam(21) = 0;
  solver.iparam(38) = 4;
  solver.message_level = 1;
  const Printed printed = capture([&] { EXPECT_EQ(solver.run(12), -4); });
  EXPECT_NE(printed.err.find("the Schur complement fails its measure"), std::string::npos) << printed.err;
}

// The complement of [[1e-300, 1e5], [1e5, 1]] is about -1e310, which no double holds. Refinement switched off, the
// block is still judged by its finiteness.
TEST(Schur, ThatDoesNotFitADoubleIsRefused) {
  for (const int mtype : {1, 3, -2, -4, 6, 11, 13}) {
    for (const int refinement : {0, -99}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam(8) " << refinement);
      Solver solver(matrix_from_rows(mtype, {{1e-300, 1e5}, {1e5, 1}}));
      solver.iparam(8) = refinement;
      solver.iparam(38) = 1;
      solver.message_level = 1;
      const Printed printed = capture([&] { EXPECT_EQ(solver.run(12), -4); });
      EXPECT_NE(
          printed.err.find("error_num= -130\n[VOSTREL] *** error vostrel: the Schur complement does not fit a double"),
          std::string::npos)
          << printed.err;
    }
  }
}

TEST(Schur, OfASinglePrecisionFactorComesInFloats) {
  for (const int mtype : {1, -2, 11}) {
    const TestMatrix a = grid_matrix(mtype, {5, 4, 4});
    Solver solver(a);
    solver.iparam(29) = 1;
    solver.iparam(30) = 8;
    solver.iparam(38) = 20;
    ASSERT_EQ(solver.run(12), 0);
    const Dense s = dense_schur_complement(a.dense(), 20);
    EXPECT_LT(relative_error(to_dense(schur_rows<float>(solver)), s), 1e-5) << mtype;
    EXPECT_LT(addition_error<float>(solver, s, {3, 2, 19, 15}), 1e-5) << mtype;
  }
}

// A block of order 4 that is tridiagonal has ten entries, as many as a dense triangle.
TEST(Schur, IsNotAddedUnlessDense) {
  Solver solver(
      matrix_from_rows(1, {{4, 1, 0, 0, 0}, {1, 4, 1, 0, 0}, {0, 1, 4, 1, 0}, {0, 0, 1, 4, 1}, {0, 0, 0, 1, 4}}));
  solver.iparam(30) = 1;
  solver.iparam(38) = 4;
  ASSERT_EQ(solver.run(12), 0);
  ASSERT_EQ(solver.iparam(39), 10);
  Dense c = identity(4);
  const Printed printed = capture([&] { EXPECT_EQ(add_schur(solver, {1, 1, 4, 4}, c), 1); });
  EXPECT_EQ(printed.out,
            " *** error: SC not full, use vostrel_get_schurcomp\n"
            " nnz_schur=          10 nr**2=          16 nr*(nr+1)/2=          10\n");
  EXPECT_EQ(c, identity(4));
}

TEST(Schur, WritesNothingWithoutAFactorOrABlock) {
  Solver solver(grid_matrix(-2, {4, 4}));
  const auto expect_nothing = [&](int error) {
    Dense c = identity(2);
    EXPECT_EQ(add_schur(solver, {1, 1, 2, 2}, c), error);
    EXPECT_EQ(c, identity(2));
    EXPECT_EQ(schur_rows(solver).ia[0], kUnwritten);
  };
  solver.iparam(38) = 2;
  expect_nothing(1);
  ASSERT_EQ(solver.run(11), 0);
  expect_nothing(1);
  solver.iparam(38) = 0;
  ASSERT_EQ(solver.run(12), 0);
  expect_nothing(0);
}

}  // namespace
}  // namespace vost::test
