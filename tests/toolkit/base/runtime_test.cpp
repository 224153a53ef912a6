// The toolkit's log, its allocation and the ways in which it ends a process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "toolkit/toolkit_fixtures.h"

// C linkage makes the name match a definition compiled as C.
extern "C" double residual_from_c();

namespace vost::test {
namespace {

using testing::ExitedWithCode;

void print_one_of_each() {
  _qira_print_error_msg("%d%%", 5);
  // The text 100%d must come out unchanged. If a finished message were used as a format once more,
  // its %d would be taken for a conversion.
  _qira_print_warn_msg("%s", "100%d");
  _qira_print_stat_msg("%.1f", 0.5);
  _qira_print_iter_msg("step");
  _qira_print_debug_msg("raw");
}

TEST(ToolkitRuntime, ServesACallerInC) { EXPECT_LT(residual_from_c(), 1e-14); }

TEST(ToolkitRuntime, LevelsGateTheLog) {
  const std::string first = "[VOSTREL/ML]>> ERROR: 5%\n[VOSTREL/ML]>> WARNING: 100%d\n[VOSTREL/ML]>> 0.5\n";
  // The index is the level: nothing at 0, errors, warnings and statistics at 1, iterations and
  // debug output as well at 2. Debug text gets neither prefix nor line end.
  const std::string expected[] = {"", first, first + "[VOSTREL/ML]>> step\nraw"};
  for (const int level : {0, 1, 2}) {
    logged(print_one_of_each, level);
    EXPECT_EQ(log_text(), expected[level]);
  }
  const Smat A = smat_ident(1);
  EXPECT_EQ(logged([&] { smat_scale_left(A, vec_of({2})); }, 2), "\tsrc/QIRA/corelib/smat: Row scaling matrix ...\n");
}

TEST(ToolkitRuntime, FallsBackToStandardErrorAndRecreatesTheLog) {
  std::filesystem::remove("vostrel-ml.out");
  // The inner folder keeps the outer one from being empty, so it can be neither removed by a plain
  // remove nor opened as a file.
  std::filesystem::create_directories("vostrel-ml.out/in-the-way");
  const Printed blocked = capture([] {
    qira_log_init();
    _qira_print_stat_msg("one");
  });
  EXPECT_EQ(blocked.out, "Error while opening file ./vostrel-ml.out");
  EXPECT_EQ(blocked.err, "[VOSTREL/ML]>> one\n");
  std::filesystem::remove_all("vostrel-ml.out");
  // No new qira_log_init is needed: once the name is free, the next message creates the file.
  _qira_print_stat_msg("two");
  EXPECT_EQ(log_text(), "[VOSTREL/ML]>> two\n");
}

// Whatever is planted under the log's name is not written through: a link, to a file or to none, a file of another
// user's, a second name of a file elsewhere, or a pipe. Messages then go to standard error, and a new log replaces
// what was planted, never what it points to.
TEST(ToolkitRuntime, WritesNoLogThroughWhatIsPlantedUnderItsName) {
  namespace fs = std::filesystem;
  const std::string victim = "elsewhere/victim";
  // Returns whether the object could be put in place. The filesystem calls throw when they fail,
  // so just mkfifo and chown need their results looked at.
  const auto plant = [&](const std::string& what) {
    fs::remove_all("vostrel-ml.out");
    fs::remove_all("elsewhere");
    fs::create_directory("elsewhere");
    std::ofstream(victim) << "kept\n";
    if (what == "link") fs::create_symlink(victim, "vostrel-ml.out");
    if (what == "dangling link") fs::create_symlink("elsewhere/none", "vostrel-ml.out");
    // A second name shares the file itself, so its type is regular and writing to it would change
    // the victim.
    if (what == "second name") fs::create_hard_link(victim, "vostrel-ml.out");
    if (what == "pipe") return mkfifo("vostrel-ml.out", 0600) == 0;
    if (what == "another user's") {
      std::ofstream("vostrel-ml.out") << "kept\n";
      // Root may write to this file whatever its mode, so permissions alone would not keep the
      // message out.
      return chown("vostrel-ml.out", getuid() + 1, getgid()) == 0;
    }
    return true;
  };
  const auto contents = [](const std::string& name) {
    std::ostringstream text;
    // A file that is missing yields an empty string, so a lost victim fails the comparison with
    // its kept line too.
    text << std::ifstream(name).rdbuf();
    return text.str();
  };
  for (const std::string what : {"link", "dangling link", "second name", "pipe", "another user's"}) {
    if (what == "another user's" && geteuid() != 0) continue;  // only root can give a file away
    if (!plant(what)) {
      ADD_FAILURE() << what << " could not be planted";
      continue;
    }
    // symlink_status looks at a link itself and not at its target, which lets the later check see
    // that the link is still there.
    const fs::file_status planted = fs::symlink_status("vostrel-ml.out");
    // For the pipe, an ordinary open for writing would wait for a reader and the test would hang.
    const Printed appended = capture([] { _qira_print_stat_msg("appended"); });
    EXPECT_EQ(appended.err, "[VOSTREL/ML]>> appended\n") << what;
    EXPECT_EQ(contents(victim), "kept\n") << what;
    // Opening a dangling link in order to create a file would create its target.
    EXPECT_FALSE(fs::exists("elsewhere/none")) << what;
    EXPECT_EQ(fs::symlink_status("vostrel-ml.out").type(), planted.type()) << what;
    // The log's name is read back just in this case, since reading from the pipe would block.
    if (what == "another user's") {
      EXPECT_EQ(contents("vostrel-ml.out"), "kept\n");
    }

    const Printed recreated = capture([] {
      qira_log_init();
      _qira_print_stat_msg("logged");
    });
    // Another user's file in a folder of this user's is this user's to remove.
    EXPECT_EQ(recreated.out + recreated.err, "") << what;
    EXPECT_EQ(fs::symlink_status("vostrel-ml.out").type(), fs::file_type::regular) << what;
    EXPECT_EQ(log_text(), "[VOSTREL/ML]>> logged\n") << what;
    // Replacing the log has to remove the name. Truncating the file instead would empty the victim
    // that shares it.
    EXPECT_EQ(contents(victim), "kept\n") << what;
  }
  fs::remove_all("elsewhere");
}

TEST(ToolkitRuntime, EmptyBlocksAreNoFailureButOverflowingOnesAre) {
  // The C library may answer a request for nothing with a null pointer, which must not be taken
  // for exhausted memory.
  void* const block = _qira_realloc(_qira_calloc(0, 8), 0, 8);
  EXPECT_NE(block, nullptr);
  std::free(block);

  // The product wraps round to 16 bytes.
  constexpr std::size_t kCount = SIZE_MAX / 16 + 2;
  // The death tests match standard error alone, while these messages go to standard output. The
  // redirection takes place in the child process, so the test's own output is untouched.
  const auto to_stderr = [] { dup2(STDERR_FILENO, STDOUT_FILENO); };
  // With a 64-bit size_t the count is 2^60 + 1, and times 16 that is 2^64 + 16. Unchecked, malloc
  // would be asked for 16 bytes and succeed.
  EXPECT_EXIT((to_stderr(), _qira_malloc(kCount, 16)), ExitedWithCode(7),
              "ERROR during memory allocation!\nObtained [0-9]+ stack frames");
  EXPECT_EXIT((to_stderr(), _qira_calloc(kCount, 16)), ExitedWithCode(7), "ERROR during cleared memory allocation!");
  EXPECT_EXIT((to_stderr(), _qira_realloc(nullptr, kCount, 16)), ExitedWithCode(7),
              "ERROR during memory RE-allocation!");
}

TEST(ToolkitRuntime, WhatIsNotAvailableSaysSo) {
  const struct {
    // Lambdas without captures convert to this pointer type, so they can share the table with
    // plain functions.
    void (*call)();
    int status;
    const char* message;
  } stops[] = {
      {[] { smat_reordering_indset_decreasing(nullptr, nullptr); }, 7, "Function not implemented."},
      {qira_not_implemented, 7, "Function not implemented."},
      {[] { smat_reordering_metis_partinf(nullptr); }, 1, "metis_partinf not available."},
      {[] { smat_reordering_metis_partinf2(nullptr); }, 1, "metis_partinf2 not available."},
      {[] { smat_eigenvalues(nullptr, 5, "LM"); }, 1, "ARPACK not available!"},
      {smat_eigenvalues_jdbsym, 1, "JDBSYM not available!"},
      {[] { smat_cpx_to_2x2(smat_new_cpx(0, 0, 0), 3); }, 1, "Unknown 2x2 real formulation."},
  };
  for (const auto& stop : stops) {
    // A new log for each case, so that a message from an earlier one cannot satisfy the check. The
    // child writes to the file and the parent reads it.
    qira_log_init();
    EXPECT_EXIT(stop.call(), ExitedWithCode(stop.status), "");
    EXPECT_TRUE(contains(log_text(), std::string("ERROR: ") + stop.message));
  }
  // These two report and return, unlike the calls in the table, so one log holds both messages.
  EXPECT_EQ(logged([] { smat_unsym_reordering_mc64(nullptr), smat_reordering_mc13(nullptr); }),
            "ERROR: MC64 reordering not available!\nERROR: MC13 reordering not available!\n");
}

TEST(ToolkitRuntime, PreconditionsAreCheckedInEveryBuild) {
  const struct {
    void (*call)();
    const char* condition;
  } violations[] = {
      {[] { vec_copy(vec_new(2), vec_new(3)); }, "dst->n == src->n"},
      {[] { vec_copy(vec_new(2), vec_new_zero_cpx(2)); }, "is_complex"},
      {[] { vec_dot(vec_new(2), vec_new_cpx(2)); }, "is_complex"},
      {[] { vec_axpby_cpx(nullptr, 1, 1, 1, vec_new_cpx(2), vec_new(2)); }, "is_complex"},
      {[] {
         // The entry -1 lies outside the range 0 to 1.
         perm_invert(perm_of({0, -1}));
       },
       "entry < src->n"},
      {[] {
         // 1 occurs twice and 0 is missing, so this is no permutation.
         permcycle_new_from(perm_of({1, 1}));
       },
       "perm_is_consistent"},
      {[] { bitvec_set(bitvec_new(3), 3); }, "bit < bv->size"},
      {[] { pq_remove_max(prioq_new(1)); }, "size > 0"},
      {[] { smat_new_nnz(1, 1, 1, 4); }, "type == 0"},
      {[] { smat_vecmul(nullptr, smat_ident(2), vec_new(3)); }, "A->n == x->n"},
      {[] {
         // The three rows hang together through the middle one, but entry (0, 2) is missing, so
         // their block is not dense.
         smat_inv_sym_block_diag(sparse(from_rows({{2, 1, 0}, {1, 2, 1}, {0, 1, 2}}), SMAT_SYMMETRIC));
       },
       "dense"},
      {[] { smat_inv_sym_block_diag(sparse(random_dense(17, 17, 1, SMAT_SYMMETRIC, 1), SMAT_SYMMETRIC)); }, "order"},
      {[] { dmat_lu_solve(dmat_new(2, 2), vec_new(2)); }, "A->perm != NULL"},
      {[] { dmat_matmul_ABt(dmat_new(2, 3), dmat_new(2, 3), dmat_new(2, 2)); }, "is_square"},
      {[] { dmat_scale_left(dmat_new(2, 3), vec_new(3)); }, "A->m == A->n"},
      {qsort_real, "available"},
      {sort_row_bubble, "available"},
  };
  for (const auto& violation : violations) {
    // The condition is used as a regular expression on the child's standard error. What the calls
    // allocate is lost with that child.
    EXPECT_DEATH(violation.call(), std::string("Assertion .*") + violation.condition);
  }
}

}  // namespace
}  // namespace vost::test
