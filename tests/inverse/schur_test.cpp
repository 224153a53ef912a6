// The Schur complement, as rows and added into a window, against the dense formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

// Pairs [t s, s; s, -t s] with t = 1e-13, coupled to the next along a grid of 7 by 2, and of those the last two and a
// half in the Schur block: diagonal pivoting perturbs two pivots of A11, whose condition is 650, and the block failed
// its measure (1.8e-10), as it did again of a factor that keeps every pivot but a zero one. That factor has Bunch-
// Kaufman pivots, which take each pair for a 2x2 block, and its block stands.
TEST(Schur, OfPairsThatDiagonalPivotsPerturbIsMadeAgainWithBunchKaufmanPivots) {
  using Row = std::vector<std::pair<int, double>>;
  // The rows of the upper triangle, as the draw made them.
  // clang-format off
  const std::vector<Row> rows = {
      {{0, 0x1.1eeb89b9676cp-41}, {1, 0x1.4630bb154630cp+2}, {2, -0x1.cc1048e3cc104p-1},
       {3, 0x1.92d71d1592d7p-2}, {14, -0x1.9d77a7d59d77ap-2}, {15, 0x1.a073f8c7a074p-1}},
      {{1, -0x1.1eeb89b9676cp-41}, {2, -0x1.ce5d978fce5dap-1}, {3, 0x1.25dc967525dc8p-2},
       {14, -0x1.966e46af966e4p-1}, {15, 0x1.3da353f33da36p-1}},
      {{2, 0x1.16ad0dcb0c234p-41}, {3, 0x1.3cd1635dfcd16p+2}, {4, -0x1.aab3ce59aab3cp-3},
       {5, 0x1.6cca0c196ccap-3}, {16, -0x1.91ded4c791dedp-1}, {17, -0x1.202f21e9202f4p-3}},
      {{3, -0x1.16ad0dcb0c234p-41}, {4, -0x1.9e6cbd019e7p-8}, {5, -0x1.d2108dafd2109p-1},
       {16, 0x1.fb87d7dffb87ep-1}, {17, 0x1.ac847a35ac848p-2}},
      {{4, 0x1.23a14180b20e3p-41}, {5, 0x1.4b8b792c0b8b7p+2}, {6, -0x1.802fd9fd802fep-2},
       {7, -0x1.f2b3888bf2b39p-1}, {18, -0x1.35800623358p-1}, {19, 0x1.2eb3e5cb2eb3ep-1}},
      {{5, -0x1.23a14180b20e3p-41}, {6, -0x1.00e73e1900e74p-3}, {7, 0x1.fed375b9fed38p-3},
       {18, 0x1.d5a99791d5aap-4}, {19, 0x1.51e8875351e88p-1}},
      {{6, 0x1.083b828cf8d75p-41}, {7, 0x1.2c65c4746c65cp+2}, {8, 0x1.0fa6b9830fa6cp-1},
       {9, 0x1.e0e65477e0e66p-1}, {20, 0x1.458c8e6d458c8p-2}, {21, -0x1.898432dd89844p-2}},
      {{7, -0x1.083b828cf8d75p-41}, {8, 0x1.d1461379d146p-3}, {9, -0x1.d17418fdd1742p-2},
       {20, -0x1.779505ed7795p-2}, {21, 0x1.a6684a8da6684p-2}},
      {{8, 0x1.8215ae2836c52p-41}, {9, 0x1.b6ed6ee6f6ed8p+2}, {10, -0x1.8095cf2f8095dp-1},
       {11, 0x1.0332ece10332p-5}, {22, 0x1.94daa94794daap-1}, {23, -0x1.460a1e6d460a2p-2}},
      {{9, -0x1.8215ae2836c52p-41}, {10, -0x1.3534e1933534ep-1}, {11, -0x1.daef4427daef4p-1},
       {22, -0x1.210f747b210f8p-1}, {23, 0x1.ce3bd13fce3bep-1}},
      {{10, 0x1.1b22bef2be48bp-41}, {11, 0x1.41e3577981e35p+2}, {12, -0x1.46467bd546468p-2},
       {13, -0x1.25747db525748p-2}, {24, -0x1.312d38a9312d4p-3}, {25, 0x1.c5b6a68fc5b6ap-1}},
      {{11, -0x1.1b22bef2be48bp-41}, {12, -0x1.388a20dd388a2p-2}, {13, 0x1.7ee6f7557ee7p-2},
       {24, -0x1.e78c9997e78cap-1}, {25, 0x1.f1d29479f1d28p-3}},
      {{12, 0x1.cf7d49c279f3fp-42}, {13, 0x1.077695e74776ap+2}, {26, 0x1.1cf55e1b1cf56p-1},
       {27, 0x1.85fb30a385fb4p-1}},
      {{13, -0x1.cf7d49c279f3fp-42}, {26, 0x1.17f7102b17f72p-1}, {27, -0x1.53026f1153028p-4}},
      {{14, 0x1.9c987db18c719p-42}, {15, 0x1.d51124c755112p+1}, {16, -0x1.b045aae1b046p-5},
       {17, 0x1.e84fcdd7e84fcp-1}},
      {{15, -0x1.9c987db18c719p-42}, {16, -0x1.560faef1560f8p-4}, {17, -0x1.570b4e4d570b4p-2}},
      {{16, 0x1.37dd8d349dcd7p-41}, {17, 0x1.628cc9a7628ccp+2}, {18, 0x1.968b5b2d968b4p-2},
       {19, 0x1.8351cdc38351cp-1}},
      {{17, -0x1.37dd8d349dcd7p-41}, {18, -0x1.f7dd221df7dd2p-2}, {19, -0x1.d98d5169d98d4p-3}},
      {{18, 0x1.1cfef365dcbaap-41}, {19, 0x1.4400b9560400cp+2}, {20, 0x1.b369c48db369cp-2},
       {21, 0x1.dbc80a2fdbc8p-1}},
      {{19, -0x1.1cfef365dcbaap-41}, {20, -0x1.acf0d135acf0ep-2}, {21, 0x1.73d453d173d4p-4}},
      {{20, 0x1.3e8cc7580f5a2p-41}, {21, 0x1.6a263a49ea264p+2}, {22, -0x1.683d5177683d5p-1},
       {23, -0x1.965207899652p-3}},
      {{21, -0x1.3e8cc7580f5a2p-41}, {22, -0x1.c71d16d5c71d2p-2}, {23, 0x1.ff56039fff56p-1}},
      {{22, 0x1.3c6885c2708f1p-41}, {23, 0x1.67b6eebca7b6fp+2}, {24, 0x1.165803d11658p-4},
       {25, 0x1.b412bfffb412cp-1}},
      {{23, -0x1.3c6885c2708f1p-41}, {24, 0x1.c14dc5f9c14ep-3}, {25, -0x1.7f479ebb7f47ap-1}},
      {{24, 0x1.5f1ce99c4228fp-41}, {25, 0x1.8f2b508d4f2b4p+2}, {26, -0x1.7651cc217652p-5},
       {27, 0x1.be1a01a3be1ap-1}},
      {{25, -0x1.5f1ce99c4228fp-41}, {26, -0x1.e69cea57e69cfp-1}, {27, 0x1.03dc45d103dcp-4}},
      {{26, 0x1.c93f6b10737fcp-42}, {27, 0x1.03ea4d3ac3ea5p+2}},
      {{27, -0x1.c93f6b10737fcp-42}},
  };
  // clang-format on
  TestMatrix a(-2, static_cast<int>(rows.size()));
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : rows[i]) a.set(i, j, value);
  }
  Solver solver(a, 3);
  for (const auto& [k, value] : {std::pair{11, 2}, {13, 0}, {25, 1}, {38, 5}}) solver.iparam(k) = value;
  ASSERT_EQ(solver.run(11), 0);
  ASSERT_EQ(solver.run(22), 0);
  EXPECT_EQ(solver.iparam(14), 2);
  EXPECT_LT(relative_error(to_dense(schur_rows(solver)), dense_schur_complement(a.dense(), 5)), 1e-10);
}

// Pairs of tiny pivots, coupled by 1 and, weakly, to all else, whose factor grows at them: the error that the growth
// leaves in the block lies in few directions, which the first probe meets at a slant and measures at 8.8e-11, where
// the block is off by ten times that. Of a factor that grew, the block is measured in several directions, fails, and
// is made again by fronts that pair each tiny pivot with its partner: what the call answers is the dense formula's.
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
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_LT(relative_error(to_dense(schur_rows(solver)), dense_schur_complement(a.dense(), 4)), 1e-10);
}

// [H B^T; B 0] with H random and diagonally weighted, of order 6 or 10, and one or two of its last rows for the block.
// The factor of A11 pivots inside supernodes of a column or two, among the zeros of the constraints' rows, and its
// block failed its measure for a third to two thirds of the draws. Fronts that pass a pivot on find it a partner, and
// the block is the dense formula's.
TestMatrix random_kkt(int mtype, int n, unsigned seed) {
  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> uniform(-1, 1);
  const auto value = [&] { return Complex(uniform(draw), is_complex_type(mtype) ? uniform(draw) : 0); };
  const int constraints = n / 3 + 1, free = n - constraints;
  TestMatrix a(mtype, n);
  for (int i = 0; i < free; ++i) {
    a.set(i, i, 2 + uniform(draw));
    for (int j = i + 1; j < free; ++j) {
      if (uniform(draw) > 0.3) a.set(i, j, value());
    }
  }
  // Each constraint holds a variable of its own, so that B has full rank.
  for (int i = free; i < n; ++i) {
    for (int j = 0; j < free; ++j) {
      if (uniform(draw) > 0 || j == i - free) a.set(j, i, value());
    }
  }
  return a;
}

// A block whose measure passes is, in the probe's direction, that of a matrix within a backward error of 1e-10 of A,
// which to first order lies within 1e-10 |A| (1 + |X|) (1 + |Y|) of A's, X = A11^-1 A12 and Y = A21 A11^-1, all in
// the maximum norm; ten times that, since the block is measured in one direction only.
void expect_schur_within_its_backward_error(const Dense& a, int order, const Dense& s) {
  const auto row_sum_norm = [](const Dense& m) {
    double largest = 0;
    for (int i = 0; i < m.rows; ++i) {
      double sum = 0;
      for (int j = 0; j < m.cols; ++j) sum += std::abs(m(i, j));
      largest = std::max(largest, sum);
    }
    return largest;
  };
  const int leading = a.rows - order;
  const Dense a11 = a.block(0, 0, leading, leading), a12 = a.block(0, leading, leading, order),
              a21 = a.block(leading, 0, order, leading);
  const Dense x = dense_solve(a11, a12), y = transposed(dense_solve(transposed(a11), transposed(a21)));
  const double per_backward_error = row_sum_norm(a) * (1 + row_sum_norm(x)) * (1 + row_sum_norm(y));
  EXPECT_LE(row_sum_norm(s - dense_schur_complement(a, order)), 10 * 1e-10 * per_backward_error);
}

TEST(Schur, OfKktSystemsWhoseFactorPerturbsIsMadeByFrontsThatDelayPivots) {
  for (const int mtype : {-4, -2, 6}) {
    for (const int n : {6, 10}) {
      for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << ", order " << n << ", seed " << seed);
        const TestMatrix a = random_kkt(mtype, n, seed);
        const int order = 1 + static_cast<int>(seed % 2);
        Solver solver(a);
        solver.iparam(38) = order;
        ASSERT_EQ(solver.run(12), 0);
        expect_schur_within_its_backward_error(a.dense(), order, to_dense(schur_rows(solver)));
      }
    }
  }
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
      std::cerr << "OUT" << printed.out << "ERR" << printed.err;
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
