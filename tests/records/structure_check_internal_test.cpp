// The team's check of a later phase against the serial one that reports the defect: they must agree on every pattern.
#include "records/structure_check.h"

#include <gtest/gtest.h>

#include <random>

#include "common/generators.h"

namespace vost::test {
namespace {

// One entry of ia or ja moved by a little or a lot, or nothing changed.
StoredMatrix spoilt(const StoredMatrix& csr, std::mt19937& engine) {
  StoredMatrix result = csr;
  std::vector<int>& array = engine() % 3 == 0 ? result.ia : result.ja;
  const int delta = std::array{-1, 1, -2, 2, 1000, -1000, 1 << 30}[engine() % 7];
  if (engine() % 8 != 0) array[engine() % array.size()] += delta;
  return result;
}

TEST(StructureCheck, TheTeamFindsWhatTheSerialSearchReports) {
  std::mt19937 engine(7);
  int broken = 0;
  for (const int mtype : {2, -4, 1, 11}) {
    const StoredMatrix csr = grid_matrix(mtype, {6, 5}).stored();
    for (int trial = 0; trial < 400; ++trial) {
      StoredMatrix bad = spoilt(csr, engine);
      // The later phases compare the number of entries first.
      if (bad.ia.back() != csr.ia.back()) continue;
      const CsrMatrix matrix{bad.n, bad.ia.data(), bad.ja.data(), bad.a.data()};
      const auto serial = check_stored_rows(static_cast<MatrixType>(mtype), matrix);
      for (const int threads : {1, 3}) {
        const auto team = check_stored_rows(static_cast<MatrixType>(mtype), matrix, threads);
        ASSERT_EQ(team.has_value(), serial.has_value()) << mtype << " trial " << trial;
        if (serial) {
          EXPECT_EQ(team->message, serial->message);
        }
      }
      broken += serial.has_value();
    }
  }
  EXPECT_GT(broken, 500) << "too few broken patterns to tell";
}

}  // namespace
}  // namespace vost::test
