// The size up to which a pivot is replaced, and the norm it is measured against.
#pragma once

#include <span>

#include "dense/perturbation.h"
#include "records/analysis.h"
#include "records/matrix.h"
#include "records/settings.h"

namespace vost {

// Pivots up to relative * norm are replaced. Both the threshold and the replacement follow the norm, so that a
// multiple of A by a power of two is factored into the same multiple of its factor, bit for bit.
struct PivotThreshold {
  double relative = 0;   // 10^-|iparam(10)|, or 0 for none
  double norm = 1;       // the median coupling of the matrix as it is factored, else its largest modulus, else 1
  bool by_norm = false;  // the replacement is the norm itself, whatever the threshold
};

// The largest modulus of the matrix after the scaling, among the stored entries of the block in front of the Schur
// rows: the one whose pivots are taken.
double largest_modulus(const CsrMatrix& matrix, const Settings& settings, const Scaling& scaling);

// The types whose kinds never replace a pivot need no norm, and get 1. `matching` holds the row of A that is matched
// to each column, and is empty where each row keeps its place.
PivotThreshold pivot_threshold(const Settings& settings, const CsrMatrix& matrix, const Scaling& scaling,
                               std::span<const Index> matching);

// What replaces a pivot, with `for_zero` in place of a zero one when there is no threshold.
template <class T>
Perturbation<T> perturbation_of(const PivotThreshold& threshold, double for_zero = kZeroReplacement) {
  Perturbation<T> perturbation = Perturbation<T>::of(threshold.relative, for_zero);
  if (threshold.by_norm) perturbation.replacement = 1;
  perturbation.threshold = static_cast<Real<T>>(perturbation.threshold * threshold.norm);
  perturbation.replacement = static_cast<Real<T>>(perturbation.replacement * threshold.norm);
  return perturbation;
}

}  // namespace vost
