// Directory searches: attribute masks, aliases, symbolic links, order,
// patterns, sizes and stamps, and files that go while a search runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "files_fixture.h"

namespace qx {
namespace {

using FilesSearchTest = FilesFixture;
using Names = std::vector<std::string>;

// Hidden files and directories are listed only when the mask asks for them: 0x27 brings in
// PARTIA~1, 0x20 leaves it out, and 0x37, which adds the directory bit 0x10, brings in SUBDIR.
TEST_F(FilesSearchTest, MasksAliasesAndLinksInAReceiveDirectory) {
  MakeDir("in");
  Make("in/foo.zip", "small");
  Make("in/Cool Demo 2024.zip", "long name");
  Make("in/.partial", "hidden");
  MakeDir("in/subdir");
  // One link leads to a file beside it, the other to a directory outside the drive. Neither may
  // turn up in the lists below, not even under 0x37.
  ASSERT_EQ(::symlink("foo.zip", Host("in/LINK.ZIP").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", Host("in/ETC").c_str()), 0);
  // The order is that of the shown names, so the alias COOLDE~1.ZIP comes before FOO.ZIP.
  EXPECT_EQ(List("C:\\IN\\*.*", 0x27), (Names{"COOLDE~1.ZIP", "FOO.ZIP", "PARTIA~1"}));
  EXPECT_EQ(List("C:\\IN\\*.*", 0x20), (Names{"COOLDE~1.ZIP", "FOO.ZIP"}));
  EXPECT_EQ(List("C:\\IN\\*.*", 0x37), (Names{"COOLDE~1.ZIP", "FOO.ZIP", "PARTIA~1", "SUBDIR"}));
  // Plain files need no bit in the mask: 0 finds them although they carry the archive attribute.
  EXPECT_EQ(List("C:\\IN\\*.ZIP", 0x00), (Names{"COOLDE~1.ZIP", "FOO.ZIP"}));
  EXPECT_EQ(List("C:\\IN\\*.*", kAttrVolume), Names{});
  EXPECT_EQ(Slurp("C:\\IN\\COOLDE~1.ZIP"), "long name");  // the alias opens the long name
  EXPECT_EQ(Slurp("C:\\IN\\PARTIA~1"), "hidden");
  uint8_t attr;
  EXPECT_EQ(dos.GetAttr("C:\\IN\\PARTIA~1", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrArchive | kAttrHidden);
  EXPECT_EQ(dos.Delete("C:\\IN\\COOLDE~1.ZIP"), kDosOk);
  EXPECT_FALSE(PathExists(Host("in/Cool Demo 2024.zip")));
}

TEST_F(FilesSearchTest, NamesDifferingOnlyInCaseAreBothReachable) {
  Make("foo.zip", "lower");
  Make("FOO.ZIP", "upper");
  EXPECT_EQ(List("*.*", 0x27), (Names{"FOO.ZIP", "FOO~1.ZIP"}));
  EXPECT_EQ(Slurp("foo.zip"), "upper");  // DOS is case-blind: FOO.ZIP
  EXPECT_EQ(Slurp("FOO~1.ZIP"), "lower");
  // The delete has to follow the alias to the lower-case file. Matching host names by case alone
  // could not tell the two apart and might remove the wrong one.
  ASSERT_EQ(dos.Delete("FOO~1.ZIP"), kDosOk);
  EXPECT_TRUE(PathExists(Host("FOO.ZIP")));
  EXPECT_FALSE(PathExists(Host("foo.zip")));
}

TEST_F(FilesSearchTest, EntriesAreDescribedAsDosShowsThem) {
  Make("b.txt", std::string(1234, 'b'));
  Make("A.TXT", "");
  struct tm tm = {};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is the March expected below.
  tm.tm_year = 1992 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 10;
  tm.tm_min = 15;
  // A DOS time keeps seconds in steps of two, so 21 comes back as 20.
  tm.tm_sec = 21;
  // With -1 mktime itself works out whether summer time applies, which keeps the hour at 10 in any
  // time zone.
  tm.tm_isdst = -1;
  struct timeval tv[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  ASSERT_EQ(::utimes(Host("b.txt").c_str(), tv), 0);
  ASSERT_EQ(::chmod(Host("b.txt").c_str(), 0444), 0);
  SearchRec rec;
  // The mask is 0, yet the read-only B.TXT is found too: that attribute is reported in Attr but
  // does not hide a file.
  ASSERT_EQ(dos.FindFirst("*.TXT", 0, &rec), kDosOk);
  EXPECT_EQ(rec.Name, "A.TXT");
  ASSERT_EQ(dos.FindNext(&rec), kDosOk);
  EXPECT_EQ(rec.Name, "B.TXT");
  EXPECT_EQ(rec.Size, 1234);
  EXPECT_EQ(rec.Attr, kAttrArchive | kAttrReadOnly);
  DosStamp s = UnpackDosTime(rec.Time);
  EXPECT_EQ((std::vector<int>{s.year, s.month, s.day, s.hour, s.minute, s.second}),
            (std::vector<int>{1992, 3, 7, 10, 15, 20}));
  EXPECT_EQ(dos.FindNext(&rec), kDosNoMoreFiles);
  // Running out of entries ends the search and sets the id to 0, so no FindClose follows here.
  EXPECT_EQ(rec.search_id, 0u);
}

// DOS's 32 bits read unsigned: every size below 4 GiB as it is, a larger
// one as the most the field holds, never a negative or a wrapped one.
TEST_F(FilesSearchTest, SizesUpToFourGigabytesAreKept) {
  // The first size is past the signed 32-bit range and would read as negative. The second is
  // exactly the largest value the field holds. The third would wrap to 1 GiB + 7 if its upper bits
  // were just cut off.
  struct Case {
    int64_t bytes;
    uint32_t shown;
  } cases[] = {{(2LL << 30) + 5, (2u << 30) + 5},
               {(4LL << 30) - 1, 0xFFFFFFFFu},
               {(5LL << 30) + 7, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    int fd = ::open(Host("BIG.DAT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, c.bytes), 0);  // sparse
    ::close(fd);
    SearchRec rec;
    ASSERT_EQ(dos.FindFirst("BIG.DAT", 0, &rec), kDosOk);
    EXPECT_EQ(static_cast<uint32_t>(rec.Size), c.shown) << c.bytes;
    // Only FindFirst was called, so the search is still under way and is ended by hand before rec
    // goes out of scope.
    dos.FindClose(&rec);
  }
}

TEST_F(FilesSearchTest, NothingFoundAndMissingDirectory) {
  Make("a.txt");
  SearchRec rec;
  // An existing directory without a match gives "no more files"; a missing directory or an
  // unmapped drive gives "path not found". FindNext after such a failed start finds nothing more.
  EXPECT_EQ(dos.FindFirst("*.ZIP", 0x27, &rec), kDosNoMoreFiles);
  EXPECT_EQ(dos.FindFirst("C:\\NONE\\*.*", 0x27, &rec), kDosPathNotFound);
  EXPECT_EQ(dos.FindFirst("Q:\\*.*", 0x27, &rec), kDosPathNotFound);
  EXPECT_EQ(dos.FindNext(&rec), kDosNoMoreFiles);
}

TEST_F(FilesSearchTest, FilesMovedOutDuringTheSearchAreEachSeenOnce) {
  MakeDir("in");
  for (const char* n :
       {"Cool Demo 1.zip", "Cool Demo 2.zip", "Cool Demo 3.zip", "a.txt", "b.txt", "c.txt"}) {
    // Each file holds its own host name, so the copy in AREA tells which long name an alias stood
    // for.
    Make(std::string("in/") + n, n);
  }
  MakeDir("area");
  Names seen;
  SearchRec rec;
  bool deleted_ahead = false;
  // Aliases must hold still while files leave. If Cool Demo 2.zip were renumbered to ~1 once Cool
  // Demo 1.zip had gone, opening the shown ~2 would reach Cool Demo 3.zip, and one file would be
  // missed.
  for (DosError e = dos.FindFirst("C:\\IN\\*.*", 0x20, &rec); e == kDosOk; e = dos.FindNext(&rec)) {
    std::string name = rec.Name.str();
    seen.push_back(name);
    // Moves the file out by the name the search showed (alias included).
    DosError err;
    std::string bytes = Slurp("C:\\IN\\" + name, &err);
    ASSERT_EQ(err, kDosOk) << name;
    DosHandle h;
    uint32_t put;
    ASSERT_EQ(dos.Create("C:\\AREA\\" + name, 0, &h), kDosOk);
    dos.Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &put);
    dos.Close(h);
    ASSERT_EQ(dos.Delete("C:\\IN\\" + name), kDosOk) << name;
    // This happens in the first pass, while A.TXT is handled. C.TXT is then missing from the names
    // seen, so the search must pass over entries whose file has gone.
    if (!deleted_ahead) {  // another process takes one that is still to come
      ASSERT_EQ(::unlink(Host("in/c.txt").c_str()), 0);
      deleted_ahead = true;
    }
  }
  EXPECT_EQ(seen, (Names{"A.TXT", "B.TXT", "COOLDE~1.ZIP", "COOLDE~2.ZIP", "COOLDE~3.ZIP"}));
  EXPECT_EQ(ReadFile(Host("area/COOLDE~3.ZIP")), "Cool Demo 3.zip");
}

TEST_F(FilesSearchTest, AnotherSearchOnTheSameRecordReplacesTheFirst) {
  Make("a.txt");
  Make("b.txt");
  SearchRec rec;
  ASSERT_EQ(dos.FindFirst("*.*", 0, &rec), kDosOk);
  uint32_t first = rec.search_id;
  ASSERT_EQ(dos.FindFirst("B.*", 0, &rec), kDosOk);
  EXPECT_NE(rec.search_id, first);
  EXPECT_EQ(rec.Name, "B.TXT");
  // The first search still had B.TXT to give after A.TXT. Getting nothing more here shows that
  // FindNext follows the new pattern and not the old search.
  EXPECT_EQ(dos.FindNext(&rec), kDosNoMoreFiles);
}

}  // namespace
}  // namespace qx
