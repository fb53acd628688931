// The door on each record layout, in process on the test machine, on BBS
// trees the fixture writes byte by byte at offsets typed from the layouts'
// declarations: a whole upload session on each, and the table of what the
// files together (and the layout setting) make of a BBS: the layout picked,
// or one line naming every file, exit code 7 and nothing run, moved or
// written.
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
  const BbsLayout* layout;
};

// One upload with a description.  In Telegard 2.5 element 2 of the flag
// set is another flag: set there, it must not send the upload to the SysOp.
SessionResult RunUpload(const FixtureLayout& layout) {
  LayoutSession t(layout);
  t.setup.user_flags = {static_cast<uint8_t>(layout.hslink_dir ? 0 : 0x04), 0x80, 0};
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
  const SessionResult port = RunUpload(kFixtureTg25Linux);
  EXPECT_EQ(wide.layout, &kWideLayout);
  EXPECT_EQ(tg25.layout, &kTg25Layout);
  EXPECT_EQ(port.layout, &kTg25LinuxLayout);
  EXPECT_EQ(wide.child_path, "C:\\BBS\\HSLINK\\HSLINK.EXE");
  EXPECT_EQ(tg25.child_path, "HSLINK.EXE");
  EXPECT_EQ(port.child_path, "HSLINK.EXE");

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
  for (const SessionResult* r : {&wide, &tg25, &port}) {
    SCOPED_TRACE(r->layout ? LayoutName(*r->layout) : "none");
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
  EXPECT_EQ(EscapeStream(port.caller), EscapeStream(wide.caller));
}

// The port's SysOp area is tosysopdir at 2714; at 2712, where 2.5 keeps it,
// the port keeps fileptcompbasesize (4 here, an area that does not exist).
TEST(LayoutSessions, ThePortsSysOpOnlyUploadGoesToTheAreaItsStatusRecordNames) {
  LayoutSession t(kFixtureTg25Linux);
  t.Write();
  InDirectory here(t.tm.dir.path);
  WriteProgram(t.Host("HSLINK.EXE"), "stand-in");
  t.Transfer({{"SECRET.TXT", std::string(640, 's')}}, 0);
  t.tm.caller.SendAt(1000, "  ");
  t.tm.caller.SendAt(2000, "\\For your eyes\rn");
  ASSERT_EQ(t.RunProgram({"C:\\BBS", "0", "1", "2400"}), 0) << EscapeStream(t.tm.caller.received());
  EntryImage e;
  e.file_name = "SECRET  .TXT";
  e.description = "For your eyes";
  e.blocks = 5;
  e.uploader_number = 3;
  e.uploader_name = "JANE ROE";
  e.upload_date = "03/07/92";
  e.upload_day = 2622;
  EXPECT_EQ(ReadFile(t.Host("BBS/DATA/SYSOP.Dir")), ListingHeaderBytes(1) + EntryBytes(e));
  EXPECT_EQ(ReadFile(t.Host("BBS/DATA/PLAIN.Dir")), ListingHeaderBytes(0));
  EXPECT_TRUE(fs::exists(t.Host("FILES/SYSOP/SECRET.TXT")));
}

// ---- detection ---------------------------------------------------------------

struct DetectCase {
  const char* label;
  const FixtureLayout* layout;                // the tree as written
  std::function<void(LayoutSession&)> spoil;  // then changed, or null
  const BbsLayout* setting = nullptr;         // QUENDRIX_LAYOUT; null: auto
  const BbsLayout* picked = nullptr;          // null: refused
  std::string line;                           // the refusal
};

std::string Resized(const std::string& path, size_t size) {
  std::string bytes = ReadFile(path);
  bytes.resize(size, '\0');
  return bytes;
}

// The file `rel` as the other layout's tree holds it.
std::function<void(LayoutSession&)> FileOf(const FixtureLayout& other, const std::string& rel) {
  return [&other, rel](LayoutSession& t) {
    LayoutSession o(other);
    o.Write();
    WriteFile(t.Host(rel), ReadFile(o.Host(rel)));
  };
}

std::function<void(LayoutSession&)> Resize(const std::string& rel, size_t size) {
  return [rel, size](LayoutSession& t) { WriteFile(t.Host(rel), Resized(t.Host(rel), size)); };
}

// The refusal's list of files: each with its size and what it fits.
std::string Files(const std::string& status, const std::string& last_on, const std::string& user,
                  const std::string& strings) {
  auto one = [](const char* path, const std::string& what) { return path + (" " + what); };
  return one("C:\\BBS\\STATUS.DAT", status) + ", " + one("C:\\BBS\\DATA\\LASTON.DAT", last_on) +
         ", " + one("C:\\BBS\\DATA\\USER.LST", user) + ", " +
         one("C:\\BBS\\DATA\\STRING.DAT", strings);
}

TEST(LayoutDetection, TheFilesTogetherPickTheLayoutOrRefuseTheBbs) {
  const std::string kStatus = "BBS/STATUS.DAT", kLastOn = "BBS/DATA/LASTON.DAT",
                    kUser = "BBS/DATA/USER.LST", kStrings = "BBS/DATA/STRING.DAT";
  const FixtureLayout* const kAll[] = {&kFixtureWide, &kFixtureTg25, &kFixtureTg25Linux};
  const BbsLayout* const kLayouts[] = {&kWideLayout, &kTg25Layout, &kTg25LinuxLayout};
  // Each tree's caller has user number 3: USER.LST holds four records.
  const std::string kWideStatus = "5666 bytes (wide, tg25)",
                    kPortStatus = "5674 bytes (tg25-linux)";
  std::vector<DetectCase> cases;
  for (size_t i = 0; i < 3; ++i) {
    cases.push_back({kAll[i]->name, kAll[i], nullptr, nullptr, kLayouts[i], ""});
    cases.push_back({"forced", kAll[i], nullptr, kLayouts[i], kLayouts[i], ""});
  }
  const std::vector<DetectCase> more = {
      // 3034 bytes are 41 records of 74 and 37 of 82: STRING.DAT tells.
      {"LASTON.DAT of both sizes", &kFixtureTg25, Resize(kLastOn, 3034), nullptr, &kTg25Layout, ""},
      // 803,700 bytes are 900 records of 893 and 893 of 900: STATUS.DAT tells.
      {"USER.LST of both sizes, 2.5's STATUS.DAT", &kFixtureTg25, Resize(kUser, 803700), nullptr,
       &kTg25Layout, ""},
      {"USER.LST of both sizes, the port's STATUS.DAT", &kFixtureTg25Linux, Resize(kUser, 803700),
       nullptr, &kTg25LinuxLayout, ""},
      // Mixed pairs: each file fits a layout, no layout fits them all.
      {"wide with a tg25 LASTON.DAT", &kFixtureWide, FileOf(kFixtureTg25, kLastOn), nullptr,
       nullptr,
       "Record layouts mixed: " + Files(kWideStatus, "82 bytes (tg25, tg25-linux)",
                                        "8356 bytes (wide)", "3263 bytes (wide)")},
      {"wide with the port's USER.LST", &kFixtureWide, FileOf(kFixtureTg25Linux, kUser), nullptr,
       nullptr,
       "Record layouts mixed: " +
           Files(kWideStatus, "74 bytes (wide)", "3600 bytes (tg25-linux)", "3263 bytes (wide)")},
      {"2.5 with the port's STATUS.DAT", &kFixtureTg25, FileOf(kFixtureTg25Linux, kStatus), nullptr,
       nullptr,
       "Record layouts mixed: " + Files(kPortStatus, "82 bytes (tg25, tg25-linux)",
                                        "3572 bytes (tg25)", "3080 bytes (tg25, tg25-linux)")},
      {"the port with 2.5's USER.LST", &kFixtureTg25Linux, FileOf(kFixtureTg25, kUser), nullptr,
       nullptr,
       "Record layouts mixed: " + Files(kPortStatus, "82 bytes (tg25, tg25-linux)",
                                        "3572 bytes (tg25)", "3080 bytes (tg25, tg25-linux)")},
      {"the port with a wide STRING.DAT", &kFixtureTg25Linux, FileOf(kFixtureWide, kStrings),
       nullptr, nullptr,
       "Record layouts mixed: " + Files(kPortStatus, "82 bytes (tg25, tg25-linux)",
                                        "3600 bytes (tg25-linux)", "3263 bytes (wide)")},
      // Truncated and spoilt files.
      {"STATUS.DAT cut short", &kFixtureTg25Linux, Resize(kStatus, 5600), nullptr, nullptr,
       "Record layout unknown: " + Files("5600 bytes (no layout)", "82 bytes (tg25, tg25-linux)",
                                         "3600 bytes (tg25-linux)",
                                         "3080 bytes (tg25, tg25-linux)")},
      {"USER.LST cut short", &kFixtureWide, Resize(kUser, 4 * 2089 + 100), nullptr, nullptr,
       "Record layout unknown: " +
           Files(kWideStatus, "74 bytes (wide)", "8456 bytes (no layout)", "3263 bytes (wide)")},
      {"empty USER.LST", &kFixtureTg25, Resize(kUser, 0), nullptr, nullptr,
       "Record layout unknown: " + Files(kWideStatus, "82 bytes (tg25, tg25-linux)",
                                         "0 bytes (no layout)", "3080 bytes (tg25, tg25-linux)")},
      {"LASTON.DAT cut short", &kFixtureTg25Linux, Resize(kLastOn, 81), nullptr, nullptr,
       "Record layout unknown: " + Files(kPortStatus, "81 bytes (no layout)",
                                         "3600 bytes (tg25-linux)",
                                         "3080 bytes (tg25, tg25-linux)")},
      {"STRING.DAT of two records", &kFixtureWide, Resize(kStrings, 2 * 3263), nullptr, nullptr,
       "Record layout unknown: " +
           Files(kWideStatus, "74 bytes (wide)", "8356 bytes (wide)", "6526 bytes (no layout)")},
      {"wide forced on tg25 files", &kFixtureTg25, nullptr, &kWideLayout, nullptr,
       "Record layout unknown: " +
           Files("5666 bytes (wide)", "82 bytes (no layout)", "3572 bytes (no layout)",
                 "3080 bytes (no layout)") +
           " (only wide tried)"},
      {"tg25 forced on the port's files", &kFixtureTg25Linux, nullptr, &kTg25Layout, nullptr,
       "Record layout unknown: " +
           Files("5674 bytes (no layout)", "82 bytes (tg25)", "3600 bytes (no layout)",
                 "3080 bytes (tg25)") +
           " (only tg25 tried)"},
      {"one file of both sizes and the others missing", &kFixtureTg25,
       [](LayoutSession& t) {
         WriteFile(t.Host("BBS/DATA/LASTON.DAT"), std::string(3034, 'l'));
         fs::remove(t.Host("BBS/DATA/USER.LST"));
         fs::remove(t.Host("BBS/DATA/STRING.DAT"));
       },
       nullptr, nullptr,
       "Record layout undecided: " + Files(kWideStatus, "3034 bytes (wide, tg25, tg25-linux)",
                                           "cannot be opened", "cannot be opened")},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " on " + c.layout->name);
    LayoutSession t(*c.layout);
    t.Write();
    if (c.spoil) c.spoil(t);
    t.rs->LayoutSetting = c.setting;
    InDirectory here(t.tm.dir.path);
    const auto before = Snapshot(t.tm.dir.path);
    const int code = t.RunProgram({"C:\\BBS", "0", "1", "0"});
    const std::string& shown = t.tm.console.transcript();
    if (c.picked != nullptr) {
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
