// The door on each record layout, in process on the test machine, on BBS
// trees the fixture writes byte by byte at offsets typed from the layouts'
// declarations: a whole upload session on each, and the table of what the
// files' sizes (and the layout setting) make of a BBS: the layout picked,
// or one line, exit code 7 and nothing run, moved or written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbs_session.h"
#include "fakes/test_machine.h"
#include "mainseq/main_sequence.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// The current directory for a test's length: a Telegard 2.5 install keeps
// no HSLINK.EXE directory, so the door runs the one in its current directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Every file of the tree and its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    files[e.path().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : "<dir>";
  }
  return files;
}

struct LayoutSession : BbsSession {
  explicit LayoutSession(const FixtureLayout& layout) {
    setup.layout = &layout;
    setup.user_number = 3;
    setup.user_name = "JANE ROE";
    setup.real_name = "Janet Q Roe";
    setup.uploads = 7;
    setup.downloads = 8;
    setup.upload_kb = 90123;
    setup.download_kb = 456;
    setup.time_left = 33;
    setup.pause_prompt = "\x03\x01Press a key, @N (@F)";
    setup.sysop_area = 1;
    setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0},
                   {"SysOp only", "SYSOP", "C:\\FILES\\SYSOP\\", 0}};
  }
};

struct SessionResult {
  int code;
  std::string caller, listing, header, child_path;
  BbsLayoutChoice layout;
};

// One upload with a description.  In Telegard 2.5 element 2 of the flag
// set is another flag: set there, it must not send the upload to the SysOp.
SessionResult RunUpload(const FixtureLayout& layout) {
  LayoutSession t(layout);
  t.setup.user_flags = {static_cast<uint8_t>(&layout == &kFixtureTg25 ? 0x04 : 0), 0x80, 0};
  t.Write();
  InDirectory here(t.tm.dir.path);
  if (!layout.hslink_dir) WriteProgram(t.Host("HSLINK.EXE"), "stand-in");
  t.Transfer({{"REPORT.TXT", std::string(1280, 'r')}}, 0);
  t.tm.caller.SendAt(1000, "  ");  // the two pauses
  t.tm.caller.SendAt(2000, "Quarterly report\rn");
  SessionResult r;
  r.code = t.RunProgram({"C:\\BBS", "0", "1", "2400"});
  r.caller = t.tm.caller.received();
  r.listing = ReadFile(t.Host("BBS/DATA/PLAIN.Dir"));
  r.header = t.rs->HeaderText.str();
  r.child_path = t.tm.child.calls.empty() ? "" : t.tm.child.calls[0].path;
  r.layout = t.rs->Layout;
  return r;
}

TEST(LayoutSessions, EachLayoutsCallerUploadsUnderTheirOwnNameNumberPromptAndColours) {
  const SessionResult wide = RunUpload(kFixtureWide);
  const SessionResult tg25 = RunUpload(kFixtureTg25);
  EXPECT_EQ(wide.layout, BbsLayoutChoice::kWide);
  EXPECT_EQ(tg25.layout, BbsLayoutChoice::kTg25);
  EXPECT_EQ(wide.child_path, "C:\\BBS\\HSLINK\\HSLINK.EXE");
  EXPECT_EQ(tg25.child_path, "HSLINK.EXE");

  EntryImage e;
  e.file_name = "REPORT  .TXT";
  e.description = "Quarterly report";
  e.blocks = 10;
  e.file_points = 0;  // 1 KiB at 4 KiB a point
  e.uploader_number = 3;
  e.uploader_name = "JANE ROE";
  e.upload_date = "03/07/92";
  e.upload_day = 2622;
  const std::string listing = ListingHeaderBytes(1) + EntryBytes(e);
  const std::string header = "USER: JANE ROE #3 \xB3 UL: 7-90123k  DL:8-456k \xB3 TL: 33";
  for (const SessionResult* r : {&wide, &tg25}) {
    SCOPED_TRACE(BbsLayoutName(r->layout));
    EXPECT_EQ(r->code, 0) << EscapeStream(r->caller);
    EXPECT_EQ(r->listing, listing);
    EXPECT_EQ(r->header.substr(0, header.size()), header);
    // The pause prompt in colour code 1 of record 0's table (yellow), the
    // caller's user name and real name in it, and the ANSI bullet.
    EXPECT_NE(r->caller.find("\x1B[1;33;40mPress a key, Jane Roe (Janet)"), std::string::npos)
        << EscapeStream(r->caller);
    EXPECT_NE(r->caller.find("\xFE"), std::string::npos);
  }
  EXPECT_EQ(EscapeStream(tg25.caller), EscapeStream(wide.caller));
}

// ---- detection ---------------------------------------------------------------

struct DetectCase {
  const char* label;
  const FixtureLayout* layout;                       // the tree as written
  std::function<void(LayoutSession&)> spoil;         // then changed, or null
  BbsLayoutChoice setting = BbsLayoutChoice::kAuto;  // QUENDRIX_LAYOUT
  BbsLayoutChoice picked = BbsLayoutChoice::kAuto;   // kAuto: refused
  std::string line;                                  // the refusal, after the data path
};

std::string Resized(const std::string& path, size_t size) {
  std::string bytes = ReadFile(path);
  bytes.resize(size, '\0');
  return bytes;
}

TEST(LayoutDetection, TheFilesSizesPickTheLayoutOrRefuseTheBbs) {
  const std::string kData = "C:\\BBS\\DATA\\";
  auto user_list = [](LayoutSession& t, size_t size) {
    WriteFile(t.Host("BBS/DATA/USER.LST"), Resized(t.Host("BBS/DATA/USER.LST"), size));
  };
  const DetectCase cases[] = {
      {"wide", &kFixtureWide, nullptr, BbsLayoutChoice::kAuto, BbsLayoutChoice::kWide, ""},
      {"tg25", &kFixtureTg25, nullptr, BbsLayoutChoice::kAuto, BbsLayoutChoice::kTg25, ""},
      {"tg25 forced", &kFixtureTg25, nullptr, BbsLayoutChoice::kTg25, BbsLayoutChoice::kTg25, ""},
      {"wide forced", &kFixtureWide, nullptr, BbsLayoutChoice::kWide, BbsLayoutChoice::kWide, ""},
      // 3034 bytes are 41 records of 74 and 37 of 82: STRING.DAT tells.
      {"LASTON.DAT of both sizes", &kFixtureTg25,
       [](LayoutSession& t) {
         WriteFile(t.Host("BBS/DATA/LASTON.DAT"), Resized(t.Host("BBS/DATA/LASTON.DAT"), 3034));
       },
       BbsLayoutChoice::kAuto, BbsLayoutChoice::kTg25, ""},
      {"USER.LST of a wrong size", &kFixtureWide,
       [&](LayoutSession& t) { user_list(t, 4 * 2089 + 100); }, BbsLayoutChoice::kAuto,
       BbsLayoutChoice::kAuto,
       "Record layout unknown: " + kData +
           "USER.LST is 8456 bytes, not whole records of wide (2089 bytes) or tg25 (893 "
           "bytes)"},
      {"empty USER.LST", &kFixtureTg25, [&](LayoutSession& t) { user_list(t, 0); },
       BbsLayoutChoice::kAuto, BbsLayoutChoice::kAuto,
       "Record layout unknown: " + kData +
           "USER.LST is 0 bytes, not whole records of wide (2089 bytes) or tg25 (893 bytes)"},
      {"STRING.DAT of a wrong size", &kFixtureWide,
       [](LayoutSession& t) {
         WriteFile(t.Host("BBS/DATA/STRING.DAT"), std::string(2 * 3263, 's'));
       },
       BbsLayoutChoice::kAuto, BbsLayoutChoice::kAuto,
       "Record layout unknown: " + kData +
           "STRING.DAT is 6526 bytes, not the one record of wide (3263 bytes) or tg25 (3080 "
           "bytes)"},
      {"a tg25 LASTON.DAT among wide files", &kFixtureWide,
       [](LayoutSession& t) { WriteFile(t.Host("BBS/DATA/LASTON.DAT"), std::string(82, 'l')); },
       BbsLayoutChoice::kAuto, BbsLayoutChoice::kAuto,
       "Record layouts mixed: " + kData + "LASTON.DAT is 82 bytes, of tg25, but " + kData +
           "USER.LST is 8356 bytes, of wide (layouts tried: wide, tg25)"},
      {"wide forced on tg25 files", &kFixtureTg25, nullptr, BbsLayoutChoice::kWide,
       BbsLayoutChoice::kAuto,
       "Record layout unknown: " + kData +
           "LASTON.DAT is 82 bytes, not whole records of wide (74 bytes)"},
      {"one file of both sizes and STRING.DAT missing", &kFixtureTg25,
       [](LayoutSession& t) {
         WriteFile(t.Host("BBS/DATA/LASTON.DAT"), std::string(3034, 'l'));
         fs::remove(t.Host("BBS/DATA/USER.LST"));
         fs::remove(t.Host("BBS/DATA/STRING.DAT"));
       },
       BbsLayoutChoice::kAuto, BbsLayoutChoice::kAuto,
       "Record layout undecided: " + kData +
           "LASTON.DAT is 3034 bytes, of wide or tg25 alike, "
           "and " +
           kData + "USER.LST cannot be opened (layouts tried: wide, tg25)"},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.label);
    LayoutSession t(*c.layout);
    t.Write();
    if (c.spoil) c.spoil(t);
    t.rs->LayoutSetting = c.setting;
    InDirectory here(t.tm.dir.path);
    const auto before = Snapshot(t.tm.dir.path);
    const int code = t.RunProgram({"C:\\BBS", "0", "1", "0"});
    const std::string& shown = t.tm.console.transcript();
    if (c.picked != BbsLayoutChoice::kAuto) {
      EXPECT_EQ(code, 0) << shown;
      EXPECT_EQ(t.rs->Layout, c.picked);
      continue;
    }
    EXPECT_EQ(code, 7);
    EXPECT_EQ(shown, "\r\n " + c.line + "\r\n\r\n Exiting QUENDRIX v1.00b5.  [E:7]\r\n");
    EXPECT_TRUE(t.tm.child.calls.empty());
    EXPECT_TRUE(t.tm.caller.received().empty());
    EXPECT_EQ(Snapshot(t.tm.dir.path), before);
  }
}

}  // namespace
}  // namespace qx
