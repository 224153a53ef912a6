// Easy systems: sparse, indefinite or unsymmetric, of several supernodes and a condition near 1e4, which LAPACK's
// banded LU with partial pivoting answers to a few rounding errors. The direct solver must answer them too, under its
// defaults and under the settings that a user sets, and every answer that returns 0 must be right:
// - a solve (phases 13 and 23) that answers 0 has a backward error |b - A x| / (|A| |x| + |b|), in the maximum norm
//   and measured here in long double, of at most 1e-10;
// - a solve, a determinant or an inverse that refuses a system of condition below 1e8 breaks the promise: the classes
//   here are chosen so that none is owed a refusal;
// - up to order 2000, log |det A| (iparam(33)) is that of the banded LU, where the factor perturbed no pivot (the
//   figures of one that did are documented to be its own), and phase -22 gives the entries of A^-1 on the pattern
//   that the banded LU's solves with the identity give, to 1e-8 of the largest.
// The classes: magnetic Laplacians (Hermitian, and their real form), Laplacians shifted into their spectrum, KKT and
// interior-point systems with and without regularisation, and convection-dominated operators whose rows are moved so
// that a diagonal entry is zero.
//
// EasySystems.EveryAnswerIsRight runs in the ordinary run and counts the refusals without failing on them;
// EasySystems.NoEasySystemIsRefused, in the ordinary run too, fails on each of one seed.
// EasySystems.DISABLED_NoEasySystemOfTenSeedsIsRefused fails on each of ten, and is enabled by
//   tests/accuracy_tests --gtest_also_run_disabled_tests --gtest_filter='*OfTenSeedsIsRefused*'
// VOSTREL_EASY_RUNS sets the seeds for each order (1 by default, 10 in the disabled test, which then takes a few
// minutes), VOSTREL_EASY_SEED another first seed, and VOSTREL_EASY_ORDER the largest order (20000 by default, 2500
// under a sanitizer): orders are 1000 times powers of 4 up to it. A failure names its seed and order, so that
// VOSTREL_EASY_SEED=s VOSTREL_EASY_RUNS=1 and the filter of its class and type repeat it; VOSTREL_EASY_TRACE=1 has
// the library explain its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/band.h"
#include "common/generators.h"
#include "common/solver.h"

namespace vost::test {
namespace {

constexpr double kPromised = 1e-10;          // the bound of every solve, as a backward error
constexpr double kWorstEasyCondition = 1e8;  // below it no refusal is owed
constexpr double kEasyCondition = 1e5;       // that the drawn systems keep below
constexpr double kInverseTolerance = 1e-8;   // of the largest entry of A^-1, as phase -22 measures itself
constexpr double kDoubleRounding = 0x1p-53;
constexpr double kFloatRounding = 0x1p-24;
constexpr int kSmallestOrder = 1000;
constexpr int kRefusalSeeds = 10;                     // for each order, where refusals fail
constexpr int kLargestInverted = 2 * kSmallestOrder;  // the orders whose determinant and inverse are judged
constexpr int kRefusedRequest = -1;

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

int from_environment(const char* name, int otherwise) {
  const char* const value = std::getenv(name);
  return value ? std::atoi(value) : otherwise;
}

std::vector<int> orders() {
  const int largest = from_environment("VOSTREL_EASY_ORDER", kSanitized ? 2500 : 20000);
  std::vector<int> sizes;
  for (long order = kSmallestOrder; order <= largest; order *= 4) sizes.push_back(static_cast<int>(order));
  return sizes;
}

class Dice {
 public:
  explicit Dice(unsigned seed) : engine_(seed) {}
  int between(int low, int high) { return low + static_cast<int>(engine_() % (high - low + 1)); }
  bool one_in(int chances) { return between(1, chances) == 1; }
  double uniform() { return between(-1000000, 1000000) / 1e6; }  // in [-1, 1]
  int pick(std::initializer_list<int> choices) {
    return *(choices.begin() + between(0, static_cast<int>(choices.size()) - 1));
  }
  unsigned seed() { return engine_(); }

 private:
  std::mt19937 engine_;
};

// A system and what is known of it. Unknowns are numbered so that its bandwidth stays near a grid line's.
struct System {
  std::string name;
  TestMatrix matrix;
  double condition = INFINITY;  // 2-norm, by construction; otherwise the banded LU's estimate in the maximum norm
  bool condition_by_construction = false;
};

// Eigenvalues of a normal matrix give its 2-norm condition.
double spectral_condition(const std::vector<Complex>& eigenvalues) {
  double smallest = INFINITY, largest = 0;
  for (const Complex value : eigenvalues) {
    smallest = std::min(smallest, std::abs(value));
    largest = std::max(largest, std::abs(value));
  }
  return largest / smallest;
}

// Each edge of a k x k grid once: node p = x + k y and its neighbour (x + 1, y) or (x, y + 1).
template <class Couple>
void for_each_grid_edge(int k, Couple&& couple) {
  for (int y = 0; y < k; ++y) {
    for (int x = 0; x < k; ++x) {
      if (x + 1 < k) couple(x + k * y, x + 1 + k * y, x, y, /*along_x=*/true);
      if (y + 1 < k) couple(x + k * y, x + k * (y + 1), x, y, /*along_x=*/false);
    }
  }
}

// The 5-point Laplacian of a charged particle in a uniform magnetic field: couplings -e^{i theta y} along x and
// -e^{-i theta x / 2} along y, a flux of 3 theta / 2 through each cell, and 4 - sigma on the diagonal.
TestMatrix magnetic_laplacian(int mtype, int k, double theta, Complex diagonal) {
  TestMatrix h(mtype, k * k);
  for_each_grid_edge(k, [&](int p, int q, int x, int y, bool along_x) {
    h.set(p, q, -std::polar(1.0, along_x ? theta * y : -theta * x / 2));
  });
  for (int p = 0; p < k * k; ++p) h.set(p, p, diagonal);
  return h;
}

// [Re H, -Im H; Im H, Re H] with the two parts of each unknown side by side: of a Hermitian H, real symmetric, with
// each eigenvalue of H twice.
TestMatrix real_form(int mtype, const TestMatrix& h) {
  TestMatrix a(mtype, 2 * h.n());
  for (int p = 0; p < h.n(); ++p) {
    for (const auto& [q, value] : h.row(p)) {
      a.set(2 * p, 2 * q, value.real());
      a.set(2 * p + 1, 2 * q + 1, value.real());
      if (value.imag() == 0) continue;
      a.set(2 * p, 2 * q + 1, -value.imag());
      a.set(2 * p + 1, 2 * q, value.imag());
    }
  }
  return a;
}

System magnetic_system(int mtype, int order, Dice& dice) {
  const bool real = mtype == -2 || mtype == 11;
  const int k = std::max(2, static_cast<int>(std::lround(std::sqrt(real ? order / 2.0 : order))));
  const double theta = 0.2 + 1.5 * (dice.uniform() + 1) / 2;
  const double sigma = 3 + 0.2 * dice.uniform();
  const TestMatrix h = magnetic_laplacian(real ? -4 : mtype, k, theta, 4 - sigma);
  std::ostringstream name;
  name << "magnetic Laplacian of " << k << " x " << k << ", theta " << theta << ", sigma " << sigma
       << (real ? ", real form" : "");
  return {name.str(), real ? real_form(mtype, h) : h};
}

// A shift inside the spectrum of the Laplacian with 6 on its diagonal: the middle of the widest gap between its
// eigenvalues within 0.3 of `target`, so that the condition is as small as a shift there allows.
double shift_between_eigenvalues(Grid grid, double target) {
  const std::vector<double> values = laplacian_eigenvalues(grid);
  double best = target, widest = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double middle = (values[i] + values[i - 1]) / 2;
    if (std::abs(middle - target) < 0.3 && values[i] - values[i - 1] > widest) {
      widest = values[i] - values[i - 1];
      best = middle;
    }
  }
  return best;
}

System shifted_system(int mtype, int order, Dice& dice) {
  const bool three_d = dice.one_in(2);
  const int k = std::max(2, static_cast<int>(std::lround(std::pow(order, three_d ? 1.0 / 3 : 0.5))));
  const Grid grid{k, k, three_d ? k : 1};
  const double real_shift = shift_between_eigenvalues(grid, 6 + dice.uniform());
  const Complex shift(real_shift, is_complex_type(mtype) ? 0.02 + 0.05 * (dice.uniform() + 1) : 0);
  TestMatrix a = laplacian_matrix(mtype, grid, real_shift);
  for (int i = 0; i < a.n(); ++i) a.set(i, i, 6.0 - shift);
  std::vector<Complex> eigenvalues;
  for (const double value : laplacian_eigenvalues(grid)) eigenvalues.push_back(value - shift);
  std::ostringstream name;
  name << "shifted Laplacian of " << k << "^" << (three_d ? 3 : 2) << ", shift " << shift;
  return {name.str(), std::move(a), spectral_condition(eigenvalues), true};
}

// Unknowns of an interior-point system, node by node: the variable, then its constraint and its bound where it has
// them, so that the bandwidth stays near a grid line's.
struct KktLayout {
  std::vector<int> variable, constraint, bound;  // by node; -1 where there is none
  int order = 0;
};

KktLayout kkt_layout(int nodes, int every, bool bounds, Dice& dice) {
  KktLayout layout{std::vector<int>(nodes, -1), std::vector<int>(nodes, -1), std::vector<int>(nodes, -1)};
  for (int p = 0; p < nodes; ++p) {
    layout.variable[p] = layout.order++;
    if (p % every == 0) layout.constraint[p] = layout.order++;
    if (bounds && dice.one_in(3)) layout.bound[p] = layout.order++;
  }
  return layout;
}

// [H J^T B^T; J -delta I 0; B 0 -D]: H a grid Laplacian plus a barrier diagonal from 1e-2 to 1e2, J a constraint
// anchored at every `every`-th node (full rank: each has an entry of at least 1/2 at a node of its own), B the
// identity on the bounded variables, and D from 1e-2 to 1e2. The complex types take phases on the couplings of H and
// on J, and type 6 a small imaginary part on the diagonal of H.
TestMatrix kkt_matrix(int mtype, int k, int every, double delta, bool bounds, Dice& dice) {
  const KktLayout at = kkt_layout(k * k, every, bounds, dice);
  TestMatrix a(mtype, at.order);
  const bool complex = is_complex_type(mtype);
  const auto phase = [&] { return complex ? std::polar(1.0, std::numbers::pi * dice.uniform()) : Complex(1); };
  for_each_grid_edge(k, [&](int p, int q, int, int, bool) { a.set(at.variable[p], at.variable[q], -phase()); });
  for (int p = 0; p < k * k; ++p) {
    const double barrier = std::pow(10.0, 2 * dice.uniform());
    a.set(at.variable[p], at.variable[p], Complex(4 + barrier, mtype == 6 ? 0.1 : 0));
    if (const int c = at.constraint[p]; c >= 0) {
      a.set(c, at.variable[p], (1 + 0.5 * dice.uniform()) * phase());
      if (p + 1 < k * k) a.set(c, at.variable[p + 1], 0.5 * dice.uniform() * phase());
      if (p + k < k * k) a.set(c, at.variable[p + k], 0.5 * dice.uniform() * phase());
      a.set(c, c, -delta);
    }
    if (const int s = at.bound[p]; s >= 0) {
      a.set(s, at.variable[p], 1);
      a.set(s, s, -std::pow(10.0, 2 * dice.uniform()));
    }
  }
  return a;
}

System kkt_system(int mtype, int order, Dice& dice) {
  const int every = dice.between(2, 4);
  const bool bounds = dice.one_in(2);
  const double delta = dice.one_in(2) ? 0 : dice.one_in(2) ? 1e-4 : 1e-8;
  const double per_node = 1 + 1.0 / every + (bounds ? 1.0 / 3 : 0);
  const int k = std::max(3, static_cast<int>(std::lround(std::sqrt(order / per_node))));
  std::ostringstream name;
  name << (bounds ? "3x3" : "2x2") << " KKT system on " << k << " x " << k << ", a constraint every " << every
       << ", delta " << delta;
  if (!is_unsymmetric_type(mtype)) return {name.str(), kkt_matrix(mtype, k, every, delta, bounds, dice)};
  // The unsymmetric type stores the same symmetric matrix whole.
  const TestMatrix symmetric = kkt_matrix(-2, k, every, delta, bounds, dice);
  TestMatrix whole(mtype, symmetric.n());
  for (int i = 0; i < symmetric.n(); ++i) {
    for (const auto& [j, value] : symmetric.row(i)) whole.set(i, j, value);
  }
  return {name.str(), std::move(whole)};
}

// Central differences of -(u_xx + u_yy) + c u_x + e u_y on a k x k grid, of cell Peclet numbers 2 |c| and 2 |e| from
// 2 to 6, so that no diagonal dominates, with a quarter of its rows moved two places along x: their diagonal entries
// are then zero.
TestMatrix convection_matrix(int mtype, int k, Complex c, Complex e, Dice& dice) {
  TestMatrix a(mtype, k * k);
  for (int p = 0; p < k * k; ++p) a.set(p, p, 4);
  for_each_grid_edge(k, [&](int p, int q, int, int, bool along_x) {
    const Complex wind = along_x ? c : e;
    a.set(p, q, -1.0 + wind);
    a.set(q, p, -1.0 - wind);
  });
  TestMatrix moved(mtype, a.n());
  std::vector<int> row_of(a.n());
  for (int p = 0; p < a.n(); ++p) row_of[p] = p;
  for (int p = 0; p + 2 < a.n(); ++p) {
    if (p % k + 2 < k && row_of[p] == p && row_of[p + 2] == p + 2 && dice.one_in(4)) {
      std::swap(row_of[p], row_of[p + 2]);
    }
  }
  for (int p = 0; p < a.n(); ++p) {
    for (const auto& [q, value] : a.row(p)) moved.set(row_of[p], q, value);
  }
  return moved;
}

System convection_system(int mtype, int order, Dice& dice) {
  const int k = std::max(3, static_cast<int>(std::lround(std::sqrt(order))));
  const auto wind = [&] {
    const double size = 1 + (dice.uniform() + 1);
    return is_complex_type(mtype) ? std::polar(size, 0.5 * dice.uniform()) : Complex(size);
  };
  const Complex c = wind(), e = wind();
  std::ostringstream name;
  name << "convection on " << k << " x " << k << ", winds " << c << " and " << e << ", rows moved";
  return {name.str(), convection_matrix(mtype, k, c, e, dice)};
}

enum class Family { kMagnetic, kShifted, kKkt, kConvection };

struct Class {
  Family family;
  int mtype;
};

System make_system(Class of, int order, Dice& dice) {
  switch (of.family) {
    case Family::kMagnetic: return magnetic_system(of.mtype, order, dice);
    case Family::kShifted: return shifted_system(of.mtype, order, dice);
    case Family::kKkt: return kkt_system(of.mtype, order, dice);
    case Family::kConvection: return convection_system(of.mtype, order, dice);
  }
  throw std::logic_error("no such family");
}

// A system of the class, its right-hand sides, and the banded LU's answer and its backward error.
struct Reference {
  System system;
  Dense b;
  BandAnswer answer;  // empty where it was not needed
  double omega = NAN;
};

// Of the draws that the classes without a known spectrum take, a few come out ill-conditioned; the next draw is not.
Reference easy_system(Class of, int order, Dice& dice) {
  for (int attempt = 0;; ++attempt) {
    Reference reference{make_system(of, order, dice), Dense(), BandAnswer()};
    reference.b = random_vectors(of.mtype, reference.system.matrix.n(), 2, dice.seed());
    // A known spectrum needs no estimate, and the banded LU of a large 3-D grid would take longer than all the rest.
    if (reference.system.condition_by_construction && reference.system.matrix.n() > kLargestInverted) return reference;
    reference.answer = band_solve(reference.system.matrix, reference.b);
    reference.omega = precise_backward_error(reference.system.matrix, reference.answer.solution, reference.b);
    if (!reference.system.condition_by_construction) reference.system.condition = reference.answer.condition;
    if (reference.system.condition < kEasyCondition || attempt == 4) return reference;
  }
}

// Settings that a user sets, each with an even chance, where the type takes it.
std::string draw_settings(Solver& solver, int mtype, Dice& dice) {
  std::ostringstream settings;
  const auto set = [&](int k, int value) { settings << " iparam(" << k << ")=" << (solver.iparam(k) = value); };
  const bool matches = mtype == -2 || mtype == -4 || mtype == 6 || mtype == 11 || mtype == 13;
  if (dice.one_in(2)) set(2, dice.between(0, 4));
  if (dice.one_in(2)) set(10, dice.pick({4, 6, 8, 10, 12, 13, 16}));
  if (dice.one_in(2)) set(8, dice.pick({1, 2, 3, 5, 10}));
  if (mtype == 11 && dice.one_in(4)) {
    set(29, 1);  // single precision, on the rows as they are
    set(13, 0);
  } else if (matches && dice.one_in(2)) {
    set(13, is_complex_type(mtype) ? dice.between(0, 1) : dice.between(0, 4));
  }
  if (matches && dice.one_in(2)) set(11, dice.between(0, 1));
  if ((mtype == -2 || mtype == -4 || mtype == 6) && dice.one_in(2)) set(21, dice.between(0, 1));
  if (mtype == 11 && dice.one_in(4)) set(21, 2);
  return settings.str();
}

// Which refusals fail a test: none (they are counted), those of the solves and the determinant, or every one.
enum class Refusals { kCounted, kFail };

// What the cases of one class and type came to.
struct Tally {
  int cases = 0;
  int refused = 0;
  int determinants = 0;  // judged
  int inverses = 0;
  int perturbed = 0;  // cases whose factor replaced pivots
  int most_perturbed = 0;
};

class Case {
 public:
  Case(Class of, const System& system, const BandAnswer& reference, const Dense& b, int seed, unsigned draws,
       bool defaults, Refusals refusals, Tally& tally)
      : of_(of),
        system_(system),
        reference_(reference),
        b_(b),
        dice_(draws),
        seed_(seed),
        refusals_(refusals),
        tally_(tally),
        solver_(system.matrix) {
    solver_.iparam(3) = dice_.between(1, 4);
    solver_.message_level = from_environment("VOSTREL_EASY_TRACE", 0);
    if (!defaults) settings_ = draw_settings(solver_, of.mtype, dice_);
    small_ = system.matrix.n() <= kLargestInverted;
    split_ = dice_.one_in(2);
    // The bound below would leave a factor in floats nothing to fail.
    if (small_ && determinant_type() && solver_.iparam(29) != 1) solver_.iparam(33) = 1;
    ++tally_.cases;
  }

  void run() {
    int error = 0;
    if (split_) {
      error = solver_.run(11);
      if (error == 0) error = solve(23);
    } else {
      error = solve(13);
    }
    if (solver_.iparam(14) > 0) ++tally_.perturbed;
    tally_.most_perturbed = std::max(tally_.most_perturbed, solver_.iparam(14));
    if (error != 0) return refused(split_ ? 23 : 13, error);
    if (solver_.iparam(33) == 1) check_determinant();
    if (small_ && inverse_type() && solver_.iparam(29) != 1) check_inverse();
  }

 private:
  bool determinant_type() const { return of_.mtype != -4 && of_.mtype != 6; }  // the complex triangles give none
  bool inverse_type() const { return of_.mtype != -4; }  // nor does phase -22 invert a Hermitian factor

  int solve(int phase) {
    solver_.set_rhs(b_);
    const int error = solver_.run(phase);
    const double omega = precise_backward_error(system_.matrix, solver_.solution(), b_);
    if (error == 0 && !(omega <= kPromised)) fault("phase " + std::to_string(phase) + " answered 0", omega);
    omega_ = omega;
    return error;
  }

  void check_determinant() {
    ++tally_.determinants;
    const int n = system_.matrix.n();
    // The types 3 and 13 sum the logarithms in floats.
    const double rounding = of_.mtype == 3 || of_.mtype == 13 ? kFloatRounding : 0x1p-52;
    const double expected = reference_.log_abs_determinant;
    // The determinant's factor is measured within omega of A, which moves log |det A| by up to n condition omega.
    const double tolerance = 8 * n * (system_.condition * kPromised + (std::abs(expected) + 1) * rounding);
    const double computed = solver_.dparam(33);
    if (!(std::abs(computed - expected) <= tolerance)) {
      std::ostringstream what;
      what << "log|det A| = " << computed << " for the banded LU's " << expected << ", beyond " << tolerance;
      fault(what.str(), omega_);
    }
  }

  void check_inverse() {
    const int error = solver_.run(-22);
    // The correction of an inverse has documented limits on the perturbed pivots that it takes: at most 1024, and
    // with their count times n + nnz within the factor's size.
    if (error == kRefusedRequest && solver_.iparam(14) > 0) return;
    if (error != 0) return refused(-22, error);
    ++tally_.inverses;
    const BandAnswer inverse = band_solve(system_.matrix, identity(system_.matrix.n()));
    const double largest = max_abs(inverse.solution);
    const double doubt = system_.matrix.n() * inverse.condition * kDoubleRounding;
    const StoredMatrix& computed = solver_.matrix;
    double worst = 0;
    for (int i = 0; i < computed.n; ++i) {
      for (int k = computed.ia[i] - 1; k < computed.ia[i + 1] - 1; ++k) {
        const double off = std::abs(computed.value(k) - inverse.solution(i, computed.ja[k] - 1)) / largest;
        worst = std::isnan(off) ? INFINITY : std::max(worst, off);
      }
    }
    if (!(worst <= kInverseTolerance + doubt)) {
      std::ostringstream what;
      what << "phase -22 answered 0 with entries of A^-1 off by " << worst << " of the largest";
      fault(what.str(), omega_);
    }
  }

  std::string described() const {
    std::ostringstream what;
    what << "seed " << seed_ << ", type " << of_.mtype << ", order " << system_.matrix.n() << ", " << system_.name
         << ", condition " << system_.condition << (system_.condition_by_construction ? "" : " (estimate)")
         << ", settings" << (settings_.empty() ? " the defaults" : settings_) << " threads " << solver_.iparams[2]
         << (solver_.iparams[32] == 1 ? " with the determinant" : "") << (split_ ? ", phases 11 23" : ", phase 13");
    return what.str();
  }

  void fault(const std::string& what, double omega) {
    ADD_FAILURE() << described() << ": " << what << ", backward error " << omega;
  }

  void refused(int phase, int error) {
    ++tally_.refused;
    if (refusals_ == Refusals::kCounted || !(system_.condition < kWorstEasyCondition)) return;
    std::ostringstream what;
    what << described() << ": phase " << phase << " refused with " << error << ", backward error " << omega_
         << ", perturbed pivots " << solver_.iparam(14) << "; the banded LU's backward error is " << reference_omega();
    ADD_FAILURE() << what.str();
  }

  std::string reference_omega() const {
    if (reference_.solution.rows == 0) return "not taken";
    std::ostringstream omega;
    omega << precise_backward_error(system_.matrix, reference_.solution, b_);
    return omega.str();
  }

  Class of_;
  const System& system_;
  const BandAnswer& reference_;
  const Dense& b_;
  Dice dice_;
  int seed_;
  Refusals refusals_;
  Tally& tally_;
  Solver solver_;
  std::string settings_;
  bool small_ = false;
  bool split_ = false;
  double omega_ = NAN;
};

std::string class_name(const testing::TestParamInfo<Class>& info) {
  static const char* const names[] = {"MagneticLaplacian", "ShiftedLaplacian", "Kkt", "Convection"};
  const int mtype = info.param.mtype;
  return std::string(names[static_cast<int>(info.param.family)]) + "_type" + (mtype < 0 ? "Minus" : "") +
         std::to_string(std::abs(mtype));
}

// The system of a seed at an order, at the defaults and at settings drawn for it.
void run_seed(const Class& of, int order, int seed, Refusals refusals, Tally& tally) {
  Dice dice(static_cast<unsigned>(seed) * 7919u + static_cast<unsigned>(order));
  const Reference reference = easy_system(of, order, dice);
  const System& system = reference.system;
  ASSERT_LT(system.condition, kWorstEasyCondition) << system.name << " of seed " << seed << " is no easy system";
  if (!std::isnan(reference.omega)) {
    ASSERT_LE(reference.omega, 1e-13) << "the banded LU does not answer " << system.name << " of seed " << seed;
  }
  const Dense& b = reference.b;
  const unsigned draws = dice.seed();
  for (const bool defaults : {true, false}) {
    Case(of, system, reference.answer, b, seed, draws, defaults, refusals, tally).run();
  }
}

class EasySystems : public testing::TestWithParam<Class> {
 protected:
  void run_cases(Refusals refusals, int seeds = 1) {
    const Class of = GetParam();
    Tally tally;
    // The refusals are the rarer event, and their count is what proves a remedy: they take more seeds.
    const int first = from_environment("VOSTREL_EASY_SEED", 1);
    const int runs = from_environment("VOSTREL_EASY_RUNS", seeds);
    for (const int order : orders()) {
      for (int seed = first; seed < first + runs; ++seed) run_seed(of, order, seed, refusals, tally);
    }
    std::cout << tally.cases << " cases, " << tally.refused << " refused; " << tally.determinants
              << " determinants and " << tally.inverses << " inverses judged; " << tally.perturbed
              << " factors replaced pivots, up to " << tally.most_perturbed << "\n";
  }
};

TEST_P(EasySystems, EveryAnswerIsRight) { run_cases(Refusals::kCounted); }

// Fronts that delay pivots stand in for a factor whose solves, figures or inverse fail, and for a factorization that
// stops at a pivot.
TEST_P(EasySystems, NoEasySystemIsRefused) { run_cases(Refusals::kFail); }

TEST_P(EasySystems, DISABLED_NoEasySystemOfTenSeedsIsRefused) { run_cases(Refusals::kFail, kRefusalSeeds); }

// Inverses off by 1e-8 to 6e-8 of their largest entry, at a few dozen entries spread over the grid, where the sweep's
// rounding grew at 2x2 and 1x1 pivots of matrices of condition 300 to 3000: the sample of lines passed them, the
// diagonal of A A^-1 does not, and a second factor answers. Seed 118 is answered by fronts: those of a solve's
// threshold, swept, gave entries off by 1.8e-8 that both measures passed. Seed 524 factored on 1x1 pivots, condition
// 100, left entries off by 1.5e-8 where its 41 lines saw 3e-9 and the diagonal 5e-9.
TEST(EasySystemsOnce, InversesThatTheSampleMissedAreAnsweredRight) {
  const struct {
    Class of;
    int seed;
  } cases[] = {{{Family::kShifted, -2}, 106},
               {{Family::kShifted, -2}, 110},
               {{Family::kMagnetic, -2}, 115},
               {{Family::kMagnetic, -2}, 118},
               {{Family::kShifted, -2}, 524}};
  for (const auto& [of, seed] : cases) {
    Tally tally;
    run_seed(of, 1000, seed, Refusals::kFail, tally);
  }
}

INSTANTIATE_TEST_SUITE_P(, EasySystems,
                         testing::Values(Class{Family::kMagnetic, -4}, Class{Family::kMagnetic, -2},
                                         Class{Family::kMagnetic, 11}, Class{Family::kShifted, -2},
                                         Class{Family::kShifted, 11}, Class{Family::kShifted, 1},
                                         Class{Family::kShifted, 6}, Class{Family::kKkt, -2}, Class{Family::kKkt, -4},
                                         Class{Family::kKkt, 6}, Class{Family::kKkt, 11},
                                         Class{Family::kConvection, 11}, Class{Family::kConvection, 13},
                                         Class{Family::kConvection, 1}, Class{Family::kConvection, 3}),
                         class_name);

}  // namespace
}  // namespace vost::test
