// The built door and tools on a Telegard 2.5 install as mkbbs --layout tg25
// (and the Linux port's, --layout tg25-linux) makes it (DOS paths on drive C, as 2.5's installer
// writes them): a whole session with HSLINK.EXE in the door's current directory, the inspector
// naming the layout, and the layout setting forcing the other layout or
// holding a bad value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "e2e/e2e_support.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

class Tg25Install : public ::testing::Test {
 protected:
  virtual const char* Layout() const { return "tg25"; }
  void SetUp() override {
    fs::create_directories(dir_ / "uploads");
    fs::create_directories(work());
    ASSERT_TRUE(WriteFile(dir_ / "uploads/REPORT.TXT", RandomBytes(3000, 7)));
    SpawnSpec mkbbs;
    mkbbs.argv = {BuildPath("tools/mkbbs"),
                  "--root",
                  root(),
                  "--layout",
                  Layout(),
                  "--drive",
                  "C",
                  "--user-name",
                  "TG CALLER",
                  "--user-number",
                  "2"};
    RunResult made = RunProgram(mkbbs);
    ASSERT_EQ(made.code, 0) << made.err;
    std::error_code ec;
    fs::copy_file(BuildPath("tools/hslink_local"), work() + "/HSLINK.EXE", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::permissions(work() + "/HSLINK.EXE", fs::perms::owner_all);
  }
  std::string root() const { return dir_ / "bbs"; }
  std::string work() const { return dir_ / "work"; }
  SpawnSpec Door() const {
    SpawnSpec setup;
    setup.argv = {BuildPath("quendrix"), "C:\\", "0", "1", "38400"};
    setup.env["QUENDRIX_DRIVE_C"] = root();
    setup.env["QUENDRIX_CONSOLE"] = work() + "/console.log";
    setup.env["QUENDRIX_COM1"] = "stdio";
    setup.env["QUENDRIX_SAMPLE_UPLOADS"] = dir_ / "uploads";
    setup.env["DSZLOG"] = work() + "/DSZLOG.TXT";
    setup.cwd = work();
    return setup;
  }
  RunResult Inspect(const std::vector<std::string>& args) const {
    SpawnSpec setup;
    setup.argv = {BuildPath("tools/qxinspect"), "C:\\"};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.env["QUENDRIX_DRIVE_C"] = root();
    return RunProgram(setup);
  }
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
    }
    return files;
  }

  // A whole session: HSLINK.EXE from the current directory, the entry in
  // the listing under the caller's name and number, the inspector naming
  // the layout and finding nothing wrong.
  void WholeSession(const SpawnSpec& setup) {
    StdioDoor session(setup);
    Process& door = session.door;
    ASSERT_GT(door.pid(), 0) << door.error();
    EXPECT_TRUE(DescribeOneUpload(session.caller, "REPORT.TXT", "A report from a 2.5 board",
                                  "Tg Caller, press any key"));
    EXPECT_TRUE(session.caller.WaitFor(", TG CALLER!"));
    std::optional<int> code = door.Wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << ReadFile(work() + "/console.log");
    EXPECT_NE(ReadFile(work() + "/console.log").find("Running \"HSLINK.EXE\""), std::string::npos)
        << ReadFile(work() + "/console.log");

    RunResult listing = Inspect({"--area", "0", "--json"});
    ASSERT_EQ(listing.code, 0) << listing.err;
    nlohmann::json entry = nlohmann::json::parse(listing.out)["entries"][0];
    EXPECT_EQ(entry["FileName"], "REPORT  .TXT");
    EXPECT_EQ(entry["Description"], "A report from a 2.5 board");
    EXPECT_EQ(entry["UploaderName"], "TG CALLER");
    EXPECT_EQ(entry["UploaderNumber"], 2);
    EXPECT_TRUE(fs::exists(root() + "/FILES/GENERAL/REPORT.TXT"));
    RunResult areas = Inspect({});
    EXPECT_EQ(areas.out.rfind("Layout: " + std::string(Layout()) + "\n", 0), 0u) << areas.out;
    EXPECT_EQ(Inspect({"--check"}).out, "OK\n");
  }

  TempDir dir_{"layouts"};
};

TEST_F(Tg25Install, WholeSessionRunsHslinkFromTheCurrentDirectory) {
  WholeSession(Door());
}

// The Linux port's own records (USER.LST of 900-byte records, STATUS.DAT of
// 5674 bytes), the same session.
class Tg25LinuxInstall : public Tg25Install {
 protected:
  const char* Layout() const override { return "tg25-linux"; }
};

TEST_F(Tg25LinuxInstall, WholeSessionRunsHslinkFromTheCurrentDirectory) {
  WholeSession(Door());
}

// The port runs a D- menu command as "$COMSPEC /c MSTRING": through the
// shipped wrapper, the door's command line as one string, the same session.
TEST_F(Tg25LinuxInstall, TheMenuCommandRunsThroughTheComspecWrapper) {
  SpawnSpec setup = Door();
  std::string mstring;
  for (const std::string& word : setup.argv) mstring += (mstring.empty() ? "" : " ") + word;
  setup.argv = {BuildPath("tools/tg-comspec"), "/c", mstring};
  WholeSession(setup);
}

TEST_F(Tg25Install, LayoutSettingForcesOrIsRefused) {
  const auto before = Tree();
  struct Case {
    const char* value;
    int code;
    const char* said;  // on the console log, or on standard error for a bad setting
  } cases[] = {
      {"wide", 7,
       " Record layout unknown: C:\\STATUS.DAT 5666 bytes (wide), C:\\DATA\\LASTON.DAT 82 bytes "
       "(no layout), C:\\DATA\\USER.LST 2679 bytes (no layout), C:\\DATA\\STRING.DAT 3080 "
       "bytes (no layout) (only wide tried)\n"},
      {"tg2.5", 1, "QUENDRIX_LAYOUT must be auto, wide, tg25 or tg25-linux, not \"tg2.5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SpawnSpec setup = Door();
    setup.env["QUENDRIX_LAYOUT"] = c.value;
    RunResult r = RunProgram(setup);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string said = c.code == 1 ? r.err : ReadFile(work() + "/console.log");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(root() + "/TEMP/2/REPORT.TXT")) << "the transfer program ran";
    EXPECT_EQ(Tree(), before);
  }
  SpawnSpec inspect;
  inspect.argv = {BuildPath("tools/qxinspect"), "C:\\"};
  inspect.env["QUENDRIX_DRIVE_C"] = root();
  inspect.env["QUENDRIX_LAYOUT"] = "wide";
  RunResult r = RunProgram(inspect);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("Record layout unknown"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qx::e2e
