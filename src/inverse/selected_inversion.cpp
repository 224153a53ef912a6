// The driver of the selected inversion: keeps the factor as asked, and runs the sweep and the write-back.
#include "inverse/selected_inversion.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "factor/factorize.h"
#include "factor/fronts/delayed_factorize.h"
#include "inverse/front_inversion.h"
#include "inverse/full_pattern.h"
#include "inverse/pivot_correction.h"
#include "inverse/saved_values.h"
#include "inverse/sweep.h"
#include "inverse/write_back.h"
#include "records/failure.h"
#include "support/text.h"

namespace vost {
namespace {

void print_time(const char* text, double seconds) { print_output_line(" %s %24.16E", text, seconds); }

// One inversion. Making it allocates all that cannot be done without.
template <class T>
class Inversion {
 public:
  Inversion(const Analysis& analysis, Factor& factor, const InversionSettings& settings, Ledger& ledger)
      : analysis_(analysis),
        structure_(analysis.structure),
        factor_(factor),
        settings_(settings),
        ledger_(ledger),
        work_(ledger, factor.settings.type),
        values_(factor.values.as<T>(), structure_.l_size() + structure_.u_size()),
        write_back_(analysis, factor, settings.threads, work_, ledger),
        correction_(analysis, factor, settings.threads, ledger),
        sweep_(structure_, factor.settings, settings.threads, work_),
        entries_(work_.allocate<T>("INV_ENTRIES", analysis.nnz)) {
    print_stage("[VOSTREL]: Time for inverse  preprocessing", wall_time() - start_);
  }

  bool trusts_correction() const { return correction_.trusted(); }

  // The entries of A^-1, measured by `check` while the factor is one, and judged. If they pass, the factor is as the
  // preservation says; if not, as it was, but that an inverse in its place leaves it absent.
  std::span<const T> run(InverseCheck<T>& check) {
    {
      CorrectedSolve<T> solve(analysis_, factor_, correction_, settings_.threads, ledger_);
      check.measure(solve);
    }
    T* const entries = entries_.data();
    const std::span<const T> computed(entries, entries_.size());
    if (settings_.preservation == Preservation::kInPlace || settings_.preservation == Preservation::kDiscarded) {
      factor_.state = FactorState::kAbsent;
      invert(values_.data(), entries);
      check.judge(computed);
      if (settings_.preservation == Preservation::kDiscarded) return computed;
      // The inverse that takes the factor's place is read by the export, and is A^-1 too.
      correction_.apply({structure_, values_.data(), factor_.ipiv.data(), factor_.jpiv.data()});
      factor_.state = FactorState::kInverted;
      return computed;
    }
    if (settings_.preservation == Preservation::kHeapCopy) {
      if (Array<T> copy = copy_if_possible(); !copy.empty()) {
        invert(copy.data(), entries);
        check.judge(computed);
        return computed;
      }
    }
    {
      const std::vector<SavedValues> files = save();
      factor_.state = FactorState::kAbsent;
      invert(values_.data(), entries);
      for (const SavedValues& file : files) file.restore();
      factor_.state = FactorState::kFactored;
    }
    check.judge(computed);
    return computed;
  }

 private:
  void invert(T* values, T* entries) {
    const double start = wall_time();
    const double root_seconds = sweep_.run({structure_, values, factor_.ipiv.data(), factor_.jpiv.data()});
    print_stage("[VOSTREL]: Time inverse factorization (nsup)", root_seconds);
    print_stage("[VOSTREL]: Time inverse factorization  (dom)", wall_time() - start - root_seconds);
    write_back_.run({structure_, values, factor_.ipiv.data(), factor_.jpiv.data()}, correction_, entries);
  }

  Array<T> copy_if_possible() const {
    constexpr Offset kValuesPerThread = 1 << 18;
    try {
      Array<T> copy(ledger_, Block::kFactorValues, values_.size());
      parallel_ranges(copy.size(), kValuesPerThread, settings_.threads,
                      [&](Offset begin, Offset end) { std::copy_n(&values_[begin], end - begin, &copy[begin]); });
      return copy;
    } catch (const OutOfMemory&) {
      return {};
    }
  }

  std::vector<SavedValues> save() const {
    std::vector<SavedValues> files;
    if (is_triangle(factor_.settings.type)) {
      files.emplace_back("vostrel_inverse.dat", std::as_writable_bytes(values_));
    } else {
      files.emplace_back("vostrel_inverse_L.dat", std::as_writable_bytes(values_.first(structure_.l_size())));
      files.emplace_back("vostrel_inverse_U.dat", std::as_writable_bytes(values_.last(structure_.u_size())));
    }
    return files;
  }

  // Only the inversion of an L D L^T factor reports its stages.
  void print_stage(const char* text, double seconds) const {
    if (settings_.timed && is_triangle(factor_.settings.type)) print_time(text, seconds);
  }

  const double start_ = wall_time();
  const Analysis& analysis_;
  const Structure& structure_;
  Factor& factor_;
  const InversionSettings& settings_;
  Ledger& ledger_;
  const WorkArrays work_;
  const std::span<T> values_;
  const WriteBack<T> write_back_;
  const PivotCorrection<T> correction_;
  InversionSweep<T> sweep_;
  Array<T> entries_;  // what would be written over `a`
};

std::optional<Scaling> copy_of(const std::optional<Scaling>& scaling, Ledger& ledger) {
  if (!scaling) return {};
  const auto copy = [&](const Array<double>& from) {
    Array<double> to(ledger, Block::kNumericWork, from.size());
    std::ranges::copy(from, to.begin());
    return to;
  };
  return Scaling{.columns = copy(scaling->columns), .rows = copy(scaling->rows)};
}

// A factor of the same A, in the same order and with the same scaling, made again for its inverse. Of supernodes, its
// replaced pivots take the size that the threshold is measured against: then M = A + U C V^T is about as well
// conditioned as A, and its sweep cancels nothing of the size |A| / d^2 that a tiny pivot d brings. Of fronts, its
// pivots are at least half their column: those of a solve's threshold may have multipliers up to 100, which the sweep
// compounds front after front.
Factor factor_again(const Analysis& analysis, const Factor& factor, const CsrMatrix& matrix, int threads,
                    Ledger& ledger) {
  Settings settings = factor.settings;
  settings.threads = threads;
  settings.factor.determinant = settings.factor.selective = settings.factor.rescale = false;
  Factor again;
  again.own_scaling = copy_of(factor.own_scaling, ledger);
  if (factor.fronts) {
    settings.factor.delay_threshold = kInverseDelayThreshold;
    factorize_with_delays({analysis, settings, matrix}, again, ledger);
    return again;
  }
  settings.factor.replace_by_norm = true;
  Workspace workspace;
  factorize({analysis, settings, matrix}, again, workspace, ledger);
  return again;
}

// The layout is the caller's factor's, and an inverse in its place is read without its pivots.
template <class T>
void take_inverse(const Structure& structure, const Factor& from, Factor& to) {
  std::copy_n(from.values.as<T>(), structure.l_size() + structure.u_size(), to.values.as<T>());
  to.state = FactorState::kInverted;
}

bool by_columns_pays(const Analysis& analysis, const Factor& factor) {
  constexpr double kMostFlops = 0x1p34;
  return kSolveFlopsPerFactorValue * static_cast<double>(factor.fronts->entries) * analysis.n() <= kMostFlops;
}

// The inverse of fronts that hold it, by the recurrence on fronts whose pivots are at least half their column: those
// given, or made for it from `a`. Measured as a factor of supernodes is, by lines of refined solves, then judged.
template <class T>
void sweep_fronts(const Analysis& analysis, const Factor& factor, const InversionSettings& settings,
                  const InverseArrays& arrays, InverseCheck<T>& check, std::span<T> entries, Ledger& ledger) {
  const CsrMatrix matrix{analysis.n(), arrays.ia, arrays.ja, arrays.a};
  std::optional<Factor> made;
  if (factor.settings.factor.delay_threshold < kInverseDelayThreshold) {
    made = factor_again(analysis, factor, matrix, settings.threads, ledger);
  }
  const Factor& swept = made ? *made : factor;
  if (swept.counts.perturbed > 0) throw Failure(ErrorCode::kNumerical, kBadPivot, {.singular = true});
  {
    Factor uncorrected;
    const PivotCorrection<T> none(analysis, uncorrected, settings.threads, ledger);
    CorrectedSolve<T> solve(analysis, swept, none, settings.threads, ledger);
    check.measure(solve);
  }
  invert_fronts<T>(analysis, swept, matrix, entries, ledger);
  check.judge(entries);
}

// Fronts that hold the inverse's entries are swept; where they do not, or their entries fail, every column of A^-1 is
// a refined solve with them, where those cost little enough, which the measure makes anyway, and checks every column
// then. A pivot that a root replaced is not corrected for: the refinement against A answers for it. The fronts stay as
// they are, whatever the preservation asks, since nothing spends them.
template <class T>
void invert_front_factor(const Analysis& analysis, const Factor& factor, const InversionSettings& settings,
                         const InverseArrays& arrays, InverseCheck<T>& check, Ledger& ledger) {
  Array<T> entries(ledger, Block::kNumericWork, analysis.nnz);
  const std::span<T> computed(entries.data(), static_cast<std::size_t>(entries.size()));
  const bool by_columns = by_columns_pays(analysis, factor);
  if (fronts_hold_the_inverse(analysis, factor)) {
    try {
      sweep_fronts<T>(analysis, factor, settings, arrays, check, computed, ledger);
      std::ranges::copy(entries, static_cast<T*>(arrays.a));
      return;
    } catch (const Failure&) {
      if (!by_columns) throw;
    }
  }
  // The correction of a factor that replaced no pivot changes nothing.
  Factor uncorrected;
  const PivotCorrection<T> none(analysis, uncorrected, settings.threads, ledger);
  CorrectedSolve<T> solve(analysis, factor, none, settings.threads, ledger);
  check.measure_every_column(solve, computed);
  check.judge(computed);
  std::ranges::copy(entries, static_cast<T*>(arrays.a));
}

// Where the caller's factor cannot be corrected accurately, or its inverse fails, a factor of the call's own is
// inverted in its place, and then released, so that the factor that is kept is the caller's. Pivots that are certainly
// too small spare the solves that would show it.
template <class T>
void invert(const Analysis& analysis, Factor& factor, const InversionSettings& settings, const InverseArrays& arrays,
            InverseCheck<T>& check, Ledger& ledger) {
  if (factor.fronts) return invert_front_factor<T>(analysis, factor, settings, arrays, check, ledger);
  T* const a = static_cast<T*>(arrays.a);
  if (!too_small_to_correct_for(factor)) {
    try {
      Inversion<T> inversion(analysis, factor, settings, ledger);
      if (inversion.trusts_correction()) {
        std::ranges::copy(inversion.run(check), a);
        return;
      }
    } catch (const Failure& failure) {
      if (factor.changes.pivots.empty() || failure.error != ErrorCode::kNumerical) throw;
    }
  }
  const CsrMatrix matrix{analysis.n(), arrays.ia, arrays.ja, arrays.a};
  Factor again = factor_again(analysis, factor, matrix, settings.threads, ledger);
  InversionSettings of_own = settings;
  const bool replaces = settings.preservation == Preservation::kInPlace;
  of_own.preservation = replaces ? Preservation::kInPlace : Preservation::kDiscarded;
  std::ranges::copy(Inversion<T>(analysis, again, of_own, ledger).run(check), a);
  if (replaces) take_inverse<T>(analysis.structure, again, factor);
}

// The entries are written only once they have passed. The work is the call's own, and does not count in the handle's
// memory figures.
template <class T>
void invert_and_expand(const Analysis& analysis, Factor& factor, const InversionSettings& settings,
                       const InverseArrays& arrays, InverseCheck<T>& check) {
  const bool expands = settings.full_pattern;
  if (expands && 2 * Offset{analysis.nnz} - analysis.n() >= std::numeric_limits<Index>::max()) {
    throw Failure(ErrorCode::kOverflow, kIndexOverflow);
  }
  Ledger ledger;
  Array<Index> row_work(ledger, Block::kNumericWork, expands ? analysis.n() + Offset{1} : 0);
  if (settings.preservation) invert<T>(analysis, factor, settings, arrays, check, ledger);
  if (expands) symcsr_to_fullcsr(analysis.n(), arrays.ia, arrays.ja, static_cast<T*>(arrays.a), row_work);
}

// An inverse that failed in the factor's place has spent it. Factoring `a`, which holds the values that were factored,
// with the settings that the factor was made with, gives it back bit for bit.
void bring_back(const Analysis& analysis, Factor& factor, const InverseArrays& arrays, Ledger& ledger) {
  if (factor.state != FactorState::kAbsent) return;
  Settings settings = factor.settings;
  settings.factor.selective = false;
  Workspace workspace;
  factorize({analysis, settings, {analysis.n(), arrays.ia, arrays.ja, arrays.a}}, factor, workspace, ledger);
}

}  // namespace

bool can_be_inverted(const Analysis& analysis, const Factor& factor) {
  const MatrixType type = factor.settings.type;
  const AnalysisSettings& shape = analysis.settings.analysis;
  return factor.state == FactorState::kFactored && type_row(type).invertible &&
         factor.settings.factor.precision == Precision::kDouble && shape.schur_size == 0 && !shape.out_of_core() &&
         !shape.by_parts;
}

bool fronts_can_be_inverted(const Analysis& analysis, const Factor& factor) {
  return !factor.fronts || fronts_hold_the_inverse(analysis, factor) || by_columns_pays(analysis, factor);
}

template <class T>
void selected_inversion(const Analysis& analysis, Factor& factor, const InversionSettings& settings,
                        const InverseArrays& arrays, InverseCheck<T>& check, Ledger& ledger) {
  const double start = wall_time();
  try {
    invert_and_expand<T>(analysis, factor, settings, arrays, check);
  } catch (...) {
    if (settings.preservation != Preservation::kDiscarded) bring_back(analysis, factor, arrays, ledger);
    throw;
  }
  if (settings.timed) {
    print_time(is_triangle(factor.settings.type) ? "[VOSTREL]: Time inverse inversion           "
                                                 : "[VOSTREL]: Time selected inversion           ",
               wall_time() - start);
  }
}

template void selected_inversion(const Analysis&, Factor&, const InversionSettings&, const InverseArrays&,
                                 InverseCheck<double>&, Ledger&);
template void selected_inversion(const Analysis&, Factor&, const InversionSettings&, const InverseArrays&,
                                 InverseCheck<Complex>&, Ledger&);

}  // namespace vost
