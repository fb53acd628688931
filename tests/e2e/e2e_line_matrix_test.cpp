// Which line is the caller's, decided once, as a sysop may set it up: the
// caller on a pty that is the door's standard input, output and error (as a
// serial BBS runs a door), named as stdio, by its device path, or as an
// inherited descriptor (fd:5, the same pty); the local console on auto,
// none or a log file; PORT 1, 8 or 9.
//
// The transfer program is the ZMODEM stand-in: rz's first header reaching
// the caller shows that the child speaks on the door's line; the caller
// then cancels it and describes the one upload waiting.  Owed: no local-only
// text in the caller's bytes (the console's text is in the log when it has
// one), the door's own bytes all reached the caller, the upload entered; or,
// for a port with no transport, exit code 1 before the transfer starts.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/posix/console/screen_render.h"

namespace qx::e2e {
namespace {

enum class Line { kStdio, kDevicePath, kFd };
enum class Console { kAuto, kNone, kFile };

struct Case {
  Line line;
  Console console;
  int port;
};

std::string Name(const Case& c) {
  static const char* kLines[] = {"Stdio", "DevicePath", "Fd"};
  static const char* kConsoles[] = {"Auto", "None", "File"};
  return std::string(kLines[static_cast<int>(c.line)]) + kConsoles[static_cast<int>(c.console)] +
         "Port" + std::to_string(c.port);
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << Name(c);
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (Line l : {Line::kStdio, Line::kDevicePath, Line::kFd}) {
    for (Console k : {Console::kAuto, Console::kNone, Console::kFile}) {
      for (int port : {1, 8, 9}) out.push_back({l, k, port});
    }
  }
  return out;
}

// Texts that only the local screen shows.
const char* const kLocalOnly[] = {"Initializing Fossil", "QUENDRIX line driver", "ERRORLEVEL",
                                  "Exiting", "\x1b[25;"};

class LineMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(LineMatrix, TheCallerGetsOnlyTheDoorsAndTheChildsBytes) {
  const Case& c = GetParam();
  BecomeSubreaper();
  TempDir dir("line-matrix");
  Bbs bbs = MakeBbs(dir / "bbs");
  ASSERT_TRUE(InstallTransfer(bbs, BuildPath("tools/hslink_rz")));
  ASSERT_TRUE(WriteFile(bbs.receive() + "/MATRIX.TXT", RandomBytes(2000, 5)));
  std::string work = dir / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  size_t entries_before = Inspect(bbs, 0)["entries"].size();

  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  struct termios t;
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);

  SpawnSpec door = DoorSpec(bbs, work);
  door.argv[3] = std::to_string(c.port);
  door.fds = {{0, slave}, {1, slave}, {2, slave}};
  std::string com = "QUENDRIX_COM" + std::to_string(c.port);
  if (c.line == Line::kDevicePath) door.env[com] = ::ptsname(master);
  if (c.line == Line::kFd) {
    door.fds[5] = slave;
    door.env[com] = "fd:5";
  }
  std::string log = work + "/console.log";
  door.env["QUENDRIX_CONSOLE"] = c.console == Console::kAuto   ? "auto"
                                 : c.console == Console::kNone ? "none"
                                                               : log;
  Process quendrix(door);
  ::close(slave);
  ASSERT_GT(quendrix.pid(), 0) << quendrix.error();
  Caller caller(master);
  caller.Watch(&quendrix);
  auto shown = [&] { return "\n--- the caller got:\n" + caller.received(); };

  if (c.port == 9) {
    std::optional<int> code = quendrix.Wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1) << shown();
    caller.Collect(100);
    EXPECT_EQ(caller.received().find("**\x18"
                                     "B0"),
              std::string::npos)
        << shown();
    EXPECT_EQ(Inspect(bbs, 0)["entries"].size(), entries_before);
    return;
  }
  // rz's first header: the child is on the caller's line.  Then cancelled.
  ASSERT_TRUE(
      caller.WaitFor("**\x18"
                     "B0"))
      << shown();
  caller.TypeWire(std::string(10, '\x18') + std::string(10, '\b'));
  ASSERT_TRUE(caller.WaitFor("Press any key for upload stats : ")) << shown();
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor(", press any key")) << shown();
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor("D:")) << shown();
  caller.Type("matrix\r");
  ASSERT_TRUE(caller.WaitFor("[No]: ")) << shown();
  caller.Type("\r");
  ASSERT_TRUE(caller.WaitFor("Thank you for the file(s)")) << shown();
  std::optional<int> code = quendrix.Wait();
  ASSERT_TRUE(code.has_value());
  caller.Collect(100);

  for (const char* text : kLocalOnly) {
    EXPECT_EQ(caller.received().find(text), std::string::npos)
        << "local text \"" << text << "\" reached the caller" << shown();
  }
  if (c.console == Console::kFile) {
    EXPECT_NE(ReadFile(log).find("Initializing Fossil"), std::string::npos);
  }
  std::string transcript = ReadFile(work + "/transcript");
  ASSERT_GT(transcript.size(), 100u);
  EXPECT_NE(caller.received().find(transcript), std::string::npos)
      << "the door's bytes did not all reach the caller" << shown();
  nlohmann::json area = Inspect(bbs, 0);
  ASSERT_EQ(area["entries"].size(), entries_before + 1);
  EXPECT_EQ(area["entries"][0]["Description"], "matrix");
  EXPECT_EQ(TakeStrayChildren(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lines, LineMatrix, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return Name(info.param);
                         });

// A setting that cannot be honoured ends the run at start with one line and
// exit code 1: nothing reaches the caller and the transfer program never runs.
TEST(LineSettings, ABadValueIsOneLineAndExitOneBeforeAnythingRuns) {
  TempDir dir("line-settings");
  Bbs bbs = MakeBbs(dir / "bbs");
  const std::string ran = dir / "transfer-ran";
  ASSERT_TRUE(InstallTransferScript(bbs, "#!/bin/sh\ntouch '" + ran + "'\n"));
  const std::string missing = dir / "no-such-dir";
  const std::string no_such_dir = " cannot be written: No such file or directory";
  const std::string long_socket = "/tmp/" + std::string(110, 's');
  struct Case {
    std::string name, value, line;
  } cases[] = {
      {"QUENDRIX_TRANSCRIPT", missing + "/transcript",
       "QUENDRIX_TRANSCRIPT: \"" + missing + "/transcript\"" + no_such_dir},
      {"QUENDRIX_CONSOLE", missing + "/console.log",
       "QUENDRIX_CONSOLE: \"" + missing + "/console.log\"" + no_such_dir},
      {"QUENDRIX_CONSOLE", dir.path(),
       "QUENDRIX_CONSOLE: \"" + dir.path() + "\" cannot be written: Is a directory"},
      {"QUENDRIX_CONSOLE", "screen",
       "QUENDRIX_CONSOLE must be tty, none, auto or a log file path, not \"screen\""},
      {"QUENDRIX_DRIVE_D", "relative/dir",
       "QUENDRIX_DRIVE_D must be an absolute host directory, not \"relative/dir\""},
      {"QUENDRIX_DRIVE_E", missing, "QUENDRIX_DRIVE_E: \"" + missing + "\" is not a directory"},
      {"QUENDRIX_COM1", "com1",
       "QUENDRIX_COM1: \"com1\" is not stdio, fd:N, an absolute device path or unix:PATH"},
      {"QUENDRIX_COM1", "stdio,ansi", "QUENDRIX_COM1: unknown option \"ansi\" (telnet or utf8)"},
      {"QUENDRIX_EMS_KB", "1000",
       "QUENDRIX_EMS_KB must be a multiple of 16 from 0 to 32768, not \"1000\""},
      {"QUENDRIX_SCREEN_DUMP", dir / "node1.png",
       "QUENDRIX_SCREEN_DUMP must be a file name ending in " + ScreenFormatNames() + ", not \"" +
           (dir / "node1.png") + "\""},
      {"QUENDRIX_SCREEN_FILE", dir / "node1.png",
       "QUENDRIX_SCREEN_FILE must be a file name ending in " + ScreenFormatNames() + ", not \"" +
           (dir / "node1.png") + "\""},
      {"QUENDRIX_SCREEN_FILE", missing + "/node1.htm",
       "QUENDRIX_SCREEN_FILE: \"" + missing + "/node1.htm\"" + no_such_dir},
      {"QUENDRIX_MONITOR", long_socket,
       "QUENDRIX_MONITOR must be a socket path of at most 107 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    SpawnSpec door = DoorSpec(bbs, dir.path());
    door.env[c.name] = c.value;
    RunResult r = RunProgram(door);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "quendrix: " + c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(ran));
  }
}

}  // namespace
}  // namespace qx::e2e
