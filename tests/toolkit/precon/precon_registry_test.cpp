// The registry of preconditioners as a whole, and the operations that dispatch to a kind.
#include <dlfcn.h>

#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// What a kind does with its defaults: speed up a solve with one of three model problems, or nothing of the sort.
enum Serves { kGeneralStorage, kTriangle, kSaddlePoint, kNeedsParameters, kUnavailable };

struct Kind {
  // The key for precon_new_by_name, in upper case.
  std::string name;
  Serves serves;
  // Whether the created object must have a non-null apply_trans.
  bool has_transpose;
  // The name that the object itself carries. It defaults to the registry name, so a row gives it
  // just where the two differ: ICHOL creates an object named CHOLESKY.
  std::string object_name = name;
};

// The rows stand in the order of the library's preconditioners array, because the first test
// compares the two index by index.
const Kind kKinds[] = {{"DUMMY", kGeneralStorage, true},
                       {"XFSAI", kGeneralStorage, true},
                       {"MFSAI", kGeneralStorage, true},
                       {"AUGBLOCK", kSaddlePoint, true},
                       {"CP_DIRECT", kSaddlePoint, false},
                       {"SPAINDIAG", kGeneralStorage, false},
                       {"SPAIONE", kGeneralStorage, true},
                       {"ILUT", kGeneralStorage, false},
                       {"ILU0", kGeneralStorage, false},
                       {"ILUC", kGeneralStorage, false},
                       {"LU", kGeneralStorage, false},
                       {"DIAG", kGeneralStorage, true},
                       {"SOR", kGeneralStorage, false},
                       {"AML", kGeneralStorage, false},
                       {"AMG", kGeneralStorage, false},
                       {"BLOCKLU", kNeedsParameters, false},
                       {"BLOCKGS", kGeneralStorage, false},
                       {"ICHOL", kTriangle, true, "CHOLESKY"},
                       {"PARILDLT", kNeedsParameters, true},
                       {"ILDLT_CP", kTriangle, true, "ILDLT_COLPIV"},
                       {"ILDLT_SP", kTriangle, true, "ILDLT_STPIV"},
                       {"ILDLT_WS", kTriangle, true, "ILDLT_WSPIV"},
                       {"ILDLT_BK", kTriangle, true},
                       {"ILDLT", kTriangle, true, "LDLT"},
                       {"MILDLT", kTriangle, true},
                       {"SAINV", kUnavailable, false},
                       {"BAINV", kUnavailable, false},
                       {"SCHILDERS", kNeedsParameters, true},
                       {"SMAGGR", kGeneralStorage, true},
                       {"MPS_DIAG", kGeneralStorage, true}};

// Positive definite, and scaled so unevenly that even a diagonal preconditioner pays.
TestMatrix uneven_laplacian(int mtype) {
  const TestMatrix plain = laplacian_matrix(mtype, {10, 10});
  // i * 7 % 11 takes each value from 0 to 10 once in eleven consecutive rows, so the factors run
  // from 1 (i = 0) to 4 (i = 3, where 21 % 11 = 10), and a diagonal entry grows by up to 16.
  // Scaling row and column alike keeps the matrix symmetric and positive definite.
  const auto scale = [](int i) { return 1 + 0.3 * (i * 7 % 11); };
  TestMatrix a = plain;
  for (int i = 0; i < a.n(); ++i) {
    // Reads from plain and writes to a, so that no entry is scaled twice.
    for (const auto& [j, value] : plain.row(i)) a.set(i, j, scale(i) * value * scale(j));
  }
  return a;
}

TestMatrix model_problem(Serves serves) {
  if (serves == kSaddlePoint) return saddle_point_matrix(-2, {9, 9}, 20);
  // Type -2 stores one triangle. Every value but kSaddlePoint and kTriangle gets general storage.
  return uneven_laplacian(serves == kTriangle ? -2 : kGeneral);
}

TEST(Registry, CreatesEveryKindInItsPlaceAndFreesItUnused) {
  // Fatal, because the loop indexes both arrays with one count.
  ASSERT_EQ(std::size(kKinds), std::size(preconditioners));
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    std::string name = kKinds[i].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(preconditioners[i].name, name);
    // The table holds upper-case names, so looking up the lower-case form shows that case does not
    // matter.
    std::ranges::transform(name, name.begin(), tolower);
    const Precon P = precon_new_by_name(name.c_str());
    EXPECT_EQ(P->name, kKinds[i].object_name);
    // The same create function proves that the lookup reached entry i, even where the object has
    // another name.
    EXPECT_EQ(P->create, preconditioners[i].create);
    EXPECT_EQ(P->apply_trans != nullptr, kKinds[i].has_transpose);
  }
  // ILDLT_STPIV is the object name of ILDLT_SP, not a key of the registry, so it must not be
  // found.
  for (const char* name : {"ILDLT_PM", "ILDLT_STPIV", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(precon_new_by_name(name), nullptr);
  }
}

TEST(Registry, EverySetupStopsWithoutAMatrix) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Precon P = precon_new_by_name(kind.name.c_str());
    if (!P->setup) continue;
    // The statement runs in a child process, so P stays as it was here. The pattern wants an A or
    // a K inside the quoted condition, as in "Assertion `A".
    EXPECT_DEATH(precon_setup(P, nullptr), "Assertion `[^']*[AK]");
  }
}

// The faults of a caller's record that a setup must find before it reads a row: each is made on a sound matrix.
struct Fault {
  const char* name;
  void (*make)(smat* A);
};

// A column equal to n is already one too far, as indices start at 0. The last three entries leave
// null in place of the freed array, so the record keeps no dangling pointer when it is released.
const Fault kFaults[] = {
    {"a row start past the entries", [](smat* A) { A->ia[5] = A->nnz + 50; }},
    {"a row start below the one before", [](smat* A) { A->ia[5] = A->ia[3]; }},
    {"a last row start past nnz", [](smat* A) { A->ia[A->m] = A->nnz + 1; }},
    {"a column past the order", [](smat* A) { A->ja[A->ia[4] + 1] = A->n; }},
    {"a negative column", [](smat* A) { A->ja[A->ia[6]] = -1; }},
    {"a far column", [](smat* A) { A->ja[A->ia[7]] = 1 << 30; }},
    {"no values", [](smat* A) { std::free(std::exchange(A->a, nullptr)); }},
    {"no columns", [](smat* A) { std::free(std::exchange(A->ja, nullptr)); }},
    {"no row starts", [](smat* A) { std::free(std::exchange(A->ia, nullptr)); }},
};

TEST(Registry, EverySetupRefusesARecordThatLeavesItsEntriesOrItsOrder) {
  for (const Kind& kind : kKinds) {
    const Precon P = precon_new_by_name(kind.name.c_str());
    if (!P->setup) continue;
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(kind.name + " with " + fault.name);
      // Built anew for each pair, since a fault damages the record for good. P is kept across the
      // faults, so a refused setup must leave it fit for the next one.
      const Smat A = smat_of(model_problem(kind.serves == kNeedsParameters ? kGeneralStorage : kind.serves));
      fault.make(A);
      const std::string log = logged([&] { capture([&] { EXPECT_EQ(precon_setup(P, A), 0); }); });
      // The kinds that are not available read nothing.
      if (kind.serves != kUnavailable) {
        EXPECT_TRUE(contains(log, "cannot be set up for a matrix that is not consistent"));
      }
    }
  }
}

TEST(Registry, ARecordPointsToAFreeThatTakesNoPhase) {
  // dlsym finds the exported function by name at run time, and the record must hold that very
  // address.
  EXPECT_EQ(reinterpret_cast<void*>(ildlt_stpiv_class.free), dlsym(RTLD_DEFAULT, "precon_ildlt_stpiv_free"));
}

TEST(Registry, EveryKindThatPreconditionsSpeedsUpAKrylovMethod) {
  for (const Kind& kind : kKinds) {
    // Created by name alone, these have no parameters to work with.
    if (kind.serves == kNeedsParameters) continue;
    SCOPED_TRACE(kind.name);
    const System system(model_problem(kind.serves));
    const Precon P = precon_new_by_name(kind.name.c_str());
    // The second setup must replace the first, which is for another order.
    for (const Smat& A : {smat_of(grid_matrix(system.A->sym ? 2 : kGeneral, {5, 10})), system.A}) {
      // The first matrix has order 50. An unavailable kind must return 0 both times.
      capture([&] { EXPECT_EQ(precon_setup(P, A) != 0, kind.serves != kUnavailable); });
    }
    if (kind.serves == kUnavailable) continue;

    const int plain_steps = system.solve("BICGSTAB", nullptr, 1e-8);
    // Both solves have to start from zero for their step counts to be comparable.
    vec_clear(system.x);
    const int steps = system.solve("BICGSTAB", P, 1e-8);
    // Recomputed from b - A x without the library, hence a bound looser than the 1e-8 asked of the
    // method.
    EXPECT_LT(system.relres(), 1e-6);
    // DUMMY must not change the count at all, while the others must strictly lower it.
    EXPECT_TRUE(kind.name == "DUMMY" ? steps == plain_steps : steps < plain_steps) << steps << " " << plain_steps;
  }
}

TEST(Dispatch, SolvesInPlaceAndWithoutAnObject) {
  const System system(grid_matrix(kGeneral, {5, 4}));
  const Precon P = system.set_up(precon_new_by_name("SPAIONE"));
  for (const auto solve : {precon_solve, precon_solve_trans}) {
    // Without an object the solve acts as the identity, and without a target it returns a new
    // vector, which Vec then owns.
    EXPECT_EQ(doubles(Vec(solve(nullptr, nullptr, system.b))), doubles(system.b));
    const Vec in_place = vec_copy(nullptr, system.b);
    // Source and target are one vector here. The next line demands exactly the result of the solve
    // into a new one.
    EXPECT_EQ(solve(in_place, P, in_place), in_place.get());
    EXPECT_EQ(doubles(in_place), doubles(Vec(solve(nullptr, P, system.b))));
  }
  precon_free(nullptr, -1);
  // SOR has no transposed solve. The empty pattern accepts any output, so the message is looked
  // for in the log instead.
  EXPECT_DEATH(precon_solve_trans(nullptr, system.set_up(precon_sor_create()), system.b), "");
  EXPECT_TRUE(contains(log_text(), "ERROR: Preconditioner doesn't support transposed solution."));
}

}  // namespace
}  // namespace vost::test
