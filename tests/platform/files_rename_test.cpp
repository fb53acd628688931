// Renaming and uniquely named new files on the host: a rename never
// replaces a file, and a new unique file is hidden until it is renamed.
#include <gtest/gtest.h>

#include "files_fixture.h"

namespace qx {
namespace {

using FilesRenameTest = FilesFixture;

TEST_F(FilesRenameTest, RenameMovesWithinTheDriveButNeverReplaces) {
  Make("A/ONE.TXT", "one");
  Make("B/TWO.TXT", "two");
  EXPECT_EQ(dos.Rename("C:\\a\\one.txt", "C:\\B\\NEW.TXT"), kDosOk);
  EXPECT_EQ(ReadFile(Host("B/NEW.TXT")), "one");
  EXPECT_FALSE(PathExists(Host("A/ONE.TXT")));
  EXPECT_EQ(dos.Rename("C:\\B\\NEW.TXT", "C:\\B\\two.txt"), kDosAccessDenied);
  EXPECT_EQ(ReadFile(Host("B/TWO.TXT")), "two");
  EXPECT_EQ(dos.Rename("C:\\B\\MISSING.TXT", "C:\\B\\X.TXT"), kDosFileNotFound);
  EXPECT_EQ(dos.Rename("C:\\B\\NEW.TXT", "C:\\NODIR\\X.TXT"), kDosPathNotFound);
}

TEST_F(FilesRenameTest, UniqueFilesAreNewHiddenAndInTheirDirectory) {
  MakeDir("AREA");
  ShortString first, second;
  DosHandle h1 = kNoHandle, h2 = kNoHandle;
  ASSERT_EQ(dos.CreateTemp("C:\\AREA\\", &first, &h1), kDosOk);
  ASSERT_EQ(dos.CreateTemp("C:\\AREA\\", &second, &h2), kDosOk);
  EXPECT_NE(first, second);
  uint32_t put = 0;
  EXPECT_EQ(dos.Write(h1, "abc", 3, &put), kDosOk);
  dos.Close(h1);
  dos.Close(h2);
  EXPECT_TRUE(List("C:\\AREA\\*.*", kAttrArchive).empty());
  EXPECT_EQ(List("C:\\AREA\\*.*", kAttrArchive | kAttrHidden).size(), 2u);
  EXPECT_EQ(dos.Rename(first, "C:\\AREA\\DONE.ZIP"), kDosOk);
  EXPECT_EQ(ReadFile(Host("AREA/DONE.ZIP")), "abc");
  DosHandle h3 = kNoHandle;
  EXPECT_EQ(dos.CreateTemp("C:\\NOWHERE\\", &first, &h3), kDosPathNotFound);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A new content left by a writer that was killed before its rename goes at
// the next replacement (made under the file's lock); other hidden files stay.
TEST_F(FilesRenameTest, ReplacementRemovesCopiesLeftByKilledWriters) {
  Make("DATA/FILES.DIR", "old");
  Make("DATA/.FILES.DIR.4242.100.tmp", "left by a killed node");
  Make("DATA/.FILES.DIR.notes", "a sysop's own file");
  DosHandle h = kNoHandle;
  ASSERT_EQ(dos.Open("C:\\DATA\\FILES.DIR", OpenMode::kReadWrite, &h), kDosOk);
  ASSERT_EQ(dos.LockExclusive(h), kDosOk);
  const uint8_t bytes[] = {'n', 'e', 'w'};
  ASSERT_EQ(dos.ReplaceContents(h, "C:\\DATA\\FILES.DIR", bytes), kDosOk);
  dos.Close(h);
  EXPECT_EQ(ReadFile(Host("DATA/FILES.DIR")), "new");
  EXPECT_FALSE(PathExists(Host("DATA/.FILES.DIR.4242.100.tmp")));
  EXPECT_TRUE(PathExists(Host("DATA/.FILES.DIR.notes")));
}

}  // namespace
}  // namespace qx
