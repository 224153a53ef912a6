// The small system on the rows J of a matrix, from which an approximate inverse gets one row or column. Making and
// solving one costs only what those rows hold, whatever the order of the matrix.
#pragma once

#include <span>

#include "support/scalar.h"
#include "toolkit/base/memory.h"
#include "vostrel/precon_fsai.h"

namespace vost::toolkit {

// Owns what build_B and solve_B work on, for one of FSAI_METHOD_*. With B = A(J, C), the least-squares methods
// minimise |B^T x - b|.
class Subsystem {
 public:
  Subsystem(smat* A, int method, perm* first_col = nullptr);
  ~Subsystem();
  Subsystem(const Subsystem&) = delete;
  Subsystem& operator=(const Subsystem&) = delete;

  // Takes the columns below row - off of the rows J, which increase, and sets b to 0.
  void assemble(std::span<const Index> J, Index row, Index off);
  // Sets the entry of b that belongs to a column of A, if the subsystem has that column.
  void set_rhs(Index col, double value);

  // These start from x = 0, and give it one entry for each row of J.
  void solve(vec* x);
  void solve_by_lsqr(vec* x, const struct lsqr_param& param);

 private:
  void forget();
  vec* cleared(vec* x) const;

  smat* A_;
  int method_;
  Owned<smat> B_;
  unsigned room_;
  fsai_work work_{};
  Array<Index> J_;
  Owned<vec> b_;
  Array<double> dense_;
};

}  // namespace vost::toolkit
