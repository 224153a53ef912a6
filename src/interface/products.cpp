// The sparse products. A triangle and a transpose scatter into y; to do that in parallel without copies of y, each
// thread owns a range of it and picks its terms from the rows that reach there, in the order of a serial sweep.
#include "interface/products.h"

#include <algorithm>
#include <array>
#include <vector>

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

// The rows, cut into bands, and the columns that each band spans.
class Bands {
 public:
  Bands(const CsrMatrix& matrix, int threads) : n_(matrix.n), count_(threads > 1 ? kMostBands : 1) {
    reach_[0] = {0, n_};
    if (count_ == 1) return;
    parallel_tasks(count_, threads, [&](Offset band, int) { reach_[band] = measure(matrix, rows(band, band + 1)); });
  }

  int count() const { return count_; }
  Range rows(Offset first_band, Offset last_band) const { return {start(first_band), start(last_band)}; }

  // Visits the rows of those bands before `last_band` that may have an entry in `columns`.
  template <class Visitor>
  void visit_reaching(Range columns, Offset last_band, Visitor&& visit) const {
    for (Offset band = 0; band < last_band; ++band) {
      if (reach_[band].meets(columns)) visit(rows(band, band + 1));
    }
  }

 private:
  Index start(Offset band) const { return static_cast<Index>(n_ * band / count_); }

  static Range measure(const CsrMatrix& matrix, Range rows) {
    Range reach{matrix.n, 0};
    for (Index i = rows.begin; i < rows.end; ++i) {
      if (matrix.row_begin(i) == matrix.row_end(i)) continue;
      reach.begin = std::min(reach.begin, matrix.column(matrix.row_begin(i)));
      reach.end = std::max(reach.end, matrix.column(matrix.row_end(i) - 1) + 1);
    }
    return reach;
  }

  Index n_;
  int count_;
  std::array<Range, kMostBands> reach_;
};

// The kernels below see the matrix through `entry(k)`, the value that stands for its k-th stored entry: the entry
// itself, its conjugate, its modulus, or the entry with its modulus; and through `entry.diagonal(k)` where that entry
// is on the diagonal of a triangle. A term entry(k) * x(j) has the type Y of the product.

// y(rows) := A(rows, :) x
template <class Entry, class X, class Y>
void gather(const CsrMatrix& matrix, const Entry& entry, Range rows, const X* x, Y* y) {
  for (Index i = rows.begin; i < rows.end; ++i) {
    Y sum{};
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) sum += entry(k) * x[matrix.column(k)];
    y[i] = sum;
  }
}

// y(owned) += A(rows, owned)^T x(rows)
template <bool Conjugated, class Entry, class X, class Y>
void scatter(const CsrMatrix& matrix, const Entry& entry, Range rows, Range owned, const X* x, Y* y) {
  for (Index i = rows.begin; i < rows.end; ++i) {
    const X weight = x[i];
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      if (const Index j = matrix.column(k); owned.contains(j)) y[j] += conjugate_if<Conjugated>(entry(k)) * weight;
    }
  }
}

// Adds the terms of y(owned) that the same rows of a triangle hold, as they stand and mirrored. A row of a triangle
// begins with its diagonal entry.
template <bool Conjugated, class Entry, class X, class Y>
void sweep(const CsrMatrix& matrix, const Entry& entry, Range owned, const X* x, Y* y) {
  for (Index i = owned.begin; i < owned.end; ++i) {
    const X weight = x[i];
    Y sum = entry.diagonal(matrix.row_begin(i)) * weight;
    for (Index k = matrix.row_begin(i) + 1; k < matrix.row_end(i); ++k) {
      const Index j = matrix.column(k);
      sum += entry(k) * x[j];
      if (j < owned.end) y[j] += conjugate_if<Conjugated>(entry(k)) * weight;
    }
    y[i] += sum;
  }
}

template <bool Conjugated, class Entry, class X, class Y>
void scattering_product(const SparseOperator& a, const Entry& entry, int threads, std::span<const X> xs,
                        std::span<Y> ys) {
  const Bands bands(a.matrix, threads);
  const bool triangle = is_triangle(a.type);
  parallel_ranges(bands.count(), 1, threads, [&](Offset first, Offset last) {
    const Range owned = bands.rows(first, last);
    for (Offset start = 0; start < std::ssize(ys); start += a.matrix.n) {
      const X* x = &xs[start];
      Y* y = &ys[start];
      std::fill(y + owned.begin, y + owned.end, Y{});
      bands.visit_reaching(owned, triangle ? first : bands.count(),
                           [&](Range rows) { scatter<Conjugated>(a.matrix, entry, rows, owned, x, y); });
      if (triangle) sweep<Conjugated>(a.matrix, entry, owned, x, y);
    }
  });
}

// The stored values as the factorization reads them: a Hermitian diagonal has only its real part.
template <class T>
struct FactoredValues {
  const T* values;
  bool real_diagonal;

  T operator()(Offset k) const { return values[k]; }
  T diagonal(Offset k) const {
    if constexpr (is_complex<T>) {
      if (real_diagonal) return values[k].real();
    }
    return values[k];
  }
};

// Their moduli, the entries of |A|.
template <class T>
struct Moduli {
  FactoredValues<T> of;

  double operator()(Offset k) const { return std::abs(of(k)); }
  double diagonal(Offset k) const { return std::abs(of.diagonal(k)); }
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
TermAndRowSum<T> operator*(EntryAndModulus<T> entry, T x) {
  return {entry.value * x, entry.modulus};
}

template <class T>
struct WithModuli {
  FactoredValues<T> of;

  EntryAndModulus<T> operator()(Offset k) const { return {of(k), std::abs(of(k))}; }
  EntryAndModulus<T> diagonal(Offset k) const { return {of.diagonal(k), std::abs(of.diagonal(k))}; }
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

// y := B x, with B the operator as `entry` gives its values. A Hermitian triangle mirrors its entries conjugated, so
// its transpose, conj(A), is the triangle conjugated and mirrored as it stands.
template <class Entry, class X, class Y>
void product(const SparseOperator& a, const Entry& entry, std::span<const X> x, std::span<Y> y) {
  if (y.empty()) return;
  const Index n = a.matrix.n;
  const int threads = threads_for(a.matrix.nnz() * (std::ssize(y) / n), kProductGrain, a.threads);
  if constexpr (is_complex<X>) {
    if (is_hermitian(a.type) && a.transposed) return scattering_product<true>(a, Conjugates{entry}, threads, x, y);
    if (is_hermitian(a.type)) return scattering_product<true>(a, entry, threads, x, y);
  }
  if (is_triangle(a.type) || a.transposed) return scattering_product<false>(a, entry, threads, x, y);
  parallel_ranges(n, 1, threads, [&](Offset first, Offset last) {
    const Range rows{static_cast<Index>(first), static_cast<Index>(last)};
    for (Offset start = 0; start < std::ssize(y); start += n) gather(a.matrix, entry, rows, &x[start], &y[start]);
  });
}

template <class T>
double largest_row_sum(const SparseOperator& a) {
  std::vector<double> ones(a.matrix.n, 1.0), sums(a.matrix.n);
  product(a, Moduli<T>{factored_values<T>(a)}, ConstVector<double>(ones), std::span(sums));
  return largest_term(sums.size(), a.threads, [&](Offset i) { return sums[i]; });
}

}  // namespace

template <class T>
void amuxy_vostrel(const SparseOperator& a, ConstVector<T> x, std::span<T> y) {
  product(a, factored_values<T>(a), x, y);
}

template <class T>
double amuxy_res_vostrel(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b, std::span<T> r) {
  amuxy_vostrel(a, x, r);
  return ordered_sum(r.size(), a.threads, [&](Offset i) { return abs_squared(r[i] = b[i] - r[i]); });
}

template <class T>
ResidualFigures residual_figures(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b,
                                 std::span<TermAndRowSum<T>> work) {
  product(a, WithModuli<T>{factored_values<T>(a)}, x, work);
  const auto [residual, matrix, solution, rhs] = largest_terms<4>(x.size(), a.threads, [&](Offset i) {
    return std::array{std::abs(b[i] - work[i].term), work[i].row_sum, std::abs(x[i]), std::abs(b[i])};
  });
  return {residual, matrix, solution, rhs};
}

double infinity_norm(const SparseOperator& a) {
  if (a.matrix.n == 0) return 0;
  return visit_caller_type(a.type, [&]<class T>(std::type_identity<T>) { return largest_row_sum<T>(a); });
}

template void amuxy_vostrel(const SparseOperator&, ConstVector<double>, std::span<double>);
template void amuxy_vostrel(const SparseOperator&, ConstVector<Complex>, std::span<Complex>);
template double amuxy_res_vostrel(const SparseOperator&, ConstVector<double>, ConstVector<double>, std::span<double>);
template double amuxy_res_vostrel(const SparseOperator&, ConstVector<Complex>, ConstVector<Complex>,
                                  std::span<Complex>);
template ResidualFigures residual_figures(const SparseOperator&, ConstVector<double>, ConstVector<double>,
                                          std::span<TermAndRowSum<double>>);
template ResidualFigures residual_figures(const SparseOperator&, ConstVector<Complex>, ConstVector<Complex>,
                                          std::span<TermAndRowSum<Complex>>);

}  // namespace vost
