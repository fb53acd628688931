// The door's start on the built program, as strace sees it up to the exec
// of its transfer program: the directories on the way to the BBS's files
// are found without reading any of them whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/dos_name.h"

namespace qx::e2e {
namespace {

// Whether each name on the way to `root` has an answer cheaper than
// reading its directory: it is an upper-case DOS name (that form owns it),
// no DOS name at all (only that very name can be it), or a name of a few
// letters (its case forms are looked up).
bool FoundWithoutReading(const std::string& root) {
  std::istringstream names(root);
  for (std::string name; std::getline(names, name, '/');) {
    if (name.empty()) continue;
    const auto letters = std::count_if(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (IsValid83(name) && name != UpperAscii(name) && letters > 4) return false;
  }
  return true;
}

TEST(Startup, NoDirectoryIsReadWholeOnTheWayToTheTransferProgram) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir("start");
  Bbs bbs = MakeBbs(dir / "bbs");
  if (!FoundWithoutReading(bbs.root)) {
    GTEST_SKIP() << bbs.root << ": a name of many letters on the way is found by a read";
  }
  ASSERT_TRUE(InstallTransferScript(bbs, "#!/bin/sh\nexit 0\n"));
  const std::string work = dir / "work", trace = dir / "trace";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  SpawnSpec setup = DoorSpec(bbs, work);
  setup.argv.insert(setup.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-y", "-e",
                                         "trace=execve,getdents64", "-o", trace});
  // The leak checker of a sanitizer build cannot work under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setup.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  RunProgram(setup);
  std::istringstream lines(ReadFile(trace));
  bool started = false;
  std::vector<std::string> reads;
  for (std::string line; !started && std::getline(lines, line);) {
    started = line.find("execve(\"" + bbs.hslink() + "\"") != std::string::npos;
    if (line.find("getdents64(") != std::string::npos) reads.push_back(line);
  }
  ASSERT_TRUE(started) << ReadFile(trace);
  EXPECT_EQ(reads, std::vector<std::string>{});
}

}  // namespace
}  // namespace qx::e2e
