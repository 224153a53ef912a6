// What the toolkit's tests share: owners of its records, conversions to and from dense matrices, and its log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/capture.h"
#include "common/dense.h"
#include "vostrel/toolkit.h"

namespace vost::test {

using Ints = std::vector<int>;
using Doubles = std::vector<double>;

// Owns a record, and is passed to the C functions as it is.
template <class Record, auto Release>
struct Holder : std::shared_ptr<Record> {
  // Implicit, so a function that returns a Smat can end with a raw smat*. Each such conversion
  // starts a new reference count that ends in Release, so a raw record may be wrapped only once;
  // further owners must be copies of the Holder.
  Holder(Record* record) : std::shared_ptr<Record>(record, Release) {}
  operator Record*() const { return this->get(); }
};

using Vec = Holder<vec, vec_release>;
using Perm = Holder<perm, perm_free>;
using Bits = Holder<bitvec, bitvec_release>;
using Smat = Holder<smat, smat_free>;

inline Dense from_rows(std::initializer_list<std::initializer_list<Complex>> rows) {
  // The first row sets the width, so the list must not be empty and no later row may be shorter
  // than the first.
  Dense a(static_cast<int>(rows.size()), static_cast<int>(rows.begin()->size()));
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) a(i, j) = rows.begin()[i].begin()[j];
  }
  return a;
}

// The matrix of f(i, j).
template <class Function>
Dense tabulated(int m, int n, Function f) {
  Dense a(m, n);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) a(i, j) = f(i, j);
  }
  return a;
}

// With kFull a diagonal entry is nonzero whatever the density; with kRandom it is dropped as often
// as the others.
enum class Diagonal { kFull, kRandom };

// Of the kind that a type code names. The moduli are spread over a few powers of e.
inline Dense random_dense(int m, int n, double density, int type, unsigned seed, Diagonal diagonal = Diagonal::kFull) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The exponent runs from -2 to 2, so a modulus lies between about 0.135 and 7.39 and a part that
  // is drawn is never zero.
  const auto part = [&] { return std::exp(4.0 * unit(random) - 2.0) * (random() % 2 ? 1.0 : -1.0); };
  const Dense a = tabulated(m, n, [&](int i, int j) {
    // The draw comes first in the condition, so every position uses one, kept or not. Draws lie
    // below 1, so a density of 1.0 keeps every entry.
    if (unit(random) >= density && (i != j || diagonal == Diagonal::kRandom)) return Complex();
    return Complex{part(), type & SMAT_COMPLEX_GENERAL ? part() : 0.0};
  });
  // Entry (3, 1) is taken from (1, 3), without conjugation, so a complex matrix comes out
  // symmetric and not Hermitian. A symmetric type needs m equal to n.
  return type & SMAT_SYMMETRIC ? tabulated(m, n, [&](int i, int j) { return a(std::min(i, j), std::max(i, j)); }) : a;
}

// The nonzero entries; of a symmetric type, those of the upper triangle.
inline Smat sparse(const Dense& a, int type = SMAT_GENERAL) {
  // Room for a full matrix, as the count is known only after the loop; smat_realloc then cuts it
  // to the entries found.
  smat* A = smat_new_nnz(a.rows, a.cols, a.rows * a.cols, type);
  int count = 0;
  // The step of the loop closes row i by writing ia[i + 1]: rows with 2, 0 and 3 entries give 2,
  // 2, 5 after the leading 0.
  for (int i = 0; i < a.rows; A->ia[++i] = count) {
    for (int j = A->sym ? i : 0; j < a.cols; ++j) {
      if (a(i, j) == 0.0) continue;
      // Complex values lie in pairs, real part first: entry 3 has its parts in a[6] and a[7], but
      // its column in ja[3]. The count therefore moves on only with ja, after both parts are
      // written.
      A->a[count << A->is_complex] = a(i, j).real();
      if (A->is_complex) A->a[2 * count + 1] = a(i, j).imag();
      A->ja[count++] = j;
    }
  }
  smat_realloc(A, count);
  return A;
}

// The same with every diagonal entry stored.
inline Smat sparse_with_diagonal(const Dense& a, int type) {
  const Smat A = sparse(a, type);
  smat_insert_zero_diags(A);
  return A;
}

// The whole matrix, with 1 for each entry of a pattern. Also checks the record: its count, its header, sorted rows.
inline Dense dense(const smat* A) {
  EXPECT_EQ(A->ia[A->m], A->nnz);
  EXPECT_TRUE(A->linop.m == A->m && A->linop.n == A->n && A->linop.data == A);
  Dense a(A->m, A->n);
  for (int i = 0; i < A->m; ++i) {
    // The least column that the next entry may have is `first`. After columns 0 and 2 it is 3, so
    // a repeated 2 or a later 1 fails the check, as does an entry below the diagonal of a
    // symmetric type.
    for (int k = A->ia[i], first = A->sym ? i : 0; k < A->ia[i + 1]; first = A->ja[k++] + 1) {
      const int j = A->ja[k];
      EXPECT_TRUE(first <= j && j < A->n) << "entry (" << i << ", " << j << ")";
      a(i, j) = !A->a ? 1.0 : A->is_complex ? Complex(A->a[2 * k], A->a[2 * k + 1]) : A->a[k];
      if (A->sym) a(j, i) = a(i, j);
    }
  }
  return a;
}

inline Dense dense(const vec* v) {
  return tabulated(static_cast<int>(v->n), 1, [v](int i, int) {
    return v->is_complex ? Complex(v->v[2 * i], v->v[2 * i + 1]) : Complex(v->v[i]);
  });
}

inline Dense pattern_of(const Dense& a) {
  return tabulated(a.rows, a.cols, [&](int i, int j) { return a(i, j) != 0.0 ? 1.0 : 0.0; });
}

// alpha a + beta b
inline Dense combination(Complex alpha, const Dense& a, Complex beta, const Dense& b) {
  return tabulated(a.rows, a.cols, [&](int i, int j) { return alpha * a(i, j) + beta * b(i, j); });
}

// Entry (i, j) goes to (p[i], p[j]).
inline Dense permuted(const Dense& a, const Ints& p) {
  Dense b(a.rows, a.cols);
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) b(p[i], p[j]) = a(i, j);
  }
  return b;
}

inline testing::AssertionResult near(const Dense& computed, const Dense& expected, double tolerance = 1e-13) {
  if (computed.rows != expected.rows || computed.cols != expected.cols) {
    return testing::AssertionFailure() << computed.rows << " x " << computed.cols << " is the wrong shape";
  }
  const double error = max_abs_difference(computed, expected);
  // The tolerance is relative to the largest expected entry: with 200 there, 1e-13 allows 2e-11.
  // An expected matrix of zeros must be met exactly.
  if (error <= tolerance * max_abs(expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "differs by " << error;
}

inline Vec vec_of(const Doubles& values) { return vec_copy_from(vec_new(values.size()), values.data()); }

inline Vec random_vec(int n, bool is_complex, unsigned seed) {
  const Dense column = random_dense(n, 1, 1.0, is_complex ? SMAT_COMPLEX_GENERAL : SMAT_GENERAL, seed);
  const Vec v = vec_new_zero(n, is_complex);
  for (int i = 0; i < n; ++i) {
    v->v[i << is_complex] = column(i, 0).real();
    if (is_complex) v->v[2 * i + 1] = column(i, 0).imag();
  }
  return v;
}

inline Perm perm_of(const Ints& entries) { return perm_new_copy_from(entries.size(), entries.data()); }

inline Ints iota(int n) {
  Ints numbers(n);
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

inline Ints shuffled(int n, unsigned seed) {
  Ints numbers = iota(n);
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
  return numbers;
}

// A complex vector of length 3 gives 6 numbers, real and imaginary parts in turn.
inline Doubles doubles(const vec* v) { return {v->v, v->v + (v->n << v->is_complex)}; }
inline Ints ints(const perm* p) { return {p->p, p->p + p->n}; }

inline Ints set_bits(const bitvec* bits) {
  Ints set = iota(static_cast<int>(bits->size));
  // Starting from all indices in order leaves the set ones ascending, whatever the order in which
  // they were set.
  std::erase_if(set, [bits](int bit) { return !bitvec_is_set(bits, bit); });
  return set;
}

inline Bits bits_of(int size, const Ints& set) {
  const Bits bits = bitvec_new(size);
  for (const int bit : set) bitvec_set(bits, bit);
  return bits;
}

inline std::string log_text() {
  std::ostringstream text;
  // A file that is absent or empty gives an empty string.
  text << std::ifstream("vostrel-ml.out").rdbuf();
  return text.str();
}

// What a call writes to the log, without the prefix of each line.
template <class Call>
std::string logged(Call&& call, int level = 1) {
  const int host_level = qira_debug_get_level();
  qira_log_init();
  qira_debug_set_level(level);
  call();
  qira_debug_set_level(host_level);
  const std::string prefix = "[VOSTREL/ML]>> ";
  std::string text = log_text();
  // Each pass removes one prefix, wherever it stands, and so shortens the text until none is left.
  for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
  return text;
}

template <class Call>
std::string printed(Call&& call) {
  return capture(call).out;
}

inline testing::AssertionResult contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << '"' << part << "\" is not in:\n" << text;
}

}  // namespace vost::test
