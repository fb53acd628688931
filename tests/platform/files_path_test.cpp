// DOS paths on host files: drives, case, trailing points, host paths,
// relative names, "..", malformed names, devices, the current drive.
#include <sys/statvfs.h>
#include <unistd.h>

#include "files_fixture.h"

namespace qx {
namespace {

using FilesPathTest = FilesFixture;

TEST_F(FilesPathTest, DosPathsFindHostFilesCaseBlind) {
  MakeDir("tg");
  MakeDir("tg/Data");
  Make("tg/Data/status.dat", "S");
  Make("tg/Data/README", "R");
  Make("TOP.TXT", "T");
  MakeDir("sub");
  Make("sub/in.txt", "I");
  struct Case {
    std::string path;
    std::string bytes;
  } cases[] = {
      {"C:\\TG\\DATA\\STATUS.DAT", "S"},
      {"c:\\tg\\data\\Status.Dat", "S"},
      {"C:/TG/DATA/STATUS.DAT", "S"},
      {"C:\\TG\\DATA\\README.", "R"},  // a trailing point names the file without it
      {"C:\\TG\\.\\DATA\\..\\DATA\\STATUS.DAT", "S"},
      {"C:\\TG\\DATA\\..\\..\\TOP.TXT", "T"},
      {"top.txt", "T"},  // relative to the current directory
      {"SUB\\IN.TXT", "I"},
      {"\\SUB\\IN.TXT", "I"},  // the root of the current drive
      {"C:SUB\\IN.TXT", "I"},
      {Host("tg") + "\\DATA\\STATUS.DAT", "S"},  // host path, "\" glued on
  };
  for (const Case& c : cases) {
    DosError e;
    EXPECT_EQ(Slurp(c.path, &e), c.bytes) << c.path;
    EXPECT_EQ(e, kDosOk) << c.path;
  }
}

TEST_F(FilesPathTest, MissingAndMalformedPaths) {
  MakeDir("dir");
  Make("dir/file.txt");
  struct Case {
    std::string path;
    DosError err;
  } cases[] = {
      {"C:\\DIR\\NONE.TXT", kDosFileNotFound},
      {"C:\\NODIR\\FILE.TXT", kDosPathNotFound},
      {"C:\\DIR\\FILE.TXT\\X", kDosPathNotFound},  // a file is no directory
      {"D:\\FILE.TXT", kDosPathNotFound},          // unmapped drive
      {"C:\\..\\FILE.TXT", kDosPathNotFound},      // never above the drive root
      {"..\\..\\..\\..\\..\\..\\etc\\passwd", kDosPathNotFound},
      {"C:\\DIR\\FILE.TXT" + std::string(1, '\0') + ".X", kDosFileNotFound},
      {"C:\\DIR\\F*.TXT", kDosFileNotFound},
      {"C:\\DI?\\FILE.TXT", kDosPathNotFound},
      {"", kDosFileNotFound},
      {"C:\\DIR\\...", kDosFileNotFound},
  };
  for (const Case& c : cases) {
    DosError e;
    Slurp(c.path, &e);
    EXPECT_EQ(e, c.err) << c.path;
  }
}

TEST_F(FilesPathTest, CreateKeepsTheGivenNameInTheDirectoryFoundCaseBlind) {
  MakeDir("Area1");
  DosHandle h;
  ASSERT_EQ(dos.Create("C:\\AREA1\\New.Dir", 0, &h), kDosOk);
  uint32_t put;
  EXPECT_EQ(dos.Write(h, "abc", 3, &put), kDosOk);
  EXPECT_EQ(dos.Close(h), kDosOk);
  EXPECT_EQ(ReadFile(Host("Area1/New.Dir")), "abc");
  // Creating it again under another case empties the same file.
  ASSERT_EQ(dos.Create("c:\\area1\\NEW.DIR", 0, &h), kDosOk);
  dos.Close(h);
  EXPECT_EQ(ReadFile(Host("Area1/New.Dir")), "");
  EXPECT_FALSE(PathExists(Host("Area1/NEW.DIR")));
  // Names DOS refuses are not created.
  EXPECT_EQ(dos.Create("C:\\AREA1\\A<B", 0, &h), kDosPathNotFound);
  EXPECT_EQ(dos.Create("C:\\AREA1\\", 0, &h), kDosAccessDenied);
  EXPECT_EQ(dos.Create("C:\\NONE\\X.TXT", 0, &h), kDosPathNotFound);
}

TEST_F(FilesPathTest, HostPathResolvesForExecution) {
  MakeDir("hs");
  Make("hs/hslink.exe");
  std::string host;
  EXPECT_EQ(dos.HostPath("C:\\HS\\HSLINK.EXE", &host), kDosOk);
  EXPECT_EQ(host, Host("hs/hslink.exe"));
  EXPECT_EQ(dos.HostPath("C:\\HS\\NONE.EXE", &host), kDosFileNotFound);
}

TEST_F(FilesPathTest, DevicesOpenInAnyDirectory) {
  dos.RegisterDevice("EMMXXXX0");
  DosHandle h;
  ASSERT_EQ(dos.Open("EMMXXXX0", OpenMode::kRead, &h), kDosOk);
  char buf[4];
  uint32_t n = 9;
  EXPECT_EQ(dos.Read(h, buf, 4, &n), kDosOk);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos.Write(h, "ab", 2, &n), kDosOk);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(dos.Close(h), kDosOk);
  ASSERT_EQ(dos.Open("C:\\ANY\\emmxxxx0", OpenMode::kReadWrite, &h), kDosOk);
  dos.Close(h);
  EXPECT_EQ(dos.Open("EMMXXXX1", OpenMode::kRead, &h), kDosFileNotFound);
}

TEST_F(FilesPathTest, CurrentDriveIsTheLongestRootHoldingTheCurrentDir) {
  MakeDir("d");
  MakeDir("d/sub");
  Make("d/sub/f.txt", "F");
  std::array<std::string, 26> drives = DrivesWithC(dir.path);
  drives['D' - 'A'] = Host("d") + "/";
  HostDos two(drives);
  two.set_current_dir(Host("d/sub"));
  EXPECT_EQ(two.CurrentDriveLetter(), 'D');
  DosHandle h;
  EXPECT_EQ(two.Open("F.TXT", OpenMode::kRead, &h), kDosOk);
  two.Close(h);
  EXPECT_EQ(two.Open("D:\\SUB\\F.TXT", OpenMode::kRead, &h), kDosOk);
  two.Close(h);
  EXPECT_EQ(two.Open("D:F.TXT", OpenMode::kRead, &h), kDosOk);  // drive D's current dir
  two.Close(h);
  two.set_current_dir("/");
  EXPECT_EQ(two.CurrentDriveLetter(), 'C');  // no drive holds it
}

TEST_F(FilesPathTest, ADriveMappedThroughALinkHoldsTheRealCurrentDir) {
  MakeDir("real");
  MakeDir("real/sub");
  Make("real/sub/f.txt", "F");
  ASSERT_EQ(::symlink(Host("real").c_str(), Host("link").c_str()), 0);
  std::array<std::string, 26> drives;
  drives['E' - 'A'] = Host("link");
  HostDos linked(drives);
  linked.set_current_dir(Host("real/sub"));  // as getcwd gives it
  EXPECT_EQ(linked.CurrentDriveLetter(), 'E');
  // Two readings of one file system, which other programs write meanwhile.
  EXPECT_NEAR(static_cast<double>(linked.DiskFreeBytes(0)),
              static_cast<double>(linked.DiskFreeBytes(5)), 64.0 * 1024 * 1024);
  DosHandle h;
  ASSERT_EQ(linked.Open("..\\SUB\\F.TXT", OpenMode::kRead, &h), kDosOk);
  linked.Close(h);
  EXPECT_EQ(linked.Open("..\\..\\REAL\\SUB\\F.TXT", OpenMode::kRead, &h), kDosPathNotFound);
}

TEST_F(FilesPathTest, DiskFreeBytesIsTheDrivesFreeSpace) {
  struct statvfs v;
  ASSERT_EQ(::statvfs(dir.path.c_str(), &v), 0);
  int64_t expect = static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
  int64_t got = dos.DiskFreeBytes(3);
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expect), 64.0 * 1024 * 1024);
  EXPECT_GT(got, 0);
  EXPECT_GT(dos.DiskFreeBytes(0), 0);  // 0: the current drive
  EXPECT_EQ(dos.DiskFreeBytes(4), -1);
  EXPECT_EQ(dos.DiskFreeBytes(27), -1);
}

// No mapped drive holds the current directory: its own file system is the
// current drive's, which is C by letter, and the swap file's room is
// measured there.  C asked for by letter is that too; other drives keep
// their own.
TEST_F(FilesPathTest, CurrentDirectoryOffTheDrivesIsTheCurrentDrivesSpace) {
  std::array<std::string, 26> none;
  HostDos off(none);
  off.set_current_dir(dir.path);
  struct statvfs v;
  ASSERT_EQ(::statvfs(dir.path.c_str(), &v), 0);
  const double expect = static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
  EXPECT_EQ(off.CurrentDriveLetter(), 'C');
  for (uint8_t drive : {0, 3}) {
    EXPECT_NEAR(static_cast<double>(off.DiskFreeBytes(drive)), expect, 64.0 * 1024 * 1024)
        << "drive " << int(drive);
  }
  EXPECT_EQ(off.DiskFreeBytes(4), -1);
}

}  // namespace
}  // namespace qx
