// One numerical factorization: an entry of the handle's table of factors.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "records/analysis.h"
#include "records/failure.h"
#include "records/fronts.h"
#include "records/settings.h"
#include "records/supernode.h"
#include "support/memory.h"

namespace vost {

// What the pivots of a diagonal block, or of a whole factor, came to.
struct PivotCounts {
  Index perturbed = 0;
  Index positive = 0;  // the inertia, of a real indefinite matrix only
  Index negative = 0;
  Index weak = 0;  // kept as they were, though the growth of the factor at them may spoil a solve

  PivotCounts& operator+=(const PivotCounts& other) {
    perturbed += other.perturbed;
    positive += other.positive;
    negative += other.negative;
    weak += other.weak;
    return *this;
  }
};

// A pivot that static pivoting replaced, and what that added to it.
struct PivotChange {
  Index column;  // of the factor, in the order after the interchanges of its diagonal block
  Complex change;
};

// The pivots that a factorization replaced. The matrix M that was factored is then the matrix A, as matched, scaled
// and ordered, plus a change of low rank: each replaced pivot adds its change at the place where it was taken.
struct PivotChanges {
  Array<PivotChange> pivots;  // by column; of every type but the Hermitian ones, which phase -22 does not invert
  double largest_entry = 0;   // the largest modulus in A, as scaled: what the changes are measured against
  std::uint64_t values_fingerprint = 0;  // of the caller's values that were factored
};

// What was measured of the determinant and the inertia that a factor reports, which are read off the pivots of the
// factor that gave them: the caller's, or a second one that stood in for it.
struct FiguresMeasure {
  Index weak = 0;               // of that factor: pivots at which it grew, though it kept them, as the report says
  Index perturbed = 0;          // of that factor: pivots that it replaced
  bool single = false;          // that factor is held in floats
  double backward_error = NAN;  // of its unrefined solve x of a probe b, as a solution of A x = b; NaN if not measured
};

// Of the files that hold a factor, by name. Their names are fixed, so another factorization may have replaced them.
using FileChecksums = std::map<std::string, std::uint64_t>;

enum class FactorState { kAbsent, kFactored, kInverted };

struct Factor {
  FactorState state = FactorState::kAbsent;
  Settings settings;  // what it was made with

  Buffer values;                          // all L panels, then all U panels; out of core, none
  std::unique_ptr<FrontFactor> fronts;    // in place of the panels, a factor that delayed pivots
  Array<Index> ipiv;                      // n: the interchanges in each diagonal block
  Array<Index> jpiv;                      // n for the unsymmetric types: the column interchanges
  std::optional<Scaling> own_scaling;     // computed for this factor, in place of the analysis's
  std::optional<Scaling> fronts_scaling;  // of fronts whose analysis scales nothing: a matching's of their own
  std::optional<Scaling> range_scaling;   // that scaling, times a power of two that brings a matrix far from 1 near it
  int exponent = 0;                       // of the largest modulus of the matrix as factored: x is near b 2^-exponent
  FileChecksums files;                    // out of core

  Array<PivotCounts> supernode_counts;  // none for a Cholesky factor
  PivotCounts counts;
  bool refinement_waived = false;  // by the caller, until the next factorization: its solves are judged by finiteness
  PivotChanges changes;            // of a factor in memory
  Complex log_determinant = 0;
  FiguresMeasure figures;  // of the determinant and the inertia that it reports
  Index schur_entries = 0;

  const Scaling& scaling(const Analysis& analysis) const {
    if (range_scaling) return *range_scaling;
    if (fronts_scaling) return *fronts_scaling;
    return own_scaling ? *own_scaling : analysis.scaling;
  }
};

// The panels of a factor that is in memory, as values of type T or const T.
template <class T>
class FactorPanels {
  using Pivot = typename Panel<T>::Pivot;

 public:
  // A factor of fronts has no panels, which the roads that read them say.
  FactorPanels(const Structure& structure, std::conditional_t<std::is_const_v<T>, const Factor, Factor>& factor)
      : FactorPanels(structure, factor.values.template as<T>(), factor.ipiv.data(), factor.jpiv.data()) {
    if (factor.fronts) throw Failure(ErrorCode::kNumerical, kNoPanels);
  }
  // The values may be those of a piece of L, which starts with supernode `first`.
  FactorPanels(const Structure& structure, T* values, Pivot* ipiv, Pivot* jpiv, Index first = 0)
      : structure_(&structure), values_(values), origin_(structure.l_offset(first)), ipiv_(ipiv), jpiv_(jpiv) {}

  Panel<T> operator[](Index s) const {
    Panel<T> panel{structure_->supernode(s), {}, {}};
    panel.l = packed_view(values_ + (structure_->l_offset(s) - origin_), panel.height(), panel.width);
    panel.ipiv = ipiv_ + panel.first;
    if (!structure_->xunz.empty()) {
      panel.u =
          packed_view(values_ + structure_->l_size() + structure_->xunz[s], panel.height() - panel.width, panel.width);
      if (jpiv_) panel.jpiv = jpiv_ + panel.first;
    }
    return panel;
  }

 private:
  const Structure* structure_;
  T* values_;
  Offset origin_;
  Pivot* ipiv_;
  Pivot* jpiv_;
};

// Calls visit(std::type_identity<T>) with the type of the values that a factor made with these settings stores.
template <class Visitor>
decltype(auto) visit_value_type(const Settings& settings, Visitor&& visit) {
  if (has_complex_values(settings.type)) return visit(std::type_identity<Complex>{});
  if (settings.factor.precision == Precision::kSingle) return visit(std::type_identity<float>{});
  return visit(std::type_identity<double>{});
}

inline Offset value_bytes(const Settings& settings) {
  return visit_value_type(settings, []<class T>(std::type_identity<T>) { return sizeof(T); });
}

}  // namespace vost
