// The shared text, number, file-name and clock operations.  Texts are CP437
// ShortStrings (at most 255 characters, every result cut there); numbers are
// signed 32-bit unless named 64; screen positions count from 1 (column 1..80,
// row 1..25).
#include "util/text_utils.h"

#include <cstdio>

#include "platform/record_file.h"

namespace qx {

bool CharInString(uint8_t ch, const ShortString& s) {
  return s.find(ch) >= 0;
}

// An empty path comes back as a lone backslash, and one that already ends in a backslash is
// returned as it is, so a second call adds nothing.
ShortString AddBackslash(const ShortString& s) {
  if (!s.empty() && s.back() == '\\') return s;
  return s + "\\";
}

bool FileExists(Machine& m, const ShortString& path) {
  if (path.empty()) return false;
  RecordFile f(m, 128);
  if (f.TryOpen(path) != kDosOk) return false;
  f.Close();
  return true;
}

ShortString ReplaceFirst(const ShortString& s, const ShortString& pattern,
                         const ShortString& replacement) {
  // An empty pattern is found at position 0, so the replacement then goes in front of the whole
  // text.
  int at = s.find(pattern.view());
  if (at < 0) return s;
  return s.substr(0, at) + replacement + s.substr(at + pattern.size());
}

void PutText(Machine& m, uint8_t column, uint8_t row, const ShortString& text, uint8_t foreground,
             uint8_t background) {
  if (text.empty()) return;
  // Foreground 15 on background 1 gives 15 + 16 = 31; a background of 8 or more reaches bit 7, the
  // blink bit.
  m.console.PutText(column, row, text.view(), static_cast<uint8_t>(foreground + 16 * background));
}

// Pads a single digit only: 7 gives "07", while 123 stays "123".
ShortString TwoDigits(uint16_t n) {
  ShortString r = IntToStr(n);
  if (r.size() == 1) return "0" + r;
  return r;
}

int32_t ShownSecondsOfMinute(int32_t seconds_left) {
  // Both divisions drop their remainder, so the order of the steps matters: 30 s gives 50
  // hundredths and 30 again, but 1 s gives 1 hundredth and then 0.
  return (((seconds_left % 60) * 100) / 60) * 60 / 100;
}

// A text already at or over the width is returned whole, never cut to it.
ShortString PadLeft(const ShortString& s, int16_t width, uint8_t ch) {
  if (s.size() >= width) return s;
  return RepeatChar(static_cast<int16_t>(width - s.size()), ch) + s;
}

ShortString PadRight(const ShortString& s, int16_t width, uint8_t ch) {
  if (s.size() >= width) return s;
  return s + RepeatChar(static_cast<int16_t>(width - s.size()), ch);
}

// A zero or negative count gives an empty text, and a count above 255 stops at 255.
ShortString RepeatChar(int16_t count, uint8_t ch) {
  ShortString r;
  for (int i = 0; i < count && i < ShortString::kMax; ++i) r.push_back(ch);
  return r;
}

ShortString UpperCase(const ShortString& s) {
  ShortString r = s;
  for (int i = 0; i < r.size(); ++i) {
    // Only a to z change; accented CP437 letters keep their bytes.
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<uint8_t>(r[i] - 'a' + 'A');
  }
  return r;
}

ShortString IntToStr(int32_t n) {
  return IntToStr64(n);
}

ShortString IntToStr64(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
  return ShortString(buf);
}

namespace {

int DigitValue(uint8_t c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Accepts leading spaces, one sign and a "$" for hexadecimal, so "-$10" gives -16. Anything else,
// a trailing space included, makes the whole result 0, which callers cannot tell from a real "0".
int32_t StrToInt(const ShortString& s) {
  int i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = i < n && s[i] == '$';
  if (hex) ++i;
  if (i >= n) return 0;
  // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" gives 0.
  // Testing after each digit keeps the 64-bit value from overflowing, however long the text.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  for (; i < n; ++i) {
    int d = DigitValue(s[i], hex);
    if (d < 0) return 0;
    value = value * (hex ? 16 : 10) + d;
    if (value > limit) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

ShortString FormatTime(uint16_t hour, uint16_t minute) {
  if (hour == 0) hour = 24;
  if (hour > 12) return TwoDigits(static_cast<uint16_t>(hour - 12)) + ":" + TwoDigits(minute) + "p";
  return TwoDigits(hour) + ":" + TwoDigits(minute) + "a";
}

ShortString ClockTime(Machine& m) {
  DateTime now = m.clock.Now();
  return FormatTime(static_cast<uint16_t>(now.hour), static_cast<uint16_t>(now.minute));
}

ShortString TodayDate(Machine& m) {
  // One clock reading serves all three parts, so a date change cannot mix two days.
  DateTime now = m.clock.Now();
  return TwoDigits(static_cast<uint16_t>(now.month)) + "/" +
         TwoDigits(static_cast<uint16_t>(now.day)) + "/" +
         TwoDigits(static_cast<uint16_t>(now.year));
}

namespace {

ShortString Reversed(const ShortString& s) {
  ShortString r;
  for (int i = s.size() - 1; i >= 0; --i) r.push_back(s[i]);
  return r;
}

}  // namespace

ShortString GroupThousands(const ShortString& digits) {
  ShortString r = Reversed(digits);
  // Working on the reversed text counts groups from the right, and each position allows for the
  // commas already put in: "1234567" turns into "7654321", "765,4321", "765,432,1" and finally
  // "1,234,567".
  for (int at : {3, 7, 11}) {  // 0-based: before the 4th, 8th, 12th character
    if (r.size() > at) r = r.substr(0, at) + "," + r.substr(at);
  }
  return Reversed(r);
}

ShortString RemoveSpaces(const ShortString& s) {
  ShortString r;
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] != ' ') r.push_back(s[i]);
  }
  return r;
}

ShortString PaddedFileName(const ShortString& name) {
  // The first dot divides the name, and only the extension is cut: "READ.C" gives "READ    .C  ",
  // while a base longer than 8 stays whole and lengthens the result.
  int dot = name.find('.');
  ShortString base = dot < 0 ? name : name.substr(0, dot);
  ShortString ext = dot < 0 ? ShortString("   ") : name.substr(dot + 1, 3);
  return PadRight(base, 8, ' ') + "." + PadRight(ext, 3, ' ');
}

}  // namespace qx
