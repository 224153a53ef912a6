// LSQR, against the normal equations.
#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// Runs LSQR on small systems and holds its answer, norm estimates, reason to stop and printed
// report against dense solves, fixed text or a run at another scale. The fixture gives each test
// one param and one output record. The tests set param before a call, and lsqr leaves its results
// in output, so a test that calls the solver several times carries its earlier settings along and
// must copy any result it wants to keep. Most tests fill x with a value that is not the answer or
// reuse an old one, to show that the run replaces it.
class Lsqr : public testing::Test {
 protected:
  Lsqr() {
    lsqr_init(&param, &output);
    // These lie well below the 1e-10 and 1e-11 that the comparisons allow, so stopping early does
    // not use up their margin.
    param->atol = param->btol = 1e-13;
    param->verbose = 0;
  }
  ~Lsqr() override { lsqr_free(param, output); }

  struct lsqr_param* param;
  struct lsqr_output* output;
};

// Conjugation leaves real values as they are, so the same normal equations serve real and complex
// types.
Dense adjoint(const Dense& a) {
  Dense result = transposed(a);
  for (Complex& value : result.values) value = std::conj(value);
  return result;
}

// A^H A + damp^2 I
Dense normal_matrix(const Dense& a, double damp) {
  Dense normal = adjoint(a) * a;
  for (int i = 0; i < normal.rows; ++i) normal(i, i) += damp * damp;
  return normal;
}

TEST_F(Lsqr, MinimisesTheDampedResidualAndEstimatesItsNorms) {
  for (const int mtype : {11, 13}) {
    const bool complex = is_complex_type(mtype);
    const Dense a = random_vectors(mtype, 14, 5), b = random_vectors(mtype, 14, 1, 2);
    for (const int trans : {0, 1}) {
      for (const double damp : {0.0, 0.7}) {
        param->damp = damp;
        const Vec x(vec_set(vec_new_zero(5, complex), 9));
        // With trans = 1 the stored matrix is the plain transpose, and transposing it again gives
        // a, so both passes share one expected answer. The adjoint here would make the solver work
        // on the conjugate of a.
        lsqr(sparse(trans ? transposed(a) : a, complex ? SMAT_COMPLEX_GENERAL : SMAT_GENERAL), trans, x,
             column_vec(b, complex), param, output);

        const Dense expected = dense_solve(normal_matrix(a, damp), adjoint(a) * b);
        EXPECT_LT(relative_error(dense(x), expected), 1e-11);
        // Fourteen equations in five unknowns with a random b leave a residual, so the run must
        // end on the least-squares test and not on a small residual.
        EXPECT_EQ(output->istop, LSQR_LEAST_SQUARES);
        EXPECT_NEAR(output->xnorm, two_norm(expected), 1e-10);
        EXPECT_NEAR(output->r1norm, two_norm(b - a * expected), 1e-10);
        // The damped norm counts damp x as further rows of the residual: norms 3 and 4 would give
        // 5, and damp = 0 gives r1norm itself.
        EXPECT_NEAR(output->r2norm, std::hypot(output->r1norm, damp * output->xnorm), 1e-10);
      }
    }
  }
}

TEST_F(Lsqr, EstimatesTheVarianceInANewVector) {
  const Dense a = random_vectors(11, 9, 4);
  // A non-null var asks for the variances. This vector has one entry for four unknowns, so the
  // solver has to supply another.
  const Vec request(vec_new(1));
  output->var = request;
  // The estimates are sums that gain a term at each step, and only after four steps do they cover
  // all four unknowns.
  param->itnlim = 4;
  lsqr(sparse(a), 0, Vec(vec_new(4)), column_vec(random_vectors(11, 9, 1, 2)), param, output);
  // An ASSERT, because the loop below reads four entries and the request holds one.
  ASSERT_NE(output->var, request.get());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(output->var->v[i], dense_inverse(normal_matrix(a, 0))(i, i).real(), 1e-10);
}

TEST_F(Lsqr, SaysWhyItStopped) {
  const System system(poisson(5));
  const auto reason = [&] {
    lsqr(system.A, 0, system.x, system.b, param, output);
    return output->istop;
  };
  EXPECT_EQ(reason(), LSQR_SMALL_RESIDUAL);
  param->conlim = 10;
  EXPECT_EQ(reason(), LSQR_CONDITION_LIMIT);
  // conlim is still 10 here, so the order of these changes matters: each run must report the
  // newest cause while the older settings stay in force.
  param->itnlim = 1;
  EXPECT_EQ(reason(), LSQR_ITERATION_LIMIT);
  vec_clear(system.b);
  EXPECT_EQ(reason(), LSQR_ZERO_IS_SOLUTION);
  EXPECT_EQ(output->itn, 0);
  // x still held the result of the previous run, so zeros show that lsqr wrote them.
  EXPECT_EQ(max_abs(dense(system.x)), 0);
}

// No stopping test holds for NaN: such a run went on to its limit, and left x all NaN; with a NaN tolerance it went on
// to the tests at machine precision.
TEST_F(Lsqr, StopsAtOnceOnAValueThatIsNotFinite) {
  const struct {
    const char* spoilt;
    int trans;
    double value;
  } cases[] = {{"b", 0, NAN},    {"b", 1, INFINITY}, {"A", 0, NAN},    {"A", 1, -INFINITY},
               {"damp", 0, NAN}, {"atol", 0, NAN},   {"btol", 1, NAN}, {"conlim", 0, NAN}};
  // Restored before each case; otherwise the NaN in damp would remain for the cases after it, and
  // they would pass because of it.
  const struct lsqr_param defaults = *param;
  for (const auto& [spoilt, trans, value] : cases) {
    SCOPED_TRACE(spoilt);
    *param = defaults;
    const System system(poisson(5));
    vec_set(system.x, 3);
    param->itnlim = 1000;
    if (spoilt == std::string("b")) system.b->v[6] = value;
    if (spoilt == std::string("A")) system.A->a[system.A->nnz / 2] = value;
    if (spoilt == std::string("damp")) param->damp = value;
    if (spoilt == std::string("atol")) param->atol = value;
    if (spoilt == std::string("btol")) param->btol = value;
    if (spoilt == std::string("conlim")) param->conlim = value;
    param->verbose = 1;
    const std::string report = printed([&] { lsqr(system.A, trans, system.x, system.b, param, output); });
    EXPECT_EQ(output->istop, LSQR_NOT_FINITE);
    EXPECT_EQ(output->itn, 0);
    EXPECT_EQ(max_abs(dense(system.x)), 0);
    EXPECT_TRUE(
        contains(report, "LSQR finished\nA value of A, b or damp is not finite, or a tolerance is not a number\n"))
        << report;
  }
  // A norm that overflows is no such value.
  *param = defaults;
  const System system(poisson(5));
  // The entries stay finite, but their squares grow by 2^1200, past the largest double near
  // 2^1024.
  vec_scale(system.b, 0x1p+600);
  param->damp = param->verbose = 0;
  lsqr(system.A, 0, system.x, system.b, param, output);
  EXPECT_NE(output->istop, LSQR_NOT_FINITE);
}

// Squares of norms of b or of A, or of their products, overflow or vanish beyond 2^±512. A scale of 2^k in b and 2^l
// in A makes one of 2^(k - l) in x, and leaves the steps and the reason to stop as they are.
TEST_F(Lsqr, TakesTheSameStepsOnAnyScale) {
  const System system(poisson(5));
  const Vec request(vec_new(1));
  const auto run = [&](const System& scaled) {
    output->var = request;
    lsqr(scaled.A, 0, scaled.x, scaled.b, param, output);
    // Takes the solver's vector out of output, so that the returned Vec is its one holder and the
    // next run starts again from the request.
    return Vec(std::exchange(output->var, nullptr));
  };
  param->damp = 0.3;
  const Dense variance = dense(run(system));
  // Copied by value, since every later run writes to the same output record.
  const struct lsqr_output unscaled = *output;
  const Dense x = dense(system.x);
  for (const auto& [k, l] : {std::pair{600, 0}, {-600, 0}, {0, 600}, {0, -600}, {600, 600}, {-600, -600}, {400, -560}, {-700, -300}}) {
    SCOPED_TRACE(testing::Message() << k << " " << l);
    const System scaled(poisson(5));
    vec_scale(scaled.b, std::ldexp(1.0, k));
    for (int entry = 0; entry < scaled.A->nnz; ++entry) scaled.A->a[entry] = std::ldexp(scaled.A->a[entry], l);
    param->damp = std::ldexp(0.3, l);
    // The variances scale by 2^-2l, beyond the range of a double here.
    const Vec scaled_variance = run(scaled);
    if (std::abs(l) < 500) {
      // Reached for l = 0 and l = -300; in the latter the variances are 2^600 times as large, and
      // the factor 2^-600 brings them back exactly.
      EXPECT_EQ(dense(vec_scale(scaled_variance, std::ldexp(1.0, 2 * l))).values, variance.values);
    }
    EXPECT_EQ(output->istop, unscaled.istop);
    EXPECT_EQ(output->itn, unscaled.itn);
    EXPECT_EQ(dense(vec_scale(scaled.x, std::ldexp(1.0, l - k))).values, x.values);
    EXPECT_EQ(output->r1norm, std::ldexp(unscaled.r1norm, k));
    EXPECT_EQ(output->r2norm, std::ldexp(unscaled.r2norm, k));
    EXPECT_EQ(output->anorm, std::ldexp(unscaled.anorm, l));
    EXPECT_EQ(output->acond, unscaled.acond);
    // At {600, 600} the factor 2^1200 overflows and at {-600, -600} 2^-1200 vanishes, so the
    // solver's figure must do the same as ldexp's.
    EXPECT_EQ(output->arnorm, std::ldexp(unscaled.arnorm, k + l));
    EXPECT_EQ(output->xnorm, std::ldexp(unscaled.xnorm, k - l));
  }
}

TEST_F(Lsqr, PrintsItsReport) {
  // The single equation 2x = 1 is solved in one step, x = 0.5 with residual 0, so the table has
  // just the rows 0 and 1.
  const System system(diagonal_matrix(1, [](int) { return 2.0; }));
  vec_set(system.b, 1);
  param->verbose = 1;
  const std::string report = printed([&] { lsqr(system.A, 0, system.x, system.b, param, output); });
  EXPECT_TRUE(
      report.starts_with("LSQR            Least-squares solution of  Ax = b\n"
                         "The matrix A has        1 rows  and        1 cols\n"
                         "damp = 0.00000000000000e+00    wantvar =        0\n"
                         "atol = 1.00e-13                 conlim = 0.00e+00\n"
                         "btol = 1.00e-13                 itnlim =       50\n"
                         "   Itn      x(1)       r1norm     r2norm  Compatible   LS      Norm A   Cond A \n"
                         "     0  0.00000e+00  1.000e+00  1.000e+00   1.0e+00  2.0e+00 \n"
                         "     1  5.00000e-01  0.000e+00  0.000e+00   0.0e+00"))
      << report;
  EXPECT_TRUE(contains(report, "LSQR finished\nThe residual Ax - b is small enough, given ATOL and BTOL\n\nistop ="));
}

TEST_F(Lsqr, WorksOnAMarkedSubmatrix) {
  const Dense a = random_vectors(11, 10, 10), b = random_vectors(11, 5, 1, 2);
  const int rows[] = {7, 0, 4, 9, 3}, cols[] = {8, 2, 5};
  rs_info* const rs = rs_info_new(10);
  // The smallest of the marked columns 8, 2 and 5.
  rs->col_lo = 2;
  rs->col_cnt = 3;
  rs->row_lst->n = 5;
  std::ranges::copy(rows, rs->row_lst->p);
  Dense part(5, 3);
  for (int j = 0; j < 3; ++j) {
    bitvec_set(rs->col_mrk, cols[j]);
    // Unknowns follow the order of cols, not of the matrix: column 8 is unknown 0, 2 is 1 and 5 is
    // 2, so part(0, 0) is a(7, 8).
    rs->col_map->p[cols[j]] = j;
    for (int i = 0; i < 5; ++i) part(i, j) = a(rows[i], cols[j]);
  }

  const Vec x(vec_new(3));
  lsqr_rs(sparse(a), 0, x, column_vec(b), param, output, rs);
  EXPECT_LT(relative_error(dense(x), dense_solve(normal_matrix(part, 0), transposed(part) * b)), 1e-11);
  // With a factor of 0 on y the old values must be dropped, not multiplied, as 0 times NaN is NaN.
  const Vec y(vec_set(vec_new(5), NAN));
  EXPECT_LT(relative_error(dense(smat_gemv_rs(sparse(a), x, y, rs, 1, 0)), part * dense(x)), 1e-14);
  rs_info_free(rs);
}

TEST_F(Lsqr, StopsWithoutItsRecordsOrAtARowOutsideTheMatrix) {
  const Smat A = sparse(random_vectors(11, 4, 4));
  const Vec x(vec_new(4)), b(vec_set(vec_new(4), 1));
  constexpr char kRecords[] = "Assertion `A != NULL && x != NULL && b != NULL && param != NULL && output != NULL'";
  // EXPECT_DEATH runs its statement in a child process, so the records here survive for the next
  // check.
  EXPECT_DEATH(lsqr(nullptr, 0, x, b, param, output), kRecords);
  EXPECT_DEATH(lsqr(A, 0, x, b, nullptr, output), kRecords);
  EXPECT_DEATH(lsqr(A, 0, x, b, param, nullptr), kRecords);
  EXPECT_DEATH(lsqr_rs(A, 0, x, b, param, output, nullptr), "Assertion `rs != NULL && rs->row_lst != NULL");

  rs_info* const rs = rs_info_new(4);
  rs->col_cnt = 4;
  for (int j = 0; j < 4; ++j) bitvec_set(rs->col_mrk, j), rs->col_map->p[j] = j;
  // The exchange leaves null in rs, which is the state under test and keeps the freed list from
  // being reached again.
  perm_free(std::exchange(rs->row_lst, nullptr));
  EXPECT_DEATH(lsqr_rs(A, 0, x, b, param, output, rs), "Assertion `rs != NULL && rs->row_lst != NULL");
  const int rows[] = {0, 1, 5000, 3};
  rs->row_lst = perm_new_copy_from(4, rows);
  EXPECT_DEATH(lsqr_rs(A, 0, x, b, param, output, rs), "Assertion `0 <= i && i < A->m");
  // Row 2 is valid again, so the only error left is column 1 mapped to place 4, one past the last
  // of four unknowns.
  rs->row_lst->p[2] = 2;
  rs->col_map->p[1] = 4;
  EXPECT_DEATH(lsqr_rs(A, 0, x, b, param, output, rs), "Assertion `0 <= place && place < unknowns'");
  rs_info_free(rs);
}

}  // namespace
}  // namespace vost::test
