// Random sequences of calls on small matrices, sound and malformed, with random parameters. No call may crash, hang
// or leak, and a full solve that reports success must be right.
//
// VOSTREL_FUZZ_RUNS asks for a longer run, and VOSTREL_FUZZ_SEED for another first seed. A failure names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>

#include "common/capture.h"
#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

constexpr int kFactors = 2;
constexpr int kRefused = -1, kRefusedQuietly = -7;  // the answers of the input check
constexpr double kBackwardErrorBound = 1e-10;        // of every solve that answers 0, unless the caller waived it

class Dice {
 public:
  explicit Dice(unsigned seed) : engine_(seed) {}

  int between(int low, int high) { return low + static_cast<int>(engine_() % (high - low + 1)); }
  bool one_in(int chances) { return between(1, chances) == 1; }
  double uniform() { return between(-1000, 1000) / 1000.0; }
  auto pick(const auto& choices) { return *(choices.begin() + between(0, static_cast<int>(choices.size()) - 1)); }
  int pick(std::initializer_list<int> choices) { return pick<std::initializer_list<int>>(choices); }
  void shuffle(std::vector<int>& values) { std::shuffle(values.begin(), values.end(), engine_); }

 private:
  std::mt19937 engine_;
};

struct Choices {
  int k;
  std::vector<int> values;
};

// What a caller might put into iparam(k), sensible or not.
const std::vector<Choices> kParameters = {
    {1, {0, 1, 1, 7}},
    {2, {-1, 0, 1, 2, 3, 4, 5}},
    {3, {-1, 0, 1, 2, 3, 8}},
    {4, {0, 61, 62, -91, -92, 3}},
    {5, {-1, 0, 1}},
    {6, {0, 1, 1, 2}},
    {8, {-99, -2, 0, 3}},
    {9, {-1, 0}},
    {10, {0, 8, 13, -8}},
    {11, {0, 1, 2}},
    {12, {-1, 0, 1}},
    {13, {-1, 0, 1, 2, 3, 4, 9}},
    {14, {0, 2}},
    {18, {-1, 0}},
    {21, {0, 1, 1, 2, 3}},
    {24, {0, 1}},
    {25, {0, 1}},
    {26, {0, 0, 1, 2, 3, -1, -2, -3, -12, -23}},
    {28, {0, 1}},
    {29, {0, 1}},
    {30, {-1, 0, 1, 2, 5, 1000}},
    {31, {0, 0, 1, 2, 3}},
    {33, {0, 1}},
    {34, {0, 1}},
    {36, {0, 1, 2, 3}},
    {37, {0, 1}},
    {38, {-1, 0, 1, 3, 12, 1000}},
    {40, {0, 1, 2}},
    {41, {0, 1}},
    {50, {-1, 0, 1, 2, 3, 40}},
    {51, {0, 1, 2, 3}},
    {52, {-1, 1, 2, 3, 4}},
    {53, {-1, 0, 2, 3, 200}},
    {54, {-1, 0, 1, 4, 1000}},
    {55, {0, 1}},
    {56, {0, 1, 2, 3, 4}},
    {57, {0, 1, 2}},
    {58, {0, 1, 2}},
    {60, {0, 1, 2, 3}},
    {61, {0, 10, 200}},
    {62, {0, 1, 3}},
};

TestMatrix random_pattern(int mtype, Dice& dice) {
  if (dice.one_in(3))
    return grid_matrix(mtype, {dice.between(1, 12), dice.between(1, 8), dice.between(1, 4), dice.between(1, 3)});
  if (dice.one_in(10)) return arrow_matrix(mtype, dice.between(5, 60), dice.between(1, 4));
  if (dice.one_in(10)) return dense_matrix(mtype, dice.between(1, 12));
  TestMatrix a(mtype, dice.one_in(8) ? dice.between(200, 500) : dice.between(1, 40));
  for (int k = a.n() * dice.between(0, 6) / 2; k > 0; --k)
    a.set(dice.between(0, a.n() - 1), dice.between(0, a.n() - 1), 1);
  return a;
}

// The diagonal dominates its row and its column, so the matrix is well conditioned under any order and pivoting.
TestMatrix with_random_values(TestMatrix a, Dice& dice) {
  std::vector<double> weight(a.n(), 1);
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      a.set(i, j, {dice.uniform(), dice.uniform()});
      weight[i] += 2;
      weight[j] += 2;
    }
  }
  for (int i = 0; i < a.n(); ++i) a.set(i, i, is_definite_type(a.mtype()) || dice.one_in(2) ? weight[i] : -weight[i]);
  return a;
}

// One handle and the calls on it.
class Scenario {
 public:
  explicit Scenario(unsigned seed)
      : dice_(seed), pattern_(random_pattern(dice_.pick(kAllTypes), dice_)), solver_(pattern_, dice_.pick({1, 2, 4})) {
    for (int k = 0; k < kFactors; ++k) matrices_.push_back(with_random_values(pattern_, dice_));
    solver_.max_fac_store = kFactors;
    for (int k = dice_.between(0, 7); k > 0; --k) change_a_parameter();
  }

  // Returns how many solutions could be checked.
  int run() {
    for (int step = 0, steps = dice_.between(1, 10); step < steps; ++step) {
      if (dice_.one_in(3)) change_a_parameter();
      solver_.matrix_number = dice_.between(1, kFactors);
      const int phase = step == 0 && !dice_.one_in(10)
                            ? dice_.pick({11, 12, 13})
                            : dice_.pick({13, 22, 22, 23, 23, 33, 33, 33, 33, 0, -1, -22, -22, 11});
      dice_.one_in(10) ? malformed_call(phase) : sound_call(phase);
      if (dice_.one_in(4)) read_the_factor();
    }
    return checked_;
  }

 private:
  int mtype() const { return pattern_.mtype(); }
  int n() const { return pattern_.n(); }

  void change_a_parameter() {
    const Choices choices = dice_.pick(kParameters);
    solver_.iparam(choices.k) = dice_.pick(choices.values);
    history_ << "\n  iparam(" << choices.k << ") = " << solver_.iparam(choices.k);
    single_ = single_ || solver_.iparam(29) != 0;
  }

  // Room behind ja and a for the flags of changed entries, and for both triangles of the inverse.
  void load(const TestMatrix& a) {
    solver_.set_matrix(a);
    solver_.matrix.ja.resize(2 * solver_.matrix.ja.size(), 1);
    solver_.matrix.a.resize(2 * solver_.matrix.a.size());
    std::iota(solver_.perm.begin(), solver_.perm.end(), solver_.iparam(31) > 0 ? -dice_.between(0, n()) : 1);
    for (int& entry : solver_.perm) entry = std::max(entry, 0);
    dice_.shuffle(solver_.perm);
    b_ = random_vectors(mtype(), n(), dice_.pick({1, 1, 2, 9}), dice_.between(1, 1000));
    solver_.set_rhs(b_);
  }

  int call(int phase) {
    const int error = solver_.run(phase);
    history_ << "\n  phase " << phase << " on matrix " << solver_.matrix_number << " with nb " << solver_.nb << ": "
             << error;
    return error;
  }

  void sound_call(int phase) {
    const int k = solver_.matrix_number - 1;
    const bool factors = phase == 12 || phase == 13 || phase == 22 || phase == 23;
    if (factors && dice_.one_in(2)) {
      matrices_[k] = with_random_values(pattern_, dice_);
      stale_[k] = true;
    }
    load(matrices_[k]);
    if (call(phase) != 0) return;

    if (phase / 10 == 1) {
      stale_ = {};
      partial_ = solver_.iparam(31) != 0 || solver_.iparam(38) > 0;
    }
    // With iparam(4) the solver may keep the old factor.
    if (factors && solver_.iparam(4) == 0) stale_[k] = false;
    if (phase > 0 && phase % 10 == 3) check_solution(matrices_[k], stale_[k]);
  }

  // A solve is measured against the values that `a` holds, whatever factor it used. Where the caller waived the
  // measure only finiteness is promised, though a factor of these values is still as close as its precision, or the
  // tolerance of CG/CGS, allows. Partial solves, split solves and those beside a Schur block are judged by finiteness
  // alone, and not here.
  void check_solution(const TestMatrix& a, bool stale) {
    if (partial_ || solver_.iparam(26) != 0 || solver_.iparam(31) != 0 || solver_.iparam(38) > 0) return;
    // The transpose of a Hermitian matrix is its conjugate; a symmetric one is its own.
    const bool symmetric = is_triangle_type(mtype()) && !is_hermitian_type(mtype());
    const bool transposed = solver_.iparam(12) > 0 && !symmetric;
    const Dense x = solver_.solution();
    const double error = backward_error(transposed ? a.transposed() : a, x, b_);
    const auto where = [&] { return testing::Message() << "type " << mtype() << ", order " << n() << history_.str(); };
    if (solver_.iparam(8) != kNoRefinement) {
      EXPECT_LE(error, kBackwardErrorBound) << where();
    } else if (!stale) {
      EXPECT_LT(error, single_ || solver_.iparam(4) != 0 ? 1e-4 : 1e-12) << where();
    } else {
      EXPECT_TRUE(std::isfinite(max_abs(x))) << where();
    }
    ++checked_;
  }

  // The arrays keep their sizes. Rows may be spoilt in any call, after a sound analysis too; the order and the
  // permutation only where they are about to be analysed. A call that the input check refuses must leave the handle
  // as it was; any other may have factored the spoilt values, even if its solve then failed.
  void malformed_call(int phase) {
    const int k = solver_.matrix_number - 1;
    load(matrices_[k]);
    StoredMatrix& a = solver_.matrix;
    const int entry = dice_.between(0, a.nnz() - 1);
    const int kind = dice_.between(0, phase / 10 == 1 ? 9 : 7);
    switch (kind) {
      case 0: solver_.matrix_number = dice_.pick({-1, 0, kFactors + 1}); break;
      case 1: a.mtype = dice_.pick({0, 5, -1, -11, 12, 99}); break;
      case 2: phase = dice_.pick({-7, 1, 10, 14, 21, 32, 34, 99}); break;
      case 3: solver_.nb = dice_.pick({-1, 0}); break;
      case 4:
        a.a[entry] =
            dice_.one_in(2) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        break;
      case 5: std::ranges::generate(a.a, [&] { return dice_.pick({0, 0, 1}); }); break;
      case 6: a.ja[entry] = dice_.pick({-1, 0, 1, n(), n() + 1, std::numeric_limits<int>::max()}); break;
      case 7:
        a.ia[dice_.between(0, n() - 1)] = dice_.pick({-5, 0, 1, 2, a.nnz(), std::numeric_limits<int>::max()});
        break;
      case 8: solver_.perm[dice_.between(0, n() - 1)] = dice_.pick({-1, 0, 1, n() + 1}); break;
      case 9: a.n = dice_.between(0, n()); break;
    }
    history_ << "\n  malformed in the way " << kind << ":";
    check_the_matrix();
    const int error = call(phase);
    if (phase / 10 == 1) {
      // Whatever that left behind is of no known matrix, until the next analysis.
      partial_ = true;
      call(-1);
    } else if (error != kRefused && error != kRefusedQuietly) {
      stale_[k] = true;
    }
  }

  // The checker is there for such matrices: whatever it finds, it must survive them.
  void check_the_matrix() {
    const StoredMatrix& a = solver_.matrix;
    const auto check = is_complex_type(mtype()) ? vostrel_chkmatrix_z : vostrel_chkmatrix;
    int code = 0;
    capture([&] { check(&a.mtype, &a.n, a.a.data(), a.ia.data(), a.ja.data(), &code); });
  }

  void read_the_factor() {
    const std::size_t room = static_cast<std::size_t>(n()) * n() + 1;
    std::vector<double> values(2 * room), diagonal(2 * n());
    std::vector<int> indices(room), starts(n() + 1), other(n() + 1);
    const int type = mtype(), one = 1;
    const double weights[2] = {1, 0};
    int result = 0;
    void* const handle = solver_.handle.data();
    vostrel_get_schur(handle, &solver_.max_fac_store, &solver_.matrix_number, &type, values.data(), starts.data(),
                      indices.data());
    vostrel_add_schur(&one, &one, &one, &one, weights, weights, values.data(), &one, handle, &solver_.max_fac_store,
                      &solver_.matrix_number, &type, &result);
    vostrel_get_factor_csc(handle, values.data(), starts.data(), indices.data(), diagonal.data(), other.data(),
                           other.data(), other.data(), other.data(), other.data(), &result, solver_.matrix_number);
    vostrel_get_inverse_factor_csc(handle, values.data(), starts.data(), indices.data(), other.data(),
                                   solver_.matrix_number);
    read_the_addresses();
  }

  // Addresses that are handed out must lead to the factor of this analysis, and to memory that is still there.
  void read_the_addresses() {
    int nsuper = 0;
    double* l = nullptr;
    int *xsuper = nullptr, *lindx = nullptr, *perm = nullptr;
    std::int64_t *xlnz = nullptr, *xlindx = nullptr;
    capture([&] {
      vostrel_get_factor_plomb(solver_.handle.data(), solver_.matrix_number, &nsuper, &l, &xsuper, &xlnz, &xlindx,
                               &lindx, &perm);
    });
    if (nsuper < 1) return;
    EXPECT_EQ(xsuper[nsuper], n() + 1) << history_.str();
    EXPECT_EQ(lindx[xlindx[nsuper] - 2], n());
    EXPECT_TRUE(perm[n() - 1] >= 1 && perm[n() - 1] <= n());
    [[maybe_unused]] volatile double last = l[xlnz[n()] - 2];
  }

  Dice dice_;
  const TestMatrix pattern_;
  Solver solver_;
  std::vector<TestMatrix> matrices_;    // by matrix number
  std::array<bool, kFactors> stale_{};  // its factor may be of earlier values
  bool partial_ = false;                // solves over this analysis are not of the whole system
  bool single_ = false;                 // some factor may be in single precision
  Dense b_;
  std::ostringstream history_;
  int checked_ = 0;
};

// The iterative mode hands iparam to its last level's solver, and a setting which that refuses ends the process.
const std::vector<Choices> kIterativeIntegers = {
    {42, {0, 1, 2, 3}}, {1, {0, 7}},  {2, {0, 1, 3, 4, 4}},
    {4, {62, -91}},     {5, {1}},     {6, {0, 1, 1}},
    {8, {3}},           {11, {0, 1}}, {12, {1}},
    {13, {1, 2}},       {21, {0, 1}}, {26, {1, -12}},
    {29, {1}},          {31, {1}},    {33, {1}},
    {38, {2}},          {41, {1}},    {48, {-1, 3}},
};

const std::vector<std::pair<int, std::vector<double>>> kIterativeReals = {
    {1, {-1, 0, 1, 3, 40}},        {2, {0, 1e-14, 1e-10, 1e-2}},    {3, {-1, 0, 1, 30, 5000}},
    {4, {-1, 1, 2, 3, 99}},        {5, {-1, 0, 0, 1e-4, 0.3, 10}},  {6, {-1, 0, 0.5}},
    {7, {-3, 0, 0.5, 1, 2, 1e12}}, {8, {0, 0.5, 1, 1.5, 2, 3, 10}}, {9, {-1, 0, 1, 5}},
};

// Calls in the iterative mode, whose matrix may change between any two of them.
class IterativeScenario {
 public:
  explicit IterativeScenario(unsigned seed)
      : dice_(seed), matrix_(another_matrix()), solver_(matrix_, 1, Mode::kIterative) {
    solver_.dparam(1) = 60;
    solver_.dparam(3) = dice_.between(0, 10);
    solver_.message_level = dice_.one_in(20);
    for (int k = dice_.between(0, 9); k > 0; --k) change_a_parameter();
  }

  // Returns how many solutions could be checked.
  int run() {
    for (int step = 0, steps = dice_.between(1, 6); step < steps; ++step) {
      if (dice_.one_in(3)) change_a_parameter();
      if (dice_.one_in(4)) matrix_ = dice_.one_in(3) ? another_matrix() : with_other_values(matrix_);
      const int phase = step == 0 && !dice_.one_in(5) ? dice_.pick({11, 12, 13})
                                                      : dice_.pick({11, 13, 22, 22, 23, 23, 33, 33, 33, 0, -1, 7});
      load();
      const bool is_malformed = dice_.one_in(20);
      if (is_malformed) spoil();
      const int error = solver_.run(phase);
      history_ << "\n  phase " << phase << " on type " << matrix_.mtype() << ", order " << matrix_.n() << ": " << error;
      if (error == 0 && !is_malformed && phase > 10 && phase % 10 == 3) check_solution();
    }
    return checked_;
  }

 private:
  TestMatrix another_matrix() {
    const int mtype = dice_.pick({-2, -2, 6, 11});
    const Grid grid{dice_.between(2, 8), dice_.between(2, 6), dice_.between(1, 3)};
    if (dice_.one_in(6)) return laplacian_matrix(mtype, grid, dice_.between(0, 12) / 2.0);
    if (dice_.one_in(6)) return saddle_point_matrix(mtype, grid, dice_.between(1, grid.nx * grid.ny));
    return with_other_values(random_pattern(mtype, dice_));
  }

  // Some are far from dominant, and some of those singular.
  TestMatrix with_other_values(TestMatrix a) {
    a = with_random_values(a, dice_);
    // A zero in a diagonal matrix ends the process, if it is solved with after no more than an analysis.
    if (!dice_.one_in(3) || a.n() > 100 || a.stored().nnz() == a.n()) return a;
    const bool is_whole = dice_.one_in(3);
    for (int i = 0; i < a.n(); ++i) {
      for (const auto& [j, value] : a.row(i)) a.set(i, j, is_whole ? dice_.between(-1, 1) : dice_.uniform());
    }
    return a;
  }

  void change_a_parameter() {
    if (dice_.one_in(2)) {
      const Choices choices = dice_.one_in(2) ? kIterativeIntegers.front() : dice_.pick(kIterativeIntegers);
      history_ << "\n  iparam(" << choices.k << ") = " << (solver_.iparam(choices.k) = dice_.pick(choices.values));
    } else {
      const auto [k, values] = dice_.pick(kIterativeReals);
      history_ << "\n  dparam(" << k << ") = " << (solver_.dparam(k) = dice_.pick(values));
    }
  }

  // The start vector is whatever the caller's array happens to hold.
  void load() {
    solver_.set_matrix(matrix_);
    b_ = random_vectors(matrix_.mtype(), matrix_.n(), dice_.pick({1, 1, 1, 2}), dice_.between(1, 1000));
    if (dice_.one_in(20)) b_ = Dense(b_.rows, b_.cols);
    solver_.set_rhs(b_);
    const double size = dice_.pick(std::array{0.0, 0.0, 1.0, 1e14, 1e300, std::nan("")});
    for (double& entry : solver_.x) entry = size * dice_.uniform();
    history_ << "\n  start of size " << size;
  }

  void spoil() {
    StoredMatrix& a = solver_.matrix;
    const int wrong = dice_.pick({-1, 0, 1, a.n + 1, std::numeric_limits<int>::max()});
    switch (dice_.between(0, 5)) {
      case 0: a.mtype = dice_.pick({0, 1, 3, 4, -4, 13, 99}); break;
      case 1: solver_.nb = dice_.pick({-1, 0}); break;
      case 2: a.ja[dice_.between(0, a.nnz() - 1)] = wrong; break;
      case 3: a.ia[dice_.between(0, a.n - 1)] = wrong; break;
      case 4: a.n = dice_.between(-1, a.n); break;
      case 5: (dice_.one_in(2) ? a.a : solver_.b)[0] = dice_.one_in(2) ? NAN : INFINITY; break;
    }
    history_ << "\n  malformed:";
  }

  void check_solution() {
    // With no steps, SQMR is asked for the preconditioner's answer alone.
    if (solver_.dparam(1) == 0) return;
    // iparam(12) asks for A^T x = b, not conjugated.
    const int transpose = solver_.iparam(12);
    const TestMatrix asked = transpose == 0 || transpose == -1 ? matrix_ : matrix_.transposed();
    const Dense r = b_ - asked * solver_.solution();
    double worst = 0;
    for (int j = 0; j < r.cols; ++j) {
      const double b_norm = two_norm(b_.block(0, j, r.rows, 1));
      const double relres = two_norm(r.block(0, j, r.rows, 1)) / (b_norm > 0 ? b_norm : 1);
      if (!(relres <= worst)) worst = relres;
    }
    // GMRES applies the tolerance to the preconditioned residual. Near a singular matrix, x may be so large that the
    // residual is all rounding; then the backward error is the measure.
    const double limit = solver_.iparam(42) == 2 ? 1 : std::max(10 * solver_.dparam(2), 1e-8);
    if (!(worst < limit)) {
      EXPECT_LT(backward_error(asked, solver_.solution(), b_), 1e-14)
          << "relative residual " << worst << history_.str();
    }
    ++checked_;
  }

  Dice dice_;
  TestMatrix matrix_;
  Solver solver_;
  Dense b_;
  std::ostringstream history_;
  int checked_ = 0;
};

int from_environment(const char* name, int otherwise) {
  const char* const value = std::getenv(name);
  return value ? std::atoi(value) : otherwise;
}

template <class Calls>
void fuzz(int usual_runs) {
  const int first = from_environment("VOSTREL_FUZZ_SEED", 1), runs = from_environment("VOSTREL_FUZZ_RUNS", usual_runs);
  int checked = 0;
  for (int seed = first; seed < first + runs; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    checked += Calls(seed).run();
  }
  EXPECT_GE(checked, runs / 2) << "nearly every solve was refused";
}

TEST(Fuzz, RandomCallsFailCleanlyOrSolveRightly) { fuzz<Scenario>(1500); }

TEST(Fuzz, IterativeModeFailsCleanlyOrMeetsItsTolerance) {
  setenv("OMP_NUM_THREADS", "2", 0);
  fuzz<IterativeScenario>(1000);
}

}  // namespace
}  // namespace vost::test
