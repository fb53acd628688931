// The built door run as a host runs it, from the command line to its exit
// code: the usage text, the context files that cannot be opened, BBS_PATH
// as a host path and as a DOS path through the drive map, the transfer
// program's command tail and exit code, the closing line, the swap routes
// (EMS, the hidden swap file, the ordinary execution), the ends of the run
// and what each leaves behind, and the ends that keep the header bar on the
// local screen.
//
// Each run has its own temporary tree: bbs/ (made by mkbbs) and work/ (the
// door's current directory, where the swap file is made).  The local screen
// is read from the door's console log (work/console.log) and its final
// screen dump (work/screen.txt, 25 rows of 80 cells, UTF-8).  The transfer
// program is a shell script that records, while it runs, its arguments (one
// a line) and the swap file's size and DOS attributes.  Times: milliseconds.
// One case waits out a caller's last minute on the real clock (about 60 s);
// the rest take a few seconds each, most of it ErrorExit's 2.5 s pause.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e {
namespace {

constexpr char kSwapFile[] = "QUENDRIX.$$$";
constexpr char kExitLine5[] = " Exiting QUENDRIX v1.00b5.  [E:5]";
constexpr char kExitLine6[] = " Exiting QUENDRIX v1.00b5.  [E:6]";
// mkbbs's caller, as the header bar shows it.
constexpr char kHeaderText[] =
    "USER: SAMPLE CALLER #1 \xE2\x94\x82 UL: 12-2048k  DL:34-4096k \xE2\x94\x82 TL: 60";
constexpr char kLeftBar[] = "\xE2\x96\x8C";   // U+258C
constexpr char kRightBar[] = "\xE2\x96\x90";  // U+2590

int64_t MonoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// A dump's rows, each as its cells (one UTF-8 character each).
std::vector<std::vector<std::string>> DumpCells(const std::string& dump) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(dump)) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < line.size();) {
      size_t n = 1;
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c >= 0xF0) {
        n = 4;
      } else if (c >= 0xE0) {
        n = 3;
      } else if (c >= 0xC0) {
        n = 2;
      }
      cells.push_back(line.substr(i, n));
      i += n;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The closing line's date and time of a moment, by the program's clock rule
// (the hour after midnight reads 12:05p, the one after noon 12:30a).
std::string DateAndTime(time_t when) {
  struct tm t;
  localtime_r(&when, &t);
  int h = t.tm_hour == 0 ? 24 : t.tm_hour;
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d%c", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, h > 12 ? h - 12 : h, t.tm_min, h > 12 ? 'p' : 'a');
  return text;
}

// ---- one run's tree -----------------------------------------------------------

enum class PathKind { kHost, kDos };

class RunBed {
 public:
  explicit RunBed(PathKind kind, const std::vector<std::string>& mkbbs_options = {}) : kind_(kind) {
    std::filesystem::create_directories(work());
    if (kind == PathKind::kHost) {
      bbs_ = MakeBbs(dir_ / "bbs", mkbbs_options);
      return;
    }
    // The stored paths are DOS paths on drive C, whose host directory is the
    // tree: the inspector behind MakeBbs would need the drive map.
    bbs_.root = dir_ / "bbs";
    SpawnSpec mkbbs;
    mkbbs.argv = {BuildPath("tools/mkbbs"), "--root", bbs_.root, "--drive", "C"};
    mkbbs.argv.insert(mkbbs.argv.end(), mkbbs_options.begin(), mkbbs_options.end());
    RunResult made = RunProgram(mkbbs);
    EXPECT_EQ(made.code, 0) << made.err;
  }

  const Bbs& bbs() const { return bbs_; }
  std::string work() const { return dir_ / "work"; }
  std::string root() const { return dir_.path(); }
  std::string console() const { return ReadFile(work() + "/console.log"); }
  std::string dump() const { return ReadFile(work() + "/screen.txt"); }
  std::string record(const std::string& name) const { return ReadFile(dir_ / name); }
  // BBS_PATH on the command line: the host directory, or drive C's root.
  std::string bbs_path() const { return kind_ == PathKind::kDos ? "c:" : bbs_.root; }
  // TempPath as mkbbs stored it.
  std::string temp_path() const {
    return kind_ == PathKind::kDos ? "C:\\TEMP\\" : bbs_.root + "/TEMP/";
  }

  // The transfer program: records its arguments, the swap file's size and
  // DOS attributes and a listing of its current directory, runs `body`,
  // then exits with `code`.
  bool InstallRecorder(int code, const std::string& body = "") {
    auto into = [&](const char* name) { return " > '" + root() + "/" + name + "'"; };
    std::string script = "#!/bin/sh\n";
    script += "printf '%s\\n' \"$@\"" + into("args") + "\n";
    script += "ls -la" + into("ls") + "\n";
    script += "if [ -e 'QUENDRIX.$$$' ]; then\n";
    script += "  stat -c '%s' 'QUENDRIX.$$$'" + into("swap-size") + "\n";
    script +=
        "  getfattr --only-values -n user.DOSATTRIB 'QUENDRIX.$$$'" + into("swap-attr") + " 2>&1\n";
    script += "fi\n" + body + "exit " + std::to_string(code) + "\n";
    return InstallTransferScript(bbs_, script);
  }

  // The door's start: its console log and screen dump in work/, which is
  // also its current directory; the swap file route made possible by
  // mapping drive C (the current drive) unless the DOS tree maps it.
  SpawnSpec LaunchWith(std::vector<std::string> args) const {
    SpawnSpec setup;
    setup.argv = {BuildPath("quendrix")};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.env["QUENDRIX_CONSOLE"] = work() + "/console.log";
    setup.env["QUENDRIX_SCREEN_DUMP"] = work() + "/screen.txt";
    setup.env["QUENDRIX_DRIVE_C"] = kind_ == PathKind::kDos ? bbs_.root : root();
    setup.cwd = work();
    return setup;
  }

  std::string Diagnostics() const {
    return "\n--- console log:\n" + console() + "--- screen dump:\n" + dump() +
           "--- the transfer program's directory:\n" + record("ls");
  }

 private:
  PathKind kind_;
  TempDir dir_{"run"};
  Bbs bbs_;
};

// ---- the usage text -------------------------------------------------------------

// Three parameters: the usage text and the exit lines, 2.5 s, exit code 5,
// and no file opened but the console log and the screen dump (strace sees
// every open of the door).
TEST(Run, ThreeParametersGiveTheUsageTextAndExitFive) {
  if (!Exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  RunBed bed(PathKind::kHost);
  std::string trace = bed.root() + "/trace";
  SpawnSpec setup = bed.LaunchWith({bed.bbs().root, "0", "1"});
  setup.argv.insert(setup.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-e",
                                         "trace=open,openat,openat2,creat", "-o", trace});
  // The leak checker of a sanitizer build cannot work under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setup.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  int64_t started = MonoMs();
  RunResult r = RunProgram(setup);
  int64_t elapsed = MonoMs() - started;
  ASSERT_EQ(r.code, 5) << r.err << bed.Diagnostics();
  EXPECT_EQ(bed.console(),
            "\n"
            " Usage: QUENDRIX BBS_PATH FILEBASE# PORT BAUD [Options]\n"
            "\n"
            "    BBS_PATH   is the path to your STATUS.DAT file\n"
            "    FILEBASE#  is the number of the filebase as defined in Telegard\n"
            "    PORT       is the comport to run HSLINK on\n"
            "    BAUD       is the baudrate used internally in QUENDRIX\n"
            "\n"
            "    [Options]  any HSLINK specific command line\n"
            "\n" +
                std::string(kExitLine5) + "\n");
  EXPECT_GE(elapsed, 2490);
  EXPECT_LT(elapsed, 6000);
  // The dump is the same text on the screen.
  std::vector<std::vector<std::string>> rows = DumpCells(bed.dump());
  ASSERT_EQ(rows.size(), 25u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 80u);
  std::vector<std::string> log = Lines(bed.console());
  for (size_t i = 0; i < log.size(); ++i) {
    std::string shown;
    for (const std::string& cell : rows[i]) shown += cell;
    EXPECT_EQ(shown, log[i] + std::string(80 - log[i].size(), ' ')) << "row " << i + 1;
  }

  std::vector<std::string> opened;
  std::regex open_call(R"re(open(at2?)?\((AT_FDCWD, )?"([^"]*)".*\) = \d+)re");
  for (const std::string& line : Lines(ReadFile(trace))) {
    EXPECT_EQ(line.find("STATUS.DAT"), std::string::npos) << line;
    std::smatch m;
    if (!std::regex_search(line, m, open_call)) continue;
    std::string path = m[3];
    bool system = false;
    for (const char* dir : {"/lib", "/usr/", "/etc/", "/proc/", "/sys/", "/dev/"}) {
      system = system || path.rfind(dir, 0) == 0;
    }
    if (!system) opened.push_back(path);
  }
  EXPECT_EQ(opened,
            (std::vector<std::string>{bed.work() + "/console.log", bed.work() + "/screen.txt"}));
}

// ---- the context files -------------------------------------------------------------

struct OpenCase {
  const char* name;
  PathKind kind;
  const char* bbs_path;   // null: the tree's own BBS_PATH
  const char* remove;     // a file of the tree taken away, or null
  const char* read_only;  // a file of the tree made 0444, or null
  const char* shown;      // after " Error opening file: "; {ROOT} is the upper-cased tree
  int code;
};
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

// Missing and read-only context files.  A read-only STATUS.DAT cannot be
// opened for reading and writing even by root.
const OpenCase kOpenCases[] = {
    {"StatusMissing", PathKind::kHost, nullptr, "STATUS.DAT", nullptr, "{ROOT}\\STATUS.DAT", 6},
    {"LastOnMissing", PathKind::kHost, nullptr, "DATA/LASTON.DAT", nullptr,
     "{ROOT}/DATA/LASTON.DAT", 6},
    {"UserListMissing", PathKind::kHost, nullptr, "DATA/USER.LST", nullptr, "{ROOT}/DATA/USER.LST",
     6},
    {"StatusReadOnly", PathKind::kHost, nullptr, nullptr, "STATUS.DAT", "{ROOT}\\STATUS.DAT", 6},
    {"DosPathWithoutBackslash", PathKind::kDos, "c:\\bbs\\nowhere", nullptr, nullptr,
     "C:\\BBS\\NOWHERE\\STATUS.DAT", 6},
    {"DosUserListMissing", PathKind::kDos, nullptr, "DATA/USER.LST", nullptr, "C:\\DATA\\USER.LST",
     6},
    {"StringsMissing", PathKind::kHost, nullptr, "DATA/STRING.DAT", nullptr, nullptr, 2},
};

class ContextFiles : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ContextFiles, EndTheRunBeforeTheHeaderBar) {
  const OpenCase& c = GetParam();
  RunBed bed(c.kind);
  if (c.remove) {
    ASSERT_TRUE(std::filesystem::remove(bed.bbs().Path(c.remove))) << c.remove;
  }
  if (c.read_only) {
    ASSERT_EQ(::chmod(bed.bbs().Path(c.read_only).c_str(), 0444), 0);
  }
  ASSERT_TRUE(bed.InstallRecorder(3));
  SpawnSpec setup = bed.LaunchWith({c.bbs_path ? c.bbs_path : bed.bbs_path(), "0", "1", "0"});
  setup.env["QUENDRIX_EMS_KB"] = "0";
  RunResult r = RunProgram(setup);
  ASSERT_EQ(r.code, c.code) << r.err << bed.Diagnostics();
  if (c.shown) {
    std::string shown = c.shown;
    size_t at = shown.find("{ROOT}");
    if (at != std::string::npos) shown.replace(at, 6, Upper(bed.bbs().root));
    EXPECT_EQ(bed.console(),
              "\n Error opening file: " + shown + "\n\n" + std::string(kExitLine6) + "\n");
  } else {
    EXPECT_EQ(bed.console().rfind("Runtime error 2: ", 0), 0u) << bed.console();
    EXPECT_NE(bed.console().find("STRING.DAT"), std::string::npos) << bed.console();
  }
  EXPECT_EQ(bed.dump().find("USER: "), std::string::npos) << "the header bar was drawn";
  EXPECT_FALSE(Exists(bed.root() + "/args")) << "the transfer program ran";
  EXPECT_FALSE(Exists(bed.work() + "/" + kSwapFile));
}

INSTANTIATE_TEST_SUITE_P(Run, ContextFiles, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the transfer and the closing line ----------------------------------------------------

enum class Route { kEms, kSwapFile, kOrdinary };

struct CloseCase {
  const char* name;
  PathKind kind;
  Route route;
  std::vector<std::string> options = {"-X", "B-C"};  // parameters 5 and on
  bool drive_mapped = true;  // false: no mapped drive holds the current directory
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

// Forty options: the tail is cut at 126 characters, inside a word.
std::vector<std::string> ManyOptions() {
  std::vector<std::string> out;
  for (int i = 10; i < 50; ++i) out.push_back("-O" + std::to_string(i));
  return out;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

const CloseCase kCloseCases[] = {
    {"HostPathEms", PathKind::kHost, Route::kEms},
    {"HostPathSwapFile", PathKind::kHost, Route::kSwapFile},
    // No drive holds the current directory: its own file system is the
    // current drive's, and the swap file goes there.
    {"HostPathSwapFileOffTheDrives", PathKind::kHost, Route::kSwapFile, {"-X", "B-C"}, false},
    // The swap file's name is taken by a read-only file (another's): no swap
    // room, so the program runs in full memory.
    {"HostPathOrdinary", PathKind::kHost, Route::kOrdinary},
    {"DosPathEms", PathKind::kDos, Route::kEms},
    {"DosPathSwapFile", PathKind::kDos, Route::kSwapFile},
    {"LongTailCut", PathKind::kHost, Route::kEms, ManyOptions()},
};

class TransferAndClose : public ::testing::TestWithParam<CloseCase> {};

// The transfer program gets the command tail's words as its arguments; its
// exit code 3 is the closing line's ERRORLEVEL and the door's exit code; the
// swap route announces the bytes it moved out, and the swap file (when that
// route is taken) is hidden and system while the program runs and gone after.
TEST_P(TransferAndClose, ChildsExitCodeIsTheErrorlevel) {
  const CloseCase& c = GetParam();
  RunBed bed(c.kind);
  ASSERT_TRUE(bed.InstallRecorder(3));
  std::vector<std::string> args = {bed.bbs_path(), "0", "1", "0"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  SpawnSpec setup = bed.LaunchWith(args);
  if (c.route != Route::kEms) setup.env["QUENDRIX_EMS_KB"] = "0";
  if (!c.drive_mapped) setup.env.erase("QUENDRIX_DRIVE_C");
  const std::string swap_file = bed.work() + "/" + kSwapFile;
  if (c.route == Route::kOrdinary) {
    ASSERT_TRUE(WriteFile(swap_file, "another's", 0444));
  }
  time_t before = std::time(nullptr);
  RunResult r = RunProgram(setup);
  time_t after = std::time(nullptr);
  ASSERT_EQ(r.code, 3) << r.err << bed.Diagnostics();

  // "-P1", a blank, then ExtraOptions: a blank before each option.
  std::string tail = "-U" + bed.temp_path() + "2\\ -P1 ";
  for (const std::string& option : c.options) tail += " " + option;
  ASSERT_GE(Words(tail).size(), 4u);
  EXPECT_EQ(Lines(bed.record("args")), Words(tail.substr(0, 126))) << tail;

  std::string log = bed.console();
  std::smatch m;
  bool swapped =
      std::regex_search(log, m, std::regex("\nSwapped ([0-9,]+) bytes out of memory.\n"));
  if (c.route == Route::kOrdinary) {
    EXPECT_FALSE(swapped) << log;
    EXPECT_NE(log.find("\nUnable to allocate swap space, executing normally.\n"), std::string::npos)
        << log;
    EXPECT_EQ(bed.record("swap-size"), "9\n") << "the other's file, as it was";
  } else {
    ASSERT_TRUE(swapped) << log;
    std::string grouped = m[1];
    EXPECT_TRUE(std::regex_match(grouped, std::regex("[1-9][0-9]{0,2}(,[0-9]{3})+"))) << grouped;
    std::string digits = std::regex_replace(grouped, std::regex(","), "");
    if (c.route == Route::kSwapFile) {
      EXPECT_EQ(bed.record("swap-size"), digits + "\n") << bed.Diagnostics();
      std::string attr = bed.record("swap-attr");
      unsigned long bits = std::strtoul(attr.c_str(), nullptr, 16);
      EXPECT_EQ(bits & 0x06, 0x06u) << "hidden and system, user.DOSATTRIB: " << attr;
    } else {
      EXPECT_EQ(bed.record("swap-size"), "") << "a swap file on the EMS route";
    }
  }

  std::vector<std::string> lines = Lines(log);
  ASSERT_FALSE(lines.empty());
  const std::string& closing = lines.back();
  EXPECT_TRUE(std::regex_match(closing, std::regex("Exiting with ERRORLEVEL 3 at "
                                                   "[01][0-9]/[0-3][0-9]/[0-9]{4} "
                                                   "[01][0-9]:[0-5][0-9][ap]")))
      << closing;
  std::string when = closing.substr(closing.rfind(" at ") + 4);
  EXPECT_TRUE(when == DateAndTime(before) || when == DateAndTime(after)) << when;
  EXPECT_NE(bed.dump().find(closing), std::string::npos);
  if (c.route == Route::kOrdinary) {
    EXPECT_EQ(ReadFile(swap_file), "another's");
  } else {
    EXPECT_FALSE(Exists(swap_file));
  }
}

INSTANTIATE_TEST_SUITE_P(Run, TransferAndClose, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the ends of the run on the swap-file route ------------------------------------------------

enum class Ending { kRuntimeError, kSigterm, kTimeUsedUp };

struct EndCase {
  const char* name;
  Ending ending;
  int code;
  const char* shown;  // in the console log
  int minutes = -1;   // the caller's time left; -1: mkbbs's 60
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

const EndCase kEndCases[] = {
    // UPLOADS.DAT is first needed after the transfer, with the swap file made.
    {"RuntimeErrorAfterTheTransfer", Ending::kRuntimeError, 2, "Runtime error 2: "},
    {"SigtermWhileTheDoorWaitsForAKey", Ending::kSigterm, 143, "Press any key for upload stats"},
    // No minutes left: the first key wait ends the run.
    {"CallersTimeUsedUp", Ending::kTimeUsedUp, 0, "Uninitializing Fossil Driver ...Done.\n", 0},
    // One minute: the real clock runs it out while the door waits for a key.
    {"CallersLastMinuteRunsOut", Ending::kTimeUsedUp, 0, "Uninitializing Fossil Driver ...Done.\n",
     1},
};

class SwapFileEnds : public ::testing::TestWithParam<EndCase> {};

// The swap file stands while the transfer program runs and through the door
// phase, and is gone after each of these ends.
TEST_P(SwapFileEnds, LeaveNoSwapFile) {
  const EndCase& c = GetParam();
  std::vector<std::string> options;
  if (c.minutes >= 0) options = {"--time-left", std::to_string(c.minutes)};
  RunBed bed(PathKind::kHost, options);
  ASSERT_TRUE(WriteFile(bed.bbs().receive() + "/UPLOAD.ZIP", RandomBytes(2000, 7)));
  if (c.ending == Ending::kRuntimeError) {
    ASSERT_TRUE(std::filesystem::remove(bed.bbs().Path("DATA/UPLOADS.DAT")));
  }
  ASSERT_TRUE(bed.InstallRecorder(4));
  int sv[2];
  ASSERT_TRUE(SocketPair(sv));
  Caller caller(sv[0]);
  SpawnSpec setup = bed.LaunchWith({bed.bbs_path(), "0", "1", "38400"});
  setup.env["QUENDRIX_EMS_KB"] = "0";
  setup.fds[0] = setup.fds[1] = sv[1];
  int64_t started = MonoMs();
  Process door(setup);
  ::close(sv[1]);
  ASSERT_GT(door.pid(), 0) << door.error();

  if (c.ending != Ending::kTimeUsedUp) {
    ASSERT_TRUE(caller.WaitFor("Press any key for upload stats")) << bed.Diagnostics();
    EXPECT_TRUE(Exists(bed.work() + "/" + kSwapFile)) << "no swap file in the door phase";
    if (c.ending == Ending::kSigterm) {
      door.Signal(SIGTERM);
    } else {
      caller.Type(" ");
      ASSERT_TRUE(caller.WaitFor("press any key")) << bed.Diagnostics();
      caller.Type(" ");
    }
  }
  std::optional<int> code = door.Wait(kWaitMs + 60000 * std::max(c.minutes, 0));
  int64_t elapsed = MonoMs() - started;
  ASSERT_TRUE(code.has_value()) << "the door did not end" << bed.Diagnostics();
  EXPECT_EQ(*code, c.code) << bed.Diagnostics();
  EXPECT_NE(bed.console().find(c.shown), std::string::npos) << bed.Diagnostics();
  if (c.ending == Ending::kTimeUsedUp) {
    // The limit counts from the door set-up, in whole seconds; the shutdown
    // then takes about a second.
    EXPECT_GE(elapsed, c.minutes * 60000 - 1000);
    EXPECT_LT(elapsed, c.minutes * 60000 + 10000);
  }
  EXPECT_NE(bed.record("swap-size"), "") << "the transfer ran without the swap file";
  EXPECT_FALSE(Exists(bed.work() + "/" + kSwapFile)) << bed.Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Run, SwapFileEnds, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the image not brought back: the header bar stays on the screen --------------------------

struct LostCase {
  const char* name;
  const char* body;  // what the transfer program does to the door, its parent
  int code;
  bool swap_file_left;
};
void PrintTo(const LostCase& c, std::ostream* os) {
  *os << c.name;
}

const LostCase kLostCases[] = {
    // The image cannot be read back from the swap file: nothing or only a
    // part of it is there.
    {"SwapFileEmptied", ": > 'QUENDRIX.$$$'\n", 254, true},
    {"SwapFileCutShort", "truncate -s 4000 'QUENDRIX.$$$'\n", 254, true},
};

class ImageNotBack : public ::testing::TestWithParam<LostCase> {};

// The run ends at once after the transfer program, before the door set-up
// clears the screen: the dump shows the header bar on row 2, the bar
// characters at columns 1 and 80 and the header text from column 2.
TEST_P(ImageNotBack, EndsAtOnceWithTheHeaderBarShown) {
  const LostCase& c = GetParam();
  RunBed bed(PathKind::kHost);
  ASSERT_TRUE(bed.InstallRecorder(3, c.body));
  SpawnSpec setup = bed.LaunchWith({bed.bbs_path(), "0", "1", "0"});
  setup.env["QUENDRIX_EMS_KB"] = "0";
  RunResult r = RunProgram(setup);
  ASSERT_EQ(r.code, c.code) << r.err << bed.Diagnostics();
  EXPECT_EQ(bed.console().find("Exiting with ERRORLEVEL"), std::string::npos);

  std::vector<std::vector<std::string>> rows = DumpCells(bed.dump());
  ASSERT_EQ(rows.size(), 25u) << bed.dump();
  const std::vector<std::string>& bar = rows[1];
  ASSERT_EQ(bar.size(), 80u);
  EXPECT_EQ(bar[0], kLeftBar);
  EXPECT_EQ(bar[79], kRightBar);
  std::string text;
  for (size_t i = 1; i < 79; ++i) text += bar[i];
  std::vector<std::vector<std::string>> header = DumpCells(kHeaderText);
  EXPECT_EQ(text, kHeaderText + std::string(78 - header[0].size(), ' '));
  EXPECT_EQ(Exists(bed.work() + "/" + kSwapFile), c.swap_file_left);

  // The next run in that directory swaps all the same and cleans up.
  ASSERT_TRUE(bed.InstallRecorder(3));
  r = RunProgram(setup);
  EXPECT_EQ(r.code, 3) << r.err << bed.Diagnostics();
  EXPECT_NE(bed.console().find("Swapped "), std::string::npos);
  EXPECT_FALSE(Exists(bed.work() + "/" + kSwapFile));
}

INSTANTIATE_TEST_SUITE_P(Run, ImageNotBack, ::testing::ValuesIn(kLostCases),
                         [](const ::testing::TestParamInfo<LostCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- SIGTERM outside a key wait -------------------------------------------------------------

struct TermCase {
  const char* name;
  bool transfer_program;  // false: none, so the door pauses after "File Not Found."
  const char* running;    // in the console log once the moment has come
};
void PrintTo(const TermCase& c, std::ostream* os) {
  *os << c.name;
}

const TermCase kTermCases[] = {
    {"DuringTheFileNotFoundPause", false, "File Not Found."},
    {"WhileTheTransferProgramRuns", true, "bytes out of memory."},
};

class TermOutsideAKeyWait : public ::testing::TestWithParam<TermCase> {};

// A host's SIGTERM ends the run in order with 143 at the next wait, and the
// transfer program running at that moment gets it too.  With no upload
// there is no key wait after the transfer.  Not yet so: the request is
// taken only inside key waits and the file copy, so these runs go on to the
// closing line and exit 0 or the transfer program's code.
TEST_P(TermOutsideAKeyWait, EndsTheRunWith143) {
  const TermCase& c = GetParam();
  RunBed bed(PathKind::kHost);
  if (c.transfer_program) {
    // "ready" once the trap is set: a signal before it would end the shell
    // unrecorded, which says nothing of the door.
    ASSERT_TRUE(bed.InstallRecorder(3, "trap 'echo TERM > " + bed.root() +
                                           "/term; exit 3' TERM\n"
                                           ": > '" +
                                           bed.root() +
                                           "/ready'\n"
                                           "while :; do sleep 0.05; done\n"));
  }
  auto started = [&] {
    return bed.console().find(c.running) != std::string::npos &&
           (!c.transfer_program || std::filesystem::exists(bed.root() + "/ready"));
  };
  Process door(bed.LaunchWith({bed.bbs_path(), "0", "1", "0"}));
  ASSERT_GT(door.pid(), 0) << door.error();
  int64_t deadline = MonoMs() + kWaitMs;
  while (!started() && MonoMs() < deadline) {
    struct timespec ts {
      0, 20000000
    };
    nanosleep(&ts, nullptr);
  }
  ASSERT_TRUE(started()) << bed.Diagnostics();
  door.Signal(SIGTERM);
  std::optional<int> code = door.Wait();
  ASSERT_TRUE(code.has_value()) << bed.Diagnostics();
  EXPECT_EQ(*code, 143) << bed.Diagnostics();
  EXPECT_EQ(bed.console().find("Exiting with ERRORLEVEL"), std::string::npos) << bed.Diagnostics();
  if (c.transfer_program) {
    EXPECT_EQ(bed.record("term"), "TERM\n");
  }
  EXPECT_NE(bed.dump().find(kLeftBar + std::string("USER: ")), std::string::npos)
      << "the door set-up ran after the request";
}

INSTANTIATE_TEST_SUITE_P(Run, TermOutsideAKeyWait, ::testing::ValuesIn(kTermCases),
                         [](const ::testing::TestParamInfo<TermCase>& info) {
                           return std::string(info.param.name);
                         });

// Two nodes whose doors share a current directory, both on the swap-file
// route: node B runs from start to end while node A's transfer program
// runs.  Each must come back to its own image: A's closing screen shows its
// own caller and A ends with its own transfer program's code.  B finds A's
// swap file locked and runs its transfer program without swapping.
TEST(Run, TwoNodesInOneDirectoryKeepTheirOwnImages) {
  RunBed a(PathKind::kHost, {"--user-name", "ALICE NODE ONE"});
  RunBed b(PathKind::kHost, {"--user-name", "BOB NODE TWO"});
  std::string go = b.root() + "/b-done";
  ASSERT_TRUE(a.InstallRecorder(3, "while [ ! -e '" + go + "' ]; do sleep 0.02; done\n"));
  ASSERT_TRUE(b.InstallRecorder(4));
  SpawnSpec spec_a = a.LaunchWith({a.bbs_path(), "0", "1", "0"});
  spec_a.env["QUENDRIX_EMS_KB"] = "0";
  SpawnSpec spec_b = b.LaunchWith({b.bbs_path(), "0", "1", "0"});
  spec_b.env["QUENDRIX_EMS_KB"] = "0";
  spec_b.cwd = spec_a.cwd;
  spec_b.env["QUENDRIX_DRIVE_C"] = spec_a.env["QUENDRIX_DRIVE_C"];
  spec_b.env["QUENDRIX_CONSOLE"] = a.root() + "/b-console.log";
  spec_b.env["QUENDRIX_SCREEN_DUMP"] = a.root() + "/b-screen.txt";

  Process node_a(spec_a);
  ASSERT_GT(node_a.pid(), 0) << node_a.error();
  int64_t deadline = MonoMs() + kWaitMs;
  while (a.record("args").empty() && MonoMs() < deadline) {
    struct timespec ts {
      0, 20000000
    };
    nanosleep(&ts, nullptr);
  }
  ASSERT_FALSE(a.record("args").empty()) << "node A's transfer program never ran";
  RunResult rb = RunProgram(spec_b);
  EXPECT_EQ(rb.code, 4) << rb.err;
  ASSERT_TRUE(WriteFile(go, ""));
  std::optional<int> code_a = node_a.Wait();
  ASSERT_TRUE(code_a.has_value());
  EXPECT_EQ(*code_a, 3) << a.Diagnostics();
  std::vector<std::string> rows = Lines(a.dump());
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_NE(rows[24].find("ALICE NODE ONE"), std::string::npos) << rows[24];
  EXPECT_EQ(a.dump().find("BOB NODE TWO"), std::string::npos) << a.dump();
  EXPECT_FALSE(Exists(a.work() + "/" + kSwapFile));
}

}  // namespace
}  // namespace qx::e2e
