// The sparse products. A triangle and a transpose scatter into y; to do that in parallel without copies of y, each
// thread owns a range of it and picks its terms from the rows that reach there, in the order of a serial sweep. One
// team does all of a product, and whatever goes with it: it measures the bands of rows, and then takes the parts of y.
#include "accuracy/products.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

#include "support/memory.h"
#include "support/team_loops.h"

namespace vost {
namespace {

constexpr Offset kProductGrain = 1 << 15;  // entries for each thread
constexpr int kMostBands = 256;

struct Range {
  Index begin;
  Index end;

  bool contains(Index i) const { return begin <= i && i < end; }
  bool meets(Range other) const { return begin < other.end && other.begin < end; }
};

// The rows, cut into bands, and the columns that each band spans. A single band, for a thread alone, spans them all.
class Bands {
 public:
  Bands(Index n, int threads) : n_(n), count_(threads > 1 ? kMostBands : 1) { reach_[0] = {0, n_}; }

  int count() const { return count_; }
  Range rows(Offset first_band, Offset last_band) const { return {start(first_band), start(last_band)}; }

  // Finds the columns that a band spans, which must be known before a part of the rows visits the band.
  void measure(const CsrMatrix& matrix, Offset band) {
    const Range rows = this->rows(band, band + 1);
    Range reach{matrix.n, 0};
    for (Index i = rows.begin; i < rows.end; ++i) {
      if (matrix.row_begin(i) == matrix.row_end(i)) continue;
      reach.begin = std::min(reach.begin, matrix.column(matrix.row_begin(i)));
      reach.end = std::max(reach.end, matrix.column(matrix.row_end(i) - 1) + 1);
    }
    reach_[band] = reach;
  }

  // Visits the rows of those bands before `last_band` that may have an entry in `columns`.
  template <class Visitor>
  void visit_reaching(Range columns, Offset last_band, Visitor&& visit) const {
    for (Offset band = 0; band < last_band; ++band) {
      if (reach_[band].meets(columns)) visit(rows(band, band + 1));
    }
  }

 private:
  Index start(Offset band) const { return static_cast<Index>(n_ * band / count_); }

  Index n_;
  int count_;
  std::array<Range, kMostBands> reach_;
};

// The kernels below see the matrix through `entry(k)`, the value that stands for its k-th stored entry: the entry
// itself, its conjugate, its modulus, or the entry with its modulus; and through `entry.diagonal(k)` where that entry
// is on the diagonal of a triangle. A term entry(k) * x(j) has the type Y of the product. done(i) follows once y(i)
// is final. The rows keep the rules of RowRules.

// y(rows) := A(rows, :) x
template <class Entry, class X, class Y, class Done>
void gather(const CsrMatrix& matrix, const Entry& entry, Range rows, const X* x, Y* y, Done& done) {
  for (Index i = rows.begin; i < rows.end; ++i) {
    Y sum{};
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) sum += entry(k) * x[matrix.column(k)];
    y[i] = sum;
    done(i);
  }
}

// y(owned) += A(rows, owned)^T x(rows). The columns of a row rise, so its terms in `owned` lie together.
template <bool Conjugated, class Entry, class X, class Y>
void scatter(const CsrMatrix& matrix, const Entry& entry, Range rows, Range owned, const X* x, Y* y) {
  for (Index i = rows.begin; i < rows.end; ++i) {
    const X weight = x[i];
    const Index *const start = matrix.ja + matrix.row_begin(i), *const end = matrix.ja + matrix.row_end(i);
    // ja counts from 1.
    for (const Index* column = std::lower_bound(start, end, owned.begin + 1); column < end && *column <= owned.end;
         ++column) {
      y[*column - 1] += conjugate_if<Conjugated>(entry(column - matrix.ja)) * weight;
    }
  }
}

// Adds the terms of y(owned) that the same rows of a triangle hold, as they stand and mirrored. A row of a triangle
// begins with its diagonal entry.
template <bool Conjugated, class Entry, class X, class Y, class Done>
void sweep(const CsrMatrix& matrix, const Entry& entry, Range owned, const X* x, Y* y, Done& done) {
  for (Index i = owned.begin; i < owned.end; ++i) {
    const X weight = x[i];
    Y sum = entry.diagonal(matrix.row_begin(i)) * weight;
    for (Index k = matrix.row_begin(i) + 1; k < matrix.row_end(i); ++k) {
      const Index j = matrix.column(k);
      const auto value = entry(k);  // once, since its modulus may be dear
      sum += value * x[j];
      if (j < owned.end) y[j] += conjugate_if<Conjugated>(value) * weight;
    }
    y[i] += sum;
    done(i);
  }
}

// How a product takes its terms: row by row, or scattered from the rows as they stand or conjugated.
enum class Terms { kGathered, kScattered, kScatteredConjugated };

// What a part of the rows has shown the team: nothing yet, or whether its rows keep the rules, and then its bands are
// measured.
enum class PartState : int { kPending, kKept, kBroken };

// What a team does besides a product: the rows that it checks against `rules`, if any; row(part, i) once y(i) is
// final, for every column; and deliver(rows) for each part once the whole product is, if it `delivers`.
template <class Row, class Deliver>
struct Besides {
  const RowRules* rules;
  Row& row;
  Deliver& deliver;
  bool delivers;
};

// y := B x by one team, a part of the rows and of y for each task. A task first checks its rows if it is to, and
// measures their bands if it scatters terms; a transpose, whose terms come from every part, has every part prepared so
// before any is multiplied. The task then takes the terms of its part of y from its own rows, fresh in its cache, and
// in a triangle from those of the parts before it, once they have shown that they keep the rules. Once every part is
// done, the team delivers each if no row broke the rules, and says whether one did. Each thread takes the next part
// that is free, and the parts are taken in order, so that a task waits only for those that are under way.
template <Terms How, class Entry, class X, class Y, class Row, class Deliver>
bool team_product(const SparseOperator& a, const Entry& entry, int threads, std::span<const X> xs, std::span<Y> ys,
                  const Besides<Row, Deliver>& besides) {
  constexpr bool kScatters = How != Terms::kGathered;
  constexpr bool kConjugated = How == Terms::kScatteredConjugated;
  const CsrMatrix& matrix = a.matrix;
  const bool triangle = is_triangle(a.type), prepared_first = kScatters && !triangle;
  Bands bands(matrix.n, threads);
  const int parts = std::min(team_that_runs(threads), bands.count());
  const auto bands_of = [&](Offset part) {
    return std::pair(bands.count() * part / parts, bands.count() * (part + 1) / parts);
  };
  const auto rows_of = [&](Offset part) {
    const auto [first, last] = bands_of(part);
    return bands.rows(first, last);
  };
  std::array<std::atomic<PartState>, kMostBands> states{};
  const auto prepare = [&](Offset part) {
    const Range rows = rows_of(part);
    const bool kept = !besides.rules || besides.rules->kept_by(rows.begin, rows.end);
    if (kScatters && kept && bands.count() > 1) {
      const auto [first, last] = bands_of(part);
      for (Offset band = first; band < last; ++band) bands.measure(matrix, band);
    }
    states[part].store(kept ? PartState::kKept : PartState::kBroken, std::memory_order_release);
  };
  // Whether the parts before this one keep the rules, once they have shown it.
  const auto kept_before = [&](Offset part) {
    for (Offset earlier = 0; earlier < part; ++earlier) {
      PartState state;
      wait_briefly([&] { return (state = states[earlier].load(std::memory_order_acquire)) != PartState::kPending; });
      if (state == PartState::kBroken) return false;
    }
    return true;
  };
  run_team_loops(threads, [&](TeamLoops& loops) {
    if (prepared_first) loops.tasks(parts, prepare);
    loops.tasks(parts, [&](Offset part) {
      if (!prepared_first) prepare(part);
      const bool own = states[part].load(std::memory_order_relaxed) == PartState::kKept;
      if (!own || !kept_before(prepared_first ? parts : kScatters ? part : 0)) return;
      const Range owned = rows_of(part);
      const auto done = [&](Index i) { besides.row(part, i); };
      for (Offset start = 0; start < std::ssize(ys); start += matrix.n) {
        const X* x = &xs[start];
        Y* y = &ys[start];
        if constexpr (kScatters) {
          std::fill(y + owned.begin, y + owned.end, Y{});
          bands.visit_reaching(owned, triangle ? bands_of(part).first : bands.count(),
                               [&](Range rows) { scatter<kConjugated>(matrix, entry, rows, owned, x, y); });
          if (triangle) {
            sweep<kConjugated>(matrix, entry, owned, x, y, done);
          } else {
            for (Index i = owned.begin; i < owned.end; ++i) done(i);
          }
        } else {
          gather(matrix, entry, owned, x, y, done);
        }
      }
    });
    if (!besides.delivers || !kept_before(parts)) return;
    loops.tasks(parts, [&](Offset part) { besides.deliver(rows_of(part)); });
  });
  return std::ranges::none_of(states.begin(), states.begin() + parts,
                              [](const std::atomic<PartState>& state) { return state == PartState::kBroken; });
}

// The stored values as the factorization reads them: a Hermitian diagonal has only its real part. Its imaginary part
// must be finite all the same, as the factorization demands: 0 times it carries a NaN or an infinity into the
// product, and changes nothing else.
template <class T>
struct FactoredValues {
  const T* values;
  bool real_diagonal;

  T operator()(Offset k) const { return values[k]; }
  T diagonal(Offset k) const {
    if constexpr (is_complex<T>) {
      if (real_diagonal) return values[k].real() + 0.0 * values[k].imag();
    }
    return values[k];
  }
};

// Their moduli, the entries of |A|.
template <class T>
struct Moduli {
  FactoredValues<T> of;

  double operator()(Offset k) const { return magnitude(of(k)); }
  double diagonal(Offset k) const { return magnitude(of.diagonal(k)); }
};

// An entry with its modulus, and the term that it makes of a row of A x and a row of |A| 1 at once.
template <class T>
struct EntryAndModulus {
  T value;
  double modulus;
};

template <class T>
EntryAndModulus<T> conjugate(EntryAndModulus<T> entry) {
  return {vost::conjugate(entry.value), entry.modulus};
}

template <class T>
OneTerm<T> operator*(EntryAndModulus<T> entry, T x) {
  return {entry.value * x, entry.modulus};
}

template <class T, class Values = FactoredValues<T>>
struct WithModuli {
  Values of;

  EntryAndModulus<T> operator()(Offset k) const { return {of(k), magnitude(of(k))}; }
  EntryAndModulus<T> diagonal(Offset k) const { return {of.diagonal(k), magnitude(of.diagonal(k))}; }
};

// The values times a power of two, 2^-shift: the terms of a product then stay in range where those of A x would not.
// Only values that fall below the normal numbers change by more than the power, by less than 2^-1022 of A's largest.
template <class T>
struct ShiftedValues {
  FactoredValues<T> of;
  double power;

  T operator()(Offset k) const { return of(k) * power; }
  T diagonal(Offset k) const { return of.diagonal(k) * power; }
};

template <class Entry>
struct Conjugates {
  const Entry& of;

  auto operator()(Offset k) const { return conjugate_if<true>(of(k)); }
  auto diagonal(Offset k) const { return conjugate_if<true>(of.diagonal(k)); }
};

template <class T>
FactoredValues<T> factored_values(const SparseOperator& a) {
  return {a.matrix.values<T>(), is_hermitian(a.type) && !a.as_stored};
}

// y := B x, with B the operator as `entry` gives its values, and what team_product does besides. A Hermitian
// triangle mirrors its entries conjugated, so its transpose, conj(A), is the triangle conjugated and mirrored as it
// stands.
template <class Entry, class X, class Y, class Row, class Deliver>
bool product(const SparseOperator& a, const Entry& entry, std::span<const X> x, std::span<Y> y,
             const Besides<Row, Deliver>& besides) {
  const RowRules* const rules = besides.rules;
  if (rules && !rules->hold_at_start()) return false;
  if (y.empty()) return !rules || rules->kept_by(0, a.matrix.n);
  const int threads = threads_for(a.matrix.nnz() * (std::ssize(y) / a.matrix.n), kProductGrain, a.threads);
  if constexpr (is_complex<X>) {
    if (is_hermitian(a.type) && a.transposed) {
      return team_product<Terms::kScatteredConjugated>(a, Conjugates{entry}, threads, x, y, besides);
    }
    if (is_hermitian(a.type)) return team_product<Terms::kScatteredConjugated>(a, entry, threads, x, y, besides);
  }
  if (is_triangle(a.type) || a.transposed) return team_product<Terms::kScattered>(a, entry, threads, x, y, besides);
  return team_product<Terms::kGathered>(a, entry, threads, x, y, besides);
}

template <class Entry, class X, class Y>
void product(const SparseOperator& a, const Entry& entry, std::span<const X> x, std::span<Y> y) {
  const auto row = [](Offset, Index) {};
  const auto deliver = [](Range) {};
  product(a, entry, x, y, Besides{nullptr, row, deliver, false});
}

// Each row of every column, from each block to the next, in the order of the copies.
template <class T>
void deliver(const Delivery<T>& delivery, Index n, Range rows) {
  for (const auto& [from, to] : delivery.copies) {
    for (Offset start = 0; start < std::ssize(to); start += n) {
      std::copy(from.begin() + start + rows.begin, from.begin() + start + rows.end, to.begin() + start + rows.begin);
    }
  }
}

// Its vectors are the work of the solve that measures, which a failure names. The terms of the product are those of
// |A| 2^exponent 1, and its row sums count them.
template <class T>
RowSums largest_row_sum(const SparseOperator& a, int exponent) {
  std::vector<double> ones;
  std::vector<TermAndRowSum<double>> sums;
  reserve_room(ones, a.matrix.n, Block::kNumericWork);
  reserve_room(sums, a.matrix.n, Block::kNumericWork);
  ones.assign(a.matrix.n, std::ldexp(1.0, exponent));
  sums.resize(a.matrix.n);
  product(a, WithModuli<double, Moduli<T>>{Moduli<T>{factored_values<T>(a)}}, ConstVector<double>(ones),
          std::span(sums));
  const auto [norm, most_terms] = largest_terms<2>(sums.size(), a.threads, [&](Offset i) {
    return std::array{sums[i].sum(), static_cast<double>(sums[i].terms)};
  });
  return {norm, most_terms};
}

}  // namespace

template <class T>
void multiply_by_matrix(const SparseOperator& a, ConstVector<T> x, std::span<T> y) {
  product(a, factored_values<T>(a), x, y);
}

template <class T>
double residual_and_norm(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b, std::span<T> r, int shift) {
  if (shift == 0) {
    multiply_by_matrix(a, x, r);
  } else {
    product(a, ShiftedValues<T>{factored_values<T>(a), std::ldexp(1.0, -shift)}, x, r);
  }
  const double squares = ordered_sum(r.size(), a.threads, [&](Offset i) {
    return abs_squared(r[i] = (shift == 0 ? b[i] : times_power_of_two(b[i], -shift)) - r[i]);
  });
  return norm2_from_squares<T>(squares, r, a.threads);
}

template <class T>
double residual_and_norm_in_runs(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b, std::span<T> r,
                                 int shift) {
  std::vector<TermAndRowSum<T>> work;
  reserve_room(work, std::ssize(r), Block::kNumericWork);
  work.resize(r.size());
  if (shift == 0) {
    product(a, WithModuli<T>{factored_values<T>(a)}, x, std::span(work));
  } else {
    product(a, WithModuli<T, ShiftedValues<T>>{{factored_values<T>(a), std::ldexp(1.0, -shift)}}, x, std::span(work));
  }
  const double squares = ordered_sum(r.size(), a.threads, [&](Offset i) {
    return abs_squared(r[i] = (shift == 0 ? b[i] : times_power_of_two(b[i], -shift)) - work[i].sum());
  });
  return norm2_from_squares<T>(squares, r, a.threads);
}

namespace {

// The figures of each row are taken as soon as it is final, into the part's own line of memory, and the largest of
// the parts' are the figures of the whole, whichever thread took which part.
template <class T, class Entry>
std::optional<ResidualFigures> figures_of_pass(const SparseOperator& a, const Entry& entry, ConstVector<T> x,
                                               ConstVector<T> b, int shift, std::span<TermAndRowSum<T>> work,
                                               PassDuties<T> duties) {
  using Largest = std::array<double, 5>;
  struct alignas(64) OfPart {
    Largest largest{};  // 0 in a part that there is not
  };
  std::array<OfPart, kMostBands> parts{};
  const auto row = [&](Offset part, Index i) {
    const T rhs = shift == 0 ? b[i] : times_power_of_two(b[i], -shift);
    take_larger(parts[part].largest, {magnitude(rhs - work[i].sum()), work[i].row_sum, magnitude(x[i]), magnitude(rhs),
                                      static_cast<double>(work[i].terms)});
  };
  const auto delivered = [&](Range rows) { deliver(*duties.delivery, a.matrix.n, rows); };
  const Besides besides{duties.rules, row, delivered, duties.delivery != nullptr};
  if (!product(a, entry, x, work, besides)) return std::nullopt;
  Largest all{};
  for (const OfPart& part : parts) take_larger(all, part.largest);
  const auto [residual, matrix, solution, rhs, most_terms] = all;
  return ResidualFigures{residual, matrix, solution, rhs, most_terms};
}

}  // namespace

template <class T>
std::optional<ResidualFigures> residual_figures(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b,
                                                std::span<TermAndRowSum<T>> work, PassDuties<T> duties, int shift) {
  if (shift == 0) return figures_of_pass<T>(a, WithModuli<T>{factored_values<T>(a)}, x, b, 0, work, duties);
  const WithModuli<T, ShiftedValues<T>> shifted{{factored_values<T>(a), std::ldexp(1.0, -shift)}};
  return figures_of_pass<T>(a, shifted, x, b, shift, work, duties);
}

template <class T>
ResidualFigures residual_figures(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b,
                                 std::span<TermAndRowSum<T>> work) {
  return *residual_figures<T>(a, x, b, work, PassDuties<T>{});
}

RowSums row_sums(const SparseOperator& a, int exponent) {
  if (a.matrix.n == 0) return {0, 0};
  return visit_caller_type(a.type, [&]<class T>(std::type_identity<T>) { return largest_row_sum<T>(a, exponent); });
}

double infinity_norm(const SparseOperator& a, int exponent) { return row_sums(a, exponent).norm; }

template void multiply_by_matrix(const SparseOperator&, ConstVector<double>, std::span<double>);
template void multiply_by_matrix(const SparseOperator&, ConstVector<Complex>, std::span<Complex>);
template double residual_and_norm(const SparseOperator&, ConstVector<double>, ConstVector<double>, std::span<double>,
                                  int);
template double residual_and_norm(const SparseOperator&, ConstVector<Complex>, ConstVector<Complex>, std::span<Complex>,
                                  int);
template double residual_and_norm_in_runs(const SparseOperator&, ConstVector<double>, ConstVector<double>,
                                          std::span<double>, int);
template double residual_and_norm_in_runs(const SparseOperator&, ConstVector<Complex>, ConstVector<Complex>,
                                          std::span<Complex>, int);
template ResidualFigures residual_figures(const SparseOperator&, ConstVector<double>, ConstVector<double>,
                                          std::span<TermAndRowSum<double>>);
template ResidualFigures residual_figures(const SparseOperator&, ConstVector<Complex>, ConstVector<Complex>,
                                          std::span<TermAndRowSum<Complex>>);
template std::optional<ResidualFigures> residual_figures(const SparseOperator&, ConstVector<double>,
                                                         ConstVector<double>, std::span<TermAndRowSum<double>>,
                                                         PassDuties<double>, int);
template std::optional<ResidualFigures> residual_figures(const SparseOperator&, ConstVector<Complex>,
                                                         ConstVector<Complex>, std::span<TermAndRowSum<Complex>>,
                                                         PassDuties<Complex>, int);

}  // namespace vost
