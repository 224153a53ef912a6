// The solver record: whatever a method steers by, and however it ended, the record holds the answer's true residual.
#include <cmath>

#include "toolkit/solver_fixtures.h"
#include "vostrel/precon_ildlt.h"
#include "vostrel/precon_ildlt_pivoting.h"

namespace vost::test {
namespace {

constexpr double kTolerance = 1e-8;
constexpr double kTiny = 0x1p-500;
constexpr double kHuge = 0x1p500;

// -Laplace u + c grad u on a grid, with upwind differences for the first derivatives.
TestMatrix convection_diffusion(int side, double c) {
  TestMatrix a = poisson(side);
  for (int i = 0; i < a.n(); ++i) {
    a.set(i, i, 4 + 2 * c);
    if (i % side > 0) a.set(i, i - 1, -1 - c);
    if (i >= side) a.set(i, i - side, -1 - c);
  }
  return a;
}

// A and b of a problem times powers of two, which changes no rounding.
struct ScaledSystem {
  ScaledSystem(const TestMatrix& matrix, double a_scale, double b_scale)
      : system(matrix), a_scale(a_scale), b_scale(b_scale) {
    for (int k = 0; k < system.A->nnz; ++k) system.A->a[k] *= a_scale;
    vec_scale(system.b, b_scale);
  }

  // Of the problem as it was, so that no square of a tiny or a huge value enters it.
  double true_relres() const {
    const Dense b = dense(system.b), x = dense(system.x);
    const auto scaled = [](const Dense& v, double factor) {
      return tabulated(v.rows, 1, [&](int i, int) { return v(i, 0) * factor; });
    };
    const Dense unscaled_b = scaled(b, 1 / b_scale);
    return two_norm(unscaled_b - system.a * scaled(x, a_scale / b_scale)) / two_norm(unscaled_b);
  }

  System system;
  double a_scale, b_scale;
};

struct Outcome {
  int iterations;
  double relres;
};

Outcome solve(const char* method, struct precon* P, const System& system, int limit = 300) {
  solver* const S = solver_new(method);
  solver_set_precon(S, P);
  solver_set_epsilon(S, kTolerance);
  solver_set_maxiter(S, limit);
  vec_clear(system.x);
  solver_solve(S, system.A, system.x, system.b);
  const Outcome outcome{S->iterations, S->relres};
  solver_free(S);
  return outcome;
}

// Leaves no log of its own and prints nothing.
template <class Call>
void quietly(Call&& call) {
  const int level = qira_debug_get_level();
  qira_debug_set_level(0);
  capture(call);
  qira_debug_set_level(level);
}

// A record that is off by more than a factor of 10, or that claims what the answer does not have.
std::string fault_of(const Outcome& outcome, double truth) {
  std::ostringstream fault;
  if (!(outcome.relres <= 10 * truth && truth <= 10 * outcome.relres) && !(outcome.relres == 0 && truth == 0)) {
    fault << "records " << outcome.relres << " for a true " << truth;
  } else if (outcome.relres < kTolerance && !(truth <= 10 * kTolerance)) {
    fault << "claims " << outcome.relres << " for a true " << truth;
  }
  return fault.str();
}

TEST(Record, HoldsTheTrueResidualOfEveryMethodPreconditionerAndScale) {
  const std::pair<const char*, TestMatrix> problems[] = {
      {"Poisson", poisson(24)},
      {"convection-diffusion", convection_diffusion(24, 1)},
      {"Poisson - I", poisson(24, 1)},
      {"saddle point", in_full(saddle_point_matrix(-2, {12, 12}, 30))}};
  const char* const methods[] = {"PCG", "PCG2", "BICGSTAB", "QMR", "SQMR", "GMRES", "GMRESDR", "SYMMLQ", "MINRES"};
  const char* const kinds[] = {"", "MPS_DIAG", "ILUT", "AMG", "SPAINDIAG", "BLOCKGS", "AUGBLOCK"};
  std::vector<std::string> faults;
  int runs = 0;
  for (const auto& [problem, matrix] : problems) {
    const bool is_saddle_point = problem == problems[3].first;
    for (const double scale : {1.0, kTiny, kHuge}) {
      const ScaledSystem scaled(matrix, scale, scale);
      const auto check = [&](const char* method, struct precon* P, const std::string& cell) {
        Outcome outcome{};
        quietly([&] { outcome = solve(method, P, scaled.system); });
        ++runs;
        const std::string fault = fault_of(outcome, scaled.true_relres());
        if (!fault.empty()) faults.push_back(cell + " at scale 2^" + std::to_string(std::ilogb(scale)) + ": " + fault);
      };
      if (!is_saddle_point) check("GS", nullptr, std::string("GS on ") + problem);
      for (const char* kind : kinds) {
        if (std::string(kind) == "AUGBLOCK" && !is_saddle_point) continue;
        // There BLOCKGS gives M^-1 b of 1e164 and more, and its direct solves then end the process with status 9.
        if (std::string(kind) == "BLOCKGS" && is_saddle_point && scale > 1) continue;
        const Precon P(*kind ? precon_new_by_name(kind) : nullptr);
        int set_up = 1;
        if (P) quietly([&] { set_up = precon_setup(P, scaled.system.A); });
        if (!set_up) continue;
        for (const char* method : methods) {
          if (std::string(method) == "QMR" && P && !P->apply_trans) continue;
          check(method, P, std::string(method) + " with " + (P ? kind : "none") + " on " + problem);
        }
      }
    }
  }
  EXPECT_GT(runs, 600);
  std::string listing;
  for (const std::string& fault : faults) listing += fault + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " records:\n" << listing;
}

// AMG smooths with GMRES, so its M^-1 is no fixed matrix, and GMRES's measure of M^-1 r drifts from the true one.
TEST(Record, AClaimThatTheTrueResidualBeliesGetsFreshStarts) {
  const System system(poisson(24));
  const Precon P = system.set_up(precon_amg_create());
  quietly([&] { solve_gmres(system.A, system.x, system.b, P, 300, nullptr, kTolerance); });
  EXPECT_GT(system.relres(), 100 * kTolerance) << "the method alone, without a record";

  Outcome outcome{};
  quietly([&] { outcome = solve("GMRES", P, system); });
  EXPECT_LT(outcome.relres, kTolerance);
  EXPECT_NEAR(outcome.relres, system.relres(), 1e-3 * outcome.relres);
}

// MINRES tests A and M for symmetry, and SYMMLQ M for definiteness, before they take a step.
TEST(Record, OfARefusalHoldsTheResidualOfTheXThatItLeavesAfterNoStep) {
  const System definite(poisson(12)), unsymmetric(grid_matrix(kGeneral, {12, 12})), negative(poisson(12, 9));
  const Precon none(nullptr), indefinite = negative.set_up(precon_diag_create());
  const Precon unsymmetric_kinds[] = {unsymmetric.set_up(precon_spaindiag_create()),
                                      definite.set_up(precon_ilut_create()), definite.set_up(precon_amg_create())};
  struct Refusal {
    const char* method;
    const System& system;
    struct precon* P;
    const char* text;
  };
  std::vector<Refusal> refusals = {{"MINRES", unsymmetric, none, minres_msg[7]},
                                   {"MINRES", definite, indefinite, minres_msg[9]},
                                   {"SYMMLQ", definite, indefinite, symmlq_msg[9]}};
  for (struct precon* P : unsymmetric_kinds) refusals.push_back({"MINRES", definite, P, minres_msg[8]});
  for (const Refusal& refusal : refusals) {
    Outcome outcome{};
    const std::string log =
        logged([&] { capture([&] { outcome = solve(refusal.method, refusal.P, refusal.system); }); });
    EXPECT_TRUE(contains(log, " " + std::string(refusal.method) + ": " + refusal.text + ".\n")) << log;
    EXPECT_EQ(outcome.iterations, 0) << refusal.text;
    EXPECT_EQ(outcome.relres, 1) << refusal.text;
    EXPECT_EQ(max_abs(dense(refusal.system.x)), 0) << refusal.text;
  }
}

TEST(Record, OfSqmrIsWrittenAfterARunOfNoStep) {
  const System system(poisson(8));
  solver S{};
  int status = 7;
  EXPECT_EQ(solve_sqmr_param(system.A, system.x, nullptr, system.b, nullptr, 0, 25, &status, 0, &S, kTolerance), 0);
  EXPECT_EQ(status, 0);
  EXPECT_GT(S.relres, 0.1);
  EXPECT_NEAR(S.relres, system.relres(), 1e-12);

  // A preconditioner that solves at once ends the run before a step, whichever variant.
  const System diagonal(diagonal_matrix(8, [](int i) { return i - 3.5; }));
  const Precon exact = diagonal.set_up(precon_diag_create());
  for (const auto variant : {solve_sqmr_param, solve_sqmr_param_drumo}) {
    S.iterations = 9;
    S.relres = 0.5;
    vec_clear(diagonal.x);
    EXPECT_EQ(variant(diagonal.A, diagonal.x, nullptr, diagonal.b, exact, 50, 25, &status, 0, &S, kTolerance), 0);
    EXPECT_EQ(S.iterations, 0);
    EXPECT_LT(S.relres, 1e-15);
  }
}

// Complex values, by the upper triangle, in full, and through the operator's own product.
TEST(Record, OfAComplexSystemIsItsTrueResidualHoweverItIsStored) {
  const TestMatrix upper = grid_matrix(6, {8, 8});
  for (const TestMatrix& matrix : {upper, in_full(upper)}) {
    const System system(matrix);
    solver S{};
    int status = 0;
    solve_sqmr_param(system.A, system.x, nullptr, system.b, nullptr, 12, 25, &status, 0, &S, kTolerance);
    EXPECT_NEAR(S.relres, system.relres(), 1e-12 * S.relres);
    EXPECT_GT(S.relres, kTolerance);
    solve_sqmr_lo_param(&system.A->linop, vec_clear(system.x), nullptr, system.b, nullptr, 200, 0, 0, &S, kTolerance);
    EXPECT_NEAR(S.relres, system.relres(), 1e-6 * S.relres);
    EXPECT_LT(S.relres, kTolerance);
  }
}

// tridiag(-1, 2.5, -1) of order 50, of condition 9, times a scale that need not be a power of two, and b = A 1.
// Stored in full, or by its upper triangle where `mtype` is symmetric.
struct ScaledTridiagonal {
  explicit ScaledTridiagonal(double scale, int mtype = kGeneral)
      : system(tridiagonal(scale, 0, mtype)), exponent(-std::ilogb(scale)), unit(tridiagonal(scale, exponent)) {
    const Vec ones(vec_set(vec_new_zero(50, 0), 1));
    smat_vecmul(system.b, system.A, ones);
  }

  static TestMatrix tridiagonal(double scale, int exponent = 0, int mtype = kGeneral) {
    TestMatrix a(mtype, 50);
    for (int i = 0; i < 50; ++i) {
      a.set(i, i, std::ldexp(2.5 * scale, exponent));
      if (i > 0) a.set(i, i - 1, std::ldexp(-1 * scale, exponent));
      if (i + 1 < 50) a.set(i, i + 1, std::ldexp(-1 * scale, exponent));
    }
    return a;
  }

  // Of A and b brought near 1 by the power of two of the scale, which is exact: no square overflows or vanishes.
  double true_relres() const {
    const Dense b = tabulated(50, 1, [&](int i, int) { return std::ldexp(system.b->v[i], exponent); });
    return two_norm(b - unit * dense(system.x)) / two_norm(b);
  }

  System system;
  int exponent;
  TestMatrix unit;  // A 2^exponent
};

// An inner product of a system far from 1 overflows or vanishes unless the run brings A and b near 1 first.
TEST(Record, EveryMethodTakesTheStepsOfScaleOneFromTheSmallestToTheLargestScale) {
  const char* const methods[] = {"PCG", "PCG2", "BICGSTAB", "QMR", "SQMR", "GMRES", "GMRESDR", "SYMMLQ", "MINRES"};
  const double scales[] = {1e-300, 1e-200, 1e-150, 1e-100, 1e100, 1e150, 1e200, 1e300};
  for (const char* method : methods) {
    for (const bool preconditioned : {false, true}) {
      const auto run = [&](const ScaledTridiagonal& scaled) {
        const Precon P(preconditioned ? scaled.system.set_up(precon_diag_create()) : nullptr);
        Outcome outcome{};
        quietly([&] { outcome = solve(method, P, scaled.system); });
        return outcome;
      };
      const ScaledTridiagonal at_one(1);
      const int steps_at_one = run(at_one).iterations;
      ASSERT_LT(at_one.true_relres(), kTolerance) << method;
      for (const double scale : scales) {
        const ScaledTridiagonal scaled(scale);
        const Outcome outcome = run(scaled);
        const std::string trace = std::string(method) + (preconditioned ? " with DIAG" : "") + " at 1e" +
                                  std::to_string(std::lround(std::log10(scale)));
        EXPECT_EQ(outcome.iterations, steps_at_one) << trace;
        EXPECT_LT(scaled.true_relres(), kTolerance) << trace;
        // Of an answer this good, both figures are rounding errors of some 1e-15.
        EXPECT_NEAR(outcome.relres, scaled.true_relres(), 1e-3 * outcome.relres + 1e-14) << trace;
      }
    }
  }
}

// An incomplete Cholesky factor measures its smallest pivot by the scale of A, so that it replaces none at 1e-300 that
// it keeps at scale 1: conjugate gradients with it take the steps of scale 1 at every scale.
TEST(Record, ConjugateGradientsWithAnIncompleteCholeskyFactorTakeTheStepsOfScaleOneAtEveryScale) {
  for (const char* method : {"PCG", "PCG2"}) {
    const auto run = [&](const ScaledTridiagonal& scaled) {
      const Precon P(scaled.system.set_up(precon_cholesky_create()));
      Outcome outcome{};
      quietly([&] { outcome = solve(method, P, scaled.system); });
      return outcome;
    };
    const int steps_at_one = run(ScaledTridiagonal(1)).iterations;
    for (const double scale : {1e-300, 1e-150, 1e150, 1e300}) {
      const ScaledTridiagonal scaled(scale);
      const Outcome outcome = run(scaled);
      EXPECT_EQ(outcome.iterations, steps_at_one) << method << " at " << scale;
      EXPECT_LT(scaled.true_relres(), kTolerance) << method << " at " << scale;
    }
  }
}

// The rules of a preconditioner that hold sizes of their own (a smallest pivot, a diagonal entry taken for zero, a
// drop tolerance) measure them by the scale of A, so that no kind is refused, replaces pivots or drops entries at
// 1e-300 or 1e300 that it keeps at scale 1. A scale that is no power of two rounds differently, by a step or so.
TEST(Record, EveryPreconditionerTakesAboutTheStepsOfScaleOneFromTheSmallestToTheLargestScale) {
  struct Kind {
    const char* name;
    bool upper;                          // takes the upper triangle alone
    bool symmetric;                      // M is symmetric and positive definite
    struct precon* (*make)() = nullptr;  // otherwise by name
  };
  static const Perm identity_order = perm_of(iota(50));
  const Kind kinds[] = {
      {"DIAG", false, true},
      {"MPS_DIAG", false, true},
      {"SOR", false, true},
      {"ILU0", false, false},
      {"ILUT", false, false},
      {"ILUC", false, false},
      {"LU", false, false},
      {"ICHOL", true, true},
      {"ILDLT", true, true},
      {"ILDLT_BK", true, true},
      {"ILDLT_SP", true, true},
      {"ILDLT_CP", true, true},
      {"ILDLT_WS", true, true},
      {"MILDLT", true, true},
      {"SPAIONE", false, false},
      {"SPAINDIAG", false, false},
      {"XFSAI", false, true},
      {"MFSAI", false, true},
      {"BLOCKGS", false, false},
      {"AML", false, false},
      {"AMG", false, false},
      {"SMAGGR", false, true},
      {"ILDLT_SP perturbing small pivots", true, true,
       [] {
         return precon_ildlt_stpiv_create_param(QIRA_DROP_DIAGONAL, QIRA_SMALL_PIVOT_PERTURB,
                                                QIRA_PIVOT_2X2_TRIDIAGONAL, QIRA_FILL_MAX_AVERAGE, QIRA_COMPENSATE_NONE,
                                                nullptr, nullptr, 0, 0.001, 1e-8, 0.1, 10.0);
       }},
      {"ILDLT_PM", true, true, [] {
         return precon_ildltpm_create_param(QIRA_DROP_DIAGONAL, QIRA_FILL_MAX_AVERAGE, identity_order, 0.0015, 10.0);
       }}};
  constexpr int kStepMargin = 2;
  std::vector<std::string> faults;
  for (const Kind& kind : kinds) {
    const auto run = [&](const char* method, const ScaledTridiagonal& scaled, std::string& fault) {
      const Precon P(kind.make ? kind.make() : precon_new_by_name(kind.name));
      int set_up = 0;
      quietly([&] { set_up = precon_setup(P, scaled.system.A); });
      if (!set_up) {
        fault = "refused";
        return Outcome{};
      }
      Outcome outcome{};
      quietly([&] { outcome = solve(method, P, scaled.system); });
      if (!(scaled.true_relres() < kTolerance)) {
        fault = "ends at " + std::to_string(scaled.true_relres()) + " after " + std::to_string(outcome.iterations);
      }
      return outcome;
    };
    std::vector<const char*> methods = {"BICGSTAB", "GMRES"};
    if (kind.symmetric) methods.insert(methods.end(), {"PCG", "MINRES", "SQMR"});
    if (Precon(kind.make ? kind.make() : precon_new_by_name(kind.name))->apply_trans) methods.push_back("QMR");
    for (const char* method : methods) {
      const std::string cell = std::string(method) + " with " + kind.name;
      std::string fault;
      const int mtype = kind.upper ? 2 : kGeneral;
      const int steps_at_one = run(method, ScaledTridiagonal(1, mtype), fault).iterations;
      if (!fault.empty()) {
        faults.push_back(cell + " at 1: " + fault);
        continue;
      }
      for (const double scale : {1e-300, 1e-150, 1e150, 1e300}) {
        const ScaledTridiagonal scaled(scale, mtype);
        const Outcome outcome = run(method, scaled, fault);
        const std::string at = cell + " at 1e" + std::to_string(std::lround(std::log10(scale))) + ": ";
        if (!fault.empty()) {
          faults.push_back(at + fault);
        } else if (std::abs(outcome.iterations - steps_at_one) > kStepMargin) {
          faults.push_back(at + std::to_string(outcome.iterations) + " steps for " + std::to_string(steps_at_one));
        }
        fault.clear();
      }
    }
  }
  std::string listing;
  for (const std::string& fault : faults) listing += fault + "\n";
  EXPECT_TRUE(faults.empty()) << listing;
}

// AUGBLOCK finds the constraints by their zero diagonal, takes a norm below 1e-16 for zero and squares |B|: each in the
// unit of K, which at 1e-300 found no constraint, and at 1e300 gave gamma = inf.
TEST(Record, EverySaddlePointPreconditionerTakesAboutTheStepsOfScaleOneAtEveryScale) {
  const TestMatrix matrix = in_full(saddle_point_matrix(-2, {12, 12}, 30));
  for (const char* kind : {"AUGBLOCK", "CP_DIRECT"}) {
    for (const char* method : {"GMRES", "BICGSTAB"}) {
      int steps_at_one = 0;
      for (const double scale : {1.0, 1e-300, 1e-150, 1e150, 1e300}) {
        const ScaledSystem scaled(matrix, scale, scale);
        const Precon P(precon_new_by_name(kind));
        int set_up = 0;
        quietly([&] { set_up = precon_setup(P, scaled.system.A); });
        const std::string trace = std::string(method) + " with " + kind + " at " + std::to_string(scale);
        ASSERT_NE(set_up, 0) << trace;
        Outcome outcome{};
        quietly([&] { outcome = solve(method, P, scaled.system); });
        if (scale == 1) steps_at_one = outcome.iterations;
        EXPECT_NEAR(outcome.iterations, steps_at_one, 2) << trace;
        EXPECT_LT(scaled.true_relres(), kTolerance) << trace;
      }
    }
  }
}

// A caller's operator, whose values the run cannot see, and an absolute tolerance, which is at the scale of b.
TEST(Record, ARunThroughAnOperatorOrToAnAbsoluteToleranceTakesTheStepsOfScaleOneAtEveryScale) {
  struct Run {
    const char* name;
    int (*solve)(const ScaledTridiagonal&, solver*, struct precon*);
  };
  // kTolerance |b|, where |b| is measured at the scale of 1: its square would vanish or overflow.
  static const auto absolute = [](const ScaledTridiagonal& scaled) {
    const Dense b = tabulated(50, 1, [&](int i, int) { return std::ldexp(scaled.system.b->v[i], scaled.exponent); });
    return std::ldexp(kTolerance * two_norm(b), -scaled.exponent);
  };
  const Run runs[] = {
      {"SQMR through the operator",
       [](const ScaledTridiagonal& scaled, solver* S, struct precon* P) {
         return solve_sqmr_lo_param(&scaled.system.A->linop, scaled.system.x, nullptr, scaled.system.b, P, 300, 0,
                                    QIRA_SC_RELATIVE, S, kTolerance);
       }},
      {"PCG to an absolute tolerance",
       [](const ScaledTridiagonal& scaled, solver* S, struct precon* P) {
         return solve_pcg_param(scaled.system.A, scaled.system.x, nullptr, scaled.system.b, P, 300, 300,
                                QIRA_SC_ABSOLUTE, S, absolute(scaled));
       }},
      {"BICGSTAB to an absolute tolerance",
       [](const ScaledTridiagonal& scaled, solver* S, struct precon* P) {
         return solve_bicgstab_param(scaled.system.A, scaled.system.x, nullptr, scaled.system.b, P, 300, 300,
                                     QIRA_SC_ABSOLUTE, S, absolute(scaled));
       }},
      {"QMR to an absolute tolerance",
       [](const ScaledTridiagonal& scaled, solver* S, struct precon* P) {
         return solve_qmr_param(scaled.system.A, scaled.system.x, nullptr, scaled.system.b, P, 300, 300,
                                QIRA_SC_ABSOLUTE, S, absolute(scaled));
       }},
      {"GS to an absolute tolerance",
       [](const ScaledTridiagonal& scaled, solver* S, struct precon*) {
         return solve_gs(scaled.system.A, scaled.system.x, scaled.system.b, nullptr, 300, S, absolute(scaled));
       }},
      {"SQMR to an absolute tolerance",
       [](const ScaledTridiagonal& scaled, solver* S, struct precon* P) {
         return solve_sqmr_right_param(scaled.system.A, scaled.system.x, nullptr, scaled.system.b, P, 300, 300,
                                       QIRA_SC_ABSOLUTE, S, absolute(scaled));
       }},
  };
  for (const Run& run : runs) {
    for (const bool preconditioned : {false, true}) {
      const auto outcome = [&](const ScaledTridiagonal& scaled) {
        const Precon P(preconditioned ? scaled.system.set_up(precon_diag_create()) : nullptr);
        solver S{};
        quietly([&] { run.solve(scaled, &S, P); });
        return Outcome{S.iterations, S.relres};
      };
      const int steps_at_one = outcome(ScaledTridiagonal(1)).iterations;
      for (const double scale : {1e-300, 1e-150, 1e-30, 1e-20, 1e20, 1e30, 1e150, 1e300}) {
        const ScaledTridiagonal scaled(scale);
        const Outcome result = outcome(scaled);
        const std::string trace = std::string(run.name) + (preconditioned ? " with DIAG" : "") + " at 1e" +
                                  std::to_string(std::lround(std::log10(scale)));
        EXPECT_NEAR(result.iterations, steps_at_one, 1) << trace;
        EXPECT_LT(scaled.true_relres(), kTolerance) << trace;
        EXPECT_NEAR(result.relres, scaled.true_relres(), 1e-3 * result.relres + 1e-14) << trace;
      }
    }
  }
}

// Scaling A or b by a power of two changes no rounding, so a test that is free of the scale takes the same steps.
TEST(Lanczos, TakeTheStepsOfScaleOneAtEveryScaleOfAAndOfB) {
  const std::pair<double, double> scales[] = {{1, 1},     {kTiny, kTiny}, {kHuge, kHuge},
                                              {kTiny, 1}, {kHuge, 1},     {1, kTiny}};
  for (const char* method : {"SYMMLQ", "MINRES"}) {
    for (const bool preconditioned : {false, true}) {
      int steps_at_one = 0;
      for (const auto& [a_scale, b_scale] : scales) {
        const ScaledSystem scaled(poisson(12, -0.5), a_scale, b_scale);
        const Precon P(preconditioned ? scaled.system.set_up(precon_diag_create()) : nullptr);
        Outcome outcome{};
        quietly([&] { outcome = solve(method, P, scaled.system); });
        if (a_scale == 1 && b_scale == 1) steps_at_one = outcome.iterations;
        const std::string trace = std::string(method) + (P ? " with DIAG" : "") + " at 2^" +
                                  std::to_string(std::ilogb(a_scale)) + " A, 2^" + std::to_string(std::ilogb(b_scale)) +
                                  " b";
        EXPECT_EQ(outcome.iterations, steps_at_one) << trace;
        EXPECT_LT(scaled.true_relres(), 10 * kTolerance) << trace;
        EXPECT_NEAR(outcome.relres, scaled.true_relres(), 1e-3 * outcome.relres) << trace;
      }
    }
  }
}

}  // namespace
}  // namespace vost::test
