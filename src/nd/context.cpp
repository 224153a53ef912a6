// The timing report of a dissection.
#include "nd/context.h"

#include "support/c_locale.h"

namespace vost::nd {

// Prints the seconds gathered for the steps as one table on standard output, with nested steps
// indented further. A Timed object completes its entry only when it is destroyed, so the table is
// right only once the timers have ended.
void Times::print() {
  // Lives until the function returns, since %7.3f takes its decimal point from the locale in
  // force.
  const CLocale plain;
  Times& times = *this;
  std::printf("\nTiming Information -------------------------------------------------");
  std::printf("\n Multilevel: \t\t %7.3f", times[Step::kTotal]);
  std::printf("\n     Coarsening: \t\t %7.3f", times[Step::kCoarsen]);
  std::printf("\n            Matching: \t\t\t %7.3f", times[Step::kMatch]);
  std::printf("\n            Contract: \t\t\t %7.3f", times[Step::kContract]);
  std::printf("\n     Initial Partition: \t %7.3f", times[Step::kInitial]);
  std::printf("\n   Construct Separator: \t %7.3f", times[Step::kSeparate]);
  std::printf("\n     Uncoarsening: \t\t %7.3f", times[Step::kUncoarsen]);
  std::printf("\n          Refinement: \t\t\t %7.3f", times[Step::kRefine]);
  std::printf("\n          Projection: \t\t\t %7.3f", times[Step::kProject]);
  std::printf("\n     Splitting: \t\t %7.3f", times[Step::kSplit]);
  // These rows have no step behind them and show a constant zero.
  for (int spare = 1; spare <= 3; ++spare) std::printf("\n          AUX%d: \t\t %7.3f", spare, 0.0);
  std::printf("\n********************************************************************\n");
}

}  // namespace vost::nd
