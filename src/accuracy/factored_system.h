// The caller's matrix together with a factor: all that refinement and CG/CGS need to know of either.
#pragma once

#include <span>

#include "accuracy/backward_error.h"
#include "accuracy/products.h"
#include "records/analysis.h"
#include "records/factor.h"
#include "records/workspace.h"
#include "solve/solve.h"
#include "support/memory.h"

namespace vost {

class FactoredSystem {
 public:
  // The factor was made on the analysis. Its solves take their scratch from the workspace, which the ledger counts.
  // The matrix may be the leading block of the one factored, beside its Schur block: the solves then take vectors of
  // the block's order, and see zeros in the rows of the Schur block.
  FactoredSystem(const Analysis& analysis, Workspace& workspace, Ledger& ledger, const Factor& factor,
                 const Settings& settings, const CsrMatrix& matrix, Index columns);

  // The same factor and matrix, for the solves that these settings ask for.
  FactoredSystem with_solves(const SolveSettings& solve) const;
  // The same factor and solves, with that leading block for the matrix.
  FactoredSystem with_leading_block(const CsrMatrix& block) const;

  const Analysis& analysis() const { return analysis_; }
  const Factor& factor() const { return factor_; }
  const Settings& settings() const { return settings_; }
  Ledger& ledger() const { return ledger_; }
  const SparseOperator& matrix() const { return matrix_; }
  Index n() const { return matrix_.matrix.n; }
  Index columns() const { return columns_; }
  int threads() const { return settings_.threads; }
  bool verbose() const { return settings_.verbose; }
  bool overwrites_b() const { return overwrites_b_; }

  // One block of vectors, at the caller's address.
  template <class T>
  std::span<T> block_at(void* address) const {
    return {static_cast<T*>(address), block_size()};
  }

  // Blocks of the workspace's vectors, and the work of one residual after them. What they hold survives a later call
  // only if that asks for no more room.
  template <class T, int Count>
  std::array<std::span<T>, Count> work_blocks() const {
    T* const storage = reserve<T>(Count);
    std::array<std::span<T>, Count> blocks;
    for (int k = 0; k < Count; ++k) blocks[k] = block_at<T>(storage + k * block_size());
    return blocks;
  }
  template <class T, int Count>
  std::span<TermAndRowSum<T>> column_after() const {
    return {reinterpret_cast<TermAndRowSum<T>*>(reserve<T>(Count) + Count * block_size()),
            static_cast<std::size_t>(n())};
  }

  // The solve that the caller asked for: into x, or over b.
  void solve_as_asked(void* b, void* x) { solve_with_factor(b, x, overwrites_b_); }

  // x := M^-1 b, with M the matrix that was factored. b is only read.
  void solve_into_x(void* b, void* x) { solve_with_factor(b, x, /*overwrite_b=*/false); }
  template <class T>
  void apply_inverse(std::span<T> b, std::span<T> x) {
    solve_into_x(b.data(), x.data());
  }

  // Of x as a solution of the caller's system with right-hand sides b; NaN if it is not finite. Its residuals take one
  // column of the workspace's vectors.
  double backward_error(void* b, void* x);
  template <class T>
  double backward_error(std::span<const T> b, std::span<const T> x, std::span<TermAndRowSum<T>> column) const {
    return BackwardError(matrix_, columns_).of_each_column<T>(b, x, column);
  }

  // Whether every value of the solution, where the caller looks for it, is finite.
  bool solution_is_finite(void* b, void* x) const;

  // Copies a solution in x over b, if that is where the caller wants it.
  void deliver(void* b, void* x) const;

 private:
  std::size_t block_size() const { return static_cast<std::size_t>(n()) * columns_; }
  template <class T>
  T* reserve(int blocks) const {
    const Offset column = ceil_div(Offset{n()} * Offset{sizeof(TermAndRowSum<T>)}, Offset{sizeof(T)});
    return workspace_.vectors.reserve<T>(ledger_, Block::kRefinementVectors, blocks * block_size() + column);
  }
  void solve_with_factor(void* b, void* x, bool overwrite_b);
  void solve_whole(const Settings& settings, const RightHandSides& sides);
  template <class T>
  void solve_leading_block(const T* b, T* x);

  const Analysis& analysis_;
  Workspace& workspace_;
  Ledger& ledger_;
  const Factor& factor_;
  Settings settings_;
  SparseOperator matrix_;
  Index columns_;
  bool overwrites_b_;
};

}  // namespace vost
