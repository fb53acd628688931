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

const std::string kTool = std::string(QX_BUILD_DIR) + "/tools/mkbbs";

template <size_t N>
std::span<const uint8_t, N> RecordAt(const std::string& file, int n) {
  EXPECT_GE(file.size(), (n + 1) * N);
  return std::span<const uint8_t, N>(reinterpret_cast<const uint8_t*>(file.data()) + n * N, N);
}

int RunTool(const std::string& args) {
  int status = std::system((kTool + " " + args + " >/dev/null 2>&1").c_str());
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
  ASSERT_EQ(users.size(), 4 * kUserRecordSize);
  UserRecord u = DecodeUserRecord(RecordAt<kUserRecordSize>(users, 3));
  EXPECT_EQ(u.UserName, "BIG BAD WOLF");
  EXPECT_EQ(u.RealName, "Wolf Q Grey");
  EXPECT_FALSE(SetHas(u.UserFlags.data(), kUserFlagAnsi));
  EXPECT_TRUE(SetHas(u.UserFlags.data(), kUserFlagUploadsToSysOp));
  EXPECT_EQ(u.TimeLeft, 42);
  EXPECT_EQ(u.Uploads, 5);
  EXPECT_EQ(u.Downloads, 6);
  EXPECT_EQ(u.UploadKb, 70000);
  EXPECT_EQ(u.DownloadKb, 8);
  UserRecord sysop = DecodeUserRecord(RecordAt<kUserRecordSize>(users, 0));
  EXPECT_NE(sysop.Colours, u.Colours);  // the colour table is record 0's

  StringRecord str =
      DecodeStringRecord(RecordAt<kStringRecordSize>(ReadFile(data + "STRING.DAT"), 0));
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
    std::string listing = ((a.AreaFlags & kAreaListingInAreaPath) ? a.AreaPath.str() : data) +
                          a.ListingName.str() + ".Dir";
    in_area |= (a.AreaFlags & kAreaListingInAreaPath) != 0;
    std::string l = ReadFile(listing);
    ListingHeader h = DecodeListingHeader(RecordAt<kListingRecordSize>(l, 0));
    EXPECT_EQ(h.EntryCount, i == 0 ? 2 : 0) << listing;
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
  EXPECT_EQ(s.DataPath, "D:\\DATA\\");
  EXPECT_EQ(s.TempPath, "D:\\TEMP\\");
  EXPECT_EQ(s.SysOpArea, 3);
  // A HsLinkDir longer than its 77 characters is refused, not cut.
  EXPECT_NE(RunTool("--root " + dir.Sub("b2") + " --hslink-dir /" + std::string(90, 'h')), 0);
  EXPECT_NE(RunTool("--root " + dir.Sub("b3") + " --sysop-area 300"), 0);
}

}  // namespace
}  // namespace qx
