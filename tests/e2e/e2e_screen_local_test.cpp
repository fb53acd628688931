// The local console in a real terminal: the built door runs in local mode
// (speed 0) in a tmux pane of 80 x 25, and the test is the sysop at the
// keyboard, typing through tmux send-keys.  What the pane shows is read back
// with capture-pane, colours included:
//   - during the transfer, the header bar on row 2 (light cyan on blue
//     between its two light-blue half blocks);
//   - in the door, the status line on row 25 with its fields and colours,
//     and a time-left field that counts down while the door waits;
//   - function keys arrive as extended keys: one ends a key wait as
//     character 0, and they leave nothing in a line or at the verbose
//     question;
//   - the final screen is the one the screen dump holds, whatever the
//     transfer program wrote to the terminal.
// A second test runs the README's run command (make run) in tmux through
// its whole dialogue.  Every wait polls the pane with a time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "e2e/e2e_support.h"
#include "e2e/screen_support.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

// PC colours.
constexpr int kBlue = 1, kLightBlue = 9, kLightCyan = 11, kYellow = 14, kWhite = 15;

// One upload's answers at the keyboard.  In `line` and `verbose`, a word
// in braces is a tmux key name ({F1}); the rest is typed as it stands.
struct LocalUpload {
  const char* name;
  std::string line;                  // the description, before Enter
  std::string verbose_answer;        // keys at the verbose question
  std::vector<std::string> verbose;  // lines typed after "Y", each before Enter
  const char* description;           // what the listing then holds
};

const std::vector<LocalUpload> kUploads = {
    {"NOTES.TXT", "Notes for{F1} the SysOp", "{F5}y", {"Typed in tmux"}, "Notes for the SysOp"},
    {"SUNSET.GIF", "A sunset", "{Enter}", {}, "(640x480,256c) A sunset"},
    {"TOOLS.ZIP", "Tools{F12}", "n", {}, "Tools"},
};

void Send(Tmux& tmux, const std::string& keys) {
  size_t at = 0;
  while (at < keys.size()) {
    size_t open = keys.find('{', at);
    if (open != at) {
      tmux.SendLiteral(keys.substr(at, open == std::string::npos ? std::string::npos : open - at));
      if (open == std::string::npos) return;
    }
    size_t close = keys.find('}', open);
    tmux.SendKey(keys.substr(open + 1, close - open - 1));
    at = close + 1;
  }
}

bool RowStarts(const std::vector<std::string>& rows, const std::string& text) {
  for (const auto& r : rows) {
    if (r.rfind(text, 0) == 0) return true;
  }
  return false;
}

// Answers the door's whole dialogue at the pane's keyboard.
void DriveDialogue(Tmux& tmux) {
  // A function key ends the stats wait as character 0, so the prompt is not
  // wiped: the log line's back-over of 35 then takes only its " :".
  ASSERT_TRUE(tmux.WaitForText("Press any key for upload stats :"));
  tmux.SendKey("F2");
  ASSERT_TRUE(tmux.WaitForText("  Press any key for upload stats Uploads detected :"));
  ASSERT_TRUE(tmux.WaitForText("press any key]"));
  tmux.SendLiteral(" ");
  for (const LocalUpload& u : kUploads) {
    std::string processing = std::string("Processing file \"") + u.name + "\"";
    ASSERT_TRUE(tmux.WaitFor(
        [&](const std::vector<std::string>& rows) {
          return RowStarts(rows, "\xE2\x96\xA0 " + processing) && RowStarts(rows, "D:");
        },
        processing));
    Send(tmux, u.line + "{Enter}");
    ASSERT_TRUE(tmux.WaitForText("Leave a verbose description? [No]:"));
    Send(tmux, u.verbose_answer);
    for (size_t i = 0; i < u.verbose.size(); ++i) {
      ASSERT_TRUE(tmux.WaitFor(
          [&](const std::vector<std::string>& rows) {
            return RowStarts(rows, std::to_string(i + 1) + ":");
          },
          "verbose line " + std::to_string(i + 1)));
      Send(tmux, u.verbose[i] + "{Enter}");
    }
    if (!u.verbose.empty()) {
      ASSERT_TRUE(tmux.WaitFor(
          [&](const std::vector<std::string>& rows) {
            return RowStarts(rows, std::to_string(u.verbose.size() + 1) + ":");
          },
          "the next verbose line"));
      tmux.SendKey("Enter");
    }
  }
}

// The new entries, newest first, are the uploads in reverse order.
void ExpectNewEntries(const Bbs& bbs) {
  nlohmann::json listing = Inspect(bbs, 0);
  ASSERT_FALSE(listing.is_null());
  const auto& entries = listing["entries"];
  ASSERT_GE(entries.size(), kUploads.size());
  for (size_t i = 0; i < kUploads.size(); ++i) {
    const LocalUpload& u = kUploads[kUploads.size() - 1 - i];
    const auto& e = entries[i];
    std::string name = e["FileName"].get<std::string>();
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    EXPECT_EQ(name, u.name);
    EXPECT_EQ(e["Description"], std::string(u.description)) << u.name;
    EXPECT_EQ(e["verbose"], nlohmann::json(u.verbose)) << u.name;
    EXPECT_TRUE(fs::exists(bbs.area_dir("GENERAL") + "/" + u.name)) << u.name;
  }
}

// m:ss of the time-left field, in seconds.
int SecondsOf(const std::string& field) {
  size_t colon = field.find(':');
  return std::stoi(field.substr(0, colon)) * 60 + std::stoi(field.substr(colon + 1));
}

void ExpectStatusLine(const PaneRow& row) {
  ASSERT_EQ(row.size(), 80u);
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(row[col - 1].bg, kBlue) << "column " << col;
  EXPECT_EQ(row[0].glyph, "\xE2\x96\x8C");   // ▌
  EXPECT_EQ(row[79].glyph, "\xE2\x96\x90");  // ▐
  EXPECT_EQ(row[0].fg, kLightBlue);
  EXPECT_EQ(TextAt(row, 2, 15), "QUENDRIX 1.00b5");
  EXPECT_EQ(row[1].fg, kWhite);
  EXPECT_EQ(TextAt(row, 19, 13), "SAMPLE CALLER");
  EXPECT_EQ(row[18].fg, kYellow);
  EXPECT_EQ(TextAt(row, 51, 4), "ANSi");
  EXPECT_EQ(TextAt(row, 61, 3), "KP:");
  EXPECT_EQ(TextAt(row, 70, 3), "TL:");
  EXPECT_EQ(row[69].fg, kLightBlue);
  EXPECT_EQ(row[74].fg, kLightCyan) << "the time-left field";
}

// The pane's script: the door in local mode at the pane's terminal; its
// exit code goes to `rc`, and the pane stays up so that it can be read.
std::string PaneScript(const std::string& work, const Bbs& bbs) {
  return "cd " + ShellQuote(work) +
         "\n"
         "for v in $(env | sed -n 's/^\\(QUENDRIX_[A-Z0-9_]*\\)=.*/\\1/p'); do unset \"$v\"; "
         "done\n"
         "export QUENDRIX_CONSOLE=tty QUENDRIX_SCREEN_DUMP=" +
         ShellQuote(work + "/screen.txt") + " DSZLOG=" + ShellQuote(work + "/DSZLOG.TXT") +
         " QUENDRIX_SAMPLE_UPLOADS=" + ShellQuote(std::string(QX_SOURCE_DIR) + "/samples/uploads") +
         "\n" + ShellQuote(BuildPath("quendrix")) + " " + ShellQuote(bbs.root + "/") +
         " 0 1 0\n"
         "echo $? > rc\n"
         "exec sleep 300\n";
}

TEST(ScreenLocalTest, TmuxShowsHeaderStatusLineAndTheDumpedScreen) {
  TempDir dir("screen-tmux");
  // The caller's figures that the header bar shows.
  Bbs bbs = MakeBbs(dir / "bbs", {"--user-name", "SAMPLE CALLER", "--user-number", "1", "--uploads",
                                  "12", "--upload-kb", "2048", "--downloads", "34", "--download-kb",
                                  "4096", "--time-left", "60"});
  std::string work = dir / "work";
  fs::create_directory(work);
  // The transfer waits for the gate, so that the header bar can be read,
  // then writes to the terminal where the door's later screens stay blank:
  // none of it may be left on the pane afterwards.
  ASSERT_TRUE(InstallTransferScript(
      bbs, "#!/bin/sh\nwhile [ ! -e " + ShellQuote(work + "/gate") + " ]; do sleep 0.05; done\n" +
               "printf '\\033[21;50HCHILD-LEFTOVER\\033[23;60HCHILD-LEFTOVER'\n" + "exec " +
               ShellQuote(BuildPath("tools/hslink_local")) + " \"$@\"\n"));
  Tmux tmux(dir.path(), PaneScript(work, bbs));
  ASSERT_TRUE(tmux.started());

  ASSERT_TRUE(tmux.WaitForText("USER: SAMPLE CALLER #1"));
  std::vector<PaneRow> screen = tmux.Cells();
  ASSERT_GE(screen.size(), 25u);
  const PaneRow& header = screen[1];
  EXPECT_EQ(TextOf(header),
            "\xE2\x96\x8CUSER: SAMPLE CALLER #1 \xE2\x94\x82 UL: 12-2048k  DL:34-4096k "
            "\xE2\x94\x82 TL: 60" +
                std::string(19, ' ') + "\xE2\x96\x90");
  for (int col : {1, 80}) EXPECT_EQ(header[col - 1].fg, kLightBlue) << "column " << col;
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(header[col - 1].bg, kBlue) << "column " << col;
  for (int col = 2; col <= 79; ++col) EXPECT_EQ(header[col - 1].fg, kLightCyan) << "column " << col;
  EXPECT_EQ(TextOf(screen[4]).rfind("Running \"" + bbs.root + "/HSLINK/HSLINK.EXE\"", 0), 0u);

  ASSERT_TRUE(WriteFile(work + "/gate", ""));
  ASSERT_TRUE(tmux.WaitForText("Press any key for upload stats :"));
  screen = tmux.Cells();
  ExpectStatusLine(screen[24]);
  EXPECT_EQ(TextOf(screen[23]), std::string(80, ' ')) << "row 24 stays empty";
  std::string first = TextAt(screen[24], 74, 5);
  EXPECT_GT(SecondsOf(first), 58 * 60) << first;
  ASSERT_TRUE(tmux.WaitFor(
      [&](const std::vector<std::string>& rows) {
        return rows.size() >= 25 && rows[24].find("TL: " + first) == std::string::npos;
      },
      "the time-left field change", 20000));
  std::string later = TextAt(tmux.Cells()[24], 74, 5);
  EXPECT_LT(SecondsOf(later), SecondsOf(first)) << first << " then " << later;

  DriveDialogue(tmux);
  std::optional<std::string> rc = WaitForFile(work + "/rc");
  ASSERT_TRUE(rc.has_value()) << "the door did not end";
  EXPECT_EQ(*rc, "0");

  // The door leaves the terminal with the cursor below its screen: a line
  // end on row 25 scrolls the pane by one row, so pane row r shows screen
  // row r + 1, and the pane's last row is the fresh one.
  std::vector<std::string> dump = ReadTextDump(work + "/screen.txt");
  ASSERT_EQ(dump.size(), 25u);
  screen = tmux.Cells();
  ASSERT_GE(screen.size(), 25u);
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(TextOf(screen[row - 1]), dump[row]) << "pane row " << row;
  }
  EXPECT_EQ(TextOf(screen[24]), std::string(80, ' '));
  ExpectStatusLine(screen[23]);
  EXPECT_TRUE(RowStarts(dump, "Exiting with ERRORLEVEL 0 at "));
  ExpectNewEntries(bbs);
}

// make run builds build/ and makes its sample BBS there, so this runs in
// that build only (QX_RUN_SAMPLE=1 runs it from any build).
TEST(ScreenLocalTest, MakeRunGoesThroughTheWholeDialogue) {
  const std::string source = QX_SOURCE_DIR;
  const char* force = std::getenv("QX_RUN_SAMPLE");
  if (fs::path(QX_BUILD_DIR) != fs::path(source + "/build") && !(force && *force == '1')) {
    GTEST_SKIP() << "make run uses " << source << "/build; this is " << QX_BUILD_DIR;
  }
  TempDir dir("screen-make-run");
  std::string work = dir / "work";
  fs::create_directory(work);
  Tmux tmux(dir.path(), "cd " + ShellQuote(source) + "\nexport QUENDRIX_SCREEN_DUMP=" +
                            ShellQuote(work + "/screen.txt") + "\nmake run\necho $? > " +
                            ShellQuote(work + "/rc") + "\nexec sleep 300\n");
  ASSERT_TRUE(tmux.started());
  DriveDialogue(tmux);
  std::optional<std::string> rc = WaitForFile(work + "/rc");
  ASSERT_TRUE(rc.has_value()) << "make run did not end";
  EXPECT_EQ(*rc, "0");
  std::vector<std::string> history = tmux.History();
  std::string all;
  for (const auto& line : history) all += line + "\n";
  size_t listing = all.find(
      "QUENDRIX ended with exit code 0.\nThe areas that hold entries now (a SysOp-only upload goes "
      "to the SysOp's):\n\nArea 0: General uploads");
  ASSERT_NE(listing, std::string::npos) << all;
  for (const LocalUpload& u : kUploads) {
    EXPECT_NE(all.find(u.description, listing), std::string::npos) << u.name << " in\n" << all;
  }
  ExpectNewEntries(Bbs{source + "/build/sample-bbs", {}});
}

}  // namespace
}  // namespace qx::e2e
