// Attributes: read-only that holds for root, user.DOSATTRIB in its text and
// binary forms, hidden and system files in searches, SetAttr.
#include <sys/stat.h>
#include <sys/xattr.h>

#include "files_fixture.h"
#include "platform/posix/files/dos_attrib.h"

namespace qx {
namespace {

using FilesAttrTest = FilesFixture;

// The mask drops the file type bits, so the result can be compared with a plain octal mode such as
// 0444.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Flags of 0 let the call create the attribute or replace it, and the value goes in by its size,
// without a closing NUL.
void SetXattr(const std::string& path, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), kDosAttribXattr, value.data(), value.size(), 0), 0);
}

TEST(DosAttribTest, ParsesTextAndSambaBinaryForms) {
  using namespace std::string_literals;
  // Samba's version-5 record: empty text, pad, version 5, level 5, pad,
  // valid flags 0x11, attribute 0x22.
  std::string v5 = "\0\0\x05\0\x05\0\0\0\x11\0\0\0\x22\0\0\0"s + std::string(8, '\0');
  std::string v5_invalid = v5;
  // Byte 8 is the low byte of the valid flags. 0x11 has bit 0x01 set and 0x10 has not, so the same
  // 0x22 further on must now be passed over.
  v5_invalid[8] = 0x10;  // attribute not marked valid
  // The s suffix keeps NULs inside a value: "0x22\0"s is five bytes long. The -1 rows are a
  // missing 0x prefix, digits that are not hex, an empty value and a binary record with 9 where
  // the version stands.
  struct Case {
    std::string value;
    int attr;  // -1: none
  } cases[] = {
      {"0x22", 0x22}, {"0x22\0"s, 0x22},   {"0X1", 0x01}, {"0x20\0\0\x03\0"s, 0x20},
      {v5, 0x22},     {v5_invalid, -1},    {"22", -1},    {"0xZZ", -1},
      {"", -1},       {"\0\0\x09\0"s, -1},
  };
  for (const Case& c : cases) {
    std::optional<uint8_t> got = ParseDosAttrib(c.value);
    EXPECT_EQ(got ? int{*got} : -1, c.attr) << c.value.size();
  }
  EXPECT_EQ(FormatDosAttrib(0x27), "0x27");
}

// Mode bits do not stop root on the host, so the refusals have to come from the DOS layer. One
// file is read-only by its mode, the other only by its attribute text.
TEST_F(FilesAttrTest, ReadOnlyHoldsEvenForRoot) {
  Make("ro.dat", "keep");
  Make("flag.dat", "keep");
  ASSERT_EQ(::chmod(Host("ro.dat").c_str(), 0444), 0);
  SetXattr(Host("flag.dat"), "0x21");  // read-only by the DOS attribute alone
  for (const char* name : {"RO.DAT", "FLAG.DAT"}) {
    DosHandle h;
    EXPECT_EQ(dos.Open(name, OpenMode::kReadWrite, &h), kDosAccessDenied) << name;
    EXPECT_EQ(dos.Open(name, OpenMode::kWrite, &h), kDosAccessDenied) << name;
    EXPECT_EQ(dos.Create(name, 0, &h), kDosAccessDenied) << name;
    EXPECT_EQ(dos.Delete(name), kDosAccessDenied) << name;
    ASSERT_EQ(dos.Open(name, OpenMode::kRead, &h), kDosOk) << name;
    dos.Close(h);
    uint8_t attr;
    EXPECT_EQ(dos.GetAttr(name, &attr), kDosOk);
    EXPECT_EQ(attr, kAttrArchive | kAttrReadOnly) << name;
  }
  // A refused Create must fail before it empties the file, which the contents show.
  EXPECT_EQ(ReadFile(Host("ro.dat")), "keep");
  EXPECT_EQ(ReadFile(Host("flag.dat")), "keep");
  // Directories are never opened as files either.
  MakeDir("sub");
  DosHandle h;
  EXPECT_EQ(dos.Open("SUB", OpenMode::kRead, &h), kDosAccessDenied);
  EXPECT_EQ(dos.Delete("SUB"), kDosAccessDenied);
}

TEST_F(FilesAttrTest, SetAttrReadOnlyTurnsTheWriteBitsOffAndOn) {
  Make("f.dat");
  // The mode is set outright because the umask decides what a new file gets. All three write bits
  // must go, 0664 to 0444, while clearing read-only is only required to give the owner's bit back.
  ASSERT_EQ(::chmod(Host("f.dat").c_str(), 0664), 0);
  ASSERT_EQ(dos.SetAttr("F.DAT", kAttrReadOnly | kAttrArchive), kDosOk);
  EXPECT_EQ(ModeOf(Host("f.dat")), 0444u);
  DosHandle h;
  EXPECT_EQ(dos.Open("F.DAT", OpenMode::kReadWrite, &h), kDosAccessDenied);
  ASSERT_EQ(dos.SetAttr("F.DAT", kAttrArchive), kDosOk);
  EXPECT_TRUE(ModeOf(Host("f.dat")) & S_IWUSR);
  ASSERT_EQ(dos.Open("F.DAT", OpenMode::kReadWrite, &h), kDosOk);
  dos.Close(h);
  EXPECT_EQ(dos.SetAttr("F.DAT", kAttrDirectory), kDosAccessDenied);
  EXPECT_EQ(dos.SetAttr("NONE.DAT", 0), kDosFileNotFound);
}

TEST_F(FilesAttrTest, HiddenAndSystemShowOnlyWhenTheMaskAsksForThem) {
  Make("plain.dat");
  Make("hidden.dat");
  Make("system.dat");
  SetXattr(Host("hidden.dat"), "0x22");
  SetXattr(Host("system.dat"), "0x24");
  DosHandle h;
  // This file carries both bits, so a mask with just one of them must not list it: it is absent
  // from the hidden list and from the system list, and appears only under 0x27.
  ASSERT_EQ(dos.Create("QUENDRIX.$$$", kAttrHidden | kAttrSystem, &h), kDosOk);
  dos.Close(h);
  using Names = std::vector<std::string>;
  EXPECT_EQ(List("*.*", 0x00), (Names{"PLAIN.DAT"}));
  EXPECT_EQ(List("*.*", kAttrHidden), (Names{"HIDDEN.DAT", "PLAIN.DAT"}));
  EXPECT_EQ(List("*.*", kAttrSystem), (Names{"PLAIN.DAT", "SYSTEM.DAT"}));
  EXPECT_EQ(List("*.*", 0x27), (Names{"HIDDEN.DAT", "PLAIN.DAT", "QUENDRIX.$$$", "SYSTEM.DAT"}));
  uint8_t attr;
  ASSERT_EQ(dos.GetAttr("QUENDRIX.$$$", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrArchive | kAttrHidden | kAttrSystem);
  // Emptying it again with plain attributes makes it plain.
  ASSERT_EQ(dos.Create("QUENDRIX.$$$", 0, &h), kDosOk);
  dos.Close(h);
  ASSERT_EQ(dos.GetAttr("QUENDRIX.$$$", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrArchive);
  ASSERT_EQ(dos.SetAttr("PLAIN.DAT", kAttrHidden), kDosOk);
  // The mask counts even when the pattern is the file's exact name.
  EXPECT_EQ(List("PLAIN.DAT", 0x00), (Names{}));
  EXPECT_EQ(dos.Delete("HIDDEN.DAT"), kDosOk);  // hidden is no protection
}

// Read-only given at creation binds later opens, not the handle that Create returns, so the new
// file can still be filled.
TEST_F(FilesAttrTest, CreateReadOnlyGivesAWritableHandleToAReadOnlyFile) {
  DosHandle h;
  ASSERT_EQ(dos.Create("RO.NEW", kAttrReadOnly, &h), kDosOk);
  uint32_t put;
  EXPECT_EQ(dos.Write(h, "data", 4, &put), kDosOk);
  EXPECT_EQ(put, 4u);
  dos.Close(h);
  EXPECT_EQ(ModeOf(Host("RO.NEW")) & 0222, 0u);
  EXPECT_EQ(ReadFile(Host("RO.NEW")), "data");
}

}  // namespace
}  // namespace qx
