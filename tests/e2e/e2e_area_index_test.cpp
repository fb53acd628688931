// The built door on a large area whose index it keeps (QUENDRIX_INDEX_DIR):
// the first session makes the index, a later one takes it, finds a name that
// another program holds in another case taken, and a new name free without
// looking up any of its case forms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/dos_name.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

class AreaIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string area = bbs_.area_dir("GENERAL");
    for (int i = 0; i < 2500; ++i) {
      ASSERT_TRUE(WriteFile(area + "/padding file with a long name " + std::to_string(i), ""));
    }
    ASSERT_TRUE(WriteFile(area + "/notes.txt", "another program's notes"));
    ASSERT_TRUE(InstallTransfer(bbs_, BuildPath("tools/hslink_local")));
    fs::create_directories(dir_ / "index");
  }

  // A session whose transfer "receives" `file`: its caller's dialogue,
  // its exit code; under strace (the calls named) when `trace` is given.
  void Session(const std::string& file, const std::string& outcome, const std::string& trace = "") {
    const std::string uploads = dir_ / ("uploads-" + file), work = dir_ / ("work-" + file);
    fs::create_directories(uploads);
    fs::create_directories(work);
    ASSERT_TRUE(WriteFile(uploads + "/" + file, RandomBytes(2000, 3)));
    SpawnSpec setup = DoorSpec(bbs_, work);
    setup.env["QUENDRIX_COM1"] = "stdio";
    setup.env["QUENDRIX_SAMPLE_UPLOADS"] = uploads;
    setup.env["QUENDRIX_INDEX_DIR"] = dir_ / "index";
    if (!trace.empty()) {
      setup.argv.insert(setup.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-y", "-e",
                                             "trace=newfstatat,statx", "-o", trace});
      // The leak checker of a sanitizer build cannot work under ptrace.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setup.env["ASAN_OPTIONS"] =
          std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    }
    StdioDoor session(setup);
    ASSERT_GT(session.door.pid(), 0) << session.door.error();
    EXPECT_TRUE(DescribeOneUpload(session.caller, file, "An upload"));
    EXPECT_NE(session.caller.received().find(outcome), std::string::npos)
        << session.caller.received();
    const std::optional<int> code = session.door.Wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << ReadFile(work + "/console.log");
  }

  std::string IndexOfArea() const {
    struct stat st;
    EXPECT_EQ(::stat(bbs_.area_dir("GENERAL").c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "D%llx-%llx.QXI", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return dir_ / ("index/" + std::string(name));
  }

  TempDir dir_{"index"};
  Bbs bbs_ = MakeBbs(dir_ / "bbs");
};

TEST_F(AreaIndex, ALaterSessionTakesTheIndexAndStillSeesEveryName) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Session("FIRST.ZIP", "Successful.");
  EXPECT_TRUE(fs::exists(IndexOfArea()));
  Session("NOTES.TXT", "Already exists in directory - uploaded voided.");
  EXPECT_EQ(ReadFile(bbs_.area_dir("GENERAL") + "/notes.txt"), "another program's notes");
  fs::remove(bbs_.receive() + "/NOTES.TXT");  // the voided upload stays there

  const std::string trace = dir_ / "trace";
  Session("FRESH.ZIP", "Successful.", trace);
  EXPECT_TRUE(fs::exists(bbs_.area_dir("GENERAL") + "/FRESH.ZIP"));
  // The name is known free from the index: none of its other case forms
  // was looked up.
  std::istringstream lines(ReadFile(trace));
  std::vector<std::string> forms;
  for (std::string line; std::getline(lines, line);) {
    for (size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q + 1)) {
      const size_t end = line.find('"', q + 1);
      if (end == std::string::npos) break;
      const std::string name = line.substr(q + 1, end - q - 1);
      const std::string leaf = name.substr(name.rfind('/') + 1);
      if (leaf != "FRESH.ZIP" && UpperAscii(leaf) == "FRESH.ZIP") forms.push_back(line);
      q = end;
    }
  }
  EXPECT_EQ(forms, std::vector<std::string>{});
  EXPECT_NE(ReadFile(trace).find("FRESH.ZIP"), std::string::npos);
}

}  // namespace
}  // namespace qx::e2e
