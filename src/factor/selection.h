// Selective refactorization: only the supernodes with a changed entry, and their ancestors, are computed anew.
#pragma once

#include "factor/factorize.h"

namespace vost {

// Whether the factor's panels are what these settings would make of the same entries.
bool is_made_alike(const Factor& factor, const Settings& settings);

class Selection {
 public:
  // Reads and clears the caller's flags, where the kind and the schedule honour them. Without panels to keep, it
  // selects everything.
  Selection(const FactorInput& input, bool can_keep_panels, Ledger& ledger);

  bool contains(Index s) const { return index_.empty() || index_[s]; }

 private:
  Array<bool> index_;  // by supernode; empty for all of them
};

}  // namespace vost
