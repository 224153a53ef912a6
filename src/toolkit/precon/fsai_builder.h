// Builds the factorized approximate inverse Ls^T Ds Ls of XFSAI and MFSAI, row by row.
#pragma once

#include "toolkit/precon/fsai_pattern.h"
#include "vostrel/precon_fsai.h"

namespace vost::toolkit {

struct FsaiOptions {
  const char* name;    // of the kind, in the statistics
  const char* module;  // in the debug lines
  int method;          // one of FSAI_METHOD_*
  int pattern;         // one of FSAI_PATTERN_*
  ExponentPattern::Rules exponent;
  double eps;
};

// Sets state.Ls and state.Ds, following the state's pairs and first columns where it has them.
void build_fsai(smat* A, const FsaiOptions& options, precon_fsai_state& state);

}  // namespace vost::toolkit
