// The three forms of a subsystem (rectangular, restricted and square), and the methods that solve them.
#include "toolkit/precon/subsystem.h"

#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/solvers_direct.h"
#include "vostrel/precon_ildlt.h"
#include "vostrel/solver_methods.h"

namespace vost::toolkit {
namespace {

// Added to the number of unknowns, after which LSQR would be done in exact arithmetic; the extra
// steps make up for rounding.
constexpr int kExtraLsqrSteps = 10;

bool is_rectangular(int method) { return method == FSAI_METHOD_QR || method == FSAI_METHOD_LSQR; }
bool is_square(int method) { return method == FSAI_METHOD_ITERATIVE || method == FSAI_METHOD_DIRECT; }

// Fills a matrix again, whose arrays have room for more entries than its nnz says.
class Refill {
 public:
  // The room is held by reference, so that what one refill adds still counts at the next. A growth
  // of 0, from a matrix without entries, would never make room, hence the 1.
  Refill(smat* B, unsigned& room, Index growth) : B_(B), room_(room), growth_(std::max(growth, 1)) { B->ia[0] = 0; }

  void append(Index col, double value) {
    // Grows just before the first entry that does not fit: with room and growth both 4, the fifth
    // entry finds count_ at 4 and raises the room to 8.
    if (static_cast<unsigned>(count_) >= room_) smat_realloc(B_, static_cast<Index>(room_ += growth_));
    B_->ja[count_] = col;
    B_->a[count_++] = value;
  }

  // Says whether the row has entries.
  bool end_row() {
    B_->ia[++rows_] = count_;
    return count_ > B_->ia[rows_ - 1];
  }

  // The number of rows is known only here, as the number of calls of end_row.
  void finish(Index columns) {
    set_shape(B_, rows_, columns);
    B_->nnz = count_;
    B_->sym = 0;
  }

 private:
  smat* B_;
  unsigned& room_;
  Index growth_, rows_ = 0, count_ = 0;
};

// A set of indices that is both marked and listed, with the place of each in the list.
struct IndexSet {
  bitvec* marks;
  perm* list;
  perm* places;

  void insert(Index i) const {
    if (bitvec_is_set(marks, i)) return;
    bitvec_set(marks, i);
    list->p[list->n++] = i;
  }
  // Gives places to the listed indices only. Others keep what an earlier set left, so a reader
  // must test the mark first.
  void number() const {
    for (Index k = 0; k < length(list); ++k) places->p[list->p[k]] = k;
  }
  // Finds the marks through the list, so it must run before anything else empties the list.
  void clear() const {
    for (const Index i : entries(list)) bitvec_unset_sloppily(marks, i);
    list->n = 0;
  }
};

// The columns of A that the rows J reach. By symmetry, the restricted form takes them for its rows.
IndexSet reached_columns(const fsai_work& w, int method) {
  if (is_rectangular(method)) return {w.col_mrk, w.col_lst, w.col_map};
  return {w.rs->row_mrk, w.rs->row_lst, w.rs->row_map};
}

// This and the next need clear marks.
void build_B_rectangular(const smat* A, std::span<const Index> J, Index limit, smat* B, unsigned& room, IndexSet C) {
  Refill refill(B, room, A->nnz);
  C.list->n = 0;
  for (const Index i : J) {
    for (const auto [j, a] : row(A, i)) {
      // Relies on increasing columns within a row.
      if (j >= limit) break;
      C.insert(j);
      refill.append(j, a);
    }
    // A row without columns below the limit stays, empty, so that row k of B is J[k].
    refill.end_row();
  }
  refill.finish(length(C.list));
  // B holds column numbers of A until here, as places are known only once all columns are found.
  // If the rows reach 7, 3 and 9, sorting gives 3, 7, 9, and 7 becomes 1. The order within a row
  // survives.
  std::ranges::sort(entries(C.list));
  C.number();
  for (Index& j : span_of(B->ja, B->nnz)) j = C.places->p[j];
}

// Copies no entries: it describes the part of A in rs, and lsqr_rs then works on A itself.
void build_B_restricted(const smat* A, std::span<const Index> J, Index row, Index limit, const fsai_work& w) {
  rs_info& rs = *w.rs;
  const Index first = w.first_col->p[row];
  rs.cur_row = row;
  rs.row_lo = first;
  rs.col_cnt = rs.col_map->n = static_cast<unsigned>(J.size());
  rs.col_lo = J.empty() ? 0 : J.front();
  rs.col_hi = J.empty() ? 0 : J.back();

  const IndexSet R = reached_columns(w, FSAI_METHOD_RESTRICTED_LSQR);
  R.list->n = 0;
  for (Index k = 0; k < std::ssize(J); ++k) {
    bitvec_set(rs.col_mrk, J[k]);
    rs.col_map->p[J[k]] = k;
    for (const Index j : columns(A, J[k])) {
      if (j >= limit) break;
      // With first 4 and limit 9, a row with columns 2, 4, 8 and 9 gives 4 and 8. They stay listed
      // in the order found, unlike those of the rectangular form.
      if (j >= first) R.insert(j);
    }
  }
  R.number();
}

// A binary search, so J must increase. In {2, 5, 9}, 5 has place 1, while 6 stops at the 9 and
// gives kNotStored.
Index place_in(std::span<const Index> J, Index j) {
  const auto found = std::ranges::lower_bound(J, j);
  return found != J.end() && *found == j ? static_cast<Index>(found - J.begin()) : kNotStored;
}

void build_B_square(const smat* A, std::span<const Index> J, smat* B, unsigned& room) {
  TOOLKIT_ASSERT(A->sym == 0);
  Refill refill(B, room, A->nnz);
  for (const Index i : J) {
    for (const auto [j, a] : row(A, i)) {
      if (const Index place = place_in(J, j); place != kNotStored) refill.append(place, a);
    }
    // The empty row is kept, as B must have one row for each index of J to stay square.
    if (!refill.end_row()) TOOLKIT_WARN("empty row %d.", i);
  }
  refill.finish(static_cast<Index>(J.size()));
}

// For row 7, an off of 1 keeps the columns up to 5, and 0 those up to 6. The square form uses
// neither, as J alone picks its columns.
void build(const smat* A, std::span<const Index> J, Index row, Index off, smat* B, unsigned& room, const fsai_work& w,
           int method) {
  if (is_rectangular(method)) build_B_rectangular(A, J, row - off, B, room, reached_columns(w, method));
  if (method == FSAI_METHOD_RESTRICTED_LSQR) build_B_restricted(A, J, row, row - off, w);
  if (is_square(method)) build_B_square(A, J, B, room);
}

[[noreturn]] void stop_without_normal_equation() {
  stop_with_error(ExitStatus::kUnavailable, "XFSAI_NE not implemented.");
}

// Needs room for m * n doubles in dense. The solution replaces the right-hand side in one array,
// which must hold the longer of the two: with 3 rows and 5 columns, b fills all 5 entries and x is
// read from the first 3. The copy also keeps b as it was.
void solve_by_qr(const smat* B, vec* x, const vec* b, double* dense) {
  dmat transposed;
  dmat_init_from(&transposed, B->n, B->m, dense);
  dmat_from_smat(&transposed, B, 1);
  Array<double> solution(std::max(B->m, B->n));
  std::copy_n(b->v, B->n, solution.begin());
  vec in_place = vec_over(solution.data(), static_cast<Index>(solution.size()));
  dmat_solve_least_squares(&transposed, &in_place, nullptr, 0);
  std::copy_n(solution.begin(), B->m, x->v);
}

// Writes to the global settings, which must exist already, so the result holds only until the next
// call.
const struct lsqr_param* shared_lsqr_param(int steps, double tolerance) {
  TOOLKIT_ASSERT(::lsqr_param && ::lsqr_output);
  ::lsqr_param->itnlim = steps;
  ::lsqr_param->atol = ::lsqr_param->btol = tolerance;
  ::lsqr_output->r1norm = ::lsqr_output->r2norm = 0;
  return ::lsqr_param;
}

void solve_by_restricted_lsqr(const smat* A, vec* x, const vec* b, const rs_info* rs) {
  constexpr int kMostSteps = 300;
  // 40 rows get 50 steps, 295 get 300. The tolerance lies below the relative rounding of a double,
  // about 1e-16.
  const auto* param = shared_lsqr_param(std::min(static_cast<int>(rs->col_cnt) + kExtraLsqrSteps, kMostSteps), 1e-20);
  // The check in solve_B sees all of A here, so an empty subsystem has to be caught by its
  // vectors.
  if (x->n > 0 && b->n > 0) lsqr_rs(A, 0, x, b, param, ::lsqr_output, rs);
}

void solve_by_plain_lsqr(const smat* B, vec* x, const vec* b) {
  constexpr int kLongRow = 1000;
  // 1000 rows are solved to 1e-6, 1001 only to 5e-5.
  lsqr(B, 1, x, b, shared_lsqr_param(B->m + kExtraLsqrSteps, B->m > kLongRow ? 5e-5 : 1e-6), ::lsqr_output);
}

// There is a solve for every row, so its messages would drown the log.
void solve_square_quietly(smat* B, vec* x, vec* b, int method) {
  const int level = qira_debug_get_level();
  qira_debug_set_level(0);
  if (method == FSAI_METHOD_DIRECT) {
    direct_solve(Owned<direct_factorization>(factorize_directly(B)), x, b);
  } else {
    constexpr int kNoPairs = 0, kPreciousMode = 2, kSteps = 50;
    constexpr double kFillFactor = 5, kDropTolerance = 1e-6, kSmallPivot = 1e-8, kTolerance = 1e-5;
    const Owned<Precon> P(precon_ildlt_bk_create_param(QIRA_DROP_DIAGONAL, kNoPairs, QIRA_FILL_MAX_AVERAGE,
                                                       kPreciousMode, kFillFactor, kDropTolerance, kSmallPivot));
    precon_setup(P, B);
    solve_gmres(B, x, b, P, kSteps, nullptr, kTolerance);
  }
  qira_debug_set_level(level);
}

}  // namespace

// room_ starts as the number of entries that B_ is made with, and the two must keep in step. A and
// first_col are borrowed; the restricted form reads first_col, so it must be given there.
Subsystem::Subsystem(smat* A, int method, perm* first_col) : A_(A), method_(method), room_(A->nnz), b_(vec_new(A->n)) {
  work_.first_col = first_col;
  // This form leaves B_ null, which assemble and solve take as the sign to use A and rs instead.
  if (method == FSAI_METHOD_RESTRICTED_LSQR) {
    work_.rs = rs_info_new(A->m);
    work_.rs->row_lst->n = 0;
  } else {
    B_.reset(smat_new_nnz(A->m, A->n, A->nnz, SMAT_GENERAL));
  }
  if (is_rectangular(method)) {
    work_.col_mrk = bitvec_new(A->n);
    work_.col_map = perm_new(A->n);
    work_.col_lst = perm_new(A->n);
    work_.col_lst->n = 0;
  }
}

Subsystem::~Subsystem() {
  discard(work_.col_lst, work_.col_map, work_.col_mrk);
  if (work_.rs) rs_info_free(work_.rs);
}

// Clears the marks of the last subsystem, and only those.
void Subsystem::forget() {
  if (!is_square(method_)) reached_columns(work_, method_).clear();
  if (!work_.rs) return;
  for (const Index j : J_) bitvec_unset_sloppily(work_.rs->col_mrk, j);
}

void Subsystem::assemble(std::span<const Index> J, Index row, Index off) {
  if (method_ == FSAI_METHOD_NORMAL_EQUATION) stop_without_normal_equation();
  // Must come before J_ and the lists are replaced, for they tell which marks to clear.
  forget();
  J_.assign(J.begin(), J.end());
  build(A_, J, row, off, B_, room_, work_, method_);
  vec_resize(b_, B_ ? B_->n : length(work_.rs->row_lst));
  vec_clear(b_);
}

void Subsystem::set_rhs(Index col, double value) {
  if (is_square(method_)) {
    if (const Index place = place_in(J_, col); place != kNotStored) b_->v[place] = value;
  } else if (const IndexSet reached = reached_columns(work_, method_); bitvec_is_set(reached.marks, col)) {
    b_->v[reached.places->p[col]] = value;
  }
}

vec* Subsystem::cleared(vec* x) const {
  vec_resize(x, static_cast<unsigned>(J_.size()));
  return vec_clear(x);
}

void Subsystem::solve(vec* x) {
  if (method_ == FSAI_METHOD_QR) dense_.resize(Offset{B_->m} * B_->n);
  solve_B(B_ ? B_.get() : A_, cleared(x), b_, dense_.data(), method_, &work_);
}

// Uses settings and output of its own, and leaves the global ones alone. It needs B_, so it does
// not serve the restricted form.
void Subsystem::solve_by_lsqr(vec* x, const struct lsqr_param& param) {
  struct lsqr_output output {};
  lsqr(B_, 1, cleared(x), b_, &param, &output);
}

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void build_B(smat* A, unsigned row, unsigned off, smat** B, unsigned* B_prealloc, const int* J, unsigned J_dim,
             fsai_work* w, int method) {
  // The marks may come from any earlier use, so they are cleared in full, where Subsystem clears
  // only those it set.
  if (is_rectangular(method)) bitvec_clear(w->col_mrk);
  if (method == FSAI_METHOD_RESTRICTED_LSQR) {
    bitvec_clear(w->rs->col_mrk);
    bitvec_clear(w->rs->row_mrk);
    *B = A;
  }
  // Without a count from the caller, the arrays are taken to have no room, and the first entry
  // reallocates them.
  unsigned no_room = 0;
  build(A, {J, J_dim}, static_cast<Index>(row), static_cast<Index>(off), *B, B_prealloc ? *B_prealloc : no_room,
        w ? *w : fsai_work{}, method);
}

void solve_B(smat* B, vec* x, vec* b, double* B_dense_mem, int method, fsai_work* w) {
  if (B->m == 0 || B->n == 0) return;
  switch (method) {
    case FSAI_METHOD_QR: return solve_by_qr(B, x, b, B_dense_mem);
    case FSAI_METHOD_RESTRICTED_LSQR: return solve_by_restricted_lsqr(B, x, b, w->rs);
    case FSAI_METHOD_LSQR: return solve_by_plain_lsqr(B, x, b);
    case FSAI_METHOD_NORMAL_EQUATION: stop_without_normal_equation();
    case FSAI_METHOD_ITERATIVE:
    case FSAI_METHOD_DIRECT: return solve_square_quietly(B, x, b, method);
    default: return;
  }
}
