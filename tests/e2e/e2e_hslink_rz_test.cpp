// The ZMODEM stand-in on its own, against lrzsz's sz over a socket pair:
// senders' names with a line end or an escape sequence in them, a line cut
// in the middle of the last file, and a staging directory that a killed run
// left in the receive directory.
//
// Afterwards every file sz completed is in the receive directory under a
// safe upper-case 8.3 name with an H line in DSZLOG, the incomplete one is
// gone with an E line, no staging directory is left, and what the stand-in
// printed holds no control byte but line ends.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HslinkRz, KeepsCompleteFilesUnderSafeNamesAndSweepsStaleStaging) {
  if (!fs::exists("/usr/bin/sz")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir("hslink-rz");
  const std::string receive = dir / "receive", outbox = dir / "outbox";
  fs::create_directories(receive + "/.hslink-Kd93Jx");
  ASSERT_TRUE(WriteFile(receive + "/.hslink-Kd93Jx/PARTIAL.ZIP", RandomBytes(5000, 1)));
  fs::create_directories(outbox);
  // Sent in this order; the line is cut inside the last one.
  const std::vector<std::string> sent = {"new\nline.txt", "esc\x1b[2J\x1b]0;x\x07.txt", "big.bin"};
  ASSERT_TRUE(WriteFile(outbox + "/" + sent[0], "first file\n"));
  ASSERT_TRUE(WriteFile(outbox + "/" + sent[1], "second file\n"));
  ASSERT_TRUE(WriteFile(outbox + "/" + sent[2], RandomBytes(4 << 20, 2)));

  int line[2], far[2];
  ASSERT_TRUE(SocketPair(line));
  ASSERT_TRUE(SocketPair(far));
  int err = ::open((dir / "rz.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  SpawnSpec rz;
  rz.argv = {BuildPath("tools/hslink_rz"), "-U" + receive, "-P1"};
  rz.env["DSZLOG"] = dir / "DSZLOG.TXT";
  rz.fds = {{0, line[1]}, {1, line[1]}, {2, err}};
  Process receiver(rz);
  ::close(line[1]);
  ::close(err);
  SpawnSpec sz;
  sz.argv = {"/usr/bin/sz", "-b"};
  sz.argv.insert(sz.argv.end(), sent.begin(), sent.end());
  sz.cwd = outbox;
  sz.fds = {{0, far[1]}, {1, far[1]}, {2, ::open("/dev/null", O_WRONLY | O_CLOEXEC)}};
  Process sender(sz);
  ::close(far[1]);
  // Carries sz's bytes to the line and hangs up after 1 MiB of them.
  Relay relay(far[0], line[0], Relay::Options{false, 0, 1 << 20, true});
  ASSERT_TRUE(relay.WaitCut());
  std::optional<int> code = receiver.Wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0) << "the cut line is rz's failure";
  sender.Kill();
  ::close(line[0]);

  // Named by the platform's 8.3 rules: each character DOS forbids becomes "_".
  EXPECT_EQ(Entries(receive), (std::vector<std::string>{"ESC__2J_.TXT", "NEW_LINE.TXT"}));
  EXPECT_EQ(ReadFile(receive + "/NEW_LINE.TXT"), "first file\n");
  EXPECT_EQ(ReadFile(receive + "/ESC__2J_.TXT"), "second file\n");
  std::string log = ReadFile(dir / "DSZLOG.TXT");
  EXPECT_NE(log.find("H "), std::string::npos) << log;
  EXPECT_NE(log.find(receive + "/NEW_LINE.TXT"), std::string::npos) << log;
  EXPECT_NE(log.find(receive + "/ESC__2J_.TXT"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("E ", 0) == 0 || log.find("\nE ") != std::string::npos, true) << log;
  std::string printed = ReadFile(dir / "rz.err");
  EXPECT_FALSE(printed.empty()) << "rz's log, printed after its failure";
  for (unsigned char c : printed) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "a control byte " << int(c) << ":\n"
                                                      << printed;
  }
}

}  // namespace
}  // namespace qx::e2e
