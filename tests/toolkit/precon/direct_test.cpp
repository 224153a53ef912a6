// The bridge from the toolkit to the direct solver.
#include <omp.h>

#include <algorithm>
#include <array>
#include <string>

#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

using Record = Holder<direct_factorization, direct_free>;

// The analysis creates the record that the factorization then fills, and both get the same
// parameter arrays. A solve is possible only after both.
Record factorized(smat* A, int* iparam = nullptr, double* dparam = nullptr) {
  const Record record = qira_vostrel_analyse(A, iparam, dparam);
  EXPECT_EQ(qira_vostrel_factorize(record, A, iparam, dparam), 0);
  return record;
}

// The solution goes to the x of the system, whose residual is then measured, so earlier contents
// of x are lost.
double relres_of(const Record& record, const System& system) {
  EXPECT_EQ(direct_solve(record, system.x, system.b), 0);
  return system.relres();
}

TEST(Bridge, EverySolveWorksForEveryStorage) {
  for (const int mtype : {-2, 6, 11, 13}) {
    SCOPED_TRACE(mtype);
    const System system(grid_matrix(mtype, {5, 4}));
    const Record record = factorized(system.A);
    EXPECT_EQ(record->block->mtype, mtype);
    // The count of negative eigenvalues is left in the matrix itself, and is 0 for the types other
    // than -2.
    EXPECT_EQ(system.A->num_neg_eig, mtype == -2 ? negative_eigenvalues(system.a.dense()) : 0);
    EXPECT_LT(relres_of(record, system), 1e-14);

    // The grid of 5 by 4 points has 20 unknowns. The three right-hand sides are packed one after
    // another into plain arrays and unpacked for the check.
    const Dense rhs = random_vectors(mtype, 20, 3);
    Doubles b = pack(rhs, mtype), x(b.size());
    EXPECT_EQ(direct_solve_multiple_rhs(record, 3, x.data(), b.data()), 0);
    EXPECT_LT(backward_error(system.a, unpack(x, 20, mtype), rhs), 1e-15);

    // This solve works in place: x is first filled with b, enters as the right-hand side and
    // leaves as the solution.
    EXPECT_EQ(qira_vostrel_fact_solve(system.A, vec_copy(system.x, system.b), nullptr, nullptr), 0);
    EXPECT_LT(system.relres(), 1e-14);

    // The old factor preconditions the changed matrix.
    smat_add_diag(system.A, 0.02);
    EXPECT_EQ(qira_vostrel_solve_iterative(record, system.x, system.b), 0);
    // The product uses the changed matrix, and the tolerance is wider than for the direct solves
    // because the iteration stops earlier.
    EXPECT_TRUE(near(dense(system.A) * dense(system.x), dense(system.b), 1e-5));
  }
}

TEST(Bridge, RepairsThePatternAndAnalysesANewOne) {
  // [0 1 2; 1 3 0; 2 0 0], unsorted, with a repeated entry, and without two of the diagonal ones.
  Ints ia = {0, 2, 4, 4}, ja = {2, 1, 1, 1};
  Doubles values = {2, 1, 1, 2};
  // The struct borrows the arrays of the three vectors, so its holder uses plain std::free and
  // leaves them alone.
  const Holder<smat, std::free> A = smat_new_from(3, 3, ia.data(), ja.data(), values.data(), SMAT_SYMMETRIC, 0);
  const Record record = factorized(A);
  // With the two entries at (1, 1) added to 3, the solution (1, 2, 3) gives 2 + 6 = 8, 1 + 6 = 7
  // and 2. Right-hand side and solution share one vector.
  const Vec x = vec_of({8, 7, 2});
  direct_solve(record, x, x);
  EXPECT_TRUE(near(dense(x), from_rows({{1}, {2}, {3}})));
  // The repair must work on a copy, as the caller's columns stay unsorted and repeated.
  EXPECT_EQ(ja, (Ints{2, 1, 1, 1}));

  // One record meets a larger matrix, then another pattern with the same 12 unknowns, then another
  // type. The order alone would not reveal the last two changes, yet each factorization has to
  // analyse anew.
  for (const TestMatrix& a : {grid_matrix(-2, {4, 3}), grid_matrix(-2, {3, 4}), grid_matrix(11, {3, 4})}) {
    const System system(a);
    qira_vostrel_factorize(record, system.A, nullptr, nullptr);
    EXPECT_LT(relres_of(record, system), 1e-14);
  }
}

TEST(Bridge, TheCallersArraysReceiveOutputsOnly) {
  const System system(grid_matrix(-2, {5, 4}));
  std::array<int, 64> iparam;
  std::array<double, 64> dparam;
  int mtype;
  // The arrays start uninitialized, so the defaults have to be filled in before the text changes
  // single entries.
  vostrel_set_default(system.A, iparam.data(), dparam.data(), &mtype);
  vostrel_set_custom_iparam(iparam.data(), "2:77,3:62, 4:1,5:1,25:1,30:1,31:1,32:1,37:+3,13:9,17:5");
  // Taken after the text is applied and before the analysis, so every later change by the solver
  // shows up.
  std::array expected = iparam;
  const Record record = factorized(system.A, iparam.data(), dparam.data());
  EXPECT_LT(relres_of(record, system), 1e-14);
  // The record replaces the given 77 by the thread count and the given 62 by 0, but only in its
  // own copy: the caller's array keeps both. OMP_NUM_THREADS must be set for this line to work.
  EXPECT_EQ(record->block->iparam[2], std::atoi(std::getenv("OMP_NUM_THREADS")));
  EXPECT_EQ(record->block->iparam[3], 0);
  EXPECT_NEAR(dparam[32], log_determinant(system.a.dense()).real(), 1e-11);
  EXPECT_EQ(iparam[22], negative_eigenvalues(system.a.dense()));
  // The text had put 9 and 5 into entries 13 and 17; both must be overwritten by results.
  EXPECT_EQ(iparam[13], 0);
  EXPECT_GE(iparam[17], system.A->nnz);
  // Only these entries may differ from the snapshot.
  for (const int output : {13, 14, 15, 16, 17, 18, 21, 22}) expected[output] = iparam[output];
  EXPECT_EQ(iparam, expected);
}

TEST(Bridge, UsesAGivenOrder) {
  const System system(arrow_matrix(-2, 30));
  Ints reversed = iota(30);
  std::ranges::reverse(reversed);
  // A given order takes the path setup, analyse_fct, factorize in place of the single analysis
  // call.
  const Record record = qira_vostrel_setup(system.A, perm_of(reversed));
  EXPECT_EQ(qira_vostrel_analyse_fct(record, system.A), 1);
  qira_vostrel_factorize(record, system.A, nullptr, nullptr);
  // The reversed order fills the whole triangle, 465 entries, which shows that it was used and not
  // replaced by a better one.
  EXPECT_GE(record->block->iparam[17], 30 * 31 / 2);
  EXPECT_LT(relres_of(record, system), 1e-14);
  // A record made by the setup call does not support several right-hand sides, not even when only
  // one is passed.
  EXPECT_EQ(direct_solve_multiple_rhs(record, 1, system.x->v, system.b->v), -1);
  // A record that was never analysed can be freed too.
  direct_free(qira_vostrel_setup(system.A, nullptr));
}

TEST(Bridge, PerturbsTheZerosOfADiagonalMatrix) {
  const Smat A = vec_trans_matrix(vec_of({2, 0, -1}));
  const Vec x = vec_of({2, 1, 1});
  EXPECT_TRUE(contains(logged([&] { qira_vostrel_fact_solve(A, x, nullptr, nullptr); }),
                       "singularin row 1 apply perturbation with 1.000000e-08"));
  // The zero pivot becomes 1e-8, so the second unknown is 1 / 1e-8 = 1e8. The replacement is
  // positive, which leaves the -1 as the only negative eigenvalue.
  EXPECT_TRUE(near(dense(x), from_rows({{1}, {1e8}, {-1}})));
  EXPECT_EQ(A->num_neg_eig, 1);
}

TEST(Bridge, AFaultyTextKeepsThePairsBeforeIt) {
  // Reading stops at the first fault, so entry 9 is set and a later 7:1 is not. Indices run from 0
  // to 63, which makes 64 and -1 the nearest ones outside.
  const std::pair<const char*, const char*> cases[] = {{"9:12;7:1", "Expected `,', found `;'."},
                                                       {"9:12,7=1", "Expected `:', found `='."},
                                                       {"9:12,7:x", "Expected value, found `x'."},
                                                       {"9:12,64:1,7:1", "Expected an index"},
                                                       {"9:12,-1:1", "Expected an index"}};
  for (const auto& [text, warning] : cases) {
    Ints iparam(64), expected(64);
    expected[9] = 12;
    EXPECT_TRUE(contains(logged([&, text = text] { vostrel_set_custom_iparam(iparam.data(), text); }), warning));
    EXPECT_EQ(iparam, expected);
  }
}

// Without OMP_NUM_THREADS the bridge takes the team that a parallel region would get.
TEST(Bridge, TakesTheDefaultTeamWithoutTheVariable) {
  const System system(grid_matrix(-2, {5, 4}));
  // The value is copied, because the pointer from getenv may not survive unsetenv.
  const std::string setting = std::getenv("OMP_NUM_THREADS");
  unsetenv("OMP_NUM_THREADS");
  const Record record = factorized(system.A);
  // Restored before the checks, since other tests read the variable.
  setenv("OMP_NUM_THREADS", setting.c_str(), 1);
  EXPECT_EQ(record->block->iparam[2], std::min(omp_get_max_threads(), omp_get_thread_limit()));
  EXPECT_LT(relres_of(record, system), 1e-14);
}

TEST(Bridge, WhatIsNotAvailable) {
  const System system(grid_matrix(kGeneral, {3, 3}));
  EXPECT_EQ(direct_solve(nullptr, system.x, system.b), -1);
  // A record that holds no factor yet is refused in the same way as a null pointer.
  EXPECT_EQ(direct_solve(Record(direct_factorization_new()), system.x, system.b), -1);
  EXPECT_EQ(direct_factorize_using(system.A, "other"), nullptr);
  EXPECT_EQ(direct_fact_solve_using(system.A, system.x, system.b, "other"), -1);

  // These calls end the process with code 9, so each runs in a child process of its own. The
  // expected output is left empty because the message is looked up in the log.
  const testing::ExitedWithCode stops(9);
  EXPECT_EXIT(direct_factorize_using(system.A, "Vostrel"), stops, "");
  EXPECT_EXIT(direct_fact_solve(system.A, system.x, system.b), stops, "");
  EXPECT_EXIT(qira_vostrel_analyse_iparam(system.A, "1:9", 0, nullptr, nullptr), stops, "");
  EXPECT_TRUE(contains(log_text(), "ERROR: VOSTREL error in analysis: -"));
}

TEST(Bridge, StopsWithoutItsMatrixOrItsVectors) {
  const System system(grid_matrix(kGeneral, {3, 3}));
  EXPECT_DEATH(qira_vostrel_analyse(nullptr, nullptr, nullptr), "Assertion `A != NULL'");
  EXPECT_DEATH(qira_vostrel_setup(nullptr, nullptr), "Assertion `A != NULL'");
  const Record record = factorized(system.A);
  EXPECT_DEATH(qira_vostrel_factorize(record, nullptr, nullptr, nullptr), "Assertion `record != NULL && A != NULL'");
  EXPECT_DEATH(qira_vostrel_analyse_fct(record, nullptr), "Assertion `record != NULL && A != NULL'");
  // Both solves test all three pointers in one assertion, so a missing x and a missing b give the
  // same text. The checks need a build with assertions enabled.
  constexpr char kVectors[] = "Assertion `record != NULL && sol != NULL && rhs != NULL'";
  EXPECT_DEATH(qira_vostrel_solve(record, system.x, nullptr), kVectors);
  EXPECT_DEATH(qira_vostrel_solve_iterative(record, nullptr, system.b), kVectors);
}

}  // namespace
}  // namespace vost::test
