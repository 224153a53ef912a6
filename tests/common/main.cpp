// Runs the tests in a folder of their own, since the library writes logs, dumps and factor files where it is called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;

  // A forked child cannot use the parent's OpenMP threads, so death tests start the program afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string program = fs::read_symlink("/proc/self/exe");
  argv[0] = program.data();

  // Such a child works in its parent's folder, and must leave it in place.
  const char* const inherited = std::getenv("VOSTREL_TEST_FOLDER");
  const bool owns_folder = inherited == nullptr;
  std::string folder = owns_folder ? fs::temp_directory_path() / "vostrel-test-XXXXXX" : inherited;
  if (owns_folder) {
    if (!mkdtemp(folder.data())) return EXIT_FAILURE;
    setenv("VOSTREL_TEST_FOLDER", folder.c_str(), 1);
  }
  fs::current_path(folder);

  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (owns_folder) fs::remove_all(folder);
  return status;
}
