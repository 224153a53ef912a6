// The condition estimate, the refined lines and their comparison with the entries. All solves are of B = |A|_1 A^-1,
// whose 1-norm is the condition of A, so that an A^-1 beyond the range of doubles is still measured; of an |A|_1 beyond
// it, a power of two of it stands in.
#include "accuracy/inverse_measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "accuracy/backward_error.h"
#include "support/fingerprint.h"

namespace vost {
namespace {

// The lines that are checked: every column of a matrix whose every column costs little to check, or half as much as
// the lines below; else every line of a replaced pivot, those near the weakest pivots, the column that the estimate
// found largest, and some spread evenly, and every line of a pivot at which the factor grew, while they cost little.
// The inverse of a factor that grew at more pivots than that cannot be measured. Of each kind of line, columns and, of
// an L U factor, rows, so many at least:
constexpr Index kGrownLines = 32;
constexpr Index kSpreadColumns = 8;

// The factor's error that a sample of lines shows counts so many times: the largest that it missed, in a shifted
// Laplacian of order 1000 factored on 1x1 pivots, was five times what 41 of its lines held.
constexpr double kSampleMargin = 16;

// A line costs a solve and a few steps of refinement. The lines may cost a quarter of a factorization, and any matrix a
// millisecond or two.
constexpr double kShareOfFactorization = 0.25;
constexpr double kFlopsAnyway = 0x1p22;

// Refinement goes on while a step at least halves the backward error, down to a few units of rounding.
constexpr double kContraction = 0.5;
constexpr double kRoundingFloor = 8 * std::numeric_limits<double>::epsilon();
constexpr double kUnitRounding = std::numeric_limits<double>::epsilon() / 2;
constexpr int kMostRefinementSteps = 10;

// Columns refined together at most.
constexpr Index kMostAtOnce = 16;

// Of the estimator's loop, as LAPACK's xLACN2 has it.
constexpr int kMostEstimatorIterations = 5;

template <class T>
double one_norm(std::span<const T> x) {
  double sum = 0;
  for (const T& value : x) sum += magnitude(value);
  return sum;
}

template <class T>
T sign_of(T value) {
  const double modulus = magnitude(value);
  return modulus == 0 ? T{1} : value / modulus;
}

// The larger of two, and NaN if either is.
double larger(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::max(a, b); }

template <class T>
Index largest_at(const std::vector<T>& x) {
  return static_cast<Index>(std::ranges::max_element(x, {}, [](const T& value) { return magnitude(value); }) -
                            x.begin());
}

// Hager's estimate of |B|_1 as Higham refined it: a lower bound, nearly always within a factor of 3, from 4 to 12
// solves with B or B^H. `times_b(x, columns, adjoint)` overwrites the vectors in x with B x or B^H x. Also gives the j
// of the largest |B e_j|_1 that it met, or -1.
template <class T, class TimesB>
std::pair<double, Index> estimate_one_norm(Index n, TimesB&& times_b) {
  // Two vectors that catch what the loop may miss are solved with its first: alternating signs of growing moduli, and
  // signs at random. The loop's vectors of a matrix with symmetries, a grid's Laplacian, stay in a subspace of its
  // eigenvectors that may hold none of the smallest eigenvalue; random signs leave none out.
  std::vector<T> x(3 * Offset{n}, T(1.0 / n));
  for (Index i = 0; i < n; ++i) {
    x[n + i] = (i % 2 == 0 ? 1 : -1) * (1 + static_cast<double>(i) / std::max(n - 1, 1));
    x[2 * Offset{n} + i] = mixed(static_cast<std::uint64_t>(i)) >> 63 ? 1 : -1;
  }
  times_b(x, 3, false);
  const double alternative = std::max(2 * one_norm<T>(std::span(x).subspan(n, n)) / (3.0 * n),
                                      one_norm<T>(std::span(x).subspan(2 * Offset{n})) / n);
  x.resize(n);
  double estimate = one_norm<T>(x), previous = estimate;
  if (n == 1) return {estimate, 0};
  // Solves of vectors up to 2 in modulus that leave the doubles, to inf or, where inf meets inf, to NaN, show that the
  // condition lies beyond them.
  if (!std::isfinite(estimate) || !std::isfinite(alternative)) return {INFINITY, -1};
  std::vector<T> signs(n), z(n);
  // Where B^H sign(B x) is largest, B e_j is likely to be larger than B x.
  const auto next_column = [&] {
    std::ranges::transform(x, signs.begin(), sign_of<T>);
    z = signs;
    times_b(z, 1, true);
    return largest_at(z);
  };
  Index best = -1;
  for (Index j = next_column(), iteration = 1;; ++iteration) {
    if (!std::isfinite(magnitude(z[j]))) return {INFINITY, -1};
    std::ranges::fill(x, T{0});
    x[j] = 1;
    times_b(x, 1, false);
    const double latest = one_norm<T>(x);
    if (!std::isfinite(latest)) return {INFINITY, -1};
    if (best < 0 || latest > estimate) best = j;
    estimate = std::max(estimate, latest);
    const bool repeated = std::ranges::equal(x, signs, {}, sign_of<T>);
    if (repeated || latest <= previous || iteration == kMostEstimatorIterations) break;
    previous = latest;
    const Index last = j;
    j = next_column();
    if (magnitude(z[j]) == magnitude(z[last])) break;
  }
  return {std::max(estimate, alternative), best};
}

// Vectors of n values for `columns` right-hand sides: the solution, its residual and a correction.
template <class T>
struct RefinementWork {
  RefinementWork(Offset size, Ledger& ledger)
      : storage(ledger, Block::kNumericWork, 3 * size),
        x(storage.data(), size),
        r(storage.data() + size, size),
        d(storage.data() + 2 * size, size) {}

  Array<T> storage;
  std::span<T> x, r, d;
};

// x := A^-1 b, or A^-T b as `a` says, for the vectors of b, by corrected solves refined against A for as long as each
// step at least halves the backward error, and that stands above what rounding leaves, and r := b - A x. Returns the
// backward error of x.
template <class T>
double solve_refined(CorrectedSolve<T>& solve, const SparseOperator& a, std::span<const T> b, Index columns,
                     const RefinementWork<T>& work) {
  const auto [x, r, d] = std::tuple(work.x.first(b.size()), work.r.first(b.size()), work.d.first(b.size()));
  BackwardError backward_error(a, columns);
  int shift = 0;  // of the residual, and of its correction until it is added
  const auto measure = [&] {
    backward_error.residual<T>(b, x, r, shift);
    return backward_error.of<T>(b, x, r, shift);
  };
  solve(b.data(), x.data(), columns, a.transposed);
  double omega = measure();
  // The steps are steered by the figures, without what their rounding may hide.
  const double allowance = backward_error.rounding_allowance();
  for (int step = 1; step <= kMostRefinementSteps && omega - allowance > kRoundingFloor; ++step) {
    solve(r.data(), d.data(), columns, a.transposed);
    if (shift > 0) {
      for (T& value : d) value = times_power_of_two(value, shift);
    }
    parallel_add<T>(d, x, a.threads);
    const double latest = measure();
    const bool paid = latest - allowance < kContraction * (omega - allowance);
    omega = latest;
    if (!paid) break;
  }
  // The residual leaves as it is, which the uncertainty of the columns is taken from: beyond the doubles, infinite.
  if (shift > 0) {
    for (T& value : r) value = times_power_of_two(value, shift);
  }
  return omega;
}

// Rows of A Z, with Z on A's pattern, summed in `sums`, with the sums of |a_ij| z_max in `scales`.
template <class T>
struct IdentityRows {
  IdentityRows(Index n, Ledger& ledger)
      : sums(ledger, Block::kNumericWork, n, T{0}), scales(ledger, Block::kNumericWork, n, 0.0) {}

  Array<T> sums;
  Array<double> scales;
};

// Of a triangle, an entry (i, j) off the diagonal gives a_ij z_ji to row i and a_ji z_ij to row j, with a_ji and z_ji
// mirrored from a_ij and z_ij: every row is summed whole.
template <class T>
void sum_triangle_rows(const SparseOperator& a, std::span<const T> z, double z_max, IdentityRows<T>& rows) {
  const CsrMatrix& matrix = a.matrix;
  const T* const values = matrix.values<T>();
  const bool hermitian = is_hermitian(a.type);
  const auto mirror = [&](const T& value) { return hermitian ? conjugate(value) : value; };
  for (Index i = 0; i < matrix.n; ++i) {
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      const Index j = matrix.column(k);
      const double scale = magnitude(values[k]) * z_max;
      rows.sums[i] += values[k] * (j == i ? z[k] : mirror(z[k]));
      rows.scales[i] += scale;
      if (j == i) continue;
      rows.sums[j] += mirror(values[k]) * z[k];
      rows.scales[j] += scale;
    }
  }
}

// Of a full matrix, row i takes a_ij z_ji where (j, i) is stored too. Returns whether each row found every mirror.
template <class T>
std::vector<bool> sum_full_rows(const CsrMatrix& matrix, std::span<const T> z, double z_max, IdentityRows<T>& rows,
                                Ledger& ledger) {
  const Index n = matrix.n;
  const T* const values = matrix.values<T>();
  // The entries of each column with their rows, and of the row at hand, the entry in each column.
  Array<Index> starts(ledger, Block::kNumericWork, n + Offset{1}, 0), in_row(ledger, Block::kNumericWork, n, -1);
  Array<Index> entries(ledger, Block::kNumericWork, matrix.nnz()), rows_of(ledger, Block::kNumericWork, matrix.nnz());
  for (Index k = 0; k < matrix.nnz(); ++k) ++starts[matrix.column(k) + 1];
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  for (Index i = 0; i < n; ++i) {
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      const Index at = starts[matrix.column(k)]++;
      entries[at] = k;
      rows_of[at] = i;
    }
  }
  std::shift_right(starts.begin(), starts.end(), 1);
  starts[0] = 0;
  std::vector<bool> whole(n);
  for (Index i = 0; i < n; ++i) {
    Index found = 0;
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      in_row[matrix.column(k)] = k;
      rows.scales[i] += magnitude(values[k]) * z_max;
    }
    for (Index p = starts[i]; p < starts[i + 1]; ++p) {
      if (const Index k = in_row[rows_of[p]]; k >= 0) {
        rows.sums[i] += values[k] * z[entries[p]];
        ++found;
      }
    }
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) in_row[matrix.column(k)] = -1;
    whole[i] = found == matrix.row_end(i) - matrix.row_begin(i);
  }
  return whole;
}

// The diagonal of A Z, with Z the entries on A's pattern, is 1 where Z = A^-1. Where Z is the inverse of A + E, row i
// misses 1 by (E Z)_ii, at most about |E| z_max sum_j |a_ij| / |A|: the residual of a row over z_max sum_j |a_ij| is a
// backward error of Z, which the condition turns into how far Z may be off, relative to its largest entry z_max, as
// it does of a solve. Rounding leaves up to a unit for each term, which is not counted. The rows seen are those whose
// entries all have their mirrors: of a triangle every row, of a full matrix those of a symmetric pattern. NaN if a
// sum is not a number.
template <class T>
double identity_residual(const SparseOperator& a, std::span<const T> z, double z_max, Ledger& ledger) {
  IdentityRows<T> rows(a.matrix.n, ledger);
  std::vector<bool> whole;
  if (is_triangle(a.type)) {
    sum_triangle_rows<T>(a, z, z_max, rows);
  } else {
    whole = sum_full_rows<T>(a.matrix, z, z_max, rows, ledger);
  }
  double worst = 0;
  for (Index i = 0; i < a.matrix.n; ++i) {
    if (!whole.empty() && !whole[i]) continue;
    const double rounding = static_cast<double>(a.matrix.row_end(i) - a.matrix.row_begin(i) + 1) * kUnitRounding;
    worst = larger(worst, magnitude(T{1} - rows.sums[i]) / rows.scales[i] - rounding);
  }
  return worst;
}

}  // namespace

template <class T>
void InverseMeasurement<T>::measure(CorrectedSolve<T>& solve) {
  const Index n = solve.n();
  // |A|_1 is the largest row sum of A^T. Where that lies near the end of the doubles or beyond, which the estimator's
  // vectors, up to 2 in modulus, would leave, B = |A 2^-kNormShift|_1 A^-1 serves, and the condition is its 1-norm
  // times 2^kNormShift.
  const SparseOperator transposed{a_.matrix, a_.type, true, a_.threads};
  norm_ = infinity_norm(transposed);
  const int shift = norm_ > 0x1p960 ? kNormShift : 0;
  if (shift > 0) norm_ = infinity_norm(transposed, -shift);
  norm_shift_ = shift;
  measure_ = {.grown = solve.grown()};
  // B^H x = conj(|A|_1 A^-T conj(x)). An estimate needs no refinement: where the factor grew so much that its solves
  // are not those of A, the verdict says so.
  std::vector<T> b;
  const auto times_b = [&](std::vector<T>& x, Index columns, bool adjoint) {
    b.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) b[i] = norm_ * (adjoint ? conjugate(x[i]) : x[i]);
    solve(b.data(), x.data(), columns, adjoint);
    if (adjoint) std::ranges::transform(x, x.begin(), conjugate<T>);
  };
  // A matrix of zeros has no inverse at all.
  const auto [condition, column] =
      norm_ > 0 ? estimate_one_norm<T>(n, times_b) : std::pair{double{INFINITY}, Index{-1}};
  measure_.condition = condition;
  lines_ = lines_to_check(solve, column);
  refine_lines(solve);
  measure_.condition = std::ldexp(measure_.condition, shift);
  judge_inverse_reference(measure_);
}

// The lines are then A^-1 itself, in units of |A|_1: each entry has a check in its column.
template <class T>
void InverseMeasurement<T>::measure_every_column(CorrectedSolve<T>& solve, std::span<T> entries) {
  every_column_ = true;
  try {
    measure(solve);
  } catch (...) {
    every_column_ = false;
    throw;
  }
  every_column_ = false;
  for (const Check& check : checks_) entries[check.entry] = check.expected / norm_;
}

template <class T>
InverseLines InverseMeasurement<T>::lines_to_check(const CorrectedSolve<T>& solve, Index estimated) {
  const Index n = solve.n();
  const double affordable = std::max(kShareOfFactorization * solve.factorization_flops(), kFlopsAnyway) /
                            (kSolveFlopsPerFactorValue * static_cast<double>(std::max<Offset>(solve.values(), n)));
  InverseLines every_column;
  every_column.columns.resize(n);
  std::iota(every_column.columns.begin(), every_column.columns.end(), 0);
  if (every_column_ || n <= affordable) return every_column;

  InverseLines lines = solve.weak_lines(kGrownLines);
  if (estimated >= 0) lines.columns.push_back(estimated);
  for (Index k = 0; k < kSpreadColumns; ++k) {
    lines.columns.push_back(static_cast<Index>((2 * k + 1) * Offset{n} / (2 * kSpreadColumns)));
  }
  const InverseLines weak = solve.weak_pivot_lines();
  const Index kinds = weak.rows.empty() ? 1 : 2;
  Index room = std::max<Index>(static_cast<Index>(affordable) - lines.size(), kinds * kGrownLines);
  Index unchecked = 0;
  for (const auto& [some, into] : {std::pair{&weak.columns, &lines.columns}, std::pair{&weak.rows, &lines.rows}}) {
    const Index taken = std::min(room, static_cast<Index>(some->size()));
    into->insert(into->end(), some->begin(), some->begin() + taken);
    unchecked += std::ssize(*some) - taken;
    room -= taken;
  }
  for (std::vector<Index>* each : {&lines.columns, &lines.rows}) {
    std::ranges::sort(*each);
    each->erase(std::ranges::unique(*each).begin(), each->end());
  }
  // Lines that cost half as much as all the columns leave too little out to be worth a sample.
  if (2 * Offset{lines.size()} >= n) return every_column;
  measure_.unchecked_weak_lines = unchecked;
  return lines;
}

// The entries in a checked column, of a triangle also those in a checked row, since A^-1 is symmetric as A is, and of
// another type those in a checked row.
template <class T>
void InverseMeasurement<T>::find_checks() {
  const CsrMatrix& matrix = a_.matrix;
  const Index columns = static_cast<Index>(lines_.columns.size());
  std::vector<Index> column_slot(matrix.n, -1), row_slot(matrix.n, -1);
  for (Index k = 0; k < columns; ++k) column_slot[lines_.columns[k]] = k;
  for (Index k = 0; k < std::ssize(lines_.rows); ++k) row_slot[lines_.rows[k]] = columns + k;
  checks_.clear();
  for (Index i = 0; i < matrix.n; ++i) {
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      const Index j = matrix.column(k);
      if (column_slot[j] >= 0) checks_.push_back({.entry = k, .place = i, .slot = column_slot[j]});
      if (is_triangle(a_.type) && j != i && column_slot[i] >= 0) {
        checks_.push_back({.entry = k, .place = j, .slot = column_slot[i]});
      }
      if (row_slot[i] >= 0) checks_.push_back({.entry = k, .place = j, .slot = row_slot[i]});
    }
  }
  std::ranges::sort(checks_, {}, &Check::slot);
}

// The lines y = |A|_1 A^-1 e_j, or |A|_1 A^-T e_i of a row, a few at a time, so that their vectors take less room than
// the factor. Only what the entries are compared with is kept: the values at the checks, the largest modulus, and
// what the lines may be off by. With r the residual of y, that is A^-1 r, at most |A^-1|_inf |r|_inf, which the
// estimate of |A^-1|_1 stands in for: the same of a symmetric A, and of a row, A^-T r, exactly it. Where A is
// ill-conditioned, the rounding in r alone keeps the lines from checking the entries.
template <class T>
void InverseMeasurement<T>::refine_lines(CorrectedSolve<T>& solve) {
  const Index n = solve.n(), count = lines_.size(), columns_end = static_cast<Index>(lines_.columns.size());
  const Index at_once = std::clamp<Index>(static_cast<Index>(solve.values() / (8 * Offset{n})), 1, kMostAtOnce);
  find_checks();
  Array<T> rhs(ledger_, Block::kNumericWork, Offset{n} * std::min(at_once, count));
  const RefinementWork<T> work(rhs.size(), ledger_);
  const SparseOperator of_columns{a_.matrix, a_.type, false, a_.threads}, of_rows{a_.matrix, a_.type, true, a_.threads};
  largest_ = uncertainty_ = 0;
  auto check = checks_.begin();
  for (Index first = 0, vectors = 0; first < count; first += vectors) {
    const bool rows = first >= columns_end;
    vectors = std::min(at_once, (rows ? count : columns_end) - first);
    const std::span<T> b(rhs.data(), Offset{n} * vectors);
    std::ranges::fill(b, T{0});
    for (Index k = 0; k < vectors; ++k) {
      const Index slot = first + k;
      b[Offset{k} * n + (rows ? lines_.rows[slot - columns_end] : lines_.columns[slot])] = norm_;
    }
    const double omega = solve_refined<T>(solve, rows ? of_rows : of_columns, b, vectors, work);
    measure_.reference_backward_error = larger(measure_.reference_backward_error, omega);
    for (Index k = 0; k < vectors; ++k) {
      // A column's 1-norm is a lower bound of the condition, which the estimate may have missed; of all, it is exact.
      // A line that left the doubles puts the condition beyond them, whether it holds inf or NaN.
      const double line_norm = one_norm<T>(work.x.subspan(Offset{k} * n, n));
      if (!rows || !std::isfinite(line_norm)) {
        measure_.condition = std::max(measure_.condition, std::isnan(line_norm) ? INFINITY : line_norm);
      }
    }
    for (const T& value : work.x.first(b.size())) largest_ = larger(largest_, magnitude(value));
    for (const T& value : work.r.first(b.size())) uncertainty_ = larger(uncertainty_, magnitude(value));
    for (; check != checks_.end() && check->slot < first + vectors; ++check) {
      check->expected = work.x[Offset{check->slot - first} * n + check->place];
    }
  }
  // The residual of a refined line may round to nothing where the line is still off by about the condition times
  // the rounding of its entries: it is off by at least that, by the condition itself, not by its shifted figure.
  const double condition = std::ldexp(measure_.condition, norm_shift_);
  uncertainty_ = larger(uncertainty_ * measure_.condition / norm_, condition * kUnitRounding * largest_);
}

template <class T>
void InverseMeasurement<T>::judge(std::span<const T> entries) {
  measure_.finite = all_finite<T>(entries, a_.threads);
  double worst = 0;
  for (const Check& check : checks_) worst = larger(worst, magnitude(norm_ * entries[check.entry] - check.expected));
  // What a sample sees beyond the lines' own uncertainty is surely the factor's error, which the lines left out may
  // hold several times over.
  const bool sampled = lines_.size() < a_.matrix.n;
  const double seen = std::isnan(worst) ? worst : std::max(worst - uncertainty_, 0.0);
  measure_.deviation = (worst + uncertainty_ + (sampled ? (kSampleMargin - 1) * seen : 0)) / largest_;
  measure_.uncertainty = uncertainty_ / largest_;
  measure_.identity_residual = identity_residual<T>(a_, entries, largest_ / norm_, ledger_);
  judge_inverse(measure_);
}

template class InverseMeasurement<double>;
template class InverseMeasurement<Complex>;

}  // namespace vost
