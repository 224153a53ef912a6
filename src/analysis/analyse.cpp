// The steps of the analysis, in order.
#include "analysis/analyse.h"

#include <algorithm>
#include <numeric>

#include "analysis/arrangement.h"
#include "analysis/chosen_dissection.h"
#include "analysis/entry_map.h"
#include "analysis/factor_plan.h"
#include "analysis/matching_stage.h"
#include "analysis/order_choice.h"
#include "analysis/symbolic.h"
#include "analysis/symmetric_pivots.h"
#include "analysis/updates.h"
#include "records/failure.h"
#include "records/matrix.h"
#include "support/fingerprint.h"

namespace vost {
namespace {

// Schur rows, the flagged rows of a partial solve and the separators placed for out of core are
// refused, because only arrange_on_one_level has labels for them. More than one part also needs a
// dissection as the ordering.
bool can_work_by_parts(const Settings& settings) {
  const AnalysisSettings& wanted = settings.analysis;
  return type_row(settings.type).by_parts && is_tailored_dissection(wanted) &&
         (wanted.parts == 1 || wanted.ordering == Ordering::kDissection) &&
         wanted.caller_permutation != CallerPermutation::kGiven && wanted.schur_size == 0 && !wanted.out_of_core() &&
         settings.solve.partial == PartialSolve::kOff;
}

// Here by_parts is still the caller's wish, since with_fall_backs asks this before it may switch
// the parts off. The shape of the matrix is tested last, so that it is looked at only where the
// settings allow the compression.
bool can_compress(const Settings& settings, const CsrMatrix& matrix) {
  const AnalysisSettings& wanted = settings.analysis;
  return is_triangle(settings.type) && !is_hermitian(settings.type) && wanted.matching == Matching::kNone &&
         !wanted.scaling && wanted.schur_size == 0 && wanted.caller_permutation != CallerPermutation::kGiven &&
         settings.solve.partial == PartialSolve::kOff && !wanted.out_of_core() && !wanted.by_parts &&
         has_promised_shape(matrix, wanted);
}

// Both fields go together: arrange chooses the layout by by_parts, while order_columns derives the
// number of leaves it needs from parts.
void use_one_level(AnalysisSettings& settings) {
  settings.by_parts = false;
  settings.parts = 1;
}

// Switches off what does not suit the matrix or the other settings.
Settings with_fall_backs(Settings settings, const CsrMatrix& matrix) {
  // The settings are a copy, so the caller's own stay as they were. Later steps must read the
  // fields changed here from analysis.settings.
  AnalysisSettings& wanted = settings.analysis;
  if ((wanted.block_size > 1 || wanted.dense_columns > 0) && !can_compress(settings, matrix)) {
    wanted.block_size = wanted.dense_columns = 0;
  }
  if (!wanted.by_parts || !can_work_by_parts(settings)) use_one_level(wanted);
  return settings;
}

Assignment match(const CsrMatrix& matrix, const Settings& settings, Ledger& ledger) {
  switch (settings.analysis.matching) {
    case Matching::kProduct:
    case Matching::kProductPadded: return match_by_product(matrix, settings, ledger);
    case Matching::kConstrained:
    case Matching::kConstrainedPadded: return match_constraints(matrix, settings, ledger);
    // Matching::kNone ends here too, so match_and_scale has to return before the call when no
    // matching is wanted.
    default: throw Failure(ErrorCode::kMatching, 0);
  }
}

Array<Index> kept_copy(std::span<const Index> values, Ledger& ledger, Block block) {
  Array<Index> copy(ledger, block, std::ssize(values));
  std::ranges::copy(values, copy.begin());
  return copy;
}

// The matching and the scaling are the only steps of the analysis that read the values.
void refuse_non_finite_values(const CsrMatrix& matrix, const Settings& settings) {
  // Rows count from 1 here, so that 0 can mean that all values are finite.
  if (const Index row = first_non_finite_row(matrix, settings.type, settings.threads)) {
    throw Failure(ErrorCode::kNumerical, kNonFiniteValue, {.row = row});
  }
}

// Stores the scaling, and the row permutation of a full matrix. A triangle has no use for one: its matching is returned
// as pivots.
Groups match_and_scale(Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger) {
  const Settings& settings = analysis.settings;
  if (settings.analysis.matching == Matching::kNone) return groups_with_room(0, 0, Block::kAnalysisWork);
  refuse_non_finite_values(matrix, settings);
  // The check for finite values has to come first, since the matching computes with them. An empty
  // set of groups, as returned above, sends order_columns to the plain fill-reducing order.
  const Assignment assignment = match(matrix, settings, ledger);
  if (settings.analysis.scaling) analysis.scaling = scaling_from_assignment(assignment, settings.type, ledger);

  const std::span<const Index> row_of = assignment.row_of;
  if (is_triangle(settings.type)) {
    // The Schur rows of a complex matrix take part in the ordering, and are moved to the end afterwards.
    const Index set_aside = has_complex_values(settings.type) ? 0 : settings.analysis.schur_size;
    // With n = 10 and a Schur block of 3, a real matrix pairs only the first 7 columns, and a
    // complex one all 10.
    return symmetric_pivots(matrix, settings.type, row_of.first(matrix.n - set_aside), settings.analysis.keeps_pairs);
  }
  // A permutation that is sorted is the identity: {0, 1, 2} is not stored, {1, 0, 2} is. An empty
  // analysis.matching therefore stands for rows that stay in place.
  if (!std::ranges::is_sorted(row_of)) analysis.matching = kept_copy(row_of, ledger, Block::kMatching);
  return groups_with_room(0, 0, Block::kAnalysisWork);
}

Groups all_in_one_group(Index n) {
  Groups groups = groups_with_room(1, n, Block::kOrderingWork);
  groups.members.resize(n);
  std::iota(groups.members.begin(), groups.members.end(), Index{0});
  groups.start.push_back(n);
  return groups;
}

// Orders the columns. Leaves in `graph` the pattern that is to be factored, and in the settings the layout that could
// be made.
Arrangement order_columns(Graph& graph, const Groups& pivots, Settings& settings, const Index* caller_perm,
                          Ledger& ledger) {
  // A given order takes precedence over pivots from the matching, and these over the free
  // ordering. Both `graph` and `settings` are changed in place, and the symbolic factorization
  // relies on the two agreeing.
  AnalysisSettings& wanted = settings.analysis;
  Order order;
  if (wanted.caller_permutation == CallerPermutation::kGiven) {
    order = given_order(caller_perm, graph.view().size(), ledger);
  } else if (pivots.size() > 0) {
    order = order_pivots(graph.view(), pivots, settings, ledger);
  } else {
    order = fill_reducing_order(graph.view(), settings, ledger);
  }
  // This must be settled before arrange, whose layout by parts divides the leaves evenly among the
  // parts. A single part still needs two leaves, or there is nothing to separate.
  const Index leaves_needed = wanted.parts > 1 ? requested_domains(settings) : 2;
  if (std::ssize(order.leaves) < leaves_needed) use_one_level(wanted);

  // With one pattern, the two columns of a 2x2 pivot can share a supernode, and all columns can. The entries that this
  // adds are zeros.
  if (wanted.one_supernode) {
    // One supernode over all columns leaves no independent subtrees, so the leaves go, and arrange
    // puts a single range in their place. The width limit rises to n, or it would forbid a
    // supernode as wide as the matrix.
    order.leaves.clear();
    graph = padded(graph.view(), all_in_one_group(graph.view().size()), ledger, settings.threads);
    // Fewer groups than members means that at least one pivot is 2x2: 3 groups of 5 members hold
    // two pairs. With as many groups as members there is nothing to pad.
    wanted.max_width = graph.view().size();
  } else if (wanted.pads_pairs() && pivots.size() < std::ssize(pivots.members)) {
    graph = padded(graph.view(), pivots, ledger, settings.threads);
  }
  return arrange(std::move(order), settings, caller_perm, ledger);
}

// The symbolic factorization, in the arranged order.
void run_symbolic_factorization(Analysis& analysis, GraphView graph, const Arrangement& arrangement, Ledger& ledger) {
  const AnalysisSettings& wanted = analysis.settings.analysis;
  const Index n = graph.size(), dense = wanted.dense_columns;
  analysis.flagged = arrangement.flagged;
  analysis.invp = Array<Index>(ledger, Block::kFactorStructure, n);
  invert(arrangement.perm, analysis.invp);
  analysis.perm = kept_copy(arrangement.perm, ledger, Block::kFactorStructure);
  // The stored permutation counts from 1, its inverse from 0: an arranged order {2, 0, 1} gives
  // invp {1, 2, 0} and perm {3, 1, 2}. The steps below therefore take arrangement.perm and not
  // analysis.perm.
  for (Index& column : analysis.perm) ++column;

  const FactorPattern pattern({graph, arrangement.perm, analysis.invp, arrangement.leaves}, analysis.settings.threads,
                              ledger);
  // Three columns where a trailing set begins: Schur, flagged, dense. A set of size 0 gives n,
  // which lies behind the last column: n = 100 with a Schur block of 20 alone gives 80, 100, 100.
  analysis.structure = symbolic_factorization(pattern, {n - wanted.schur_size, n - analysis.flagged, n - dense},
                                              analysis.settings, ledger);

  const Index trailing = wanted.schur_size > 0 ? wanted.schur_size : analysis.flagged;
  analysis.longest_chain = longest_chain(pattern, n - dense, n - trailing);
  // The dense columns count as a chain of their own, but no chain may exceed the width limit: a
  // chain of 40, 100 dense columns and a limit of 64 give 64.
  if (dense > 0) analysis.longest_chain = std::min(std::max(analysis.longest_chain, dense), wanted.max_width);
}

// Column n is allowed, as the end of a range or the start of an empty Schur block, and gives
// nsuper, one past the last supernode.
Index supernode_at(const Structure& structure, Index column) {
  return column < structure.n ? structure.snode[column] : structure.nsuper;
}

// A supernode that runs past the end of a range is counted with what follows.
Domains in_supernodes(const Arrangement& arrangement, const Structure& structure) {
  Domains domains;
  reserve_room(domains.leaves, std::ssize(arrangement.leaves), Block::kFactorStructure);
  reserve_room(domains.part_separators, std::ssize(arrangement.part_separators), Block::kFactorStructure);
  // If supernode 2 holds columns 4 to 6 and a range ends at 5, the range stops before supernode 2,
  // and the range that begins at 5 starts with it. Each call moves the start of `top`, so the last
  // range converted must be the last in the order: leaves first, then the separators of the parts.
  const auto convert = [&](Range range) {
    const SupernodeRange supernodes{supernode_at(structure, range.begin), supernode_at(structure, range.end)};
    domains.top = {supernodes.end, structure.nsuper};
    return supernodes;
  };
  for (const Range& leaf : arrangement.leaves) domains.leaves.push_back(convert(leaf));
  for (const Range& separator : arrangement.part_separators) domains.part_separators.push_back(convert(separator));
  return domains;
}

template <class Step>
auto timed(StageTimes& times, Stage stage, Step&& step) {
  const StageTimer timer(times, stage);
  return step();
}

}  // namespace

Analysis analyse(const Settings& settings, const CsrMatrix& matrix, const Index* caller_perm, Ledger& ledger,
                 StageTimes& times) {
  Analysis analysis;
  analysis.settings = with_fall_backs(settings, matrix);
  analysis.nnz = matrix.nnz();
  analysis.pattern_fingerprint = pattern_fingerprint(matrix, settings.threads);
  {
    // The braces free the pivots, the graph and the arrangement before the entry map and the
    // update lists take their memory, and also end the symbolic timer before the next stage
    // starts. The matching comes before the graph, which is built with its row permutation.
    const Groups pivots = timed(times, Stage::kOrdering, [&] { return match_and_scale(analysis, matrix, ledger); });
    Graph graph =
        timed(times, Stage::kGraph, [&] { return matrix_graph(matrix, analysis.matching, ledger, settings.threads); });
    const Arrangement arrangement = timed(
        times, Stage::kOrdering, [&] { return order_columns(graph, pivots, analysis.settings, caller_perm, ledger); });

    const StageTimer timer(times, Stage::kSymbolic);
    run_symbolic_factorization(analysis, graph.view(), arrangement, ledger);
    analysis.domains = in_supernodes(arrangement, analysis.structure);
    analysis.first_schur_supernode = supernode_at(analysis.structure, matrix.n - settings.analysis.schur_size);
  }
  const StageTimer timer(times, Stage::kUpdateLists);
  analysis.entry_map = build_entry_map(analysis, matrix, ledger);
  analysis.updates = update_lists(analysis.structure, analysis.domains, settings.threads, ledger);
  analysis.gflop =
      operation_count(analysis.structure, analysis.first_schur_supernode, settings.type, settings.threads, ledger);
  // Comes last because it reads both the supernodes and the update lists.
  analysis.factor_plan = plan_factorization(analysis.structure, analysis.updates, {0, analysis.structure.nsuper},
                                            settings.threads, Block::kUpdateLists);
  return analysis;
}

std::uint64_t pattern_fingerprint(const CsrMatrix& matrix, int threads) {
  // The entries of ia take the positions 0 to n and those of ja follow from n + 1, so that an
  // index counts differently in the two arrays. The sum may wrap, which is well defined for
  // unsigned words.
  const Offset rows = Offset{matrix.n} + 1;
  const auto as_word = [](Index index) { return static_cast<std::uint32_t>(index); };
  return fingerprint(rows, 0, threads, [&](Offset i) { return as_word(matrix.ia[i]); }) +
         fingerprint(matrix.nnz(), rows, threads, [&](Offset k) { return as_word(matrix.ja[k]); });
}

Scaling recompute_scaling(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger) {
  if (!analysis.settings.analysis.scaling) return {};
  refuse_non_finite_values(matrix, analysis.settings);
  // Only the scaling of this assignment is kept. The row permutation and the order stay as
  // analysed, since the structure was built on them.
  return scaling_from_assignment(match_by_product(matrix, analysis.settings, ledger), analysis.settings.type, ledger);
}

}  // namespace vost
