// The services a delivery trusts a name by, on the real host: opening
// without following a link, who an open file is, deleting a name only while
// it is still that file, and work files held under their lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "files_fixture.h"

namespace qx {
namespace {

using FilesIdentityTest = FilesFixture;

TEST_F(FilesIdentityTest, OpenNoFollowTakesOneRegularFileOnly) {
  Make("PLAIN.TXT", "plain");
  Make("RO.TXT", "read only");
  ::chmod(Host("RO.TXT").c_str(), 0444);
  ASSERT_EQ(::symlink(Host("PLAIN.TXT").c_str(), Host("LINK.TXT").c_str()), 0);
  ASSERT_EQ(::mkfifo(Host("PIPE.TXT").c_str(), 0644), 0);
  MakeDir("DIR.TXT");
  struct Case {
    const char* name;
    OpenMode mode;
    DosError result;
  } cases[] = {
      {"PLAIN.TXT", OpenMode::kReadWrite, kDosOk},
      {"LINK.TXT", OpenMode::kRead, kDosAccessDenied},
      {"PIPE.TXT", OpenMode::kRead, kDosAccessDenied},
      {"DIR.TXT", OpenMode::kRead, kDosAccessDenied},
      {"RO.TXT", OpenMode::kReadWrite, kDosAccessDenied},
      {"RO.TXT", OpenMode::kRead, kDosOk},
      {"NONE.TXT", OpenMode::kRead, kDosFileNotFound},
  };
  for (const Case& c : cases) {
    DosHandle h = kNoHandle;
    EXPECT_EQ(dos.OpenNoFollow(c.name, c.mode, &h), c.result) << c.name;
    if (h != kNoHandle) dos.Close(h);
  }
}

TEST_F(FilesIdentityTest, IdentityIsTheSearchsAndCountsLinks) {
  Make("A.TXT");
  SearchRec rec;
  ASSERT_EQ(dos.FindFirst("A.TXT", kAttrArchive, &rec), kDosOk);
  dos.FindClose(&rec);
  DosHandle h = kNoHandle;
  ASSERT_EQ(dos.OpenNoFollow("A.TXT", OpenMode::kRead, &h), kDosOk);
  FileIdentity id;
  ASSERT_EQ(dos.Identify(h, &id), kDosOk);
  EXPECT_TRUE(id.SameFile(rec.Identity));
  EXPECT_TRUE(id.regular);
  EXPECT_EQ(id.links, 1u);
  ASSERT_EQ(::link(Host("A.TXT").c_str(), Host("B.TXT").c_str()), 0);
  ASSERT_EQ(dos.Identify(h, &id), kDosOk);
  EXPECT_EQ(id.links, 2u);
  dos.Close(h);
}

TEST_F(FilesIdentityTest, DeleteIfSameErasesOnlyTheFileStillUnderTheName) {
  Make("A.TXT", "mine");
  DosHandle h = kNoHandle;
  ASSERT_EQ(dos.OpenNoFollow("A.TXT", OpenMode::kRead, &h), kDosOk);
  Make("NEW.TXT", "theirs");
  ASSERT_EQ(::rename(Host("NEW.TXT").c_str(), Host("A.TXT").c_str()), 0);
  EXPECT_EQ(dos.DeleteIfSame("A.TXT", h), kDosFileNotFound);
  EXPECT_EQ(ReadFile(Host("A.TXT")), "theirs");
  dos.Close(h);
  ASSERT_EQ(dos.OpenNoFollow("A.TXT", OpenMode::kRead, &h), kDosOk);
  ::chmod(Host("A.TXT").c_str(), 0444);  // checked files go even when read-only
  EXPECT_EQ(dos.DeleteIfSame("A.TXT", h), kDosOk);
  EXPECT_FALSE(PathExists(Host("A.TXT")));
  EXPECT_EQ(dos.CommitDirectory("C:\\"), kDosOk);
  dos.Close(h);
}

// A work file is held under its lock from its creation to its close, and
// only names of its own form are listed.
TEST_F(FilesIdentityTest, WorkFilesAreLockedAndListedByTheirTag) {
  ShortString copy, record;
  DosHandle hc = kNoHandle, hr = kNoHandle;
  ASSERT_EQ(dos.CreateTemp("C:\\", &copy, &hc), kDosOk);
  ASSERT_EQ(dos.CreateWorkFile("C:\\", ".dlv", &record, &hr), kDosOk);
  for (const char* other : {".qx-abc", ".qx-abc123.tmp", "x.qx-abc123", ".qx-ab.d12.dlv"}) {
    Make(other);
  }
  std::vector<ShortString> listed;
  ASSERT_EQ(dos.ListWorkFiles("C:\\", "", &listed), kDosOk);
  EXPECT_EQ(listed, std::vector<ShortString>{copy});
  ASSERT_EQ(dos.ListWorkFiles("C:\\", ".dlv", &listed), kDosOk);
  EXPECT_EQ(listed, std::vector<ShortString>{record});
  const std::string host = Host(record.str().substr(3));
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);  // held by its creator
  dos.Close(hr);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // free once it is closed
  ::close(fd);
  dos.Close(hc);
}

}  // namespace
}  // namespace qx
