// The steps on wide supernodes and on interleaved vectors, compiled for each instruction set.
#include "solve/supernode_solve.h"

#include "records/failure.h"
#include "support/text.h"

namespace vost {
namespace {

using namespace kernels;

// One vector is bound by memory, and wider packets would only leave more rows over.
constexpr int kSingleVectorBytes = 32;

// Rows that pass under all columns of a panel together, and so stay in the first-level cache.
constexpr Index kSingleVectorRows = 1024;
constexpr Index kInterleavedRows = 256;

// Calls body(VectorBytes, std::type_identity<V>), compiled for the instruction set that suits the vectors. V is the
// type of one row of a slice.
template <class T, class Body>
void with_row_type(const WorkVectors<T>& x, Body&& body) {
  if (x.lanes > 1) {
    vectorized([&](auto bytes) { body(bytes, std::type_identity<Packet<T, bytes>>{}); }, x.lanes * sizeof(T));
    return;
  }
  const auto on_values = [&](auto bytes) {
    if constexpr (bytes <= kSingleVectorBytes) body(bytes, std::type_identity<T>{});
  };
  vectorized(on_values, std::min(kSingleVectorBytes, widest_vector_bytes()));
}

template <class V, class T>
V* rows_of(const WorkVectors<T>& x, Index row, Index slice) {
  return reinterpret_cast<V*>(x.at(row, slice));
}

// Interleaved rows of real values pass through the scattered updates two slices at a time: a row number and a value of
// A then serve both, and the values of a group of columns of both slices still fit into registers.
template <class T, class V>
inline constexpr int kSlicesTogether = std::is_same_v<V, T> || is_complex<T> ? 1 : 2;

// Calls body(some rows of A, their row numbers, first slice, Width<slices>), so that each piece of A comes from memory
// once.
template <class V, class T, class Body>
void for_each_piece(MatrixView<const T> a, RowList rows, const WorkVectors<T>& x, Body&& body) {
  constexpr int kTogether = kSlicesTogether<T, V>;
  const Index height = x.lanes == 1 ? kSingleVectorRows : kInterleavedRows;
  for (Index i = 0; i < a.rows; i += height) {
    const auto piece = a.row_range(i, std::min(height, a.rows - i));
    Index slice = 0;
    for (; slice + kTogether <= x.slices; slice += kTogether) body(piece, rows.from(i), slice, Width<kTogether>{});
    for (; slice < x.slices; ++slice) body(piece, rows.from(i), slice, Width<1>{});
  }
}

// Where the rows of S slices start, from a row on.
template <int S, class V, class T, class Pointer>
void rows_of_slices(const WorkVectors<T>& x, Index row, Index first_slice, Pointer (&rows)[S]) {
  for (Index s = 0; s < S; ++s) rows[s] = rows_of<V>(x, row, first_slice + s);
}

// Scattered rows of one vector, copied together so that they can be taken in packets.
template <class T>
class Gathered {
 public:
  Gathered(Scattered<T> rows, Index count) : rows_(rows), count_(count) {
    for (Index i = 0; i < count; ++i) values_[i] = rows[i];
  }
  T* rows() { return values_; }
  void put_back() const {
    for (Index i = 0; i < count_; ++i) rows_[i] = values_[i];
  }

 private:
  Scattered<T> rows_;
  Index count_;
  union {
    alignas(kSingleVectorBytes) T values_[kSingleVectorRows];  // in a union, so that complex values are not cleared
  };
};

// x := D^-1 x or D^-1/2 x, for the rows of one slice.
template <bool Hermitian, class T>
void dsytrs_bkl_scal_vostrel(const BlockDiagonal<T>& d, Index order, DiagonalStage stage, T* x, Index lanes) {
  for (Index k = 0; k < order; ++k) {
    T* const row = x + Offset{k} * lanes;
    if (d.is_pair(k)) {
      const PairInverse<T, Hermitian> inverse(d, k++);
      for (Index lane = 0; lane < lanes; ++lane) inverse.solve_column(row[lane], row[lanes + lane]);
    } else {
      auto pivot = pivot_of<Hermitian>(d.diagonal(k));
      if (stage == DiagonalStage::kInverseRoot) pivot = std::sqrt(pivot);
      for (Index lane = 0; lane < lanes; ++lane) row[lane] /= pivot;
    }
  }
}

}  // namespace

template <class T>
SolveSteps<T>::SolveSteps(const Settings& made_with, bool transposed)
    : hermitian_(is_hermitian(made_with.type)), column_interchanges_(is_unsymmetric(made_with.type)) {
  if (!is_triangle(made_with.type)) {
    kind_ = transposed ? Kind::kTransposedLu : Kind::kLu;
  } else if (is_positive_definite(made_with.type)) {
    kind_ = Kind::kCholesky;
  } else {
    kind_ = made_with.factor.pivoting == Pivoting::kDiagonal ? Kind::kDiagonalPivots : Kind::kBunchKaufman;
  }
}

template <class T>
void SolveSteps<T>::forward_block(const ConstPanel& panel, const Vectors& x) const {
  with_row_type(x, [&]<int Bytes, class V>(VectorBytes<Bytes>, std::type_identity<V>) {
    for (Index slice = 0; slice < x.slices; ++slice) {
      solve_forward<Bytes>(panel, panel.width, rows_of<V>(x, panel.first, slice));
    }
  });
}

template <class T>
void SolveSteps<T>::forward_rows(const ConstPanel& panel, Index place, RowList targets, const Vectors& x,
                                 const Vectors& y) const {
  const auto operand = forward_operand(panel).row_range(place, targets.size());
  with_row_type(x, [&]<int Bytes, class V>(VectorBytes<Bytes>, std::type_identity<V>) {
    for_each_piece<V>(operand, targets, x, [&]<int S>(MatrixView<const T> a, RowList rows, Index slice, Width<S>) {
      if constexpr (std::is_same_v<V, T>) {
        const V* const own = rows_of<V>(x, panel.first, slice);
        Gathered<V> below({rows_of<V>(y, 0, slice), rows}, a.rows);
        for_each_group(a.cols, [&]<int G>(Index j, Width<G>) {
          subtract_columns<G, Bytes>(a.column_range(j, a.cols - j), own + j, below.rows());
        });
        below.put_back();
      } else {
        const V* own[S];
        V* below[S];
        rows_of_slices<S, V>(x, panel.first, slice, own);
        rows_of_slices<S, V>(y, 0, slice, below);
        for_each_group(a.cols, [&]<int G>(Index j, Width<G>) {
          const V* columns[S];
          for (Index s = 0; s < S; ++s) columns[s] = own[s] + j;
          subtract_columns_of_slices<G, S>(a.column_range(j, a.cols - j), columns, below, rows);
        });
      }
    });
  });
}

template <class T>
void SolveSteps<T>::diagonal(const BlockDiagonal<T>& d, Index order, const Vectors& x, DiagonalStage stage) const {
  with_symmetry([&](auto hermitian) {
    for (Index slice = 0; slice < x.slices; ++slice) {
      dsytrs_bkl_scal_vostrel<hermitian>(d, order, stage, x.at(0, slice), x.lanes);
    }
  });
}

template <class T>
void SolveSteps<T>::require_square_root(const BlockDiagonal<T>& d, Index first, Index order) const {
  if (kind_ == Kind::kBunchKaufman) {
    print_output_line(" Not implemented! (ublkldlslvs1)");
    throw Failure(ErrorCode::kNumerical, kNoSquareRoot, {.pivot_blocks = true});
  }
  if (is_complex<T> && !hermitian_) return;
  for (Index k = 0; k < order; ++k) {
    if (!(std::real(d.diagonal(k)) < 0)) continue;
    // Pivot k eliminates the column that the interchanges up to step k brought to place k; the later ones start
    // behind it.
    Index column = k;
    for (Index j = k; j >= 0 && first >= 0; --j) {
      const Index other = std::abs(d.ipiv[j]) - 1;
      if (column == j) {
        column = other;
      } else if (column == other) {
        column = j;
      }
    }
    throw Failure(ErrorCode::kNumerical, kNoSquareRoot, {.pivot_column = first >= 0 ? first + column + 1 : 0});
  }
}

template <class T>
void SolveSteps<T>::backward_rows(const ConstPanel& panel, Index place, Index count, const Vectors& x) const {
  const auto operand = backward_operand(panel).row_range(place, count);
  with_row_type(x, [&]<int Bytes, class V>(VectorBytes<Bytes>, std::type_identity<V>) {
    const RowList targets = panel.rows_below().from(place);
    for_each_piece<V>(operand, targets, x, [&]<int S>(MatrixView<const T> a, RowList rows, Index slice, Width<S>) {
      with_symmetry([&](auto hermitian) {
        if constexpr (std::is_same_v<V, T>) {
          V* const own = rows_of<V>(x, panel.first, slice);
          Gathered<V> below({rows_of<V>(x, 0, slice), rows}, a.rows);
          for_each_group(a.cols, [&]<int G>(Index j, Width<G>) {
            subtract_dots<G, Bytes, hermitian>(a.column_range(j, a.cols - j), below.rows(), own + j);
          });
        } else {
          V* own[S];
          const V* below[S];
          rows_of_slices<S, V>(x, panel.first, slice, own);
          rows_of_slices<S, V>(x, 0, slice, below);
          for_each_group(a.cols, [&]<int G>(Index j, Width<G>) {
            V* columns[S];
            for (Index s = 0; s < S; ++s) columns[s] = own[s] + j;
            subtract_dots_of_slices<G, S, hermitian>(a.column_range(j, a.cols - j), rows, below, columns);
          });
        }
      });
    });
  });
}

template <class T>
void SolveSteps<T>::backward_block(const ConstPanel& panel, const Vectors& x) const {
  with_row_type(x, [&]<int Bytes, class V>(VectorBytes<Bytes>, std::type_identity<V>) {
    for (Index slice = 0; slice < x.slices; ++slice) {
      V* const own = rows_of<V>(x, panel.first, slice);
      with_symmetry([&](auto hermitian) { solve_backward<Bytes, hermitian>(panel, panel.width, own); });
    }
  });
}

template class SolveSteps<float>;
template class SolveSteps<double>;
template class SolveSteps<Complex>;

}  // namespace vost
