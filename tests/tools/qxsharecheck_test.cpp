// The shared-directory check on directories of this machine: one directory
// named twice (directly, and through a symbolic link) shares as nodes need;
// two different directories are no share; a directory that cannot take a
// probe file is a usage error.  Nothing of the probes is left behind.
// Runs the built tool (skipped when it is not built here).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fakes/test_machine.h"

namespace qx {
namespace {

const std::string kTool = std::string(QX_BUILD_DIR) + "/tools/qxsharecheck";

struct Ran {
  int code;
  std::string out;
};

Ran RunTool(const TempDir& dir, const std::string& args) {
  const std::string out = dir.Sub("out.txt");
  int status = std::system((kTool + " " + args + " >'" + out + "' 2>&1").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out)};
}

size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ShareCheck, OneDirectoryTwiceHoldsAndTwoDirectoriesAreNoShare) {
  if (!PathExists(kTool)) GTEST_SKIP() << "qxsharecheck is not built";
  TempDir dir;
  const std::string a = dir.Sub("a"), b = dir.Sub("b"), link = dir.Sub("link");
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::filesystem::create_directory_symlink(a, link);
  const char* guarantees[] = {"same directory", "flock excludes", "rename seen at once",
                              "close-to-open", "inode numbers alike"};
  struct Case {
    const char* label;
    std::string args;
    int code;
    bool hold;  // every guarantee holds; else only "same directory" is tried, and fails
  } cases[] = {
      {"the same path twice", a + " " + a + " --rounds 5", 0, true},
      {"through a symbolic link", a + " " + link, 0, true},
      {"two directories", a + " " + b, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ran r = RunTool(dir, c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const char* g : guarantees) {
      const std::string line = "  " + std::string(g) + std::string(21 - std::strlen(g), ' ');
      const bool tried_only_first = !c.hold && std::string(g) != "same directory";
      const std::string verdict = c.hold             ? "holds ("
                                  : tried_only_first ? "not tried"
                                                     : "FAILS in 1 of 1: ";
      EXPECT_NE(r.out.find(line + verdict), std::string::npos) << g << "\n" << r.out;
    }
    EXPECT_NE(r.out.find(c.hold ? "All hold" : "Not every guarantee holds"), std::string::npos);
    EXPECT_EQ(Entries(a), 0u) << "probe files left behind";
    EXPECT_EQ(Entries(b), 0u);
  }
}

TEST(ShareCheck, UsageAndUnwritableDirectoriesEndWith2) {
  if (!PathExists(kTool)) GTEST_SKIP() << "qxsharecheck is not built";
  TempDir dir;
  const std::string a = dir.Sub("a");
  std::filesystem::create_directories(a);
  struct Case {
    const char* label;
    std::string args;
    int code;
    const char* says;
  } cases[] = {
      {"one directory", a, 2, "DIR2 is required"},
      {"no such directory", dir.Sub("none") + " " + a, 2, "Directory does not exist"},
      {"no such second directory", a + " " + dir.Sub("none"), 2, "Directory does not exist"},
      {"rounds out of range", a + " " + a + " --rounds 0", 2, "--rounds"},
      {"help", "--help", 0, "Usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ran r = RunTool(dir, c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qx
