// The run from the command line to the closing line, in process on the test
// machine: usage, the context files' failures, the header bar, the transfer
// step and the closing line with the child's exit code.
#include "mainseq/main_sequence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbs_session.h"
#include "fakes/faulty_dos.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

// Runs the door program in process against a simulated machine and checks what a caller or sysop
// would notice: exit code, screen text and colours, time spent pausing, and whether the transfer
// program was started. A test adjusts the session's setup, writes the BBS files from it, may then
// damage those files, and finally runs the whole program or just its early steps. That order
// matters, because the damage is done to files that must already exist. Table tests build a new
// session per case where the files are changed, so one case's damage can't reach the next.
constexpr const char* kUsage =
    "\r\n"
    " Usage: QUENDRIX BBS_PATH FILEBASE# PORT BAUD [Options]\r\n"
    "\r\n"
    "    BBS_PATH   is the path to your STATUS.DAT file\r\n"
    "    FILEBASE#  is the number of the filebase as defined in Telegard\r\n"
    "    PORT       is the comport to run HSLINK on\r\n"
    "    BAUD       is the baudrate used internally in QUENDRIX\r\n"
    "\r\n"
    "    [Options]  any HSLINK specific command line\r\n";

// The session with one plain area, and a few shorthands.
struct Session : BbsSession {
  // The one area has index 0, which is the file base RunLocal asks for.
  Session() { setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0}}; }
  // Four parameters are the fewest that get past the usage text; with three the run ends with 5.
  int RunLocal() { return RunProgram({"C:\\BBS", "0", "1", "0"}); }
  const std::string& Shown() { return tm.console.transcript(); }
  std::string Data(const std::string& name) { return tm.dir.Sub("BBS/DATA/" + name); }
  // Columns and rows of the screen count from 1, so the character of column c is at index c - 1 of
  // the returned string. The result is 80 characters long, blanks included.
  std::string Row(int row) {
    std::string r;
    for (int c = 1; c <= 80; ++c) r.push_back(static_cast<char>(tm.console.screen().at(c, row).ch));
    return r;
  }
};

// Joins the gtest fixture with a Session, so tests reach setup, tm and rs directly. Table tests
// declare their own Session inside the loop and leave the inherited one alone.
struct RunTest : ::testing::Test, Session {};

TEST_F(RunTest, ThreeParametersShowTheUsageAndEndWith5) {
  EXPECT_EQ(RunProgram({"C:\\BBS", "0", "1"}), 5);
  EXPECT_EQ(Shown(), std::string(kUsage) + "\r\n Exiting QUENDRIX v1.00b5.  [E:5]\r\n");
  // Time on the test clock, not real time: the exit with an error pauses 2.5 seconds so that the
  // message can be read.
  EXPECT_EQ(tm.clock.elapsed_ms(), 2500);
  EXPECT_EQ(tm.console.screen().attr(), 3);
  EXPECT_TRUE(tm.child.calls.empty());
}

TEST_F(RunTest, ContextFilesThatCannotBeOpenedEndWith6) {
  struct Case {
    const char* label;
    std::function<void(Session&)> spoil;
    const char* named;
  } cases[] = {
      {"no STATUS.DAT", [](Session& t) { std::filesystem::remove(t.tm.dir.Sub("BBS/STATUS.DAT")); },
       "C:\\BBS\\STATUS.DAT"},
      {"STATUS.DAT read-only",
       [](Session& t) { ::chmod(t.tm.dir.Sub("BBS/STATUS.DAT").c_str(), 0444); },
       "C:\\BBS\\STATUS.DAT"},
      {"no LASTON.DAT", [](Session& t) { std::filesystem::remove(t.Data("LASTON.DAT")); },
       "C:\\BBS\\DATA\\LASTON.DAT"},
      {"no USER.LST", [](Session& t) { std::filesystem::remove(t.Data("USER.LST")); },
       "C:\\BBS\\DATA\\USER.LST"},
      // Read, not written: the layout is still told from them.
      {"LASTON.DAT read-only", [](Session& t) { ::chmod(t.Data("LASTON.DAT").c_str(), 0444); },
       "C:\\BBS\\DATA\\LASTON.DAT"},
      {"USER.LST read-only", [](Session& t) { ::chmod(t.Data("USER.LST").c_str(), 0444); },
       "C:\\BBS\\DATA\\USER.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Shadows nothing of the fixture on purpose: c.spoil gets this session, whose files,
    // transcript and clock start fresh, so the exact comparisons below see one run only.
    Session t;
    t.setup.data_path = "c:\\bbs\\data\\";  // shown upper-cased
    t.Write();
    // Has to follow Write, since the cases remove or chmod files that Write has put there.
    c.spoil(t);
    // BBS_PATH without its backslash gets one.
    EXPECT_EQ(t.RunProgram({"c:\\bbs", "0", "1", "0"}), 6);
    EXPECT_EQ(t.Shown(), "\r\n Error opening file: " + std::string(c.named) +
                             "\r\n\r\n Exiting QUENDRIX v1.00b5.  [E:6]\r\n");
    EXPECT_EQ(t.tm.clock.elapsed_ms(), 2500);
  }
}

// Puts `bytes` at `offset` of the file, as a damaged or foreign file has them.
void Patch(const std::string& path, size_t offset, const std::string& bytes) {
  // The file is read whole, changed in memory and written back. The replacement is as long as what
  // it replaces, so the fields behind it keep their offsets.
  std::string file = ReadFile(path);
  // A failed ASSERT returns from Patch only, leaving the file as it was; the calling test goes on
  // and is reported as failed.
  ASSERT_LE(offset + bytes.size(), file.size());
  file.replace(offset, bytes.size(), bytes);
  WriteFile(path, file);
}

// A path of STATUS.DAT or of an area an upload may go to that is not text
// ends the run with 6 and one line naming the file, the record and the
// field, before the transfer program runs: the program would receive into
// the path as DOS reads it (to its NUL) while the door scans another.
TEST_F(RunTest, ContextPathsThatAreNotTextEndWith6BeforeTheTransfer) {
  const std::string status = "BBS/STATUS.DAT", uploads = "BBS/DATA/UPLOADS.DAT";
  struct Case {
    const char* label;
    const FixtureLayout* layout;
    std::function<void(Session&)> spoil;
    std::string line;                    // "" for: the run goes on
    const BbsLayout* setting = nullptr;  // null: told from the files
  } cases[] = {
      {"TempPath runs past a NUL", &kFixtureWide,
       [&](Session& t) {
         // The first byte is the string's length, 15: twelve characters of path, the NUL as
         // character 13, then X and a backslash. The explicit size of 16 keeps the NUL from ending
         // the std::string early, and the literal is split after \x0F because the C that follows
         // would be read as another hex digit.
         Patch(t.Host(status), 480,
               std::string("\x0F"
                           "C:\\BBS\\TEMP\\\0X\\",
                           16));
       },
       " Unusable C:\\BBS\\STATUS.DAT: TempPath holds byte 00h, not text, at character 13 of 15"},
      {"STATUS.DAT of noise", &kFixtureWide,
       [&](Session& t) {
         std::string noise(kStatusRecordSize, '\0');
         // Fixed noise, so the message can be foretold: byte 0 is 13, taken as DataPath's length,
         // and byte 9 is (9 * 7919 + 13) % 251 = 0, hence a NUL at character 9 of 13.
         for (size_t i = 0; i < noise.size(); ++i)
           noise[i] = static_cast<char>((i * 7919 + 13) % 251);
         WriteFile(t.Host(status), noise);
       },
       " Unusable C:\\BBS\\STATUS.DAT: DataPath holds byte 00h, not text, at character 9 of 13"},
      {"a DataPath past a NUL, the layout forced", &kFixtureTg25,
       [&](Session& t) {
         // Length 14: twelve characters of path, the NUL as character 13 and an X, 15 bytes with
         // the length byte.
         Patch(t.Host(status), 0,
               std::string("\x0E"
                           "C:\\BBS\\DATA\\\0X",
                           15));
       },
       " Unusable C:\\BBS\\STATUS.DAT: DataPath holds byte 00h, not text, at character 13 of 14",
       &kWideLayout},
      {"Telegard 2.5 TempPath over its 79", &kFixtureTg25,
       [&](Session& t) { Patch(t.Host(status), 480, "\x64"); },
       " Unusable C:\\BBS\\STATUS.DAT: TempPath is 100 characters long, over its room of 79"},
      {"the area's path with a control byte", &kFixtureWide,
       [&](Session& t) { Patch(t.Host(uploads), 54 + 9, "\x01"); },
       " Unusable C:\\BBS\\DATA\\UPLOADS.DAT, record 0: AreaPath holds byte 01h, not text, at "
       "character 9 of 15"},
      {"the SysOp area's listing name over its room", &kFixtureWide,
       [&](Session& t) { Patch(t.Host(uploads), 237 + 41, "\x0D"); },
       " Unusable C:\\BBS\\DATA\\UPLOADS.DAT, record 1: ListingName is 13 characters long, over "
       "its room of 12"},
      {"an area name's colour code 0 is text", &kFixtureWide,
       [&](Session& t) { Patch(t.Host(uploads), 1, std::string("\x03\0", 2)); }, ""},
      {"an area no upload goes to is not read", &kFixtureWide,
       [&](Session& t) { Patch(t.Host(uploads), 2 * 237 + 54 + 1, std::string(1, '\0')); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Session t;
    t.setup.layout = c.layout;
    // With file base 0 and SysOp area 1, uploads may go to records 0 and 1. Record 2 is there to
    // show that a bad path in it does no harm.
    t.setup.sysop_area = 1;
    t.setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0},
                     {"SysOp only", "SYSOP", "C:\\FILES\\SYSOP\\", 0},
                     {"Elsewhere", "ELSE", "C:\\FILES\\ELSE\\", 0}};
    t.Write();
    c.spoil(t);
    // Set after the files are written, so a case can force a layout other than the one its files
    // were made with.
    t.rs->LayoutSetting = c.setting;
    const int code = t.RunLocal();
    // The cases without a line must run to the end and start the transfer program once, which
    // shows the check doesn't refuse more than it should.
    if (c.line.empty()) {
      EXPECT_EQ(code, 0) << t.Shown();
      EXPECT_EQ(t.tm.child.calls.size(), 1u);
      continue;
    }
    EXPECT_EQ(code, 6);
    EXPECT_EQ(t.Shown(), "\r\n" + c.line + "\r\n\r\n Exiting QUENDRIX v1.00b5.  [E:6]\r\n");
    EXPECT_TRUE(t.tm.child.calls.empty());
  }
}

TEST_F(RunTest, MissingStringFileIsARuntimeErrorBeforeAnythingIsDrawn) {
  Write();
  std::filesystem::remove(Data("STRING.DAT"));
  EXPECT_EQ(RunLocal(), 2);
  // rfind with position 0 matches only at the start, so this tests that the error is the first
  // thing shown.
  EXPECT_EQ(Shown().rfind("Runtime error 2", 0), 0u) << Shown();
  // Row 2 is where the header bar goes; blank means it was not drawn.
  EXPECT_EQ(Row(2), std::string(80, ' '));
  EXPECT_TRUE(tm.child.calls.empty());
}

// The layout is told from the same opens the loading reads the records
// through: each context file is opened once.
TEST_F(RunTest, EachContextFileIsOpenedOnce) {
  Write();
  // No fault is set here; the wrapper serves only for its log of DOS calls.
  FaultyDos counted(tm.dos);
  Machine counted_m = tm.machine(counted);
  // Comes before the loading, which finds the files through the BBS path kept in rs.
  TakeCommandLine(*rs, std::vector<ShortString>{"C:\\BBS", "0", "1", "0"});
  LoadBbsContext(counted_m, *rs);
  const auto opens = std::count(counted.log().begin(), counted.log().end(), DosOp::kOpen);
  // STATUS.DAT, UPLOADS.DAT, LASTON.DAT, USER.LST, STRING.DAT, VERBOSE.DAT
  EXPECT_EQ(opens, 6);
  // Values from the loaded records show that the count is of a complete load, not of one that
  // stopped early.
  EXPECT_EQ(rs->User.UserName, setup.user_name);
  EXPECT_EQ(rs->ColourTable[10], setup.colours[10]);
}

TEST_F(RunTest, HeaderBarOnRowTwo) {
  struct Case {
    const char* label;
    std::string name;
    int16_t uploads;
    int32_t upload_kb;
    std::string header;
  } cases[] = {
      {"padded to 78", "JOHN DOE", 12, 567,
       "USER: JOHN DOE #1 \xB3 UL: 12-567k  DL:34-890k \xB3 TL: 60"},
      {"longer than 78 runs on", std::string(36, 'N'), 32767, 2147483647,
       "USER: " + std::string(36, 'N') + " #1 \xB3 UL: 32767-2147483647k  DL:34-890k \xB3 TL: 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Session t;
    t.setup.user_name = c.name;
    t.setup.uploads = c.uploads;
    t.setup.upload_kb = c.upload_kb;
    t.Write();
    TakeCommandLine(*t.rs, std::vector<ShortString>{"C:\\BBS", "0", "1", "0"});
    LoadBbsContext(t.m, *t.rs);
    DrawHeaderBar(t.m, *t.rs);
    const Screen& s = t.tm.console.screen();
    std::string text = c.header;
    // The first header has 52 characters and gets 26 blanks. The second has 90 and is kept whole,
    // not cut.
    if (text.size() < 78) text.resize(78, ' ');
    EXPECT_EQ(t.rs->HeaderText.str(), text);
    EXPECT_EQ(s.at(1, 2).ch, 0xDD);
    EXPECT_EQ(s.at(1, 2).attr, 9 + 16);
    std::string row2 = t.Row(2);
    // The text starts in column 2, behind the left edge character. Up to 79 characters fit through
    // column 80; a padded text of 78 stops at column 79 and leaves column 80 for the right edge.
    EXPECT_EQ(row2.substr(1, std::min<size_t>(79, text.size())), text.substr(0, 79));
    if (text.size() == 78) {
      EXPECT_EQ(s.at(80, 2).ch, 0xDE);
      EXPECT_EQ(s.at(80, 2).attr, 9 + 16);
    } else {
      // Of the 90 characters, 79 are on row 2, so the last 11 are looked for at the start of row
      // 3.
      EXPECT_EQ(t.Row(3).substr(0, text.size() - 79), text.substr(79));
    }
    EXPECT_EQ(s.at(2, 2).attr, 11 + 16);
    EXPECT_EQ(s.cursor_col(), 1);
  }
}

TEST_F(RunTest, CommandLineIsReadOnceIntoNumbersAndTheTextsAsTyped) {
  const struct {
    std::vector<ShortString> params;
    int32_t file_base, port, baud;
    const char *file_base_text, *port_text, *extra;
  } cases[] = {
      {{"C:\\BBS", "3", "1", "0"}, 3, 1, 0, "3", "1", ""},
      {{"C:\\BBS", "07", "2", "38400", "A", "B-C"}, 7, 2, 38400, "07", "2", " A B-C"},
      {{"C:\\BBS", "x", "2x", "-1"}, 0, 0, -1, "x", "2x", ""},  // as StrToInt reads them
  };
  for (const auto& c : cases) {
    // The same rs is used for all cases, so each call must replace what the last one left: the
    // third case expects empty options after the second's " A B-C". A number with trailing letters
    // counts as 0, so "2x" is not 2, while its text stays as typed.
    TakeCommandLine(*rs, c.params);
    const CommandLine& a = rs->Args;
    EXPECT_EQ(a.BbsPath, "C:\\BBS");
    EXPECT_EQ(a.FileBase, c.file_base);
    EXPECT_EQ(a.Port, c.port);
    EXPECT_EQ(a.Baud, c.baud);
    EXPECT_EQ(a.FileBaseText, c.file_base_text);
    EXPECT_EQ(a.PortText, c.port_text);
    EXPECT_EQ(a.ExtraOptions, c.extra);
  }
}

TEST_F(RunTest, MissingTransferProgramPausesAndTheRunGoesOn) {
  setup.make_hslink = false;
  Write();
  EXPECT_EQ(RunLocal(), 0);
  const std::string& shown = Shown();
  EXPECT_NE(shown.find("Running \"C:\\BBS\\HSLINK\\HSLINK.EXE\"\r\nFile Not Found.\x07\r\n"),
            std::string::npos);
  EXPECT_NE(shown.find("Bidirectional file transfer completed."), std::string::npos);
  EXPECT_NE(shown.find("No files were found in receiving directory, assuming no uploads."),
            std::string::npos);
  EXPECT_TRUE(shown.ends_with("\r\nExiting with ERRORLEVEL 0 at 03/07/1992 10:15a\r\n"));
  // The pause for a missing program is 3 seconds, unlike the 2.5 of the error exits, and the run
  // still returns 0.
  EXPECT_EQ(tm.clock.elapsed_ms(), 3000);
  EXPECT_TRUE(tm.child.calls.empty());
}

TEST_F(RunTest, ClosingLineCarriesTheChildsExitCode) {
  Write();
  tm.child.behaviour = [](const FakeChildRunner::Call&) { return 3; };
  EXPECT_EQ(RunLocal(), 3);
  ASSERT_EQ(tm.child.calls.size(), 1u);
  const std::string line = "Exiting with ERRORLEVEL 3 at 03/07/1992 10:15a";
  EXPECT_TRUE(Shown().ends_with("\r\n" + line + "\r\n"));
  // In yellow, then light grey for whatever follows.
  const Screen& s = tm.console.screen();
  // The closing line ends with CR LF, so the cursor is already one row below it.
  int row = s.cursor_row() - 1;
  EXPECT_EQ(Row(row).substr(0, line.size()), line);
  // The mask leaves the foreground colour, 14 for yellow, and ignores the background.
  EXPECT_EQ(s.at(1, row).attr & 0x0F, 14);
  EXPECT_EQ(s.attr() & 0x0F, 7);
  // A run whose child was started ends without a pause, even with a nonzero exit code.
  EXPECT_EQ(tm.clock.elapsed_ms(), 0);
}

}  // namespace
}  // namespace qx
