// The closing lines of a numerical failure, chosen by its detail, the outcome of CG/CGS and the type. Some of them no
// call of today's phases is known to reach, but the report keeps them for the codes a step may give: a stalled CG/CGS
// without its detail, a factorization whose work block was too small, and the inverses whose factor grew, where a
// second factor has given every one tried so far. The zero-pivot lines by type come with them.
#include "interface/error_report.h"

#include <gtest/gtest.h>

#include <array>

#include "common/capture.h"

namespace vost::test {
namespace {

TEST(ErrorReport, ClosesANumericalFailureByItsDetailAndTheCountOfCgsSteps) {
  const struct {
    int mtype, detail, cgs_outcome;
    const char* line;
  } cases[] = {
      {11, 0, -2, "[VOSTREL]*** error vostrel: cgs error iparam(20) -2\n"},
      {11, -2, 0, "*** error vostrel: internal error, insuff. memory factorization\n"},
      {2, 0, 0, "[VOSTREL] *** error vostrel: zero or neg. pivot, A not spd\n"},
      {-2, 0, 0, "[VOSTREL] *** error vostrel: zero pivot\n"},
      {1, -125, 0,
       "[VOSTREL] *** error vostrel: the factor grew too much at pivots that it kept for A^-1 to be measured\n"},
      {11, -128, 0,
       "[VOSTREL] *** error vostrel: the entries of A^-1 cannot be checked: refined solves of A reach a backward error "
       "of 0.00e+00 only, above 0.00e+00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::array<void*, 64> slots{};
    std::array<int, 64> iparam{};
    std::array<double, 64> dparam{};
    const IntegerParameters parameters(iparam.data());
    parameters[Iparam::kIterationOutcome] = c.cgs_outcome;
    const Call call{.handle = Handle(slots.data()),
                    .max_fac_store = 1,
                    .matrix_number = 1,
                    .mtype = c.mtype,
                    .phase = Phase{22},
                    .n = 3,
                    .a = nullptr,
                    .ia = nullptr,
                    .ja = nullptr,
                    .perm = nullptr,
                    .nb = 1,
                    .iparam = parameters,
                    .message_level = 1,
                    .b = nullptr,
                    .x = nullptr,
                    .dparam = RealParameters(dparam.data())};
    const Printed printed = capture([&] { print_error_report({ErrorCode::kNumerical, c.detail}, call); });
    EXPECT_EQ(printed.err, "[VOSTREL] *** error VOSTREL  (numerical_factorization ) error_num= " +
                               std::to_string(c.detail) + "\n" + c.line);
  }
}

}  // namespace
}  // namespace vost::test
