// Real ZMODEM uploads into the built door, with no fake in the path: lrzsz's
// sz on the caller's side sends three files (a small one, one with a long
// name, one of 5 MiB) over the caller's line; the door runs hslink_rz as its
// HSLINK.EXE, which runs rz; then the caller describes the files and the
// inspector and the files' bytes show where they ended.
//   - stdio: the door's stdin and stdout are a socket pair; rz gets them.
//   - fd:5,telnet: a loopback TCP socket; the door relays between rz and the
//     line, and the caller's side escapes IAC as a telnet client does (and
//     puts telnet commands in now and then).
//   - fd:5 without telnet, and a pty pair made by socat (the door on one
//     device path): rz gets the line itself.
//   - stdio with utf8 (relayed unchanged; texts in UTF-8), and a socket that
//     is stderr too (nothing but the door's bytes reach the caller).
//   - a hang-up while the 5 MiB file is in flight, on either line: the line
//     is cut, or the host sends SIGHUP; the complete files are entered with
//     the hang-up description, the partial one is dropped (hslink_rz deletes
//     it with its staging directory), and the door ends with the transfer
//     program's code.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kHangupText[] = "Uploaded via HS\\Link and QUENDRIX - hungup after transfer";
constexpr size_t kBigSize = 5u << 20;

struct Upload {
  std::string sent_name;  // as the caller's sz sends it
  std::string dos_name;   // as hslink_rz names it in the receive directory
  std::string bytes;
};

std::vector<Upload> Uploads() {
  std::string big = RandomBytes(kBigSize, 7);
  // Runs of the bytes that telnet and ZMODEM escape, so that both codecs work.
  for (size_t at = 0; at < 4096; ++at) big[at] = static_cast<char>(at % 2 ? 0xFF : 0x18);
  return {
      {"notes.txt", "NOTES.TXT", "Plain notes\r\n" + RandomBytes(2000, 5)},
      {"A quite long file name from the caller.data", "AQUITELO.DAT", RandomBytes(1234, 6)},
      {"big.bin", "BIG.BIN", big},
  };
}

class ZmodemUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    bbs_ = MakeBbs(dir_ / "bbs");
    ASSERT_TRUE(InstallTransfer(bbs_, BuildPath("tools/hslink_rz")));
    before_ = Inspect(bbs_, 0)["entries"];
    ASSERT_TRUE(fs::create_directory(dir_ / "outbox"));
    for (const Upload& u : uploads_)
      ASSERT_TRUE(WriteFile(dir_ / "outbox/" + u.sent_name, u.bytes));
  }

  // Starts the door; its stderr (and hslink_rz's, rz's) goes to door.err.
  void StartDoor(SpawnSpec door) {
    int err = ::open((dir_ / "door.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (!door.fds.count(2)) door.fds[2] = err;
    door_ = Process(door);
    ::close(err);
    ASSERT_GT(door_.pid(), 0) << door_.error();
  }

  // Starts sz on one end of a socket pair; the other end goes to a Relay.
  int StartSz() {
    int sv[2];
    EXPECT_TRUE(SocketPair(sv));
    int err = ::open((dir_ / "sz.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    SpawnSpec sz;
    sz.argv = {"/usr/bin/sz", "-b"};
    for (const Upload& u : uploads_) sz.argv.push_back(u.sent_name);
    sz.fds = {{0, sv[1]}, {1, sv[1]}, {2, err}};
    sz.cwd = dir_ / "outbox";
    sz_ = Process(sz);
    ::close(sv[1]);
    ::close(err);
    EXPECT_GT(sz_.pid(), 0) << sz_.error();
    return sv[0];
  }

  std::string Diagnostics() {
    return "\n--- console log:\n" + ReadFile(dir_ / "console.log") + "\n--- door stderr:\n" +
           ReadFile(dir_ / "door.err") + "\n--- sz stderr (end):\n" +
           ReadFile(dir_ / "sz.err").substr(0, 2000);
  }

  // The dialogue after the transfer: both stats prompts, then each file in
  // the receive directory's name order.
  // On a telnet line the two stats prompts get the CR LF a client in line
  // mode sends for Enter, which the door must take as one key (a second one
  // would pass the pause prompt unasked, and the next Enter would meet the
  // first description prompt); and a window-size subnegotiation arrives
  // split across two reads in the middle of a description.
  void Describe(Caller& caller, bool telnet) {
    std::string_view any_key = telnet ? "\r\n" : " ";
    ASSERT_TRUE(caller.WaitFor("Press any key for upload stats : ")) << Diagnostics();
    caller.Type(any_key);
    ASSERT_TRUE(caller.WaitFor("# files uploaded .... : 3 files"));
    ASSERT_TRUE(caller.WaitFor("File size uploaded .. : 5,246,127 bytes"));
    ASSERT_TRUE(caller.WaitFor("press any key"));
    size_t after_pause = caller.mark();
    caller.Type(any_key);
    ASSERT_TRUE(caller.WaitFor("Processing file \"AQUITELO.DAT\""));
    ASSERT_TRUE(caller.WaitFor("D:"));
    caller.Type("A file with a long name");
    ASSERT_TRUE(caller.WaitFor("A file with a long name"));
    std::string_view seen = std::string_view(caller.received()).substr(after_pause);
    size_t prompts = 0;
    for (size_t at = seen.find("D:"); at != std::string_view::npos; at = seen.find("D:", at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, 1u) << "a description prompt was answered by a key the caller never typed";
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Leave a verbose description? [No]: "));
    caller.Type("y");
    ASSERT_TRUE(caller.WaitFor("1:"));
    caller.Type("Sent by sz under its long name,\r");
    ASSERT_TRUE(caller.WaitFor("2:"));
    caller.Type("kept here as an 8.3 one.\r");
    ASSERT_TRUE(caller.WaitFor("3:"));
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Successful.")) << Diagnostics();
    ASSERT_TRUE(caller.WaitFor("Processing file \"BIG.BIN\""));
    ASSERT_TRUE(caller.WaitFor("D:"));
    caller.Type("Five mebibytes of noise\r");
    ASSERT_TRUE(caller.WaitFor("Leave a verbose description? [No]: "));
    caller.Type("N");
    ASSERT_TRUE(caller.WaitFor("Successful.")) << Diagnostics();
    ASSERT_TRUE(caller.WaitFor("Processing file \"NOTES.TXT\""));
    ASSERT_TRUE(caller.WaitFor("D:"));
    if (telnet) {
      caller.TypeWire(std::string("Som\xFF\xFA\x1F\x00", 7));
      ASSERT_TRUE(caller.WaitFor("Som"));  // the door has read the first part
      caller.TypeWire(
          std::string("\x50\x00\x18\xFF\xF0"
                      "e notes\r",
                      14));
    } else {
      caller.Type("Some notes\r");
    }
    ASSERT_TRUE(caller.WaitFor("Leave a verbose description? [No]: "));
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Thank you for the file(s), SAMPLE CALLER!")) << Diagnostics();
  }

  // The door's end and everything it left: entries, files, log, children.
  void CheckStored(bool hung_up, int expected_code) {
    std::optional<int> code = door_.Wait();
    ASSERT_TRUE(code.has_value()) << "the door did not end" << Diagnostics();
    EXPECT_EQ(*code, expected_code) << Diagnostics();
    if (console_log_) {
      EXPECT_NE(ReadFile(dir_ / "console.log")
                    .find("Exiting with ERRORLEVEL " + std::to_string(expected_code) + " at "),
                std::string::npos)
          << Diagnostics();
    }
    if (!hung_up) {
      EXPECT_EQ(sz_.Wait(), 0) << Diagnostics();
    }

    nlohmann::json area = Inspect(bbs_, 0);
    ASSERT_FALSE(area.is_null());
    const auto& entries = area["entries"];
    // Newest first: the door enters the files in name order.
    std::vector<std::string> expected_names = {"NOTES   .TXT", "BIG     .BIN", "AQUITELO.DAT"};
    if (hung_up) expected_names = {"NOTES   .TXT", "AQUITELO.DAT"};
    ASSERT_EQ(entries.size(), expected_names.size() + before_.size()) << area.dump(2);
    for (size_t i = 0; i < expected_names.size(); ++i) {
      const auto& e = entries[i];
      EXPECT_EQ(e["FileName"], expected_names[i]);
      EXPECT_EQ(e["UploaderName"], "SAMPLE CALLER");
      EXPECT_EQ(e["FileStatus"], 1);
      if (hung_up) {
        EXPECT_EQ(e["Description"], kHangupText);
        EXPECT_EQ(e["VerbosePointer"], -1);
      }
    }
    for (size_t i = 0; i < before_.size(); ++i) {  // the entries there were follow
      EXPECT_EQ(entries[expected_names.size() + i]["FileName"], before_[i]["FileName"]);
      EXPECT_EQ(entries[expected_names.size() + i]["verbose"], before_[i]["verbose"]);
    }
    if (!hung_up) {
      EXPECT_EQ(entries[0]["Description"], "Some notes");
      EXPECT_EQ(entries[0]["Blocks"], 16);  // 2013 bytes
      EXPECT_EQ(entries[1]["Description"], "Five mebibytes of noise");
      EXPECT_EQ(entries[1]["Blocks"], 32767);  // 40960 blocks do not fit: the most there is
      EXPECT_EQ(entries[1]["FilePoints"], 512);
      EXPECT_EQ(entries[1]["VerbosePointer"], -1);
      EXPECT_EQ(entries[2]["Description"], "A file with a long name");
      EXPECT_EQ(entries[2]["verbose"], nlohmann::json::array({"Sent by sz under its long name,",
                                                              "kept here as an 8.3 one."}));
    }
    for (const Upload& u : uploads_) {
      std::string stored = bbs_.area_dir("GENERAL") + "/" + u.dos_name;
      bool partial = hung_up && u.bytes.size() == kBigSize;
      if (partial) {
        EXPECT_FALSE(fs::exists(stored)) << "a half-received file was entered";
      } else {
        EXPECT_TRUE(ReadFile(stored) == u.bytes) << u.dos_name << " differs from what was sent";
      }
    }
    // Nothing left in the receive directory: no file, no staging directory.
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(bbs_.receive())) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    // The log held only upper-case lines (the uploads): the door removed them.
    EXPECT_EQ(ReadFile(dir_ / "DSZLOG.TXT"), "");
    RunResult check = CheckBase(bbs_);
    EXPECT_EQ(check.code, 0) << check.out;
    socat_.Kill();
    EXPECT_EQ(TakeStrayChildren(), std::vector<std::string>{});
  }

  TempDir dir_{"zmodem"};
  Bbs bbs_;
  std::vector<Upload> uploads_ = Uploads();
  nlohmann::json before_;  // area 0's entries before the session
  Process door_, sz_, socat_;
  bool console_log_ = true;  // the door writes work/console.log
};

// kInheritedSocket: fd:5 without telnet, handed to rz as it is; kSocatPty:
// the door on one pty of a pair socat joins, the caller on the other.
// kStdioUtf8: the socket pair with the utf8 option: the door relays the
// transfer unchanged and sends its texts as UTF-8.  kStdioWithStderr: the
// socket is stdin, stdout and stderr, as hosts that run doors with 2>&1 do,
// and the console setting is left at its default: nothing but the door's
// own bytes may reach the caller.
enum class LineKind {
  kStdioSocketPair,
  kTelnetSocket,
  kInheritedSocket,
  kSocatPty,
  kStdioUtf8,
  kStdioWithStderr
};
enum class Ending {
  kComplete,  // the whole transfer, then the dialogue
  kLineCut,   // the line drops while the 5 MiB file is in flight
  kSighup,    // the host sends SIGHUP then (the line stays up, stalled)
};

struct Case {
  const char* name;
  LineKind line;
  Ending ending;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ZmodemSession : public ZmodemUpload, public ::testing::WithParamInterface<Case> {
 protected:
  // Starts the door on the chosen line; returns the caller's end of it.
  int StartDoorOn(LineKind kind) {
    SpawnSpec door = DoorSpec(bbs_, dir_.path());
    int caller_end = -1, door_end = -1;
    if (kind == LineKind::kStdioSocketPair || kind == LineKind::kStdioUtf8 ||
        kind == LineKind::kStdioWithStderr) {
      int sv[2];
      EXPECT_TRUE(SocketPair(sv));
      caller_end = sv[0];
      door_end = sv[1];
      door.fds[0] = door.fds[1] = door_end;
      if (kind == LineKind::kStdioUtf8) door.env["QUENDRIX_COM1"] = "stdio,utf8";
      if (kind == LineKind::kStdioWithStderr) {
        door.fds[2] = door_end;
        door.env.erase("QUENDRIX_CONSOLE");
        console_log_ = false;
      }
    } else if (kind == LineKind::kSocatPty) {
      std::string a = dir_ / "ttyA", b = dir_ / "ttyB";
      SpawnSpec setup;
      setup.argv = {"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b};
      socat_ = Process(setup);
      EXPECT_GT(socat_.pid(), 0) << socat_.error();
      for (int i = 0; i < kWaitMs / 10 && !(fs::exists(a) && fs::exists(b)); ++i) ::usleep(10000);
      caller_end = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(caller_end, 0) << "socat's pty " << b << " never came";
      door.env["QUENDRIX_COM1"] = a;
    } else {
      int port = 0;
      int listener = ListenLoopback(&port);
      EXPECT_GE(listener, 0);
      caller_end = ConnectLoopback(port);
      door_end = AcceptWithin(listener);
      ::close(listener);
      EXPECT_GE(door_end, 0);
      door.fds[5] = door_end;
      door.env["QUENDRIX_COM1"] = kind == LineKind::kTelnetSocket ? "fd:5,telnet" : "fd:5";
    }
    StartDoor(door);
    if (door_end >= 0) ::close(door_end);  // the door's own now: only its hang-up counts
    return caller_end;
  }
};

TEST_P(ZmodemSession, FilesEndInTheirArea) {
  const Case& c = GetParam();
  bool telnet = c.line == LineKind::kTelnetSocket;
  int line = StartDoorOn(c.line);
  ASSERT_GE(line, 0);
  size_t before_big = uploads_[0].bytes.size() + uploads_[1].bytes.size();
  Relay::Options options{.telnet = telnet, .nop_every = telnet ? 997u : 0u};
  if (c.ending != Ending::kComplete) options.cut_after = before_big + (2u << 20);
  options.hang_up = c.ending == Ending::kLineCut;

  if (c.ending == Ending::kComplete) {
    {
      Relay relay(StartSz(), line, options);
      ASSERT_EQ(sz_.Wait(), 0) << Diagnostics();
      ASSERT_TRUE(relay.Join());
      EXPECT_GT(relay.to_line(), kBigSize);
      if (telnet) {
        EXPECT_GT(relay.escapes(), 2048u);  // the file's 0xFF run, at the least
        EXPECT_GT(relay.nops(), 5000u);
      }
    }
    Caller caller(line, telnet);
    caller.Watch(&door_);
    Describe(caller, telnet);
    if (c.line != LineKind::kStdioUtf8) {
      // After the transfer's own bytes, exactly what the door sent.
      ASSERT_TRUE(door_.Wait().has_value()) << Diagnostics();  // the transcript is complete
      std::string transcript = ReadFile(dir_ / "transcript");
      ASSERT_GT(transcript.size(), 16u);
      ASSERT_TRUE(caller.WaitFor(transcript.substr(transcript.size() - 16)));
      const std::string& got = caller.received();
      ASSERT_GE(got.size(), transcript.size());
      EXPECT_TRUE(got.compare(got.size() - transcript.size(), std::string::npos, transcript) == 0)
          << "the caller got bytes the door did not send";
    }
    if (c.line == LineKind::kStdioUtf8) {
      EXPECT_NE(caller.received().find("\xE2\x96\xA0"), std::string::npos);
      EXPECT_EQ(caller.received().find("\xFE"), std::string::npos) << "a CP437 byte went out as is";
    }
    CheckStored(/*hung_up=*/false, 0);
    return;
  }

  std::optional<int> code;
  {
    Relay relay(StartSz(), line, options);
    ASSERT_TRUE(relay.WaitCut()) << Diagnostics();
    if (c.ending == Ending::kSighup) {
      // The door's transfer program and its rz are running now, in the
      // door's process tree; the door passes the hang-up on to them.
      EXPECT_EQ(ChildrenOf(door_.pid()).size(), 1u);
      door_.Signal(SIGHUP);
    }
    code = door_.Wait();
    ASSERT_TRUE(code.has_value()) << Diagnostics();
    sz_.Kill();
  }  // the relay stops here
  ::close(line);
  EXPECT_NE(*code, 0) << "a broken transfer reported as success";
  // hslink_rz ends with rz's code: 128 + SIGHUP when the hang-up ended it.
  if (c.ending == Ending::kSighup) {
    EXPECT_EQ(*code, 128 + SIGHUP);
  }
  RecordProperty("transfer_code", *code);
  CheckStored(/*hung_up=*/true, *code);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ZmodemSession,
    ::testing::Values(Case{"StdioSocketPair", LineKind::kStdioSocketPair, Ending::kComplete},
                      Case{"TelnetSocket", LineKind::kTelnetSocket, Ending::kComplete},
                      Case{"InheritedSocket", LineKind::kInheritedSocket, Ending::kComplete},
                      Case{"SocatPty", LineKind::kSocatPty, Ending::kComplete},
                      Case{"StdioUtf8", LineKind::kStdioUtf8, Ending::kComplete},
                      Case{"StdioWithStderr", LineKind::kStdioWithStderr, Ending::kComplete},
                      Case{"StdioWithStderrCut", LineKind::kStdioWithStderr, Ending::kLineCut},
                      Case{"StdioWithStderrSighup", LineKind::kStdioWithStderr, Ending::kSighup},
                      Case{"SocatPtySighup", LineKind::kSocatPty, Ending::kSighup},
                      Case{"StdioLineCut", LineKind::kStdioSocketPair, Ending::kLineCut},
                      Case{"TelnetLineCut", LineKind::kTelnetSocket, Ending::kLineCut},
                      Case{"StdioSighup", LineKind::kStdioSocketPair, Ending::kSighup},
                      Case{"TelnetSighup", LineKind::kTelnetSocket, Ending::kSighup}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::e2e
