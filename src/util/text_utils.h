// The small text, number, file-name and clock operations that every part of
// the program shares.  They keep no state; every text result is cut at 255.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

bool CharInString(uint8_t ch, const ShortString& s);
ShortString AddBackslash(const ShortString& s);
// Opens the file as 128-byte records with read-and-write access and closes
// it: false for an empty path, a missing file, a read-only file or a
// directory.  Never stops the run.
bool FileExists(Machine& m, const ShortString& path);
ShortString ReplaceFirst(const ShortString& s, const ShortString& pattern,
                         const ShortString& replacement);
// Direct write into the local screen at (column, row), attribute
// foreground + 16 x background; no cursor move.
void PutText(Machine& m, uint8_t column, uint8_t row, const ShortString& text, uint8_t foreground,
             uint8_t background);
ShortString TwoDigits(uint16_t n);
// The seconds of a time left (0 and up) as the status line shows them,
// after its whole minutes: they go through hundredths of a minute, so that
// 59 s shows as 58.
int32_t ShownSecondsOfMinute(int32_t seconds_left);
ShortString PadLeft(const ShortString& s, int16_t width, uint8_t ch);
ShortString PadRight(const ShortString& s, int16_t width, uint8_t ch);
ShortString RepeatChar(int16_t count, uint8_t ch);
ShortString UpperCase(const ShortString& s);
ShortString IntToStr(int32_t n);
ShortString IntToStr64(int64_t n);  // for totals that may pass 2 GiB
int32_t StrToInt(const ShortString& s);
ShortString ClockTime(Machine& m);
ShortString FormatTime(uint16_t hour, uint16_t minute);
ShortString TodayDate(Machine& m);
ShortString GroupThousands(const ShortString& digits);
ShortString RemoveSpaces(const ShortString& s);
ShortString PaddedFileName(const ShortString& name);

}  // namespace qx
