// Large products. BLAS cannot write to scattered places: through it, an update would cost a pass over a work block
// and a process-wide lock. Here each tile is summed in registers and subtracted where it belongs.
#include "dense/product.h"

#include <algorithm>

#include "support/blas.h"
#include "support/packet.h"

namespace vost {
namespace {

// One pass, over at most PackingSpace::kDepth and kColumns. Complex values need no arithmetic of their own:
// a b = a Re b + (i a) Im b is a real product of twice the depth, on interleaved real and imaginary parts.
template <class T, int Bytes>
class TiledProduct {
  using R = Real<T>;
  using Lanes = Packet<T, Bytes>;

  static constexpr int kParts = sizeof(T) / sizeof(R);
  static constexpr int kVectorRows = Bytes / sizeof(T);
  static constexpr int kTileRows = PackingSpace::kTileVectors * kVectorRows;
  static constexpr int kTileColumns = Bytes == 64 ? 8 : 4;  // as many sums as the registers hold

 public:
  static constexpr Index kDepth = PackingSpace::kDepth / kParts;

  // The pass's columns are those of the whole product from `first_column` on.
  TiledProduct(MatrixView<const T> a, const Operand<T>& b, Index first_column, const Destination<T>& to,
               PackingSpace& space)
      : a_(a),
        b_(b),
        first_column_(first_column),
        to_(to),
        depth_(a.cols * kParts),
        packed_a_(reinterpret_cast<R*>(space.a)),
        packed_b_(reinterpret_cast<R*>(space.b)) {}

  void run() {
    pack_b();
    for (Index i = 0; i < a_.rows; i += kTileRows) {
      const Index rows = std::min(kTileRows, a_.rows - i);
      if (rows > 2 * kVectorRows) {
        subtract_strip<3>(i, rows);
      } else if (rows > kVectorRows) {
        subtract_strip<2>(i, rows);
      } else {
        subtract_strip<1>(i, rows);
      }
    }
  }

 private:
  // Tile by tile, and in a tile by depth: the order in which multiply() reads it.
  void pack_b() {
    for (Index first = 0; first < b_.rows; first += kTileColumns) {
      const Index columns = std::min(kTileColumns, b_.rows - first);
      R* const tile = packed_b_ + first * depth_;
      if (!is_complex<T> && b_.row_stride == 1) {
        for (Index k = 0; k < b_.cols; ++k) {
          copy_padded<kTileColumns>(b_.data + first + k * b_.column_stride, columns, tile + k * kTileColumns);
        }
        continue;
      }
      if (columns < kTileColumns) std::fill_n(tile, depth_ * kTileColumns, R{0});
      for (Index k = 0; k < b_.cols; ++k) {
        R* const packed = tile + k * kParts * kTileColumns;
        for (Index j = 0; j < columns; ++j) {
          const T value = b_(first + j, k);
          packed[j] = std::real(value);
          if constexpr (is_complex<T>) packed[kTileColumns + j] = value.imag();
        }
      }
    }
  }

  template <int Vectors>
  void pack_a(Index first_row, Index rows) {
    constexpr int kHeight = Vectors * kVectorRows;
    T* packed = reinterpret_cast<T*>(packed_a_);
    for (Index k = 0; k < a_.cols; ++k, packed += kParts * kHeight) {
      copy_padded<kHeight * kParts>(&a_(first_row, k), rows * kParts, reinterpret_cast<R*>(packed));
      if constexpr (is_complex<T>) {
        for (int i = 0; i < kHeight; i += kVectorRows) Lanes::at(packed + i)->times_i(*Lanes::at(packed + kHeight + i));
      }
    }
  }

  // `count` real values, and zeros up to Size.
  template <int Size>
  static void copy_padded(const T* values, int count, R* __restrict to) {
    const R* __restrict const from = reinterpret_cast<const R*>(values);
    if (count == Size) {
      // Unrolled: the compiler would make the loop a call to memmove, which costs more than these few values.
#pragma GCC unroll 64
      for (int i = 0; i < Size; ++i) to[i] = from[i];
    } else {
#pragma omp simd
      for (int i = 0; i < Size; ++i) to[i] = i < count ? from[i] : R{0};
    }
  }

  // The rows of the product from `first_row` on, as many as one tile has.
  template <int Vectors>
  void subtract_strip(Index first_row, Index rows) {
    pack_a<Vectors>(first_row, rows);
    Index places[Vectors * kVectorRows];
    for (Index i = 0; i < rows; ++i) places[i] = to_.row(first_row + i);

    const Index columns = to_.needed == Needed::kLower ? std::min(b_.rows, first_row + rows - first_column_) : b_.rows;
    const Index prefetch_share = ceil_div(a_.cols, std::max(ceil_div(columns, kTileColumns), 1));
    for (Index j = 0, k = 0; j < columns; j += kTileColumns, k += prefetch_share) {
      prefetch_next_strip(first_row + kTileRows, k, std::min(k + prefetch_share, a_.cols));
      if (columns - j > kTileColumns / 2) {
        subtract_tile<Vectors, kTileColumns>(places, rows, j, std::min(kTileColumns, columns - j));
      } else {
        subtract_tile<Vectors, kTileColumns / 2>(places, rows, j, columns - j);
      }
    }
  }

  // A strip is a few cache lines in each of many columns, a pattern that the processor does not foresee.
  void prefetch_next_strip(Index row, Index first, Index last) const {
    if (row + kTileRows > a_.rows) return;
    for (Index k = first; k < last; ++k) {
      for (int i = 0; i < kTileRows; i += 64 / sizeof(T)) __builtin_prefetch(&a_(row + kTileRows - 1 - i, k), 0, 2);
    }
  }

  template <int Vectors, int Columns>
  void subtract_tile(const Index* places, Index rows, Index first, Index columns) {
    T* targets[Columns];
    for (Index j = 0; j < columns; ++j) {
      targets[j] = to_.c.column(to_.column(first_column_ + first + j));
      __builtin_prefetch(targets[j] + places[0], 1);
      for (int v = 0; v < Vectors; ++v)
        __builtin_prefetch(targets[j] + places[std::min(rows, (v + 1) * kVectorRows) - 1], 1);
    }
    alignas(Bytes) T tile[Columns][Vectors * kVectorRows];
    multiply<Vectors, Columns>(packed_b_ + first * depth_, reinterpret_cast<R*>(tile));

    for (Index top = 0; top < rows; top += kVectorRows) {
      const Index end = top + kVectorRows;
      if (end <= rows && places[end - 1] - places[top] == kVectorRows - 1) {
        for (Index j = 0; j < columns; ++j)
          Lanes::at(targets[j] + places[top])->parts -= Lanes::at(&tile[j][top])->parts;
      } else {
        for (Index i = top; i < std::min(end, rows); ++i) {
          for (Index j = 0; j < columns; ++j) targets[j][places[i]] -= tile[j][i];
        }
      }
    }
  }

  template <int Vectors, int Columns>
  void multiply(const R* b, R* tile) const {
    constexpr int kLanes = kVectorRows * kParts;
    Vector<R, Bytes> sums[Columns][Vectors] = {};
    R* a = packed_a_;
    for (Index k = 0; k < depth_; ++k, a += Vectors * kLanes, b += kTileColumns) {
#pragma GCC unroll 8
      for (int j = 0; j < Columns; ++j) {
#pragma GCC unroll 3
        for (int v = 0; v < Vectors; ++v) sums[j][v] += vector_at<Bytes>(a + v * kLanes) * b[j];
      }
    }
#pragma GCC unroll 8
    for (int j = 0; j < Columns; ++j) {
#pragma GCC unroll 3
      for (int v = 0; v < Vectors; ++v) vector_at<Bytes>(tile + (j * Vectors + v) * kLanes) = sums[j][v];
    }
  }

  const MatrixView<const T> a_;
  const Operand<T> b_;
  const Index first_column_;
  const Destination<T> to_;
  const Index depth_;
  R* const packed_a_;
  R* const packed_b_;
};

// A large product that lands in one piece is BLAS's, unless the processor has AVX-512: OpenBLAS uses that only on the
// models that it knows by name, and runs at half the speed on newer ones.
template <class T>
bool suits_blas(MatrixView<const T> a, const Operand<T>& b, const Destination<T>& to, int vector_bytes) {
  constexpr Offset kWorthTheLock = 64 * 64 * 16;
  return vector_bytes < 64 && Offset{a.rows} * a.cols * b.rows >= kWorthTheLock && b.row_stride == 1 &&
         b.column_stride >= b.rows && to.row(a.rows - 1) - to.row(0) == a.rows - 1 &&
         to.column(b.rows - 1) - to.column(0) == b.rows - 1;
}

}  // namespace

template <class T>
void subtract_large_product(ConstView<T> a, const Operand<T>& b, const Destination<T>& to, PackingSpace& space,
                            int vector_bytes) {
  if (suits_blas(a, b, to, vector_bytes)) {
    const MatrixView<const T> stored_b{b.data, b.rows, b.cols, static_cast<Index>(b.column_stride)};
    return blas::gemm(blas::Op::kNone, b.conjugated ? blas::Op::kAdjoint : blas::Op::kTranspose, T{-1}, a, stored_b,
                      T{1}, to.c.block(to.row(0), to.column(0), a.rows, b.rows));
  }
  const auto all_passes = [&](auto bytes) {
    using Pass = TiledProduct<T, bytes>;
    for (Index j = 0; j < b.rows; j += PackingSpace::kColumns) {
      for (Index k = 0; k < a.cols; k += Pass::kDepth) {
        const Index columns = std::min(PackingSpace::kColumns, b.rows - j), depth = std::min(Pass::kDepth, a.cols - k);
        Pass(a.column_range(k, depth), b.block(j, k, columns, depth), j, to, space).run();
      }
    }
  };
  vectorized(all_passes, vector_bytes);
}

template void subtract_large_product(ConstView<float>, const Operand<float>&, const Destination<float>&, PackingSpace&,
                                     int);
template void subtract_large_product(ConstView<double>, const Operand<double>&, const Destination<double>&,
                                     PackingSpace&, int);
template void subtract_large_product(ConstView<Complex>, const Operand<Complex>&, const Destination<Complex>&,
                                     PackingSpace&, int);

}  // namespace vost
