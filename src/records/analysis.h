// The result of the analysis, the structure of the factor: constant until the next one, and shared by all factors of a
// handle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "records/settings.h"
#include "records/supernode.h"
#include "support/lazy.h"
#include "support/memory.h"
#include "support/task_plan.h"

namespace vost {

inline constexpr Index kNoSupernode = -1;

// The shape of L, and of U, whose columns are L's rows.
struct Structure {
  Index n = 0;
  Index nsuper = 0;

  // These are handed out to callers: they count from 1, and are read through the accessors.
  Array<Index> xsuper;   // nsuper + 1: first column of each supernode
  Array<Offset> xlindx;  // nsuper + 1: start of each row list in lindx
  Array<Index> lindx;    // the row lists
  Array<Offset> xlnz;    // n + 1: start of each column among the values of L; panels are contiguous and unpadded

  Array<Offset> xunz;   // LU only, nsuper + 1: start of each panel among the values of U
  Array<Index> snode;   // n: the supernode of each column
  Array<Index> parent;  // nsuper: the supernode of the first row below, or kNoSupernode

  Index max_width = 0;   // of the supernodes there are
  Index max_height = 0;  // the longest row list

  Index first_column(Index s) const { return xsuper[s] - 1; }
  Supernode supernode(Index s) const {
    const auto height = static_cast<Index>(xlindx[s + 1] - xlindx[s]);
    return {s, first_column(s), xsuper[s + 1] - xsuper[s], {&lindx[xlindx[s] - 1], height}};
  }

  // Where the panels of supernode s start; s = nsuper gives the number of values.
  Offset l_offset(Index s) const { return xlnz[first_column(s)] - 1; }
  Offset u_offset(Index s) const { return xunz.empty() ? 0 : xunz[s]; }
  Offset l_size() const { return l_offset(nsuper); }
  Offset u_size() const { return u_offset(nsuper); }
};

// Where one stored entry of A belongs, in some column c of the factor and a row r of that column's row list.
struct MapEntry {
  Index place;               // of r in the row list
  std::uint32_t entry : 31;  // index into the caller's `a`
  // The entry is (c, r) of the permuted matrix, not (r, c). Of a triangle it lands mirrored in L; of a full matrix it
  // lands in the U panel, so no entry of a diagonal block has this set.
  std::uint32_t transposed : 1;
};

// Every stored entry of the caller's matrix, once, by the factor's columns.
struct EntryMap {
  Array<Index> start;  // n + 1
  Array<MapEntry> entries;

  std::span<const MapEntry> of(Index column) const { return entries.slice(start[column], start[column + 1]); }
};

// One supernode's contribution to a later one.
struct UpdateEntry {
  Index source;
  Index place;  // in the source's row list, of its first row among the target's columns
};

// The supernodes begin .. end - 1; there may be none.
struct SupernodeRange {
  Index begin = 0;
  Index end = 0;

  Index size() const { return end - begin; }
  bool empty() const { return begin >= end; }
  bool contains(Index s) const { return begin <= s && s < end; }
};

// For every supernode, those that update it, in increasing order. The sources within a domain, a part or any other
// range of supernodes are therefore a run of the list.
struct UpdateLists {
  Array<Offset> start;  // nsuper + 1
  Array<UpdateEntry> entries;

  std::span<const UpdateEntry> of(Index target) const { return entries.slice(start[target], start[target + 1]); }
  std::span<const UpdateEntry> of(Index target, SupernodeRange sources) const {
    const std::span<const UpdateEntry> all = of(target);
    if (all.empty() || (sources.contains(all.front().source) && sources.contains(all.back().source))) return all;
    return {std::ranges::lower_bound(all, sources.begin, {}, &UpdateEntry::source),
            std::ranges::lower_bound(all, sources.end, {}, &UpdateEntry::source)};
  }
};

// `ddist`: the leaves of the dissection, which depend on nothing outside themselves, and what lies above them.
struct Domains {
  std::vector<SupernodeRange> leaves;  // increasing; out of core, separators lie in the gaps between them
  // The two-level scheme only: each part is leaves.size() / part_separators.size() leaves, followed by its separator.
  std::vector<SupernodeRange> part_separators;
  SupernodeRange top;  // from the end of all those to the last supernode
};

// The factor is that of diag(rows) A diag(columns), both by the caller's numbering. Without scaling both are empty.
struct Scaling {
  Array<double> columns;
  Array<double> rows;  // empty too for a triangle, whose scaling is symmetric

  bool applies() const { return !columns.empty(); }
  double of_column(Index j) const { return columns[j]; }
  double of_row(Index i) const { return rows.empty() ? columns[i] : rows[i]; }
};

// Which thread may factor what, and when. With one thread there are no tasks.
struct FactorPlan {
  SupernodeRange range;
  int threads = 1;
  TaskPlan tasks;  // its nodes count from the start of the range
};

struct FlaggedRows;
struct TreePlan;

struct Analysis {
  Settings settings;  // what it was built for, after any fall-back
  Index nnz = 0;
  // Of the caller's ia and ja, by which a factorization knows that it is given the pattern that this was built for.
  std::uint64_t pattern_fingerprint = 0;

  // Column k of the factor is column perm[k] of A, and row k is the row matched to that column.
  Array<Index> perm;      // counts from 1, since it is handed out to callers
  Array<Index> invp;      // the factor's column for each of A's
  Array<Index> matching;  // unsymmetric types: the row of A matched to each column; empty for the identity
  Scaling scaling;

  Structure structure;
  EntryMap entry_map;
  UpdateLists updates;
  Domains domains;
  FactorPlan factor_plan;

  Index first_schur_supernode = 0;  // those from here on are left unfactored; nsuper without a Schur block
  Index flagged = 0;                // variables of a partial solve: the last columns, from the start of a supernode

  Index longest_chain = 0;  // of columns that would make one supernode, were there no limit on its width
  double gflop = 0;         // of one factorization

  // What the solves derive from all this, when the first of them needs it.
  Lazy<TreePlan> tree_plan;
  Lazy<FlaggedRows> flagged_rows;

  Index n() const { return structure.n; }
  Index input_column(Index k) const { return perm[k] - 1; }
  Index input_row(Index k) const { return matching.empty() ? input_column(k) : matching[input_column(k)]; }
};

}  // namespace vost
