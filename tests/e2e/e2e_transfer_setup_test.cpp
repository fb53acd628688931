// The built door on machines set up as sysops set them up: the transfer
// program installed read-only or by root for a BBS user, its directory
// longer than DOS's paths, the swap file in a current directory that no
// mapped drive holds; the transfer log in a directory the BBS user cannot
// write, behind a symbolic link, under another process's lock, or filtered
// by two nodes that share one current directory; a caller record that
// names no user.
//
// The BBS user is the system's unprivileged "nobody" (65534:65534): the
// door runs under setpriv with those ids on a tree chowned to them.  Those
// cases need root and are skipped without it.  Times: milliseconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_hostile_kit.h"
#include "e2e/screen_support.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

constexpr uid_t kBbsUser = 65534;
constexpr gid_t kBbsGroup = 65534;
constexpr char kUpload[] = "UPLOAD1.TXT";
// The log the transfer program leaves: the caller's upload (H) and download (h).
constexpr char kLog[] = "H 1234 UPLOAD1.TXT\r\nh 5678 DOWN.ZIP\r\n";
constexpr char kFiltered[] = "h 5678 DOWN.ZIP\r\n";

bool IsRoot() {
  return ::geteuid() == 0;
}

void ChownTree(const std::string& root, uid_t uid, gid_t gid) {
  ::lchown(root.c_str(), uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ::lchown(e.path().c_str(), uid, gid);
  }
}

struct Session {
  int code = -1;
  std::string console, error;
};

// One BBS and the door's current directory, in a tree others may enter.
class SetupBed {
 public:
  explicit SetupBed(const std::vector<std::string>& mkbbs_options = {}) {
    ::chmod(dir_.path().c_str(), 0755);
    bbs_ = MakeBbs(dir_ / "bbs", mkbbs_options);
    work_ = dir_ / "work";
    fs::create_directories(work_);
  }
  const Bbs& bbs() const { return bbs_; }
  std::string work() const { return work_; }
  void set_work(const std::string& dir) { work_ = dir; }
  std::string Path(const std::string& rel) const { return dir_ / rel; }

  // A transfer program at `program` that receives one file, appends the
  // log lines to DSZLOG and notes that it ran.
  bool InstallUploader(const std::string& program, int mode = 0755) const {
    std::string script = "#!/bin/sh\n: > " + ShellQuote(work() + "/ran") + "\nprintf 'upload' > " +
                         ShellQuote(bbs_.receive() + "/" + kUpload) + "\n";
    return WriteFile(program, script, mode) && ::chmod(program.c_str(), mode) == 0;
  }
  bool Ran() const { return fs::exists(work() + "/ran"); }

  // The door to its end, the dialogue answered.  As the BBS user when asked:
  // the tree is the user's then, but for `roots` (paths root keeps).
  Session Run(bool as_bbs_user, const std::map<std::string, std::string>& env = {},
              const std::string& tag = "door", const std::vector<std::string>& roots = {}) {
    SpawnSpec setup = DoorSpec(bbs_, work());
    setup.env["QUENDRIX_CONSOLE"] = work() + "/" + tag + ".log";
    setup.env["QUENDRIX_TRANSCRIPT"] = work() + "/" + tag + ".transcript";
    for (const auto& [k, v] : env) setup.env[k] = v;
    if (as_bbs_user) {
      ChownTree(dir_.path(), kBbsUser, kBbsGroup);
      for (const std::string& path : roots) ::lchown(path.c_str(), 0, 0);
      setup.argv.insert(setup.argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=" + std::to_string(kBbsUser),
                         "--regid=" + std::to_string(kBbsGroup), "--clear-groups", "--"});
    }
    Session s;
    StdioDoor session(setup);
    Dialogue talk(session.caller, false);
    ::testing::AssertionResult ran = talk.Run(2 * kWaitMs);
    if (!ran) s.error = ran.message();
    std::optional<int> code = session.door.Wait(kWaitMs);
    s.code = code ? *code : -1;
    s.console = ReadFile(work() + "/" + tag + ".log");
    return s;
  }

 private:
  TempDir dir_{"setup"};
  Bbs bbs_;
  std::string work_;
};

// ---- the transfer program's file ---------------------------------------------

struct ProgramCase {
  const char* name;
  int mode;
  bool as_bbs_user;  // root owns the program, the BBS user runs the door
  bool runs;
};
void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

// A program need not be writable by whoever runs it; one that may not be
// executed is not there for the door.
const ProgramCase kProgramCases[] = {
    {"ReadOnlyProgram", 0555, false, true},
    {"RootsProgramRunByTheBbsUser", 0755, true, true},
    {"ProgramNotExecutable", 0644, false, false},
};

class ProgramFile : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramFile, RunsWhenItMayBeExecuted) {
  const ProgramCase& c = GetParam();
  if (c.as_bbs_user && !IsRoot()) GTEST_SKIP() << "needs root to run as the BBS user";
  SetupBed s;
  ASSERT_TRUE(s.InstallUploader(s.bbs().hslink(), c.mode));
  Session r = s.Run(c.as_bbs_user, {}, "door", {s.bbs().hslink()});
  EXPECT_EQ(r.code, 0) << r.error << r.console;
  EXPECT_EQ(s.Ran(), c.runs) << r.console;
  EXPECT_EQ(r.console.find("File Not Found.") == std::string::npos, c.runs) << r.console;
  if (c.runs) {
    EXPECT_NE(r.console.find("Successful."), std::string::npos) << r.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Setup, ProgramFile, ::testing::ValuesIn(kProgramCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- long paths and the swap file's drive -----------------------------------------

struct SwapCase {
  const char* name;
  const char* ems_kb;
};
void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.name;
}

// HsLinkDir of 70 characters: over DOS's 63 for the program's path, within
// the 77 its field holds.  On the disk route no mapped drive holds the
// current directory: its own file system takes the swap file.
const SwapCase kSwapCases[] = {{"ExpandedMemory", "4096"}, {"SwapFileOffTheDrives", "0"}};

class LongProgramPath : public ::testing::TestWithParam<SwapCase> {};

TEST_P(LongProgramPath, RunsSwapped) {
  TempDir top("setup-long");
  std::string dir = top.path() + "/";
  dir += std::string(70 - dir.size() - 1, 'h') + "/";
  ASSERT_EQ(dir.size(), 70u);
  fs::create_directories(dir);
  SetupBed s({"--hslink-dir", dir});
  ASSERT_TRUE(s.InstallUploader(dir + "HSLINK.EXE"));
  Session r = s.Run(false, {{"QUENDRIX_EMS_KB", GetParam().ems_kb}});
  EXPECT_EQ(r.code, 0) << r.error << r.console;
  EXPECT_NE(r.console.find("Swapped "), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find("Unable to run"), std::string::npos) << r.console;
  EXPECT_TRUE(s.Ran()) << r.console;
  EXPECT_FALSE(fs::exists(s.work() + "/QUENDRIX.$$$"));
}

INSTANTIATE_TEST_SUITE_P(Setup, LongProgramPath, ::testing::ValuesIn(kSwapCases),
                         [](const ::testing::TestParamInfo<SwapCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the transfer log ------------------------------------------------------------

enum class LogPlace { kUnwritableDirectory, kSymbolicLink, kLockedForAWhile };

struct LogCase {
  const char* name;
  LogPlace place;
  bool as_bbs_user;
};
void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

const LogCase kLogCases[] = {
    // The log may be written, its directory (root's) may not take a new file.
    {"InADirectoryTheBbsUserCannotWrite", LogPlace::kUnwritableDirectory, true},
    // DSZLOG names a link to a file outside: it is neither read nor changed.
    {"BehindASymbolicLink", LogPlace::kSymbolicLink, false},
    // Another process holds the log's lock for a while: the door waits, says
    // so on the local screen, then filters.
    {"LockedForAWhile", LogPlace::kLockedForAWhile, false},
};

class TransferLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(TransferLog, IsFilteredOrLeftAndTheUploadEntered) {
  const LogCase& c = GetParam();
  if (c.as_bbs_user && !IsRoot()) GTEST_SKIP() << "needs root to run as the BBS user";
  SetupBed s;
  ASSERT_TRUE(s.InstallUploader(s.bbs().hslink()));
  const std::string logs = s.Path("logs");
  fs::create_directories(logs);
  std::string log = logs + "/DSZLOG.TXT", outside = s.Path("outside.txt");
  ASSERT_TRUE(WriteFile(log, kLog, 0666));
  ::chmod(log.c_str(), 0666);
  Process holder;
  if (c.place == LogPlace::kSymbolicLink) {
    ASSERT_TRUE(WriteFile(outside, kLog));
    fs::remove(log);
    fs::create_symlink(outside, log);
  }
  if (c.place == LogPlace::kLockedForAWhile) {
    SpawnSpec hold;
    hold.argv = {"/usr/bin/flock", log, "-c", "sleep 3"};
    holder = Process(hold);
    ASSERT_GT(holder.pid(), 0) << holder.error();
    PauseMs(300);
  }
  Session r = s.Run(c.as_bbs_user, {{"DSZLOG", log}}, "door", {logs, log});
  EXPECT_EQ(r.code, 0) << r.error << r.console;
  EXPECT_NE(r.console.find("Successful."), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find("Runtime error"), std::string::npos) << r.console;
  if (c.place == LogPlace::kSymbolicLink) {
    EXPECT_EQ(ReadFile(outside), kLog);
    EXPECT_TRUE(fs::is_symlink(log));
  } else {
    EXPECT_EQ(ReadFile(log), kFiltered);
  }
  if (c.place == LogPlace::kLockedForAWhile) {
    EXPECT_NE(r.console.find("Waiting for the lock on " + log), std::string::npos) << r.console;
    holder.Wait();
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(s.work())) {
    std::string name = e.path().filename();
    if (name != "door.log" && name != "door.transcript" && name != "ran") left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "work files left behind";
}

INSTANTIATE_TEST_SUITE_P(Setup, TransferLog, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                           return std::string(info.param.name);
                         });

// Two nodes in one current directory, each with its own log of many lines,
// filter at the same time: each log keeps exactly its own download lines.
TEST(Setup, TwoNodesInOneDirectoryKeepTheirOwnLogs) {
  constexpr int kRounds = 3, kLines = 100000;
  for (int round = 0; round < kRounds; ++round) {
    SetupBed a, b;
    ASSERT_TRUE(a.InstallUploader(a.bbs().hslink()));
    ASSERT_TRUE(b.InstallUploader(b.bbs().hslink()));
    std::string shared = a.work();
    std::string logs[2], want[2];
    for (int n = 0; n < 2; ++n) {
      std::string text;
      for (int i = 0; i < kLines; ++i) {
        std::string line = "node" + std::to_string(n) + " line " + std::to_string(i);
        text += (i % 2 ? "h " : "H ") + line + "\r\n";
        if (i % 2) want[n] += "h " + line + "\r\n";
      }
      logs[n] = shared + "/DSZLOG" + std::to_string(n) + ".TXT";
      ASSERT_TRUE(WriteFile(logs[n], text));
    }
    Session r[2];
    b.set_work(shared);  // node 1 works in node 0's directory too
    std::thread other([&] { r[1] = b.Run(false, {{"DSZLOG", logs[1]}}, "node1"); });
    r[0] = a.Run(false, {{"DSZLOG", logs[0]}}, "node0");
    other.join();
    for (int n = 0; n < 2; ++n) {
      EXPECT_EQ(r[n].code, 0) << "round " << round << " node " << n << r[n].error << r[n].console;
      EXPECT_TRUE(ReadFile(logs[n]) == want[n]) << "round " << round << ": node " << n << "'s log";
    }
  }
}

// ---- the caller's record ------------------------------------------------------------

// LASTON.DAT's UserNumber -1 names no record of USER.LST: its read fails.
TEST(Setup, NegativeUserNumberIsAFailedRead) {
  SetupBed s;
  std::string laston = s.bbs().Path("DATA/LASTON.DAT");
  std::string bytes = ReadFile(laston);
  ASSERT_GE(bytes.size(), 43u);
  bytes[41] = bytes[42] = '\xFF';
  ASSERT_TRUE(WriteFile(laston, bytes));
  SpawnSpec setup = DoorSpec(s.bbs(), s.work());
  setup.argv = {BuildPath("quendrix"), s.bbs().root, "0", "1", "0"};
  RunResult r = RunProgram(setup);
  std::string console = ReadFile(s.work() + "/console.log");
  EXPECT_EQ(r.code, 100) << console;
  EXPECT_NE(console.find("Runtime error 100: reading"), std::string::npos) << console;
  EXPECT_NE(console.find("USER.LST"), std::string::npos) << console;
}

}  // namespace
}  // namespace qx::e2e

namespace qx::e2e {
namespace {

// A log of 160 MB, every line kept: the door streams it, so its memory stays
// far below the log's size (the largest child's peak RSS, from getrusage).
TEST(Setup, HugeLogIsFilteredInBoundedMemory) {
  constexpr size_t kLogBytes = 160u << 20;
  constexpr long kBoundKb = 96 * 1024;
  SetupBed s;
  ASSERT_TRUE(s.InstallUploader(s.bbs().hslink()));
  const std::string log = s.Path("DSZLOG.TXT");
  {
    std::string line = "h 123456 a downloaded file with a long name and its figures " +
                       std::string(60, 'x') + "\r\n";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (size_t done = 0; done < kLogBytes; done += block.size()) {
      ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ::close(fd);
  }
  const auto size_before = fs::file_size(log);
  Session r = s.Run(false, {{"DSZLOG", log}});
  EXPECT_EQ(r.code, 0) << r.error << r.console;
  EXPECT_EQ(fs::file_size(log), size_before) << "every line is kept";
  struct rusage usage;
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kBoundKb) << "peak RSS of the largest child, KiB";
}

}  // namespace
}  // namespace qx::e2e
