// Tests of the shared text, number, file-name and clock operations.
#include "util/text_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fakes/test_machine.h"

namespace qx {
namespace {

// Most tests here feed fixed inputs to one text operation and compare the results, often from a
// table whose rows mark the edges of a rule. The strings hold at most 255 characters, so several
// tests push past that length and expect the result to be cut rather than refused. The last four
// build a TestMachine, since clock reading, file checks and direct screen output go through a
// Machine.
TEST(TextUtils, AddBackslash) {
  EXPECT_EQ(AddBackslash("C:\\BBS\\"), "C:\\BBS\\");
  EXPECT_EQ(AddBackslash("C:\\BBS"), "C:\\BBS\\");
  EXPECT_EQ(AddBackslash(""), "\\");
  ShortString full(std::string(255, 'x'));
  EXPECT_EQ(AddBackslash(full).size(), 255);  // cut at 255
}

TEST(TextUtils, CharInStringAndReplaceFirst) {
  EXPECT_TRUE(CharInString('b', "abc"));
  EXPECT_FALSE(CharInString('d', "abc"));
  EXPECT_FALSE(CharInString('a', ""));
  EXPECT_EQ(ReplaceFirst("@N and @N", "@N", "Bob"), "Bob and @N");
  EXPECT_EQ(ReplaceFirst("x@N", "@N", ""), "x");
  // Replacing the two-character mark by ten would give 250 + 10 = 260 characters, five more than
  // fit.
  ShortString long_text(std::string(250, 'a') + "@N");
  EXPECT_EQ(ReplaceFirst(long_text, "@N", "0123456789").size(), 255);
}

TEST(TextUtils, StrToInt) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Leading spaces are skipped, then come an optional sign and an optional "$" for hex. Anything
  // left over makes the whole result 0, even a trailing space. Values outside 32 bits give 0 as
  // well instead of wrapping: "$80000000" is not read as a negative number, though "-2147483648"
  // is accepted. A caller cannot tell such a 0 from a real one.
  const Case cases[] = {
      {" 42", 42},
      {"42 ", 0},
      {"-7", -7},
      {"+7", 7},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"abc", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"$", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 0},
      {"99999999999999999999", 0},
      {"4 2", 0},
      {"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextUtils, NumbersToText) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-123), "-123");
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
  // Five thousand million does not fit 32 bits, hence the separate 64-bit form.
  EXPECT_EQ(IntToStr64(5000000000LL), "5000000000");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(12), "12");
  // Two is the least width, not a limit: a longer number keeps all its digits.
  EXPECT_EQ(TwoDigits(1992), "1992");
}

TEST(TextUtils, GroupThousands) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The commas are set from the right, one for every three digits, and none is put before the
  // first digit. After the third comma the rest stays together, so 14 digits leave "12345" in
  // front.
  const Case cases[] = {{"", ""},
                        {"123", "123"},
                        {"999", "999"},
                        {"1000", "1,000"},
                        {"4096", "4,096"},
                        {"9999999", "9,999,999"},
                        {"2000000000", "2,000,000,000"},
                        {"12345678901234", "12345,678,901,234"}};  // three commas at most
  for (const Case& c : cases) EXPECT_EQ(GroupThousands(c.in), c.out) << c.in;
}

TEST(TextUtils, PaddingAndRepeat) {
  EXPECT_EQ(PadLeft("5", 3, ' '), "  5");
  // Text that is already wider than asked for is returned whole, not cut. A negative width
  // therefore changes nothing.
  EXPECT_EQ(PadRight("ABCD", 2, ' '), "ABCD");
  EXPECT_EQ(PadRight("AB", 4, '.'), "AB..");
  EXPECT_EQ(PadLeft("AB", -1, '.'), "AB");
  EXPECT_EQ(PadLeft("", 300, '.').size(), 255);
  EXPECT_EQ(RepeatChar(-3, 'x'), "");
  EXPECT_EQ(RepeatChar(0, 'x'), "");
  EXPECT_EQ(RepeatChar(3, 'x'), "xxx");
  EXPECT_EQ(RepeatChar(1000, 'x').size(), 255);
}

TEST(TextUtils, CaseAndSpaces) {
  EXPECT_EQ(UpperCase("abz AZ 09 \x84{"), "ABZ AZ 09 \x84{");  // only a..z change
  EXPECT_EQ(RemoveSpaces(" A B  C "), "ABC");
}

TEST(TextUtils, PaddedFileName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The name is split at the first dot. The front is filled to eight characters but not cut, so
  // LONGNAME1 keeps its nine and the result is 13 long. The extension is made exactly three:
  // "TOOLONG" becomes "TOO", and "A.B.C" has the extension "B.C".
  const Case cases[] = {{"FOO.ZIP", "FOO     .ZIP"},   {"README", "README  .   "},
                        {"A.B", "A       .B  "},       {"LONGNAME1.TXT", "LONGNAME1.TXT"},
                        {"A.TOOLONG", "A       .TOO"}, {"A.B.C", "A       .B.C"},
                        {".PROFILE", "        .PRO"},  {"", "        .   "}};
  for (const Case& c : cases) {
    EXPECT_EQ(PaddedFileName(c.in), c.out) << c.in;
  }
  EXPECT_EQ(RemoveSpaces(PaddedFileName("FOO.ZIP")), "FOO.ZIP");
}

TEST(TextUtils, FormatTimeKeepsTheBoardsClockRule) {
  struct Case {
    uint16_t h, m;
    const char* text;
  };
  // The suffix is "a" for hours 1 to 12 and "p" for 13 to 23 and for 0. Half past noon therefore
  // shows as "12:30a" and five past midnight as "12:05p", the reverse of common usage.
  const Case cases[] = {{0, 5, "12:05p"},   {12, 30, "12:30a"}, {9, 15, "09:15a"},
                        {21, 40, "09:40p"}, {13, 0, "01:00p"},  {23, 59, "11:59p"},
                        {1, 1, "01:01a"}};
  for (const Case& c : cases) EXPECT_EQ(FormatTime(c.h, c.m), c.text) << c.h << ":" << c.m;
}

TEST(TextUtils, ClockTimeAndTodayDateReadTheClock) {
  TestMachine t(DateTime{2026, 3, 7, 0, 5, 0, 0});
  Machine m = t.machine();
  EXPECT_EQ(ClockTime(m), "12:05p");
  EXPECT_EQ(TodayDate(m), "03/07/2026");
  // Moving on by 12 hours and 25 minutes takes the clock from 00:05 to 12:30, so both unusual
  // hours are seen through a Machine as well.
  t.clock.Advance((12 * 60 + 25) * 60 * 1000LL);
  EXPECT_EQ(ClockTime(m), "12:30a");
}

TEST(TextUtils, FileExistsNeedsAWritableFile) {
  TestMachine t;
  Machine m = t.machine();
  WriteFile(t.dir.Sub("PLAIN.TXT"), "x");
  WriteFile(t.dir.Sub("RO.TXT"), "x");
  ASSERT_EQ(chmod(t.dir.Sub("RO.TXT").c_str(), 0444), 0);
  mkdir(t.dir.Sub("SUBDIR").c_str(), 0755);
  EXPECT_TRUE(FileExists(m, ShortString(t.dir.Sub("PLAIN.TXT"))));
  // The DOS path leads to the same file as the host path above, because drive C is the test
  // directory.
  EXPECT_TRUE(FileExists(m, "C:\\PLAIN.TXT"));
  EXPECT_FALSE(FileExists(m, ShortString(t.dir.Sub("RO.TXT"))));
  EXPECT_FALSE(FileExists(m, ShortString(t.dir.Sub("SUBDIR"))));
  EXPECT_FALSE(FileExists(m, ShortString(t.dir.Sub("MISSING.TXT"))));
  EXPECT_FALSE(FileExists(m, ""));
  EXPECT_FALSE(FileExists(m, "Q:\\NODRIVE\\X"));  // never stops the run
}

TEST(TextUtils, PutTextWrapsAndLeavesTheCursor) {
  TestMachine t;
  Machine m = t.machine();
  // The cursor is parked away from the text, so a PutText that moved it and did not put it back
  // would be noticed.
  t.console.GotoXY(5, 6);
  uint8_t attr_before = t.console.TextAttr();
  PutText(m, 79, 3, "ABC", 14, 1);
  const Screen& s = t.console.screen();
  // Columns run from 1 to 80. Starting at 79, the third letter passes the edge and lands in column
  // 1 of the next row.
  EXPECT_EQ(s.at(79, 3).ch, 'A');
  EXPECT_EQ(s.at(80, 3).ch, 'B');
  EXPECT_EQ(s.at(1, 4).ch, 'C');
  // The attribute holds the background in its upper four bits, so yellow 14 on blue 1 is 14 + 16 =
  // 30.
  EXPECT_EQ(s.at(79, 3).attr, 14 + 16 * 1);
  EXPECT_EQ(t.console.WhereX(), 5);
  EXPECT_EQ(t.console.WhereY(), 6);
  EXPECT_EQ(t.console.TextAttr(), attr_before);
  EXPECT_EQ(t.console.transcript(), "");  // a direct write is no console output
}

}  // namespace
}  // namespace qx
