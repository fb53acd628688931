// The sample-BBS maker: its files, decoded with the record layouts, hold
// the options it was given.  Runs the built tool (skipped when it is not
// built in this build directory).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "bbsdata/records.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

// Runs the built sample-BBS maker through the shell with chosen options and reads back the files
// it wrote under a temporary root. The first two tests decode them with the program's own record
// layouts; the two Telegard ones look mostly at raw bytes at fixed offsets, so that an error
// shared by encoder and decoder would still show. File sizes are checked as well as fields. The
// refusal cases expect a nonzero exit code, and some also look for the reason on standard error.
const std::string kTool = std::string(QX_BUILD_DIR) + "/tools/mkbbs";

// Gives a view of record n, counted from 0, which starts at byte n * N. Nothing is copied, so the
// file's string must outlive the view: a ReadFile result passed in directly lasts just to the end
// of the full expression, and the decoding has to happen within it.
template <size_t N>
std::span<const uint8_t, N> RecordAt(const std::string& file, int n) {
  EXPECT_GE(file.size(), (n + 1) * N);
  return std::span<const uint8_t, N>(reinterpret_cast<const uint8_t*>(file.data()) + n * N, N);
}

// The arguments go through a shell, so callers quote values that hold blanks or backslashes. The
// result is -1 when there was no normal exit.
int RunTool(const std::string& args, const std::string& err = "/dev/null") {
  int status = std::system((kTool + " " + args + " >/dev/null 2>'" + err + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Mkbbs, FilesHoldTheOptions) {
  if (!PathExists(kTool)) GTEST_SKIP() << "mkbbs is not built";
  TempDir dir;
  WriteFile(dir.Sub("in/SUNSET.GIF"), "GIF89a....");
  ASSERT_EQ(RunTool("--root " + dir.Sub("bbs") +
                    " --user-name 'BIG BAD WOLF' --real-name 'Wolf Q Grey' --user-number 3"
                    " --no-ansi --uploads-to-sysop --time-left 42 --uploads 5 --downloads 6"
                    " --upload-kb 70000 --download-kb 8 --sysop-area 255 --credit"
                    " --kb-per-point 4 --entries 2 --pause-prompt '\\x03\\x01Go @N'"
                    " --receive " +
                    dir.Sub("in")),
            0);
  const std::string root = dir.Sub("bbs");
  StatusRecord s =
      DecodeStatusRecord(RecordAt<kStatusRecordSize>(ReadFile(root + "/STATUS.DAT"), 0));
  EXPECT_EQ(s.DataPath, root + "/DATA/");
  EXPECT_EQ(s.TempPath, root + "/TEMP/");
  EXPECT_EQ(s.HsLinkDir, root + "/HSLINK/");
  EXPECT_EQ(s.UseCreditRatio, 1);
  EXPECT_EQ(s.KbPerFilePoint, 4);
  EXPECT_EQ(s.SysOpArea, 255);

  const std::string data = root + "/DATA/";
  EXPECT_EQ(
      DecodeLastOnRecord(RecordAt<kLastOnRecordSize>(ReadFile(data + "LASTON.DAT"), 0)).UserNumber,
      3);
  std::string users = ReadFile(data + "USER.LST");
  // The user number is the record's index, so user 3 needs records 0 to 3.
  ASSERT_EQ(users.size(), 4 * kUserRecordSize);
  UserRecord u = DecodeUserRecord(RecordAt<kUserRecordSize>(users, 3));
  EXPECT_EQ(u.UserName, "BIG BAD WOLF");
  EXPECT_EQ(u.RealName, "Wolf Q Grey");
  EXPECT_FALSE(SetHas(u.UserFlags.data(), kUserFlagAnsi));
  EXPECT_TRUE(SetHas(u.UserFlags.data(), kUserFlagUploadsToSysOp));
  EXPECT_EQ(u.TimeLeft, 42);
  EXPECT_EQ(u.Uploads, 5);
  EXPECT_EQ(u.Downloads, 6);
  // 70000 is more than 16 bits can hold, so this also shows that the count is not cut to a word.
  EXPECT_EQ(u.UploadKb, 70000);
  EXPECT_EQ(u.DownloadKb, 8);
  UserRecord sysop = DecodeUserRecord(RecordAt<kUserRecordSize>(users, 0));
  EXPECT_NE(sysop.Colours, u.Colours);  // the colour table is record 0's

  StringRecord str =
      DecodeStringRecord(RecordAt<kStringRecordSize>(ReadFile(data + "STRING.DAT"), 0));
  // The shell passed the backslash escapes on as plain text; turning them into the bytes 3 and 1
  // is the tool's work.
  EXPECT_EQ(str.PausePrompt, "\x03\x01Go @N");

  std::string areas = ReadFile(data + "UPLOADS.DAT");
  ASSERT_EQ(areas.size() % kUploadAreaRecordSize, 0u);
  int count = static_cast<int>(areas.size() / kUploadAreaRecordSize);
  ASSERT_GE(count, 4);
  bool short_gif = false, in_area = false;
  for (int i = 0; i < count; ++i) {
    UploadAreaRecord a = DecodeUploadAreaRecord(RecordAt<kUploadAreaRecordSize>(areas, i));
    ASSERT_EQ(a.AreaPath.back(), '/');
    EXPECT_TRUE(PathExists(a.AreaPath.str())) << a.AreaPath.str();
    short_gif |= (a.AreaFlags & kAreaShortGifDescriptions) != 0;
    // A listing lies either beside its area's files or in the data directory, as the area's flag
    // says. The checks after the loop make sure that both the flag and short GIF descriptions
    // occur in some area.
    std::string listing = ((a.AreaFlags & kAreaListingInAreaPath) ? a.AreaPath.str() : data) +
                          a.ListingName.str() + ".Dir";
    in_area |= (a.AreaFlags & kAreaListingInAreaPath) != 0;
    std::string l = ReadFile(listing);
    ListingHeader h = DecodeListingHeader(RecordAt<kListingRecordSize>(l, 0));
    EXPECT_EQ(h.EntryCount, i == 0 ? 2 : 0) << listing;
    // Record 0 is the header, so the first area's 2 entries make 3 records and an empty listing is
    // 1.
    EXPECT_EQ(l.size(), (h.EntryCount + 1u) * kListingRecordSize);
  }
  EXPECT_TRUE(short_gif);
  EXPECT_TRUE(in_area);
  std::string verbose = ReadFile(data + "VERBOSE.DAT");
  EXPECT_EQ(verbose.size() % kVerboseRecordSize, 0u);
  EXPECT_EQ(ReadFile(root + "/TEMP/2/SUNSET.GIF"), "GIF89a....");
}

TEST(Mkbbs, DrivePathsAndRefusals) {
  if (!PathExists(kTool)) GTEST_SKIP() << "mkbbs is not built";
  TempDir dir;
  ASSERT_EQ(RunTool("--root " + dir.Sub("bbs") + " --drive D"), 0);
  StatusRecord s =
      DecodeStatusRecord(RecordAt<kStatusRecordSize>(ReadFile(dir.Sub("bbs/STATUS.DAT")), 0));
  // The drive letter changes only the paths written into the records; the files themselves are
  // still found under the host root.
  EXPECT_EQ(s.DataPath, "D:\\DATA\\");
  EXPECT_EQ(s.TempPath, "D:\\TEMP\\");
  EXPECT_EQ(s.SysOpArea, 3);
  // A HsLinkDir longer than its 77 characters is refused, not cut.
  EXPECT_NE(RunTool("--root " + dir.Sub("b2") + " --hslink-dir /" + std::string(90, 'h')), 0);
  EXPECT_NE(RunTool("--root " + dir.Sub("b3") + " --sysop-area 300"), 0);
  // A root the filesystem refuses (below a plain file) ends the tool with
  // its error code and one line naming the cause, not with an abort.
  WriteFile(dir.Sub("plain"), "x");
  EXPECT_EQ(RunTool("--root " + dir.Sub("plain/bbs"), dir.Sub("err")), 1);
  const std::string err = ReadFile(dir.Sub("err"));
  // The first newline being the last character means exactly one line. For empty text that test
  // alone would hold, as npos equals 0 - 1 in size_t, but the prefix check rules it out.
  EXPECT_TRUE(err.starts_with("mkbbs: ") && err.find("Not a directory") != std::string::npos &&
              err.find('\n') == err.size() - 1)
      << err;
}

// The Linux port's files, read at the port's offsets: STATUS.DAT of 5674
// bytes with the SysOp area at 2714, USER.LST records of 900 with the
// 4-byte flag set at 382; the rest as 2.5's.  The door and the inspector
// take it as the port's.
TEST(Mkbbs, Tg25LinuxLayoutAsThePortWritesIt) {
  if (!PathExists(kTool)) GTEST_SKIP() << "mkbbs is not built";
  TempDir dir;
  ASSERT_EQ(RunTool("--root " + dir.Sub("bbs") +
                    " --layout tg25-linux --user-number 2 --user-name 'TG CALLER'"
                    " --time-left 45 --sysop-area 3 --kb-per-point 16"),
            0);
  const std::string data = dir.Sub("bbs/DATA/");
  const std::string status = ReadFile(dir.Sub("bbs/STATUS.DAT"));
  ASSERT_EQ(status.size(), 5674u);
  // Byte 0 is the string's length, so the text starts at 1.
  EXPECT_EQ(status.substr(1, data.size()), data);
  EXPECT_EQ(status[2712], 16);                             // fileptcompbasesize
  EXPECT_EQ(status[2714], 3);                              // tosysopdir
  // 5555 + 119 = 5674, so the zeros must reach exactly to the end of the file.
  EXPECT_EQ(status.substr(5555), std::string(119, '\0'));  // systatrec's reserved tail
  EXPECT_FALSE(PathExists(dir.Sub("bbs/HSLINK")));
  EXPECT_EQ(ReadFile(data + "LASTON.DAT").size(), 82u);
  const std::string users = ReadFile(data + "USER.LST");
  ASSERT_EQ(users.size(), 3 * 900u);
  EXPECT_EQ(users.substr(2 * 900, 10), "\x09TG CALLER");
  // Flag 15 is bit 7 of byte 1 in the set, hence 0x80 in the second byte; the zeros show that no
  // other flag is set. The length is given because a literal with a leading NUL would otherwise
  // make an empty string.
  EXPECT_EQ(users.substr(2 * 900 + 382, 4), std::string("\0\x80\0\0", 4));  // ac: ANSI
  EXPECT_EQ(users[2 * 900 + 768], 45);                                      // tltoday
  EXPECT_EQ(ReadFile(data + "STRING.DAT").size(), 3080u);
  EXPECT_EQ(ReadFile(data + "UPLOADS.DAT").size() % kUploadAreaRecordSize, 0u);
  EXPECT_NE(RunTool("--root " + dir.Sub("b2") + " --layout tg25-linux --hslink-dir /x"), 0);
  EXPECT_NE(RunTool("--root " + dir.Sub("b3") + " --layout tg25-port"), 0);
}

// Telegard 2.5's files, read at the offsets its declarations give: the
// caller records' sizes, the installer's area fields, no HsLinkDir.
TEST(Mkbbs, Tg25LayoutAsItsInstallerWritesIt) {
  if (!PathExists(kTool)) GTEST_SKIP() << "mkbbs is not built";
  TempDir dir;
  ASSERT_EQ(RunTool("--root " + dir.Sub("bbs") +
                    " --layout tg25 --drive C --user-number 2 --user-name 'TG CALLER'"
                    " --time-left 45"),
            0);
  const std::string data = dir.Sub("bbs/DATA/");
  const std::string status = ReadFile(dir.Sub("bbs/STATUS.DAT"));
  ASSERT_EQ(status.size(), kStatusRecordSize);
  // The length byte 8 stands in a literal of its own: written together, the C would be read as
  // another hex digit of the escape.
  EXPECT_EQ(status.substr(0, 9),
            "\x08"
            "C:\\DATA\\");
  EXPECT_EQ(status.substr(5547), std::string(119, '\0'));  // systatrec's reserved tail
  EXPECT_FALSE(PathExists(dir.Sub("bbs/HSLINK")));
  const std::string last_on = ReadFile(data + "LASTON.DAT");
  ASSERT_EQ(last_on.size(), 82u);
  EXPECT_EQ(last_on[39], 2);
  const std::string users = ReadFile(data + "USER.LST");
  ASSERT_EQ(users.size(), 3 * 893u);
  EXPECT_EQ(users.substr(2 * 893, 10), "\x09TG CALLER");
  // Compared as a char, because 0x80 is negative where char is signed and would not equal the int
  // 128. Record 2 starts at 1786, so this is byte 2163.
  EXPECT_EQ(users[2 * 893 + 377], '\x80');  // ac's element 15: ANSI
  EXPECT_EQ(users[2 * 893 + 761], 45);      // tltoday
  EXPECT_EQ(ReadFile(data + "STRING.DAT").size(), 3080u);
  const std::string areas = ReadFile(data + "UPLOADS.DAT");
  ASSERT_GE(areas.size(), kUploadAreaRecordSize);
  // Each path field takes 41 bytes, a length byte and 40 characters, so the fields start at 54 and
  // 95. The bytes behind the text must match too.
  EXPECT_EQ(areas.substr(54, 41), areas.substr(95, 41));  // ulpath = dlpath
  EXPECT_EQ(areas.substr(54, 18), std::string("\x11"
                                              "C:\\FILES\\GENERAL\\"));
  EXPECT_EQ(GetI16(reinterpret_cast<const uint8_t*>(areas.data()) + 136), 2000);  // maxfiles
  EXPECT_EQ(areas[159], 1);                                                       // arctype
  EXPECT_EQ(areas[160], 1);                                                       // cmttype

  // What the layout's fields do not hold is refused, not cut.
  struct Refusal {
    std::string args;
    const char* said;
  } refusals[] = {
      {"--root " + dir.Sub(std::string(30, 'r')), "the tg25 field holds 40"},
      {"--root " + dir.Sub("b2") + " --drive C --hslink-dir /srv/hs", "no HsLinkDir"},
      {"--root " + dir.Sub("b3") + " --drive C --uploads-to-sysop", "no uploads-to-SysOp flag"},
      {"--root " + dir.Sub("b4") + " --drive C --pause-prompt " + std::string(81, 'p'),
       "PausePrompt is 81 characters, the tg25 field holds 80"},
      {"--root " + dir.Sub("b5") + " --layout tg30", "tg30"},
  };
  // Each run overwrites the error file, so the text belongs to that refusal. The first case gives
  // no drive, so the host path itself must fit: a slash, 30 letters and /DATA/ already make 37
  // characters without the temporary directory's name. The last case names a layout twice, and the
  // later one must be the one refused.
  for (const Refusal& r : refusals) {
    EXPECT_NE(RunTool("--layout tg25 " + r.args, dir.Sub("err")), 0) << r.args;
    EXPECT_NE(ReadFile(dir.Sub("err")).find(r.said), std::string::npos) << ReadFile(dir.Sub("err"));
  }
}

}  // namespace
}  // namespace qx
