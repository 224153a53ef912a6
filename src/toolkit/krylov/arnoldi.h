// What the two forms of GMRES share: the orthonormal basis V, and the small least-squares problem over it.
#pragma once

#include <deque>
#include <span>

#include "toolkit/base/vector_algebra.h"

namespace vost::toolkit {

class KrylovBasis {
 public:
  explicit KrylovBasis(Index n) : n_(n) {}

  // Vectors are made on first use, since most runs end long before a restart.
  Vec<>& operator[](Index j);

  // Orthonormalises vector j against the earlier ones by modified Gram-Schmidt. Returns the j + 1 coefficients with
  // which vectors 0 .. j add up to what it was.
  Array<double> orthonormalise(Index j, int passes);

  // x := x + V y
  void add_combination(Vec<>& x, std::span<const double> y) const;

 private:
  Index n_;
  std::deque<Vec<>, Allocator<Vec<>>> vectors_;
};

// min |g - H y|, where H grows by columns and is kept triangular by plane rotations.
class ProjectedProblem {
 public:
  // Starts again without columns. g is continued with zeros.
  void reset(std::span<const double> g);

  Index columns() const { return static_cast<Index>(triangle_.size()); }

  // The column must reach below the diagonal, and at least as far as g and the earlier ones. It is refused if it is
  // not finite or depends on those.
  bool add_column(Array<double> column);

  // The minimum, once H has one row more than columns.
  double residual_norm() const { return std::abs(g_[columns()]); }
  Array<double> solution() const;

 private:
  // Acts on two neighbouring entries.
  struct Rotation {
    Index row;
    double c, s;

    static Rotation zeroing_below(std::span<const double> column, Index row);
    void apply(std::span<double> column) const;
  };

  Array<Array<double>> triangle_;
  Array<Rotation> rotations_;
  Array<double> g_;
};

}  // namespace vost::toolkit
