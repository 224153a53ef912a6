// The BLAS routines of the direct solver, on views and for every value type. Each first makes sure that OpenBLAS has
// the work buffer that it takes.
#pragma once

#include <cstddef>
#include <type_traits>

#include "support/blas_threads.h"
#include "support/matrix_view.h"
#include "support/scalar.h"

namespace vost::blas {

enum class Op : char { kNone = 'N', kTranspose = 'T', kAdjoint = 'C' };
enum class Triangle : char { kLower = 'L', kUpper = 'U' };
enum class Diagonal : char { kUnit = 'U', kStored = 'N' };
enum class Side : char { kLeft = 'L', kRight = 'R' };

// The Fortran interfaces. The lengths of character arguments follow all others.
namespace fortran {

using Int = const int&;
using Length = std::size_t;

template <class T>
using Gemm = void(const Op&, const Op&, Int, Int, Int, const T&, const T*, Int, const T*, Int, const T&, T*, Int,
                  Length, Length);
template <class T>
using Gemv = void(const Op&, Int, Int, const T&, const T*, Int, const T*, Int, const T&, T*, Int, Length);
template <class T>
using Trsm = void(const Side&, const Triangle&, const Op&, const Diagonal&, Int, Int, const T&, const T*, Int, T*, Int,
                  Length, Length, Length, Length);

extern "C" {
Gemm<float> sgemm_;
Gemm<double> dgemm_;
Gemm<Complex> zgemm_;
Gemv<float> sgemv_;
Gemv<double> dgemv_;
Gemv<Complex> zgemv_;
Trsm<float> strsm_;
Trsm<double> dtrsm_;
Trsm<Complex> ztrsm_;
}

// The member of a family of routines that takes values of type T.
template <class T>
constexpr auto member(auto* single, auto* real, auto* complex) {
  if constexpr (std::is_same_v<T, float>) {
    return single;
  } else if constexpr (std::is_same_v<T, double>) {
    return real;
  } else {
    return complex;
  }
}

}  // namespace fortran

template <class T>
using Scalar = std::type_identity_t<T>;

// C := alpha op(A) op(B) + beta C
template <class T>
void gemm(Op op_a, Op op_b, Scalar<T> alpha, ConstView<T> a, ConstView<T> b, Scalar<T> beta, MatrixView<T> c) {
  using namespace fortran;
  const Index depth = op_a == Op::kNone ? a.cols : a.rows;
  assure_blas_buffers();
  member<T>(sgemm_, dgemm_, zgemm_)(op_a, op_b, c.rows, c.cols, depth, alpha, a.data, a.ld, b.data, b.ld, beta, c.data,
                                    c.ld, 1, 1);
}

// y := alpha op(A) x + beta y. OpenBLAS's zgemv may read one entry past x, which must therefore be mapped.
template <class T>
void gemv(Op op, Scalar<T> alpha, ConstView<T> a, const Scalar<T>* x, Scalar<T> beta, T* y) {
  using namespace fortran;
  assure_blas_buffers();
  member<T>(sgemv_, dgemv_, zgemv_)(op, a.rows, a.cols, alpha, a.data, a.ld, x, 1, beta, y, 1, 1);
}

// B := alpha op(A)^-1 B, or alpha B op(A)^-1 on the right, for a triangular A.
template <class T>
void trsm(Side side, Triangle triangle, Op op, Diagonal diagonal, Scalar<T> alpha, ConstView<T> a, MatrixView<T> b) {
  using namespace fortran;
  assure_blas_buffers();
  member<T>(strsm_, dtrsm_, ztrsm_)(side, triangle, op, diagonal, b.rows, b.cols, alpha, a.data, a.ld, b.data, b.ld, 1,
                                    1, 1, 1);
}

}  // namespace vost::blas
