// Tests of the day numbers and of the GIF name test and specification.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "bbsdata/dates.h"
#include "bbsdata/gif_reader.h"
#include "fakes/test_machine.h"

namespace qx {
namespace {

TEST(Dates, DayNumbersAndBack) {
  struct Case {
    int32_t month, day, year, jdn;
    const char* text;
  };
  const Case cases[] = {
      {1, 1, 1985, 2446067, "01/01/1985"},   {3, 7, 1992, 2446067 + 2622, "03/07/1992"},
      {2, 29, 2000, 2451604, "02/29/2000"},  {3, 1, 2000, 2451605, "03/01/2000"},
      {12, 31, 1999, 2451544, "12/31/1999"}, {9, 18, 2074, 2446067 + 32767, "09/18/2074"},
      {1, 1, 2000, 2451545, "01/01/2000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(c.month, c.day, c.year), c.jdn) << c.text;
    EXPECT_EQ(DateOfDayNumber(c.jdn), (CalendarDate{c.month, c.day, c.year})) << c.text;
    EXPECT_EQ(DateText(c.jdn), c.text);
  }
  // Every day of four years, and across a century that is not a leap year.
  for (int32_t jdn = DayNumber(1, 1, 1899); jdn < DayNumber(1, 1, 1903); ++jdn) {
    CalendarDate d = DateOfDayNumber(jdn);
    ASSERT_EQ(DayNumber(d.month, d.day, d.year), jdn);
  }
  EXPECT_EQ(DateOfDayNumber(DayNumber(2, 28, 1900) + 1), (CalendarDate{3, 1, 1900}));
}

TEST(Dates, TodayFromTheClock) {
  TestMachine t(DateTime{1992, 3, 7, 23, 59, 0, 0});
  Machine m = t.machine();
  EXPECT_EQ(TodayDayNumber(m) - DayNumber(1, 1, 1985), 2622);
}

TEST(Gif, Names) {
  struct Case {
    const char* name;
    bool gif;
  };
  const Case cases[] = {{"FOO     .GIF", true},  {"foo     .gif", true},  {"FOO     .GYF", true},
                        {"FOO.GIF", true},       {"FOO     .GI ", false}, {"FOO     .   ", false},
                        {"GIF     .   ", false}, {"FOOGIF  .TXT", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsGifName(c.name), c.gif) << c.name;
}

std::string GifHead(uint16_t w, uint16_t h, uint8_t packed) {
  std::string b = "GIF89a";
  b += static_cast<char>(w & 0xFF);
  b += static_cast<char>(w >> 8);
  b += static_cast<char>(h & 0xFF);
  b += static_cast<char>(h >> 8);
  b += static_cast<char>(packed);
  return b;
}

TEST(Gif, Specification) {
  TestMachine t;
  Machine m = t.machine();
  struct Case {
    std::string bytes;
    const char* shown;
  };
  const Case cases[] = {
      {GifHead(640, 480, 0xF7) + "rest", "(640x480,256c) "},
      {GifHead(1024, 768, 0x07), "(1024x768,256c)"},
      {GifHead(65535, 65535, 0x77), "(65535x65535,256c)"},
      {GifHead(1, 2, 0xF8), "(1x2,2c)       "},  // bits 3..7 do not matter
      {GifHead(320, 200, 0x03), "(320x200,16c)  "},
      {GifHead(640, 480, 0xF7).substr(0, 10), ""},  // 10 bytes
      {"", ""},
  };
  for (const Case& c : cases) {
    WriteFile(t.dir.Sub("PIC.GIF"), c.bytes);
    EXPECT_EQ(GifSpecification(m, ShortString(t.dir.Sub("PIC.GIF"))), c.shown) << c.shown;
  }
  // Blanks in the path are removed before the open.
  WriteFile(t.dir.Sub("PIC.GIF"), GifHead(8, 8, 0));
  EXPECT_EQ(GifSpecification(m, ShortString(t.dir.Sub("PIC     .GIF"))), "(8x8,2c)       ");
  EXPECT_EQ(GifSpecification(m, ShortString(t.dir.Sub("MISSING.GIF"))), "");
  // The probe opens for reading and writing: a read-only picture gives no
  // specification, and never stops the run.
  ASSERT_EQ(chmod(t.dir.Sub("PIC.GIF").c_str(), 0444), 0);
  EXPECT_EQ(GifSpecification(m, ShortString(t.dir.Sub("PIC.GIF"))), "");
}

// A picture's name that leads elsewhere is not read: nothing of a file
// outside the receiving directory reaches the caller, not even its size.
TEST(Gif, OnlyTheFileTheSearchSawIsRead) {
  TestMachine t;
  Machine m = t.machine();
  const std::string outside = t.dir.Sub("OUTSIDE.GIF"), name = t.dir.Sub("PIC.GIF");
  WriteFile(outside, GifHead(640, 480, 0xF7));
  WriteFile(name, GifHead(8, 8, 0));
  SearchRec rec;
  ASSERT_EQ(t.dos.FindFirst(ShortString(name), kAttrArchive, &rec), kDosOk);
  t.dos.FindClose(&rec);
  EXPECT_EQ(GifSpecification(m, ShortString(name), &rec.Identity), "(8x8,2c)       ");
  // The seen file lives on under another name, so that its inode is not
  // given to the new files below.
  ASSERT_EQ(::link(name.c_str(), t.dir.Sub("KEPT").c_str()), 0);
  struct Case {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"a symbolic link", [&] { return ::symlink(outside.c_str(), name.c_str()); }},
      {"a hard link", [&] { return ::link(outside.c_str(), name.c_str()); }},
      {"another file", [&] { return WriteFile(name, GifHead(9, 9, 0)), 0; }},
  };
  for (const Case& c : cases) {
    ::unlink(name.c_str());
    ASSERT_EQ(c.make(), 0) << c.what;
    EXPECT_EQ(GifSpecification(m, ShortString(name), &rec.Identity), "") << c.what;
  }
}

}  // namespace
}  // namespace qx
