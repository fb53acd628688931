// ScreenConsole and its sinks: what goes to the screen, the transcript, the
// log and the bell; the terminal sink over a pipe; screen dump files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/console/screen_console.h"
#include "platform/posix/console/screen_render.h"

namespace qx {
namespace {

// Keeps a copy of each Screen it is shown, so a test can compare it after the console has moved
// on.
struct RecordingSink final : ConsoleSink {
  void Show(const Screen& s) override { shown.push_back(s); }
  void Bell() override { ++bells; }
  void Text(std::string_view t) override { text.append(t); }
  std::vector<Screen> shown;
  int bells = 0;
  std::string text;
};

TEST(ScreenConsoleTest, TextGoesToScreenTranscriptAndLogAndBellsRing) {
  RecordingSink sink;
  ScreenConsole console(&sink, /*keep_transcript=*/true);
  console.SetTextAttr(0x1E);
  console.Write("Hi\a!");
  console.WriteChar(7);
  console.NewLine();
  console.PutText(1, 25, "\a\xDD", 0x19);  // video memory: no bell, no text
  // One bell from Write and one from WriteChar; the \a given to PutText becomes a cell with code 7
  // instead.
  EXPECT_EQ(sink.bells, 2);
  EXPECT_EQ(console.transcript(), "Hi\a!\a\r\n");
  EXPECT_EQ(sink.text, console.transcript());
  // The bell takes up no cell: H and i are in columns 1 and 2, so the exclamation mark lands in
  // column 3.
  EXPECT_EQ(console.screen().at(3, 1), (Cell{'!', 0x1E}));
  EXPECT_EQ(console.screen().at(1, 25), (Cell{7, 0x19}));
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 2);
  // Writing alone shows nothing; the sink gets a screen at Present.
  EXPECT_TRUE(sink.shown.empty());
  console.Present();
  ASSERT_EQ(sink.shown.size(), 1u);
  EXPECT_EQ(sink.shown[0], console.screen());
}

TEST(ScreenConsoleTest, HeadlessWithoutSinkStillKeepsTheScreenAndTheTranscriptOnlyWhenAsked) {
  for (bool keep : {true, false}) {  // the program's console keeps none: it would only grow
    ScreenConsole console(nullptr, keep);
    console.Write("abc\a");
    console.Present();
    EXPECT_EQ(console.transcript(), keep ? "abc\a" : "");
    EXPECT_EQ(console.screen().at(3, 1).ch, 'c');
  }
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // With a non-blocking read end, Drain stops at an empty pipe instead of waiting for more.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // Returns what was written since the last call. Writer and reader share one thread, so output
  // stays in the pipe until this is called.
  std::string Drain() {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
  int fds_[2] = {-1, -1};
};

using LogConsoleSinkTest = PipeTest;
using TtyConsoleSinkTest = PipeTest;

TEST_F(LogConsoleSinkTest, WritesReadableUtf8Lines) {
  {
    LogConsoleSink sink(fds_[1]);
    ScreenConsole console(&sink);
    // The backspace takes back the r, x takes its place and the bell leaves no trace, so this line
    // becomes Woxld once it ends.
    console.Write("Hello\r\nWor\bx\ald");
    EXPECT_EQ(Drain(), "Hello\n");  // only complete lines so far
    console.Write("\n\xFE done\r\n\x10 Press a key: ");
    EXPECT_EQ(Drain(), "Woxld\n■ done\n");
    console.Present();  // the program waits: the prompt shows
    EXPECT_EQ(Drain(), "► Press a key: ");
    // Present has already written the prompt, so the backspace has nothing left to remove and Y
    // simply follows.
    console.Write("\bY");  // cannot take back what is written
    console.NewLine();
    console.Write("last");
  }
  // The unfinished last line comes out, with a line end added, when the console and sink go out of
  // scope.
  EXPECT_EQ(Drain(), "Y\nlast\n");
}

TEST_F(TtyConsoleSinkTest, FirstShowRedrawsAllThenOnlyChangesAndBell) {
  TtyConsoleSink sink(fds_[1]);
  Screen s;
  s.Write("abc");
  sink.Show(s);
  // Draining after each step keeps the outputs apart, so each can be compared with the exact bytes
  // of one RenderDiff call.
  EXPECT_EQ(Drain(), RenderDiff(nullptr, s));
  Screen t = s;
  t.Write("d");
  sink.Show(t);
  EXPECT_EQ(Drain(), RenderDiff(&s, t));
  // The sink remembers the screen it showed last, so the same one again gives an empty difference.
  sink.Show(t);
  EXPECT_EQ(Drain(), "");
  sink.Bell();
  EXPECT_EQ(Drain(), "\a");
}

// Reads in binary, so CR LF and CP437 bytes come back unchanged. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriteScreenDumpTest, ExtensionChoosesTheRenderer) {
  // mkdtemp writes the final name over the X's, so this must be an array that can be changed.
  char tmpl[] = "/tmp/qx_dump_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  Screen s;
  s.PutText(1, 1, "\xDD<x>", 0x9E);
  struct Case {
    std::string name;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"a.txt", DumpText(s)},
                                         {"b.TXT", DumpText(s)},
                                         {"c.ans", DumpAnsi(s)},
                                         {"d.Html", DumpHtml(s)},
                                         {"e.htm", DumpHtml(s)}}) {
    std::string error;
    EXPECT_TRUE(WriteScreenDump(s, dir + "/" + c.name, &error)) << error;
    EXPECT_EQ(ReadFile(dir + "/" + c.name), c.want) << c.name;
  }
  // An unknown extension, none at all, and a dot that belongs to the directory and not to the file
  // name: all three are refused with the path in the message.
  for (const std::string& bad : {dir + "/f.png", dir + "/noext", dir + ".txt/g"}) {
    std::string error;
    EXPECT_FALSE(WriteScreenDump(s, bad, &error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
  std::string error;
  // Here the extension is accepted and opening the file fails, so the message must carry the
  // system's reason.
  EXPECT_FALSE(WriteScreenDump(s, dir + "/missing/h.txt", &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx
