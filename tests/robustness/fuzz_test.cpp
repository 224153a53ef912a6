// Random sequences of calls on small matrices, sound and malformed, with random parameters. No call may crash, hang
// or leak, and a full solve that reports success must be right.
//
// VOSTREL_FUZZ_RUNS asks for a longer run, and VOSTREL_FUZZ_SEED for another first seed. A failure names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <ranges>
#include <span>
#include <sstream>
#include <string>

#include "common/capture.h"
#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

constexpr int kFactors = 2;
constexpr int kRefused = -1, kRefusedQuietly = -7;  // the answers of the input check
constexpr double kBackwardErrorBound = 1e-10;       // of every solve that answers 0, unless the caller waived it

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

// What the documents let a malformed call answer: one of `codes`, or any code where there are none; and where it
// answers the first of them and `line` is not empty, a report (at message level 1) that holds the line.
struct Answer {
  std::vector<int> codes;
  std::string line;
};

const Answer kAnyAnswer{};
Answer refusal(std::string line = "") { return {{kRefused}, std::move(line)}; }
Answer one_of(std::initializer_list<int> codes) { return {codes, ""}; }

bool is_known_type(int mtype) { return std::ranges::find(kAllTypes, mtype) != kAllTypes.end(); }
bool solves(int phase) { return phase == 13 || phase == 23 || phase == 33; }

// The columns of row i, counting from 1.
std::span<const int> columns_of(const StoredMatrix& a, int i) {
  return std::span(a.ja).subspan(a.ia[i] - 1, a.ia[i + 1] - a.ia[i]);
}

// The first rule of the matrix checker that the arrays break, which is the smallest of the codes that vostrel.h
// lists; 0 if none. Row starts are checked before any row is read, and columns before any row is scanned.
int structure_code(const StoredMatrix& a) {
  if (a.n < 1) return 10;
  const auto starts = std::span(a.ia).first(a.n + 1);
  if (std::ranges::any_of(starts, [](int start) { return start < 1; }) || !std::ranges::is_sorted(starts)) return 100;
  const auto columns = std::span(a.ja).first(a.ia[a.n] - 1);
  if (std::ranges::any_of(columns, [&](int column) { return column < 1 || column > a.n; })) return 101;
  const auto rows = std::views::iota(0, a.n);
  if (std::ranges::any_of(rows, [&](int i) {
        const auto row = columns_of(a, i);
        return std::ranges::adjacent_find(row, std::greater_equal{}) != row.end();
      })) {
    return 200;
  }
  const auto lacks_diagonal = [&](int i) {
    return std::ranges::find(columns_of(a, i), i + 1) == columns_of(a, i).end();
  };
  if (!is_unsymmetric_type(a.mtype) && std::ranges::any_of(rows, lacks_diagonal)) return 201;
  const auto reaches_below = [&](int i) { return columns_of(a, i).front() < i + 1; };
  if (is_triangle_type(a.mtype) && std::ranges::any_of(rows, reaches_below)) return 202;
  return 0;
}

int checker_code(const StoredMatrix& a, bool complex_values) {
  if (!is_known_type(a.mtype) || is_complex_type(a.mtype) != complex_values) return 10;
  if (const int code = structure_code(a)) return code;
  const auto values = std::span(a.a).first(static_cast<std::size_t>(a.nnz()) * (complex_values ? 2 : 1));
  if (std::ranges::any_of(values, [](double x) { return std::isnan(x); })) return 300;
  if (std::ranges::any_of(values, [](double x) { return std::isinf(x); })) return 301;
  return 0;
}

// The rules of storage that every road of the solver keeps: the checker's, and rows that start at 1. An analysis of a
// structurally symmetric type wants the pattern symmetric too.
bool breaks_row_rules(const StoredMatrix& a) { return a.ia[0] != 1 || structure_code(a) != 0; }

bool has_unmirrored_entry(const StoredMatrix& a) {
  if (is_triangle_type(a.mtype) || is_unsymmetric_type(a.mtype)) return false;
  for (int i = 0; i < a.n; ++i) {
    for (const int column : columns_of(a, i)) {
      const auto mirror = columns_of(a, column - 1);
      if (!std::ranges::binary_search(mirror, i + 1)) return true;
    }
  }
  return false;
}

bool is_permutation_of_rows(std::vector<int> perm) {
  std::ranges::sort(perm);
  return std::ranges::equal(perm, std::views::iota(1, static_cast<int>(perm.size()) + 1));
}

bool has_entry_count_of_diagonal(const StoredMatrix& a) { return a.n >= 1 && a.nnz() == a.n; }

// A matrix of one entry a row is solved by division, row i holding a(i) in column ja(i). Its first row, from 1, that
// holds not exactly one entry, or one in a column that is not its own (for the types that may permute it, that is
// out of range or another row's); 0 if none. A row of more entries leaves a later one with none, which is named.
int first_bad_diagonal_row(const StoredMatrix& a) {
  std::vector<bool> taken(a.n);
  for (int i = 0; i < a.n; ++i) {
    if (a.ia[i + 1] - a.ia[i] > 1) {
      for (int later = i + 1; later < a.n; ++later) {
        if (a.ia[later + 1] - a.ia[later] < 1) return later + 1;
      }
    }
    if (a.ia[i + 1] - a.ia[i] != 1) return i + 1;
    const int column = a.ja[i];
    const bool own =
        is_unsymmetric_type(a.mtype) ? column >= 1 && column <= a.n && !taken[column - 1] : column == i + 1;
    if (!own) return i + 1;
    taken[column - 1] = true;
  }
  return 0;
}

// The row, from 1, that holds the value of `a` at this position of the doubles.
int row_of_double(const StoredMatrix& a, int position) {
  const int entry = is_complex_type(a.mtype) ? position / 2 : position;
  const auto starts = std::span(a.ia).first(a.n);
  return static_cast<int>(std::ranges::upper_bound(starts, entry + 1) - starts.begin());
}

TestMatrix from_stored(const StoredMatrix& a) {
  TestMatrix matrix(a.mtype, a.n);
  for (int i = 0; i < a.n; ++i) {
    for (int entry = a.ia[i] - 1; entry < a.ia[i + 1] - 1; ++entry) matrix.set(i, a.ja[entry] - 1, a.value(entry));
  }
  return matrix;
}

constexpr char kRowsLine[] = "ia and ja are malformed in row ";
constexpr char kValueLine[] = "of the matrix holds a value that is not finite";

// One handle and the calls on it.
class Scenario {
 public:
  explicit Scenario(unsigned seed)
      : dice_(seed), pattern_(random_pattern(dice_.pick(kAllTypes), dice_)), solver_(pattern_, dice_.pick({1, 2, 4})) {
    for (int k = 0; k < kFactors; ++k) matrices_.push_back(with_random_values(pattern_, dice_));
    diagonal_ = has_entry_count_of_diagonal(matrices_[0].stored());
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
  int setting(int k) const { return solver_.iparams[k - 1]; }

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
    note_analysis(phase, error);
    return error;
  }

  // A failed analysis leaves none, and a failed factorization keeps it. A diagonal matrix leaves the handle as it is,
  // unless it needs a factor. An inverse that replaced the factor stays until it is factored again.
  void note_analysis(int phase, int error) {
    const int k = solver_.matrix_number - 1;
    if (phase == -22 && error == 0 && setting(36) == 0 && k >= 0 && k < kFactors) replaced_[k] = true;
    if ((phase == 22 || phase == 23 || phase == 0) && error == 0 && k >= 0 && k < kFactors) replaced_[k] = false;
    if (phase == -1 && error == 0) analysed_ = Known::kNo;
    // A factorization on an analysis in files writes them, whatever iparam(50) says by then.
    if (phase / 10 == 1 && error == 0 && setting(50) > 0) in_files_ = true;
    if (phase / 10 != 1) return;
    if (error == 0) replaced_ = {};
    if (diagonal_) {
      analysed_ = Known::kUnknown;
    } else if (error == 0) {
      analysed_ = Known::kYes;
    } else {
      analysed_ = phase == 11 ? Known::kNo : Known::kUnknown;
    }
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
    const StoredMatrix sound = solver_.matrix;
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
    history_ << "\n  malformed in the way " << kind;
    if (kind == 4 || kind == 6) history_ << " at position " << entry;
    history_ << ":";
    check_the_matrix();
    const Answer expected = expected_answer(kind, phase, sound, entry);

    solver_.message_level = 1;
    int error = 0;
    const Printed printed = capture([&] { error = call(phase); });
    solver_.message_level = 0;
    EXPECT_TRUE(expected.codes.empty() || std::ranges::find(expected.codes, error) != expected.codes.end())
        << "malformed in the way " << kind << ", type " << mtype() << ", order " << n() << ", entries " << sound.nnz()
        << history_.str() << "\n"
        << printed.err;
    if (!expected.line.empty() && error == expected.codes.front()) {
      EXPECT_NE(printed.err.find(expected.line), std::string::npos) << expected.line << history_.str() << printed.err;
    }
    if (error == 0 && solves(phase) && a.n == n() && a.mtype == mtype() && !breaks_row_rules(a) &&
        checker_code(a, is_complex_type(mtype())) == 0) {
      check_solution(from_stored(a), true);
    }

    if (phase / 10 == 1) {
      // Whatever that left behind is of no known matrix, until the next analysis.
      partial_ = true;
      call(-1);
    } else if (error != kRefused && error != kRefusedQuietly) {
      stale_[k] = true;
    }
  }

  // The checker must find the defect that was planted, and pass a sound matrix; it explains each fault.
  void check_the_matrix() {
    const StoredMatrix& a = solver_.matrix;
    const bool complex_values = is_complex_type(mtype());
    const auto check = complex_values ? vostrel_chkmatrix_z : vostrel_chkmatrix;
    int code = -1;
    const Printed printed = capture([&] { check(&a.mtype, &a.n, a.a.data(), a.ia.data(), a.ja.data(), &code); });
    EXPECT_EQ(code, checker_code(a, complex_values)) << history_.str() << "\n" << printed.err;
    EXPECT_EQ(printed.err.empty(), code == 0) << printed.err;
  }

  // The settings that the input check refuses before it looks at the matrix. An analysis with iparam(1) = 0 takes the
  // built-in ones.
  bool has_refused_setting(int phase) const {
    if ((phase == 11 || phase == 12 || phase == 13) && setting(1) == 0) return false;
    const int overwrite = setting(6), ordering = setting(2);
    return (overwrite != 0 && overwrite != 1) || ordering < 0 || ordering > 4;
  }

  // A matrix of one entry a row is divided by, unless the call needs a factor: a split or partial solve, a Schur
  // block, or settings that the input check, an analysis or a factorization refuse (where unsure, true). An analysis
  // with iparam(1) = 0 takes the built-in settings first.
  bool needs_factor(int phase) const {
    const bool built_in = (phase == 11 || phase == 12 || phase == 13) && setting(1) == 0;
    const bool set = !built_in && (setting(31) != 0 || (setting(38) >= 1 && setting(38) <= n()) || setting(50) > 0 ||
                                   setting(13) > 4 || setting(5) > 0);
    return setting(26) != 0 || set || has_refused_setting(phase);
  }

  bool is_divided(int phase) const { return has_entry_count_of_diagonal(solver_.matrix) && !needs_factor(phase); }

  // Whether a solve measures its answer, and so reads the matrix, whatever factor it has: not where the caller waived
  // it, nor for a split or partial solve, or a Schur block of the analysis.
  // A solve beside a Schur block is of the leading block, whose answer is judged as finite only.
  bool measures() const {
    const bool schur_block = setting(38) >= 1 && setting(38) <= n();
    return setting(8) != kNoRefinement && setting(26) == 0 && setting(31) == 0 && !partial_ && !schur_block;
  }

  // Whether a call that gets past the input check may be refused for another reason before it reads the values: no
  // analysis to factor with, a factor that its inverse replaced, or settings that only the factorization refuses.
  bool may_be_refused_first(int phase) const {
    if (has_refused_setting(phase)) return true;
    if (phase / 10 != 1 && analysed_ != Known::kYes) return true;
    if (phase == 33 && replaced_[solver_.matrix_number - 1]) return true;
    return setting(50) > 0 || setting(31) != 0;
  }

  // An analysis fails before the factorization reads the values where the order that it is given is no
  // permutation, the matching that it is asked for does not exist, or the caller's steering of the dissection fails.
  bool analysis_may_fail() const {
    if (setting(1) == 0) return false;
    return (setting(5) > 0 && !is_permutation_of_rows(solver_.perm)) || setting(13) > 4 || setting(55) != 0;
  }

  // A release needs a handle on which a call was accepted since the last release of all.
  Answer released() const { return analysed_ == Known::kYes ? one_of({0}) : one_of({0, kRefused}); }

  // A refusal whose line is the one of this fault, unless a setting that is checked first is refused too.
  Answer refusal_for(int phase, std::string line) const {
    return refusal(has_refused_setting(phase) ? "" : std::move(line));
  }

  Answer expected_answer(int kind, int phase, const StoredMatrix& sound, int entry) const {
    const StoredMatrix& a = solver_.matrix;
    switch (kind) {
      case 0: return answer_to_matrix_number(phase);
      case 1:
        if (phase == 0) return released();
        if (phase < 0) return phase == -22 ? refusal() : one_of({0});
        return refusal_for(phase, "matrix_type_new " + std::to_string(a.mtype) + " (out of bounds)");
      case 2: {
        // Phases out of the range are refused first, the others last.
        std::string line = "the phases are 11, 12, 13, 22, 23, 33, 0, -1, -22, -2 and -3";
        return phase < -1 || phase > 33 ? refusal(line) : refusal_for(phase, line);
      }
      case 3:
        if (!solves(phase)) return kAnyAnswer;
        return refusal("nb, the number of right-hand sides, must be at least 1 in a phase that solves");
      case 4: return answer_to_values(phase, row_of_double(a, entry));
      case 8: return answer_to_perm();
      case 6:
      case 7:
      case 9: return answer_to_arrays(phase, sound);
      default: return kAnyAnswer;
    }
  }

  // The number must name one of the factors where the call works on one.
  Answer answer_to_matrix_number(int phase) const {
    if (phase == -1) return one_of({0});
    // A diagonal matrix is inverted by division whatever it needs otherwise, and keeps no factor.
    if (phase == -22 && has_entry_count_of_diagonal(solver_.matrix)) return kAnyAnswer;
    if (phase == -22) return refusal();
    if (phase == 0) return analysed_ == Known::kYes ? refusal() : one_of({0, kRefused});
    if (phase == 11 && solver_.matrix_number < 1) return kAnyAnswer;
    return refusal("matrix_number must lie between 1 and max_fac_store");
  }

  // The phases that read the values refuse those that are not finite. Phase -22 refuses much before it reads them,
  // or inverts nothing, and so may a matrix of one entry a row that needs a factor. A factorization with iparam(4) may
  // keep the factor that CG/CGS iterates with. Files out of core that another factorization replaced fail first.
  Answer answer_to_values(int phase, int row) const {
    if (phase == 0) return released();
    if (phase == -1) return one_of({0});
    if (phase == -22) return setting(36) >= 0 && setting(36) <= 2 ? one_of({-4, kRefused}) : kAnyAnswer;
    Answer refused{{-4}, "row " + std::to_string(row) + " " + kValueLine};
    // Division reads the pattern alone in an analysis, and where unsure whether it divides, so is this.
    if (has_entry_count_of_diagonal(solver_.matrix) && phase == 11) return kAnyAnswer;
    if (is_divided(phase)) return refused;
    if ((phase == 11 && !reads_values_to_analyse()) || (phase == 33 && !measures())) return kAnyAnswer;
    if (setting(50) > 0) refused.line.clear();
    if (may_be_refused_first(phase)) refused.codes.push_back(kRefused);
    // A matrix of one entry a row that needs a factor may be analysed by any phase, since the earlier ones divided.
    const bool analyses = phase / 10 == 1 || has_entry_count_of_diagonal(solver_.matrix);
    if (analyses && analysis_may_fail()) refused.codes.insert(refused.codes.end(), {-3, -6});
    if (phase == 22 && setting(4) != 0) refused.codes.push_back(0);
    return refused;
  }

  bool reads_values_to_analyse() const {
    const int matching = setting(1) == 0 ? (is_unsymmetric_type(mtype()) ? 1 : 0) : setting(13);
    const bool matches = mtype() == -2 || mtype() == -4 || mtype() == 6 || is_unsymmetric_type(mtype());
    return matches && matching >= 1 && matching <= 4;
  }

  // An analysis that is given an order takes one that is a permutation.
  Answer answer_to_perm() const {
    const bool given = setting(1) != 0 && setting(5) > 0 && setting(31) <= 0;
    if (!given || is_permutation_of_rows(solver_.perm)) return kAnyAnswer;
    Answer refused = one_of({-3});
    if (has_refused_setting(11)) refused.codes.push_back(kRefused);
    if (setting(13) > 4) refused.codes.push_back(-6);
    return refused;
  }

  // Rows that break the rules are refused by every phase that reads them: an analysis, a factorization, which refuses
  // another pattern than was analysed as well, and a solve that measures its answer. A matrix of one entry a row
  // answers its bad row instead, and -7 in an analysis or a solve.
  Answer answer_to_arrays(int phase, const StoredMatrix& sound) const {
    const StoredMatrix& a = solver_.matrix;
    if (a.n < 1) return refusal("neqns, the order of the matrix, must be at least 1");
    if (phase == 0) return released();
    if (phase == -1) return one_of({0});
    const bool changed = a.n != sound.n || a.ia != sound.ia || a.ja != sound.ja;
    if (!changed) return kAnyAnswer;
    // Division names a row that breaks the rules of storage whatever the call needs, once the input check passed it;
    // phase -22 is not checked.
    if (has_entry_count_of_diagonal(a)) {
      const int row = first_bad_diagonal_row(a);
      // Its iparam(36) is checked with the call, before the rows are.
      if (phase == -22 && (setting(36) < 0 || setting(36) > 2)) return refusal();
      if (phase == -22) return row == 0 ? kAnyAnswer : one_of({row});
      if (row == 0 || (needs_factor(phase) && (has_refused_setting(phase) || structure_code(a) == 0))) {
        return row != 0 && has_refused_setting(phase) ? refusal() : kAnyAnswer;
      }
      return one_of({phase == 11 || phase == 23 || phase == 33 ? kRefusedQuietly : row});
    }
    const bool breaks = breaks_row_rules(a) || (phase / 10 == 1 && has_unmirrored_entry(a));
    if (phase / 10 == 1) return breaks ? refusal_for(phase, kRowsLine) : kAnyAnswer;
    // A factorization puts each value where the analysis found its entry.
    if (phase == 22 || phase == 23) {
      return refusal_for(phase, breaks && analysed_ == Known::kYes ? kRowsLine : "");
    }
    if (!breaks || (phase == 33 && !measures())) return kAnyAnswer;
    const bool solvable = analysed_ == Known::kYes && !replaced_[solver_.matrix_number - 1];
    Answer refused = refusal_for(phase, phase == 33 && solvable ? kRowsLine : "");
    // A solve reads a factor in files, which another factorization here may have replaced, before the matrix.
    if (setting(50) > 0 || in_files_) refused.codes.push_back(-4);
    return refused;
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

  enum class Known { kNo, kYes, kUnknown };

  Dice dice_;
  const TestMatrix pattern_;
  Solver solver_;
  std::vector<TestMatrix> matrices_;       // by matrix number
  bool diagonal_ = false;                  // they have one entry a row
  std::array<bool, kFactors> stale_{};     // its factor may be of earlier values
  bool partial_ = false;                   // solves over this analysis are not of the whole system
  bool single_ = false;                    // some factor may be in single precision
  Known analysed_ = Known::kNo;            // whether the handle holds an analysis
  std::array<bool, kFactors> replaced_{};  // by its inverse
  bool in_files_ = false;                  // some analysis put its factors in files, which a later one may replace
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
