// The parallel products against the test matrix's own, and against themselves on other teams.
#include "interface/products.h"

#include <gtest/gtest.h>

#include "common/generators.h"
#include "interface/call.h"

namespace vost::test {
namespace {

// A view of the packed doubles as values of T, with the count scaled to match: 16 doubles make 8
// values of a 16-byte complex T. The vector must outlive the span and keep its size.
template <class T>
std::span<T> as_values(std::vector<double>& packed) {
  return {reinterpret_cast<T*>(packed.data()), packed.size() * sizeof(double) / sizeof(T)};
}

void expect_same_residual_on_every_team(const TestMatrix& a, bool transposed) {
  const int mtype = a.mtype();
  const StoredMatrix csr = a.stored();
  const Dense x = random_vectors(mtype, a.n(), 8, 1), b = random_vectors(mtype, a.n(), 8, 2);
  const auto residual = [&](int threads) {
    const SparseOperator matrix{
        {csr.n, csr.ia.data(), csr.ja.data(), csr.a.data()}, MatrixType{mtype}, transposed, threads};
    // r starts as NaN, so an entry that the product leaves unwritten spoils both the error and the
    // comparison below, since NaN equals nothing.
    std::vector<double> xs = pack(x, mtype), bs = pack(b, mtype), r(bs.size(), NAN);
    const double norm = visit_caller_type(matrix.type, [&]<class T>(std::type_identity<T>) {
      return amuxy_res_vostrel(matrix, as_values<T>(xs), as_values<T>(bs), as_values<T>(r));
    });
    return std::pair(unpack(r, a.n(), mtype), norm);
  };
  const auto serial = residual(1);
  EXPECT_LT(relative_error(serial.first, b - (transposed ? a.transposed() : a) * x), 1e-14) << mtype;
  // The serial result is held to a tolerance against the matrix's own product; the larger teams
  // must then equal it exactly, in the vector and in the norm.
  for (const int threads : {2, 5}) EXPECT_TRUE(residual(threads) == serial) << mtype << " on " << threads;
}

TEST(Products, HaveTheSameBitsOnEveryTeam) {
  for (const int mtype : {-2, 4, 6, 11, 13}) {
    // A band, and rows that reach everywhere.
    for (const TestMatrix& a : {grid_matrix(mtype, {18, 18, 18}), arrow_matrix(mtype, 5000, 3)}) {
      expect_same_residual_on_every_team(a, false);
      if (is_unsymmetric_type(mtype)) expect_same_residual_on_every_team(a, true);
    }
  }
}

TEST(Products, TheNormOfTheCouplingsLeavesOutTheDiagonal) {
  // The couplings have the magnitudes 1 and |3 - 4i| = 5, so a diagonal 9 that was counted would
  // win.
  const StoredMatrix csr = matrix_from_rows(13, {{9, 1}, {Complex(3, -4), 9}}).stored();
  EXPECT_EQ(maxnorm_a<Complex>({csr.n, csr.ia.data(), csr.ja.data(), csr.a.data()}), 5);
}

}  // namespace
}  // namespace vost::test
