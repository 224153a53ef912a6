// The two sets of default parameters.
#pragma once

#include "records/matrix.h"
#include "records/parameters.h"

namespace vost {

// What vostrelinit gives the caller to start from.
void write_initial_parameters(MatrixType type, IntegerParameters iparam);
void write_iterative_parameters(IntegerParameters iparam, RealParameters dparam);

// What an analysis uses when the caller says that it has set none. These differ from the initial ones.
void write_default_table(MatrixType type, IntegerParameters iparam);

}  // namespace vost
