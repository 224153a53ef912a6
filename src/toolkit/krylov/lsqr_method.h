// LSQR for any operator: the bidiagonalization of Golub and Kahan, and the rotations of Paige and Saunders.
#pragma once

#include <functional>

#include "vostrel/lsqr.h"

namespace vost::toolkit {

enum class Transposed : bool { kNo, kYes };

// y := op(A) x + beta y
using Product = std::function<void(Transposed, const vec* x, vec* y, double beta)>;

// `A` only lends its shape to the report.
void run_lsqr(const smat* A, const Product& product, Transposed transposed, vec* x, const vec* b,
              const struct lsqr_param& param, struct lsqr_output& output);

}  // namespace vost::toolkit
