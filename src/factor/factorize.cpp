// The driver of the factorization: joins a kind, a value type and a schedule.
#include "factor/factorize.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "factor/determinant.h"
#include "factor/schedule/parallel.h"
#include "factor/selection.h"
#include "factor/supernode/cholesky.h"
#include "factor/supernode/ldlt.h"
#include "factor/supernode/lu.h"
#include "factor/supernode/threshold.h"
#include "records/failure.h"
#include "records/matrix.h"
#include "support/fingerprint.h"
#include "support/vector_kernels.h"

namespace vost {
namespace {

// Each thread's list of the pivots it replaced.
using ReplacementLogs = std::vector<std::vector<ReplacedPivot>>;

// Left-looking: a supernode gathers all its updates and is then factored. Those of the Schur block are neither
// factored nor sources. `attempted`, unless empty, marks the supernodes whose diagonal block was begun.
template <SupernodeSteps Kind>
void factor_supernodes(const Kind& kind, const FactorInput& input, const Selection& selection,
                       const TeamScratch& team_scratch, Array<bool>& attempted, ReplacementLogs& logs, Factor& factor) {
  const Analysis& analysis = input.analysis;
  const FactorPanels<typename Kind::Value> panels(analysis.structure, factor);
  run_plan(analysis.factor_plan, analysis.updates, input.settings.threads, [&](Index s, auto&& sources, int thread) {
    if (!selection.contains(s)) return;
    Scratch scratch = team_scratch.of_thread(thread);
    scratch.replaced = &logs[thread];
    const auto target = panels[s];
    kind.assemble(target, scratch);
    sources([&](const UpdateEntry& entry) {
      if (entry.source < analysis.first_schur_supernode) kind.apply(update_from(panels, entry), target, scratch);
    });
    if (s >= analysis.first_schur_supernode) return;
    if (!attempted.empty()) attempted[s] = true;
    const PivotCounts counts = kind.factor(target, scratch);
    if (!factor.supernode_counts.empty()) factor.supernode_counts[s] = counts;
  });
}

// The largest modulus of the matrix as it is factored.
template <class T>
double largest_scaled_entry(const CsrMatrix& matrix, const Scaling& scaling) {
  const T* const a = matrix.values<T>();
  double largest = 0;
  for (Index row = 0; row < matrix.n; ++row) {
    for (Index k = matrix.row_begin(row); k < matrix.row_end(row); ++k) {
      const Index column = matrix.column(k);
      const double scale = scaling.applies() ? scaling.of_row(row) * scaling.of_column(column) : 1;
      largest = std::max(largest, std::abs(a[k]) * scale);
    }
  }
  return largest;
}

// The replaced pivots of the supernodes that were factored, and those kept from before of the others, by column.
void record_changes(const FactorInput& input, const Selection& selection, const PivotChanges& before,
                    const ReplacementLogs& logs, Factor& factor, Ledger& ledger) {
  const Structure& structure = input.analysis.structure;
  std::vector<PivotChange> changes;
  for (const PivotChange& kept : before.pivots) {
    if (!selection.contains(structure.snode[kept.column])) changes.push_back(kept);
  }
  for (const auto& log : logs) {
    for (const ReplacedPivot& pivot : log) changes.push_back({pivot.column, pivot.change});
  }
  std::ranges::sort(changes, {}, &PivotChange::column);
  note_factored_values(input, factor);
  if (changes.empty()) return;
  factor.changes.pivots = {ledger, Block::kFactorValues, std::ssize(changes)};
  std::ranges::copy(changes, factor.changes.pivots.begin());
  const Scaling& scaling = factor.scaling(input.analysis);
  factor.changes.largest_entry = has_complex_values(input.settings.type)
                                     ? largest_scaled_entry<Complex>(input.matrix, scaling)
                                     : largest_scaled_entry<double>(input.matrix, scaling);
}

// Calls visit(kind) with the kind that factors this type of matrix in values of type T.
template <class T, class Visitor>
void visit_kind(const Settings& settings, const ScaledMatrix& a, Visitor&& visit) {
  if constexpr (!std::is_same_v<T, float>) {
    if (is_positive_definite(settings.type)) return visit(Cholesky<T>(a));
  }
  PivotThreshold threshold = pivot_threshold(settings, a.matrix, a.scaling, a.analysis.matching);
  threshold.by_norm = settings.factor.replace_by_norm;
  if constexpr (is_complex<T>) {
    if (is_hermitian(settings.type)) {
      return visit(Ldlt<T, Symmetry::kHermitian>(a, settings.factor.pivoting, threshold));
    }
  }
  if (is_triangle(settings.type)) return visit(Ldlt<T, Symmetry::kSymmetric>(a, settings.factor.pivoting, threshold));
  visit(Lu<T>(a, threshold));
}

// Without a scaling or a Schur block, the largest modulus is within a factor of 2 of the largest value stored, which
// a pass over the values finds at a fraction of the cost of the moduli. The imaginary parts of a Hermitian diagonal
// are stored but not read, and may be larger than every value that is.
std::optional<double> largest_stored_value(const FactorInput& input, const Scaling& scaling) {
  if (scaling.applies() || input.analysis.settings.analysis.schur_size > 0 || is_hermitian(input.settings.type)) {
    return std::nullopt;
  }
  const CsrMatrix& matrix = input.matrix;
  const Offset words = Offset{matrix.nnz()} * (has_complex_values(input.settings.type) ? 2 : 1);
  return largest_magnitude(static_cast<const double*>(matrix.a), words);
}

// Floats reach 2^+-126. A matrix whose largest modulus lies within 2^+-32 of 1 leaves room for any growth a factor
// survives, and is factored as it is, so that its factor is the caller's. Doubles reach 2^+-1022, and a factor in them
// takes a matrix within 2^+-767 as it is, 256 powers of two short of either end.
constexpr int kFloatReach = 32;
constexpr int kDoubleReach = 767;
// A factor in doubles that overflowed is made once more of the matrix brought within a factor of 2 of 1.
constexpr int kCentredReach = 1;

// Beyond, a factor is of the matrix times 2^-2q: near either end of the range, a perturbed pivot or any growth would
// leave the numbers that the factor holds. In floats, 2^-2q brings the largest modulus into [1/2, 2); in doubles, to
// 2^+-767, the nearer edge of what they take as it is, so that entries far below the largest lose no more than they
// must: a matrix whose entries span more than the doubles keeps them where it can.
// The product is exact, so only values whose range itself does not fit the factor's numbers lose by the rounding. The
// columns take all of it, so that the work vectors of a solve stay the size of b; a Schur block must stay the
// caller's, so then its rows and columns take none, and the others 2^-q each, which keeps a symmetric matrix so.
void scale_into_range(const FactorInput& input, int reach, bool to_one, Factor& factor, Ledger& ledger) {
  const Analysis& analysis = input.analysis;
  const Scaling& scaling = factor.scaling(analysis);
  const std::optional<double> stored = largest_stored_value(input, scaling);
  const auto exponent_of = [](double largest) { return largest == 0 ? 0 : std::ilogb(largest); };
  if (!to_one && stored && *stored != 0 && std::abs(std::ilogb(*stored)) < reach) {
    factor.exponent = exponent_of(*stored);
    return;
  }
  const double largest = largest_modulus(input.matrix, input.settings, scaling);
  factor.exponent = exponent_of(largest);
  if (largest == 0 || std::abs(std::ilogb(largest)) <= reach) return;
  const int target = to_one ? 0 : std::ilogb(largest) > 0 ? reach : -reach;
  const int q = static_cast<int>(std::floor((std::ilogb(largest) + 1 - target) / 2.0));
  factor.exponent -= 2 * q;

  const Index n = analysis.n(), leading = n - analysis.settings.analysis.schur_size;
  const bool split = leading < n;
  const auto times_power = [&](const Array<double>& factors, int power) {
    Array<double> scaled(ledger, Block::kFactorValues, n);
    for (Index i = 0; i < n; ++i) {
      const double factor_of_i = factors.empty() ? 1 : factors[i];
      scaled[i] = i < leading ? std::ldexp(factor_of_i, power) : factor_of_i;
    }
    return scaled;
  };
  Scaling in_range;
  in_range.columns = times_power(scaling.columns, split ? -q : -2 * q);
  in_range.rows = times_power(scaling.rows.empty() ? scaling.columns : scaling.rows, split ? -q : 0);
  factor.range_scaling = std::move(in_range);
}

// The stored entries of the Schur block; of a triangle's diagonal blocks, the lower half.
Index count_schur_entries(const Analysis& analysis) {
  Offset count = 0;
  for (Index s = analysis.first_schur_supernode; s < analysis.structure.nsuper; ++s) {
    const Supernode node = analysis.structure.supernode(s);
    const Offset width = node.width, below = node.height() - width;
    count +=
        is_triangle(analysis.settings.type) ? width * (width + 1) / 2 + width * below : width * (width + 2 * below);
  }
  if (count > std::numeric_limits<Index>::max()) throw Failure(ErrorCode::kOverflow, kIndexOverflow);
  return static_cast<Index>(count);
}

// Columns that are never pivoted on, as those of a Schur block or a Cholesky factor, stay without interchange.
Array<Index> identity_pivots(const Structure& structure, Ledger& ledger) {
  Array<Index> pivots(ledger, Block::kFactorValues, structure.n);
  for (Index j = 0; j < structure.n; ++j) pivots[j] = j - structure.first_column(structure.snode[j]) + 1;
  return pivots;
}

Offset factor_value_bytes(const Structure& structure, const Settings& settings) {
  return (structure.l_size() + structure.u_size()) * value_bytes(settings);
}

}  // namespace

void start_factor(const FactorInput& input, Factor& factor, Ledger& ledger, std::optional<Scaling> fronts_scaling) {
  const Structure& structure = input.analysis.structure;
  const Settings& settings = input.settings;
  factor.state = FactorState::kAbsent;
  factor.fronts.reset();
  factor.range_scaling.reset();
  factor.fronts_scaling = std::move(fronts_scaling);
  factor.counts = {};
  factor.changes = {};
  factor.log_determinant = 0;
  if (factor.settings.type != settings.type) {
    factor.ipiv = {};
    factor.supernode_counts = {};
  }
  factor.settings = settings;
  if (factor.ipiv.empty()) factor.ipiv = identity_pivots(structure, ledger);
  if (factor.jpiv.empty() && is_unsymmetric(settings.type)) factor.jpiv = identity_pivots(structure, ledger);
  if (factor.supernode_counts.empty() && !is_positive_definite(settings.type)) {
    factor.supernode_counts = {ledger, Block::kFactorValues, structure.nsuper, PivotCounts{}};
  }
  if (const Index row = first_non_finite_row(input.matrix, settings.type, settings.threads)) {
    throw Failure(ErrorCode::kNumerical, kNonFiniteValue, {.row = row});
  }
  const bool single = settings.factor.precision == Precision::kSingle;
  const int reach = single ? kFloatReach : input.centred ? kCentredReach : kDoubleReach;
  scale_into_range(input, reach, single || input.centred, factor, ledger);
}

bool may_factor_centred(const FactorInput& input, const Failure& failure, const Factor& factor) {
  if (!failure.facts.overflowed || input.centred || factor.settings.factor.precision != Precision::kDouble) {
    return false;
  }
  const double largest = largest_modulus(input.matrix, input.settings, factor.scaling(input.analysis));
  return std::abs(std::ilogb(largest)) > kCentredReach;
}

void finish_factor(Factor& factor) {
  for (const PivotCounts& counts : factor.supernode_counts) factor.counts += counts;
  factor.state = FactorState::kFactored;
}

void factorize(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger) {
  const Analysis& analysis = input.analysis;
  const Settings& settings = input.settings;
  const bool can_keep_panels = is_made_alike(factor, settings);
  const PivotChanges before = std::move(factor.changes);
  start_factor(input, factor, ledger);
  factor.schur_entries = count_schur_entries(analysis);
  factor.values.reserve<std::byte>(ledger, Block::kFactorValues, factor_value_bytes(analysis.structure, settings));
  const TeamScratch scratch(analysis.structure, settings, workspace.work, ledger);
  const Selection selection(input, can_keep_panels, ledger);
  // A Cholesky factorization that meets a bad pivot reports the determinant of what it took, and a team may have
  // begun any of the supernodes.
  const bool may_stop = settings.factor.determinant && is_positive_definite(settings.type);
  Array<bool> attempted =
      may_stop ? Array<bool>(ledger, Block::kNumericWork, analysis.structure.nsuper, false) : Array<bool>{};
  ReplacementLogs logs(std::max(settings.threads, 1));

  try {
    visit_value_type(settings, [&]<class T>(std::type_identity<T>) {
      visit_kind<T>(settings, {analysis, input.matrix, factor.scaling(analysis)}, [&](const auto& kind) {
        factor_supernodes(kind, input, selection, scratch, attempted, logs, factor);
      });
    });
  } catch (const Failure&) {
    if (settings.factor.determinant) factor.log_determinant = log_determinant_at_bad_pivot(analysis, factor, attempted);
    throw;
  }
  if (settings.factor.determinant) factor.log_determinant = log_determinant(analysis, factor);
  record_changes(input, selection, before, logs, factor, ledger);
  finish_factor(factor);
}

void note_factored_values(const FactorInput& input, Factor& factor) {
  const MatrixType type = input.settings.type;
  if (!is_positive_definite(type) && !is_hermitian(type)) {
    factor.changes.values_fingerprint = values_fingerprint(input.matrix, type, input.settings.threads);
  }
}

std::uint64_t values_fingerprint(const CsrMatrix& matrix, MatrixType type, int threads) {
  const Offset words = Offset{matrix.nnz()} * (has_complex_values(type) ? 2 : 1);
  const auto* const values = static_cast<const double*>(matrix.a);
  return fingerprint(words, 0, threads, [&](Offset k) { return std::bit_cast<std::uint64_t>(values[k]); });
}

Offset pivot_bytes(const Structure& structure, const Settings& settings) {
  const Offset pivots = Offset{structure.n} * (is_unsymmetric(settings.type) ? 2 : 1) * sizeof(Index);
  return pivots + (is_positive_definite(settings.type) ? 0 : structure.nsuper * sizeof(PivotCounts));
}

Offset factorization_bytes(const Analysis& analysis, const Settings& settings) {
  const Structure& structure = analysis.structure;
  return factor_value_bytes(structure, settings) + pivot_bytes(structure, settings) +
         TeamScratch::bytes(structure, settings);
}

}  // namespace vost
