// Turns a factor of M into Z = M^-1 at the positions that the factor stores.
#pragma once

#include "inverse/schedule.h"
#include "inverse/scratch.h"
#include "records/factor.h"

namespace vost {

// Making one allocates all that the sweep needs; running it cannot fail.
template <class T>
class InversionSweep {
 public:
  InversionSweep(const Structure& structure, const Settings& made_with, int threads, const WorkArrays& work)
      : structure_(structure),
        made_with_(made_with),
        schedule_(structure, threads, work),
        scratch_(structure, schedule_.threads(), work) {}

  // Afterwards an L panel holds Z(its rows, its columns), the diagonal block in full, and a U panel the same of Z^T,
  // all without interchanges. Returns the seconds that the last supernode, the root of the sweep, took by itself.
  double run(const FactorPanels<T>& panels);

 private:
  const Structure& structure_;
  const Settings& made_with_;
  RootToLeavesSchedule schedule_;
  InverseTeamScratch<T> scratch_;
};

}  // namespace vost
