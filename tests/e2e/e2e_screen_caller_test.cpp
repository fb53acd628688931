// The caller's screen as real terminals show it.  A whole upload session of
// the built door runs with the caller on a socket pair (an ANSI caller, as
// mkbbs makes it) and the local transfer stand-in as HSLINK.EXE; the bytes
// the caller got are then
//   - drawn by ansilove, an ANSI-BBS renderer: the picture must come out at
//     80 columns and exactly as many rows as the session wrote, which it
//     does only when every sequence in the stream is one the renderer reads;
//   - fed, from the last form feed on, through libvterm: the caller's final
//     screen must hold the local window's text row for row.
//
// QX_UPDATE_DOCS=1 on the ansilove test copies its picture to
// docs/session.png, the README's picture of a session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/e2e_support.h"
#include "e2e/screen_support.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

struct Upload {
  const char* name;
  const char* description;
  std::vector<std::string> verbose;  // empty: "N" at the verbose question
};

const std::vector<Upload> kUploads = {
    {"NOTES.TXT", "Notes on the sample board", {"Two lines of extended text,", "for the SysOp."}},
    {"SUNSET.GIF", "A sunset over the harbour", {}},
    {"TOOLS.ZIP", "Handy tools for callers", {}},
};

struct Session {
  int code = -1;
  std::string stream;               // every byte the caller got
  std::vector<std::string> local;   // the local screen's final text dump
  std::vector<std::string> live;    // QUENDRIX_SCREEN_FILE at the end
  bool live_while_waiting = false;  // the screen file was there at the first prompt
  Bbs bbs;
};

// Runs the door on a fresh BBS in `dir` and answers its dialogue as the
// caller: the stats key, the pause key, then a description for each upload.
Session RunSession(const TempDir& dir) {
  Session s;
  s.bbs = MakeBbs(dir / "bbs");
  EXPECT_TRUE(InstallTransfer(s.bbs, BuildPath("tools/hslink_local")));
  fs::create_directory(dir / "work");
  SpawnSpec setup = DoorSpec(s.bbs, dir / "work");
  setup.env["QUENDRIX_COM1"] = "stdio";
  setup.env["QUENDRIX_SCREEN_DUMP"] = dir / "work/screen.txt";
  setup.env["QUENDRIX_SCREEN_FILE"] = dir / "work/live.txt";
  setup.env["QUENDRIX_SAMPLE_UPLOADS"] = std::string(QX_SOURCE_DIR) + "/samples/uploads";
  int line[2];
  if (!SocketPair(line)) {
    ADD_FAILURE() << "no socket pair";
    return s;
  }
  setup.fds[0] = setup.fds[1] = line[1];
  Process door(setup);
  ::close(line[1]);
  Caller caller(line[0]);
  EXPECT_GT(door.pid(), 0) << door.error();

  EXPECT_TRUE(caller.WaitFor("Press any key for upload stats : "));
  for (int i = 0; i < 200 && !s.live_while_waiting; ++i, ::usleep(10000)) {
    s.live_while_waiting = ReadTextDump(dir / "work/live.txt").size() == 25;
  }
  caller.Type(" ");
  EXPECT_TRUE(caller.WaitFor("press any key"));
  caller.Type(" ");
  for (const Upload& u : kUploads) {
    EXPECT_TRUE(caller.WaitFor(std::string("Processing file \"") + u.name + "\""));
    EXPECT_TRUE(caller.WaitFor("D:"));
    caller.Type(std::string(u.description) + "\r");
    EXPECT_TRUE(caller.WaitFor("[No]: "));
    caller.Type(u.verbose.empty() ? "N" : "Y");
    for (size_t i = 0; i < u.verbose.size(); ++i) {
      EXPECT_TRUE(caller.WaitFor(std::to_string(i + 1) + ":"));
      caller.Type(u.verbose[i] + "\r");
    }
    if (!u.verbose.empty()) {
      EXPECT_TRUE(caller.WaitFor(std::to_string(u.verbose.size() + 1) + ":"));
      caller.Type("\r");
    }
    EXPECT_TRUE(caller.WaitFor("Successful."));
  }
  EXPECT_TRUE(caller.WaitFor("as soon as the SysOp validates the file(s)."));
  std::optional<int> code = door.Wait();
  EXPECT_TRUE(code.has_value()) << "the door did not end";
  EXPECT_TRUE(caller.WaitClosed());
  s.code = code.value_or(-1);
  s.stream = caller.received();
  s.local = ReadTextDump(dir / "work/screen.txt");
  s.live = ReadTextDump(dir / "work/live.txt");
  return s;
}

TEST(ScreenCallerTest, AnsiloveDrawsTheWholeSession) {
  TempDir dir("screen-ansilove");
  Session s = RunSession(dir);
  ASSERT_EQ(s.code, 0);

  std::string art = AnsiArtOf(s.stream);
  ASSERT_TRUE(WriteFile(dir / "session.ans", art));
  SpawnSpec draw;
  draw.argv = {"/usr/bin/ansilove", "-q", "-t", "ans", "-o", dir / "session.png",
               dir / "session.ans"};
  RunResult r = RunProgram(draw);
  ASSERT_EQ(r.code, 0) << r.err;

  // ansilove draws 8 x 16 pixels per cell, 80 columns, and a row for every
  // row the art reaches; a sequence it misread would move or end the text.
  std::optional<PngSize> size = ReadPngSize(dir / "session.png");
  ASSERT_TRUE(size.has_value()) << "ansilove wrote no PNG";
  EXPECT_EQ(size->width, 80u * 8);
  int rows = ArtRows(art);
  EXPECT_GT(rows, 60) << "a three-file session fills several screens";
  EXPECT_EQ(size->height, static_cast<uint32_t>(rows) * 16);
  EXPECT_GT(fs::file_size(dir / "session.png"), 4000u) << "too small to hold the text";

  if (const char* update = std::getenv("QX_UPDATE_DOCS"); update && std::string(update) == "1") {
    std::string docs = std::string(QX_SOURCE_DIR) + "/docs";
    fs::create_directories(docs);
    fs::copy_file(dir / "session.png", docs + "/session.png", fs::copy_options::overwrite_existing);
  }
}

// How the two screens line up.  The door's last DoorClearScreen clears the
// local window (rows 1 to 23; the status line is row 25) and homes its
// cursor on row 1, while the caller gets form feed, CR, LF: a BBS terminal
// clears on the form feed and homes, then the line feed moves to row 2.
// libvterm (a VT terminal) reads a form feed as a line feed, so it is fed
// what follows the last form feed, on a fresh screen: the clear and home
// the form feed stands for.  Caller row r + 1 then shows local row r, for
// the window's 23 rows; caller row 1 and row 25 stay blank.  One local row
// differs by design: the closing "Exiting with ERRORLEVEL" line is written
// to the local screen only, so the caller's row under it is blank.
TEST(ScreenCallerTest, FinalScreenHoldsTheLocalWindowRowForRow) {
  TempDir dir("screen-vterm");
  Session s = RunSession(dir);
  ASSERT_EQ(s.code, 0);
  ASSERT_EQ(s.local.size(), 25u) << "no text dump of the local screen";

  size_t ff = s.stream.rfind('\f');
  ASSERT_NE(ff, std::string::npos);
  ASSERT_EQ(s.stream.compare(ff, 3, "\f\r\n"), 0) << "the caller's clear is FF CR LF";
  VtScreen caller;
  caller.Feed(s.stream.substr(ff + 1));

  const std::string blank(80, ' ');
  EXPECT_EQ(caller.Row(1), blank);
  EXPECT_EQ(caller.Row(25), blank);
  int local_only = 0, text_rows = 0;
  for (int row = 1; row <= 23; ++row) {
    const std::string& local = s.local[row - 1];
    if (local.rfind("Exiting with ERRORLEVEL 0 at ", 0) == 0) {
      ++local_only;
      EXPECT_EQ(caller.Row(row + 1), blank) << "the closing line is local only";
      continue;
    }
    text_rows += local != blank;
    EXPECT_EQ(caller.Row(row + 1), local) << "local row " << row;
  }
  EXPECT_EQ(local_only, 1) << "the local window ends with the closing line";
  EXPECT_EQ(text_rows, 6) << "the statistics and the thanks are on both screens";
  EXPECT_NE(s.local[24].find("TL:"), std::string::npos) << "row 25 is the status line";
  // The screen file follows the screen as the session goes and ends as it.
  EXPECT_TRUE(s.live_while_waiting);
  EXPECT_EQ(s.live, s.local);
}

}  // namespace
}  // namespace qx::e2e
