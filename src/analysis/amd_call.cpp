// The one call of AMD.
#include "analysis/amd_call.h"

#include <amd.h>

#include <array>

namespace vost {

AmdStatus approximate_minimum_degree(const Index* row_start, const Index* columns, std::span<Index> perm) {
  if (perm.empty()) return AmdStatus::kOrdered;
  std::array<double, AMD_CONTROL> control;
  amd_defaults(control.data());
  const Index none = 0;  // AMD refuses a null pointer even where there is nothing to read
  const int status = amd_order(static_cast<Index>(perm.size()), row_start, columns ? columns : &none, perm.data(),
                               control.data(), nullptr);
  if (status == AMD_OUT_OF_MEMORY) return AmdStatus::kOutOfMemory;
  return status < 0 ? AmdStatus::kInvalid : AmdStatus::kOrdered;
}

}  // namespace vost
