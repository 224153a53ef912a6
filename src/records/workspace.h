// Work storage that a handle keeps between calls, so that repeated factorizations and solves allocate nothing.
#pragma once

#include "support/memory.h"

namespace vost {

struct Workspace {
  Buffer work;     // the scratch of whichever factorization, solve or inversion is running
  Buffer vectors;  // the vectors of the refinement and of CG/CGS, which live across solves
};

}  // namespace vost
