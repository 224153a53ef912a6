// The pieces and the names of their files.
#include "partitioned/out_of_core/pieces.h"

#include <string>

namespace vost {

std::vector<Piece> pieces_of(const Domains& domains) {
  std::vector<Piece> pieces;
  const auto add = [&](SupernodeRange range, const char* factor_stem, const char* coupling_stem, std::size_t number) {
    const std::string suffix = std::to_string(number) + ".mat";
    if (!range.empty()) pieces.push_back({range, {factor_stem + suffix}, {coupling_stem + suffix, true}});
  };
  // The top range is numbered like one more domain, and a separator like the domain before it.
  std::vector<SupernodeRange> ranges = domains.leaves;
  ranges.push_back(domains.top);
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (k > 0) add({ranges[k - 1].end, ranges[k].begin}, "vostrel-sep-domain-", "small-ooc-sep-", k);
    add(ranges[k], "vostrel-ooc-domain-", "small-ooc-domain-", k + 1);
  }
  return pieces;
}

}  // namespace vost
