// Exact factorizations for the toolkit's own use.
#pragma once

#include "toolkit/base/memory.h"
#include "vostrel/direct.h"

namespace vost::toolkit {

template <>
inline constexpr auto kRelease<direct_factorization> = direct_free;

// Analyses and factorizes A through the bridge, with its defaults. A must outlive the record.
direct_factorization* factorize_directly(smat* A);

// The pivots that the record's factorization perturbed. The solver factors a singular matrix so, and its solves are
// then those of another matrix.
int perturbed_pivots(const direct_factorization* record);

}  // namespace vost::toolkit
