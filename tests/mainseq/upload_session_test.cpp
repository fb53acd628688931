// Whole sessions in process on the virtual clock: a scripted caller on a
// remote line, real files in a BBS tree of hand-built records, the transfer
// program stood in for by a child that leaves the received files and the
// transfer log.  Checked: every byte of the listings and of VERBOSE.DAT,
// the filtered log, where each file ended up, the caller's byte stream and
// the final local screen (both against golden files under golden/, written
// anew with QX_UPDATE_GOLDEN=1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs_session.h"
#include "fakes/test_machine.h"
#include "mainseq/main_sequence.h"
#include "mainseq/process_uploads.h"
#include "platform/posix/console/screen_render.h"

namespace qx {
namespace {

std::string GifFile(int width, int height, size_t size) {
  std::string g = "GIF89a";
  g += static_cast<char>(width & 0xFF);
  g += static_cast<char>(width >> 8);
  g += static_cast<char>(height & 0xFF);
  g += static_cast<char>(height >> 8);
  g += static_cast<char>(0xF7);  // global colour table of 256 colours
  g.resize(size, '\x55');
  return g;
}

std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

EntryImage NewEntry(const std::string& padded, const std::string& description, int16_t blocks,
                    int16_t points, int32_t verbose) {
  EntryImage e;
  e.file_name = padded;
  e.description = description;
  e.blocks = blocks;
  e.file_points = points;
  e.uploader_number = 1;
  e.uploader_name = "JOHN DOE";
  e.upload_date = "03/07/92";
  e.upload_day = 2622;
  e.verbose_pointer = verbose;
  return e;
}

struct UploadSession : ::testing::Test, BbsSession {};

TEST_F(UploadSession, ThreeUploadsIntoTheirAreas) {
  setup.sysop_area = 2;
  setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0},
                 {"\x03\x05Pictures", "PICS", "C:\\FILES\\PICS\\", 0x10},
                 {"SysOp only", "SYSOP", "C:\\FILES\\SYSOP\\", 0x04, 2}};
  Write();
  const std::string log_path = Host("BBS/DSZ.LOG");
  WriteFile(log_path,
            "H  5000 2400 bps PIC.GIF\r\n"
            "h  1234 2400 bps SENT.ZIP\r\n"
            "Z  garbage\r\n"
            "\r\n"
            "e  0 2400 bps BAD.ZIP\r\n"
            "E  0 2400 bps NOTES.TXT\r\n"
            "l  0 2400 bps LOST.ZIP\r\n");
  tm.env.Set("DSZLOG", log_path);
  const std::string existing = "the copy already in the area";
  WriteFile(Host("FILES/PICS/DUP.ZIP"), existing);
  const std::string gif = GifFile(640, 480, 5000), notes = Pattern(25600, 3);
  const std::string dup = Pattern(1234, 9);
  Transfer({{"PIC.GIF", gif}, {"NOTES.TXT", notes}, {"DUP.ZIP", dup}, {".partial", "x"}}, 0);

  // Two keys for the two pauses, then one dialogue per file, in name order:
  // DUP.ZIP, NOTES.TXT (for the SysOp, with three extended lines), PIC.GIF.
  tm.caller.SendAt(1000, "  ");
  tm.caller.SendAt(2000, "Duplicate\rn");
  tm.caller.SendAt(3000, "\\Notes for the sysop\ryline one\rline two\rline three\r\r");
  tm.caller.SendAt(4000, "A nice picture\r\r");

  EXPECT_EQ(RunProgram({"C:\\BBS", "1", "1", "2400"}), 0);

  // The GIF went to the command line's area, its listing in the data path.
  EXPECT_EQ(ReadFile(Host("BBS/DATA/PICS.Dir")),
            ListingHeaderBytes(1) +
                EntryBytes(NewEntry("PIC     .GIF", "(640x480,256c) A nice picture", 39, 1, -1)));
  // The SysOp's file went to area 2, whose listing lives in its directory.
  EXPECT_EQ(ReadFile(Host("FILES/SYSOP/SYSOP.Dir")),
            ListingHeaderBytes(3) +
                EntryBytes(NewEntry("NOTES   .TXT", "Notes for the sysop", 200, 6, 1)) +
                OldEntryBytes(1) + OldEntryBytes(2));
  EXPECT_EQ(ReadFile(Host("BBS/DATA/PLAIN.Dir")), ListingHeaderBytes(0));
  EXPECT_EQ(ReadFile(Host("BBS/DATA/VERBOSE.DAT")),
            VerboseBytes({"used", "second", "", ""}) +
                VerboseBytes({"line one", "line two", "line three", ""}) +
                VerboseBytes({"used", "second", "", ""}));

  EXPECT_EQ(ReadFile(Host("FILES/PICS/PIC.GIF")), gif);
  EXPECT_EQ(ReadFile(Host("FILES/SYSOP/NOTES.TXT")), notes);
  EXPECT_EQ(ReadFile(Host("FILES/PICS/DUP.ZIP")), existing);
  EXPECT_EQ(ReadFile(Recv("DUP.ZIP")), dup);
  EXPECT_TRUE(PathExists(Recv(".partial")));
  EXPECT_FALSE(PathExists(Recv("PIC.GIF")));
  EXPECT_FALSE(PathExists(Recv("NOTES.TXT")));

  EXPECT_EQ(ReadFile(log_path),
            "h  1234 2400 bps SENT.ZIP\r\n"
            "e  0 2400 bps BAD.ZIP\r\n"
            "l  0 2400 bps LOST.ZIP\r\n");
  EXPECT_FALSE(PathExists(Host("HSLINK.$$1")));

  const std::string& caller = tm.caller.received();
  EXPECT_NE(caller.find("File size uploaded .. : 31,835 bytes"), std::string::npos);
  EXPECT_NE(caller.find("Files successful .... : 2 file(s)"), std::string::npos);
  EXPECT_EQ(CheckGolden("mainseq/golden/three_uploads.caller.txt", EscapeStream(caller)), "");
  EXPECT_EQ(CheckGolden("mainseq/golden/three_uploads.screen.txt", DumpText(tm.console.screen())),
            "");
}

TEST_F(UploadSession, HangUpDuringTheFirstDescription) {
  setup.areas = {{"Plain files", "PLAIN", "C:\\FILES\\PLAIN\\", 0}};
  Write();
  Transfer({{"A.ZIP", Pattern(100, 1)}, {"B.ZIP", Pattern(200, 2)}, {"C.ZIP", Pattern(300, 3)}}, 7);
  tm.caller.SendAt(1000, "  Fir");
  tm.caller.DropCarrierAt(2000);
  // Line noise after the carrier went: it ends the wait in progress.
  tm.caller.SendAt(3000, "x");

  EXPECT_EQ(RunProgram({"C:\\BBS", "0", "1", "2400"}), 7);
  EXPECT_LT(tm.clock.elapsed_ms(), 10000);

  std::string listing = ListingHeaderBytes(3);
  const std::string hung = kHungUpDescription;
  ASSERT_EQ(hung.size(), 57u);
  listing += EntryBytes(NewEntry("C       .ZIP", hung, 2, 0, -1));
  listing += EntryBytes(NewEntry("B       .ZIP", hung, 2, 0, -1));
  listing += EntryBytes(NewEntry("A       .ZIP", hung, 1, 0, -1));
  EXPECT_EQ(ReadFile(Host("BBS/DATA/PLAIN.Dir")), listing);
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    EXPECT_TRUE(PathExists(Host(std::string("FILES/PLAIN/") + name))) << name;
    EXPECT_FALSE(PathExists(Recv(name))) << name;
  }
  // VERBOSE.DAT is untouched.
  EXPECT_EQ(ReadFile(Host("BBS/DATA/VERBOSE.DAT")), VerboseBytes({"used", "second", "", ""}) +
                                                        VerboseBytes({"", "", "", ""}) +
                                                        VerboseBytes({"used", "second", "", ""}));
  EXPECT_TRUE(
      tm.console.transcript().ends_with("Exiting with ERRORLEVEL 7 at 03/07/1992 10:15a\r\n"));
}

}  // namespace
}  // namespace qx
