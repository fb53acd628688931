// Record, byte and text files over the real DOS services, and the automatic
// stop for unchecked failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/test_machine.h"
#include "platform/record_file.h"

namespace qx {
namespace {

struct FilesRecordTest : ::testing::Test {
  TestMachine tm;
  Machine m = tm.machine();
  std::string Host(const std::string& rel) { return tm.dir.Sub(rel); }
  // The run's end code and the console's last notice.
  int Stops(const std::function<void()>& body) { return RunToEnd(body); }
  // The search runs from the end, so a case run after others on the same console gets its own
  // notice. When no line end follows, the count passed to substr is huge and is cut to the rest of
  // the text.
  std::string Notice() {
    std::string t = tm.console.transcript();
    size_t at = t.rfind("Runtime error ");
    return at == std::string::npos ? "" : t.substr(at, t.find_first_of("\r\n", at) - at);
  }
};

// With records of 4 bytes, Seek(5) goes to byte 20 and the write ends at 24, so Count gives 24 / 4
// = 6 although records 2 to 4 were never written.
TEST_F(FilesRecordTest, RecordsLieAtTheirIndexTimesTheSize) {
  RecordFile f(m, 4);
  f.Rewrite("C:\\REC.DAT");
  f.Write("AAAA");
  f.Write("BBBB");
  f.Seek(5);
  f.Write("FFFF");
  EXPECT_EQ(f.Count(), 6);
  f.Seek(1);
  char rec[4];
  f.Read(rec);
  EXPECT_EQ(std::string(rec, 4), "BBBB");
  f.Close();
  EXPECT_EQ(ReadFile(Host("REC.DAT")).substr(20), "FFFF");
}

TEST_F(FilesRecordTest, UncheckedFailuresEndTheRunWithTheirNumber) {
  // The first Read takes "abcd"; the second finds only "ef", less than a record, and ends the run
  // with 100.
  WriteFile(Host("SHORT.DAT"), "abcdef");  // one and a half records of 4
  WriteFile(Host("RO.DAT"), "abcd");
  ::chmod(Host("RO.DAT").c_str(), 0444);
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
    std::string notice;
  } cases[] = {
      {"missing", [&] { RecordFile(m, 4).Open("C:\\NONE.DAT"); }, 2,
       "Runtime error 2: cannot open C:\\NONE.DAT"},
      {"read-only", [&] { RecordFile(m, 4).Open("C:\\RO.DAT"); }, 5,
       "Runtime error 5: cannot open C:\\RO.DAT"},
      {"no directory", [&] { RecordFile(m, 4).Rewrite("C:\\NODIR\\X.DAT"); }, 3,
       "Runtime error 3: creating C:\\NODIR\\X.DAT"},
      {"past the end",
       [&] {
         RecordFile f(m, 4);
         f.Open("C:\\SHORT.DAT");
         char r[4];
         f.Read(r);
         f.Read(r);
       },
       100, "Runtime error 100: reading C:\\SHORT.DAT"},
      {"not open",
       [&] {
         // A file that was never opened has no name to show, so the expected notice ends right
         // after "reading " with its space.
         RecordFile f(m, 4);
         char r[4];
         f.Read(r);
       },
       103, "Runtime error 103: reading "},
      {"erase missing", [&] { ByteFile(m).Erase("C:\\GONE.TMP"); }, 2,
       "Runtime error 2: erasing C:\\GONE.TMP"},
      {"text not open", [&] { TextFile(m).ReadLine(); }, 103, "Runtime error 103: reading "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Stops(c.body), c.code) << c.what;
    EXPECT_EQ(Notice(), c.notice) << c.what;
  }
  RecordFile f(m, 4);
  EXPECT_EQ(f.TryOpen("C:\\RO.DAT"), kDosAccessDenied);  // tested by the caller: no stop
  EXPECT_FALSE(f.is_open());
}

TEST_F(FilesRecordTest, TheExitChainRunsBeforeTheRunEnds) {
  int ran = 0;
  // The lambda captures nothing and reaches the counter through the context pointer, so ran has to
  // outlive the run. A count of 1 also shows that the chain is not run twice.
  tm.chain.set_current(ExitProc{[](void* ctx) { ++*static_cast<int*>(ctx); }, &ran});
  EXPECT_EQ(Stops([&] { RecordFile(m, 4).Open("C:\\NONE.DAT"); }), 2);
  EXPECT_EQ(ran, 1);
}

TEST_F(FilesRecordTest, ByteFilesReportShortBlocksWithoutStopping) {
  WriteFile(Host("PIC.GIF"), "GIF89a");
  ByteFile f(m);
  ASSERT_EQ(f.TryOpenRead("C:\\PIC.GIF"), kDosOk);
  char buf[16];
  // Asked for 16 bytes with 6 in the file, BlockRead returns 6 and goes on, where a RecordFile
  // would stop with 100.
  EXPECT_EQ(f.BlockRead(buf, 16), 6u);
  EXPECT_EQ(f.Size(), 6);
  f.Close();
  // The file is already closed, so a second Close ends the run with 103. The object stays usable
  // and is opened again below.
  EXPECT_EQ(Stops([&] { f.Close(); }), 103);
  ASSERT_EQ(f.TryRewrite("C:\\OUT.BIN"), kDosOk);
  EXPECT_EQ(f.BlockWrite("xyz", 3), 3u);
  f.Close();
  EXPECT_EQ(ReadFile(Host("OUT.BIN")), "xyz");
  f.Erase("C:\\OUT.BIN");
  EXPECT_FALSE(PathExists(Host("OUT.BIN")));
}

TEST_F(FilesRecordTest, TextLinesEndAtCrLfLfOrCr) {
  std::string long_line(300, 'L');
  // The 300-character line comes back as its first 255; the other 45 are dropped, not handed out
  // as a line of their own, so "after" comes next. The doubled CR LF gives one empty line, and
  // "last" counts without a line end.
  WriteFile(Host("LOG.TXT"), "one\r\ntwo\nthree\rfour\r\n\r\n" + long_line + "\nafter\r\nlast");
  TextFile t(m);
  t.Reset("C:\\LOG.TXT");
  std::vector<std::string> lines;
  while (!t.Eof()) lines.push_back(t.ReadLine().str());
  t.Close();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", "",
                                             long_line.substr(0, 255), "after", "last"}));
}

TEST_F(FilesRecordTest, ACrLfSplitAcrossReadsIsOneLineEnd) {
  // The CR is at offset 4095 and the LF at 4096, the first byte of the next block. A reader that
  // forgot the CR between blocks would return an empty line before "b".
  std::string text = std::string(4095, 'a') + "\r\nb\r\n";  // CR the last byte of a block
  WriteFile(Host("SPLIT.TXT"), text);
  TextFile t(m);
  t.Reset("C:\\SPLIT.TXT");
  EXPECT_EQ(t.ReadLine().size(), 255);
  EXPECT_EQ(t.ReadLine(), "b");
  EXPECT_TRUE(t.Eof());
  t.Close();
}

TEST_F(FilesRecordTest, WrittenLinesEndWithCrLf) {
  TextFile t(m);
  t.Rewrite("C:\\HSLINK.$$1");
  t.WriteLine("h 1234");
  t.WriteLine("");
  t.Close();
  EXPECT_EQ(ReadFile(Host("HSLINK.$$1")), "h 1234\r\n\r\n");
  t.Reset("C:\\HSLINK.$$1");
  // Reset opened the file for reading only, so the write ends the run with 105, not with the 103
  // of a file that is not open.
  EXPECT_EQ(Stops([&] { t.WriteLine("x"); }), 105);  // open for reading
  t.Erase("C:\\HSLINK.$$1");
  EXPECT_FALSE(PathExists(Host("HSLINK.$$1")));
}

}  // namespace
}  // namespace qx
