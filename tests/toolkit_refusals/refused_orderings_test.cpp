// Makes AMD refuse the graphs that the iterative mode orders, as it may for a reason other than memory, and counts the
// calls of METIS's whole-graph entries, which put handlers of their own on the host's signals and so must never be
// called. A caller's matrix that passes the checks never makes AMD refuse, and so this program stands in for both: it
// holds their names, and hands a call on to the library that the name would otherwise reach while no refusal is asked.
#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <vector>

#include "common/solver.h"
#include "toolkit/solver_fixtures.h"
#include "vostrel/iterative.h"
#include "vostrel/reorder.h"

namespace {

enum class Refusing { kNone, kAmd, kAmdMemory };
Refusing refusing = Refusing::kNone;
std::atomic<int> trapping_metis_calls = 0;

constexpr int kAmdInvalid = -2;      // AMD_INVALID
constexpr int kAmdOutOfMemory = -1;  // AMD_OUT_OF_MEMORY

template <class Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// The index type of Debian's METIS is 32 bits wide.
int METIS_NodeND(std::int32_t* n, std::int32_t* xadj, std::int32_t* adjncy, std::int32_t* vwgt, std::int32_t* options,
                 std::int32_t* perm, std::int32_t* iperm) {
  ++trapping_metis_calls;
  static auto* const metis = next_definition<decltype(METIS_NodeND)>("METIS_NodeND");
  return metis(n, xadj, adjncy, vwgt, options, perm, iperm);
}

int METIS_PartGraphKway(std::int32_t* n, std::int32_t* constraints, std::int32_t* xadj, std::int32_t* adjncy,
                        std::int32_t* vwgt, std::int32_t* vsize, std::int32_t* adjwgt, std::int32_t* parts,
                        float* tpwgts, float* ubvec, std::int32_t* options, std::int32_t* edge_cut,
                        std::int32_t* part) {
  ++trapping_metis_calls;
  static auto* const metis = next_definition<decltype(METIS_PartGraphKway)>("METIS_PartGraphKway");
  return metis(n, constraints, xadj, adjncy, vwgt, vsize, adjwgt, parts, tpwgts, ubvec, options, edge_cut, part);
}

int amd_order(int n, const int* ap, const int* ai, int* p, double* control, double* info) {
  if (refusing == Refusing::kAmd) return kAmdInvalid;
  if (refusing == Refusing::kAmdMemory) return kAmdOutOfMemory;
  static auto* const amd = next_definition<decltype(amd_order)>("amd_order");
  return amd(n, ap, ai, p, control, info);
}

}  // extern "C"

namespace vost::test {
namespace {

class Refusal {
 public:
  explicit Refusal(Refusing engine) { refusing = engine; }
  ~Refusal() { refusing = Refusing::kNone; }
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;
};

struct Case {
  const char* name;
  Refusing engine;
  int ordering;  // iparam(2): 4 orders the levels by AMD, anything else by nested dissection
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RefusedOrdering : public testing::TestWithParam<Case> {};

TEST_P(RefusedOrdering, FailsTheSetUpOfTheIterativeModeWithALineAndLeavesAHandleThatSolves) {
  const TestMatrix a = laplacian_matrix(-2, {6, 6, 5}, 0.6);
  const Dense b = random_vectors(-2, a.n());
  Solver s(a, 1, Mode::kIterative);
  s.iparam(2) = GetParam().ordering;
  s.dparam(3) = 50;  // levels of at most 50 rows, each ordered by the toolkit
  s.dparam(8) = 5;
  s.message_level = 1;
  s.set_rhs(b);
  {
    const Refusal refusal(GetParam().engine);
    const Printed printed = capture([&] { EXPECT_EQ(s.run(13), -4); });
    EXPECT_TRUE(contains(printed.err, "iterative mode: the preconditioner could not be built")) << printed.err;
  }
  EXPECT_EQ(precon, nullptr);
  s.message_level = 0;
  EXPECT_EQ(s.run(13), 0);
  EXPECT_LT(two_norm(b - a * s.solution()) / two_norm(b), 1e-5);
  EXPECT_EQ(s.run(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(ThroughTheSolver, RefusedOrdering,
                         testing::Values(Case{"amd", Refusing::kAmd, 4}),
                         testing::PrintToStringParamName());

// AMD may run out of memory as well, which the caller learns as such, with the line of that code.
TEST(AmdOutOfMemory, IsALackOfMemoryOfTheIterativeModeWithItsLine) {
  const TestMatrix a = laplacian_matrix(-2, {6, 6, 5}, 0.6);
  const Dense b = random_vectors(-2, a.n());
  Solver s(a, 1, Mode::kIterative);
  s.iparam(2) = 4;
  s.dparam(3) = 50;
  s.dparam(8) = 5;
  s.message_level = 1;
  s.set_rhs(b);
  {
    const Refusal refusal(Refusing::kAmdMemory);
    const Printed printed = capture([&] { EXPECT_EQ(s.run(13), -2); });
    EXPECT_TRUE(
        printed.err.ends_with("[VOSTREL] *** error vostrel: iterative mode: not enough memory; see vostrel-ml.out\n"))
        << printed.err;
  }
  EXPECT_EQ(precon, nullptr);
  s.message_level = 0;
  EXPECT_EQ(s.run(13), 0);
  EXPECT_LT(two_norm(b - a * s.solution()) / two_norm(b), 1e-5);
}

// Called directly, the toolkit's orderings abort on a refusal, as their header says.
TEST(RefusedOrderingDeathTest, AbortsACallOfTheToolkitsOwn) {
  const Smat A = sparse(laplacian_matrix(kGeneral, {4, 4}).dense());
  const Perm p = perm_new(A->m);
  EXPECT_EXIT((Refusal(Refusing::kAmd), smat_reordering_amd(A, p)), testing::KilledBySignal(SIGABRT), "");
}

// Neither the iterative mode, nor the toolkit's orderings, nor the partition of the direct solver's constrained minimum
// degree reach the entries of METIS that take the host's signals.
TEST(TrappingMetisEntries, AreNeverCalled) {
  const TestMatrix a = laplacian_matrix(-2, {6, 6, 5}, 0.6);
  const Dense b = random_vectors(-2, a.n());
  for (const int ordering : {2, 3}) {
    Solver s(a, 1, Mode::kIterative);
    s.iparam(2) = ordering;
    s.dparam(3) = 50;
    s.dparam(8) = 5;
    s.set_rhs(b);
    EXPECT_EQ(s.run(13), 0);
  }
  Solver direct(a, 4);
  direct.iparam(2) = 1;
  direct.solve(b);

  const Smat A = sparse(laplacian_matrix(kGeneral, {8, 8}).dense());
  const Perm p = perm_new(A->m);
  EXPECT_EQ(smat_reordering_metis(A, p), 1);
  std::vector<int> starts(5);
  smat_reordering_metis_PartGraphKway(A, p, 4, starts.data());
  EXPECT_EQ(trapping_metis_calls, 0);
}

}  // namespace
}  // namespace vost::test
