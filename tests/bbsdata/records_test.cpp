// Tests of the record layouts: every field is checked against bytes placed
// by hand at the layout's offsets, never against the encoder's own output.
#include "bbsdata/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/layout_detect.h"

namespace qx {
namespace {

// Places a text field by hand: length byte, then the characters.
void PlaceText(std::vector<uint8_t>& b, int at, uint8_t length, const std::string& chars) {
  // The length byte is written as given and need not match chars, so a test can claim more
  // characters than it places. Bytes behind the placed characters keep their old values. The
  // caller must leave room, as nothing is checked here.
  b[at] = length;
  for (size_t i = 0; i < chars.size(); ++i) b[at + 1 + i] = static_cast<uint8_t>(chars[i]);
}

template <size_t N>
std::span<const uint8_t, N> Span(const std::vector<uint8_t>& b) {
  // The fixed-size span takes N from the template argument and not from the vector, so b must hold
  // at least N bytes.
  return std::span<const uint8_t, N>(b.data(), N);
}

// One text field of one record: where it lies, its capacity, and how to
// decode the record and read the field.
struct TextField {
  const char* name;
  size_t record_size;
  // Offset of the length byte; the characters start one byte later.
  int at;
  // Most characters the field can hold, without the length byte. The field thus takes capacity + 1
  // bytes.
  int capacity;
  std::function<ShortString(const std::vector<uint8_t>&)> read;
};

std::vector<TextField> TextFields() {
  return {
      {"DataPath", kStatusRecordSize, 0, 255,
       [](auto& b) { return DecodeStatusRecord(Span<kStatusRecordSize>(b)).DataPath; }},
      {"TempPath", kStatusRecordSize, 480, 255,
       [](auto& b) { return DecodeStatusRecord(Span<kStatusRecordSize>(b)).TempPath; }},
      {"HsLinkDir", kStatusRecordSize, 5588, 77,
       [](auto& b) { return DecodeStatusRecord(Span<kStatusRecordSize>(b)).HsLinkDir; }},
      {"UserName", kUserRecordSize, 0, 36,
       [](auto& b) { return DecodeUserRecord(Span<kUserRecordSize>(b)).UserName; }},
      {"RealName", kUserRecordSize, 37, 255,
       [](auto& b) { return DecodeUserRecord(Span<kUserRecordSize>(b)).RealName; }},
      {"PausePrompt", kStringRecordSize, 730, 255,
       [](auto& b) { return DecodeStringRecord(Span<kStringRecordSize>(b)).PausePrompt; }},
      {"AreaName", kUploadAreaRecordSize, 0, 40,
       [](auto& b) { return DecodeUploadAreaRecord(Span<kUploadAreaRecordSize>(b)).AreaName; }},
      {"ListingName", kUploadAreaRecordSize, 41, 12,
       [](auto& b) { return DecodeUploadAreaRecord(Span<kUploadAreaRecordSize>(b)).ListingName; }},
      {"AreaPath", kUploadAreaRecordSize, 54, 108,
       [](auto& b) { return DecodeUploadAreaRecord(Span<kUploadAreaRecordSize>(b)).AreaPath; }},
      {"FileName", kListingRecordSize, 0, 12,
       [](auto& b) { return DecodeFileEntryRecord(Span<kListingRecordSize>(b)).FileName; }},
      {"Description", kListingRecordSize, 13, 60,
       [](auto& b) { return DecodeFileEntryRecord(Span<kListingRecordSize>(b)).Description; }},
      {"UploaderName", kListingRecordSize, 83, 36,
       [](auto& b) { return DecodeFileEntryRecord(Span<kListingRecordSize>(b)).UploaderName; }},
      {"UploadDate", kListingRecordSize, 120, 8,
       [](auto& b) { return DecodeFileEntryRecord(Span<kListingRecordSize>(b)).UploadDate; }},
      {"VerboseLine0", kVerboseRecordSize, 0, 50,
       [](auto& b) { return DecodeVerboseRecord(Span<kVerboseRecordSize>(b)).Lines[0]; }},
      {"VerboseLine3", kVerboseRecordSize, 153, 50,
       [](auto& b) { return DecodeVerboseRecord(Span<kVerboseRecordSize>(b)).Lines[3]; }},
  };
}

TEST(Records, TextFieldsAtTheirOffsets) {
  for (const TextField& f : TextFields()) {
    // A decoder that looked at a wrong offset would take 'z' (122) as a length and return a run of
    // z's, so a misplaced field can't pass by chance.
    std::vector<uint8_t> b(f.record_size, 'z');  // surroundings are noise
    PlaceText(b, f.at, 3, "abc");
    EXPECT_EQ(f.read(b), "abc") << f.name;
    // Only the length byte changes here; "abc" still stands behind it. The field must read as
    // empty because of its length alone.
    PlaceText(b, f.at, 0, "");
    EXPECT_EQ(f.read(b), "") << f.name;
  }
}

TEST(Records, LengthByteAboveCapacityStopsAtTheField) {
  for (const TextField& f : TextFields()) {
    std::vector<uint8_t> b(f.record_size, 0);
    // Bytes left in the record behind the length byte. Taking the smaller of this and the capacity
    // keeps PlaceText inside the vector for a field that ends with its record.
    int room = static_cast<int>(f.record_size) - f.at - 1;
    std::string full(std::min(f.capacity, room), 'a');
    // The length claims 255 whatever the field can hold. For FileName, with a capacity of 12,
    // bytes 1 to 12 are 'a' and byte 13 becomes 'X', so reading one character too many shows up in
    // both the size and the search.
    PlaceText(b, f.at, 255, full);
    // The byte just behind the field is not a character of it.
    if (f.at + 1 + f.capacity < static_cast<int>(f.record_size)) b[f.at + 1 + f.capacity] = 'X';
    ShortString got = f.read(b);
    EXPECT_EQ(got.size(), f.capacity) << f.name;
    EXPECT_EQ(got.find('X'), -1) << f.name;
  }
}

TEST(Records, StatusNumbers) {
  std::vector<uint8_t> b(kStatusRecordSize, 0);
  b[2707] = 1;
  b[2710] = 250;
  // 255 must come back as 255 and not as -1, so the byte is read unsigned.
  b[2712] = 255;
  b[2708] = b[2709] = b[2711] = b[2713] = 7;  // neighbours are not read
  StatusRecord r = DecodeStatusRecord(Span<kStatusRecordSize>(b));
  EXPECT_EQ(r.UseCreditRatio, 1);
  EXPECT_EQ(r.KbPerFilePoint, 250);
  EXPECT_EQ(r.SysOpArea, 255);
  // The decoded record also carries the whole input in raw, including bytes that no field names.
  // The encoder depends on that to give them back.
  EXPECT_EQ(r.raw[2711], 7);
}

TEST(Records, LastOnUserNumberIsSigned) {
  std::vector<uint8_t> b(kLastOnRecordSize, 0xEE);
  // Numbers are stored low byte first: 0x34, 0x12 reads as 0x1234. The second pair, 0xFE, 0xFF, is
  // 0xFFFE, which is -2 as a signed 16-bit value.
  b[41] = 0x34;
  b[42] = 0x12;
  EXPECT_EQ(DecodeLastOnRecord(Span<kLastOnRecordSize>(b)).UserNumber, 0x1234);
  b[41] = 0xFE;
  b[42] = 0xFF;
  EXPECT_EQ(DecodeLastOnRecord(Span<kLastOnRecordSize>(b)).UserNumber, -2);
}

TEST(Records, UserNumbersColoursAndFlags) {
  std::vector<uint8_t> b(kUserRecordSize, 0);
  for (int i = 0; i < 20; ++i) b[371 + i] = static_cast<uint8_t>(100 + i);
  // Markers on both sides of the 20 colours. A table read one byte early or late would bring 0xAA
  // into entry 0 or 19.
  b[370] = b[391] = 0xAA;
  // Element n of a set lies in byte n / 8 at bit n % 8. So 0x04 in the first byte is element 2,
  // 0x80 in the second is 8 + 7 = 15, and 0x01 in the third is 16. Element 14 is the clear
  // neighbour of 15.
  b[410] = 0x04;
  b[411] = 0x80;
  b[412] = 0x01;
  b[2008] = 0x01, b[2009] = 0x02;  // 0x0201
  b[2010] = 0xFF, b[2011] = 0xFF;  // -1
  b[2012] = 0x78, b[2013] = 0x56, b[2014] = 0x34, b[2015] = 0x12;
  // Only the top bit is set, which is the lowest signed 32-bit value. It shows that the kilobyte
  // counts are read as signed.
  b[2016] = 0x00, b[2017] = 0x00, b[2018] = 0x00, b[2019] = 0x80;
  b[2061] = 0x3C, b[2062] = 0x00;
  UserRecord u = DecodeUserRecord(Span<kUserRecordSize>(b));
  EXPECT_EQ(u.Colours[0], 100);
  EXPECT_EQ(u.Colours[19], 119);
  EXPECT_TRUE(SetHas(u.UserFlags.data(), kUserFlagUploadsToSysOp));
  EXPECT_TRUE(SetHas(u.UserFlags.data(), kUserFlagAnsi));
  EXPECT_TRUE(SetHas(u.UserFlags.data(), 16));
  EXPECT_FALSE(SetHas(u.UserFlags.data(), 14));
  EXPECT_EQ(u.Uploads, 0x0201);
  EXPECT_EQ(u.Downloads, -1);
  EXPECT_EQ(u.UploadKb, 0x12345678);
  EXPECT_EQ(u.DownloadKb, INT32_MIN);
  EXPECT_EQ(u.TimeLeft, 60);
}

// The user records of Telegard 2.5 for DOS (packed Turbo Pascal: string[N]
// is N + 1 bytes, the 24-element flag set 3 bytes, the '@'..'Z' set 4) and
// of its Linux port (Free Pascal: bday, firston and laston are string[10],
// the flag set 4 bytes), with each field's bytes placed by hand at the
// offsets the declarations give.
TEST(Records, Telegard25UserRecordsAtTheirDeclaredOffsets) {
  const struct {
    const BbsLayout* layout;
    size_t size, ac, uk, dk, uploads, downloads, tltoday, cols;
  } cases[] = {
      {&kTg25Layout, 893, 376, 743, 749, 755, 757, 761, 780},
      {&kTg25LinuxLayout, 900, 382, 750, 756, 762, 764, 768, 787},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout->name);
    std::vector<uint8_t> user(c.size, 0xEE);
    PlaceText(user, 0, 8, "JANE ROE");
    PlaceText(user, 37, 200, std::string(40, 'r'));  // realname string[36]
    const uint8_t ac[] = {0x04, 0x80, 0x00, 0x00};   // element 2: not uploads-to-SysOp; 15: ANSI
    std::copy(ac, ac + (c.size == 900 ? 4 : 3), &user[c.ac]);
    const uint8_t uk[] = {0x78, 0x56, 0x34, 0x12}, dk[] = {0x01, 0x00, 0x00, 0x80};
    std::copy(uk, uk + 4, &user[c.uk]);
    std::copy(dk, dk + 4, &user[c.dk]);
    user[c.uploads] = 5, user[c.uploads + 1] = 0;
    user[c.downloads] = 6, user[c.downloads + 1] = 1;
    user[c.tltoday] = 33, user[c.tltoday + 1] = 0;
    for (int i = 0; i < 20; ++i) user[c.cols + i] = static_cast<uint8_t>(100 + i);
    UserRecord u = Decode(c.layout->user, user);
    EXPECT_EQ(u.UserName, "JANE ROE");
    EXPECT_EQ(u.RealName, std::string(36, 'r'));
    EXPECT_TRUE(u.Ansi);
    EXPECT_FALSE(u.UploadsToSysOp);
    EXPECT_EQ(u.UploadKb, 0x12345678);
    EXPECT_EQ(u.DownloadKb, static_cast<int32_t>(0x80000001));
    EXPECT_EQ(u.Uploads, 5);
    EXPECT_EQ(u.Downloads, 0x106);
    EXPECT_EQ(u.TimeLeft, 33);
    EXPECT_EQ(u.Colours[0], 100);
    EXPECT_EQ(u.Colours[19], 119);
    EXPECT_TRUE(CallerRecordIsSane(*c.layout, user));
  }
  // The port's fourth flag byte holds no element: a bit there makes the
  // record read insanely.
  std::vector<uint8_t> port(900, 0);
  PlaceText(port, 0, 4, "JANE");
  port[385] = 0x01;
  EXPECT_EQ(Decode(kTg25LinuxLayout.user, port).UserFlags[3], 0x01);
  EXPECT_FALSE(CallerRecordIsSane(kTg25LinuxLayout, port));
}

// Telegard 2.5's other records, with the bytes placed at the offsets its
// declarations give.
TEST(Records, Tg25FieldsAtTheirDeclaredOffsets) {
  std::vector<uint8_t> last_on(82, 0xEE);
  last_on[39] = 0x34, last_on[40] = 0x12;
  EXPECT_EQ(Decode(kTg25Layout.last_on, last_on).UserNumber, 0x1234);

  std::vector<uint8_t> strings(3080, 'z');
  PlaceText(strings, 730, 90, std::string(90, 'p'));
  EXPECT_EQ(Decode(kTg25Layout.strings, strings).PausePrompt, std::string(80, 'p'));

  std::vector<uint8_t> status(kStatusRecordSize, 0);
  PlaceText(status, 0, 100, std::string(100, 'd'));
  PlaceText(status, 5588, 3, "X:\\");  // reserved in 2.5: not a directory
  StatusRecord st = Decode(kTg25Layout.status, status);
  EXPECT_EQ(st.DataPath, std::string(79, 'd'));
  EXPECT_EQ(st.HsLinkDir, "");

  std::vector<uint8_t> area(kUploadAreaRecordSize, 0);
  PlaceText(area, 54, 60, std::string(60, 'a'));
  area[136] = 0xD0, area[137] = 0x07;
  area[159] = 1, area[160] = 2;
  UploadAreaRecord a = Decode(kTg25Layout.areas, area);
  EXPECT_EQ(a.AreaPath, std::string(40, 'a'));
  EXPECT_EQ(a.MaxFiles, 2000);
  EXPECT_EQ(a.ArchiveType, 1);
  EXPECT_EQ(a.CommentType, 2);
}

// The port's STATUS.DAT: tfiledate is string[10], so the fields the door
// reads behind it lie two bytes on.
TEST(Records, Tg25LinuxStatusAtItsDeclaredOffsets) {
  std::vector<uint8_t> status(5674, 0);
  PlaceText(status, 0, 100, std::string(100, 'd'));
  PlaceText(status, 480, 9, "/bbs/tmp/");
  status[2707] = 9, status[2709] = 1;   // 2.5's uldlratio, the port's
  status[2710] = 9, status[2712] = 16;  // fileptcompbasesize
  status[2714] = 7;                     // tosysopdir
  StatusRecord st = Decode(kTg25LinuxLayout.status, status);
  EXPECT_EQ(st.DataPath, std::string(79, 'd'));
  EXPECT_EQ(st.TempPath, "/bbs/tmp/");
  EXPECT_EQ(st.UseCreditRatio, 1);
  EXPECT_EQ(st.KbPerFilePoint, 16);
  EXPECT_EQ(st.SysOpArea, 7);
  EXPECT_EQ(kTg25LinuxLayout.status.size, 5674u);
  EXPECT_EQ(kTg25LinuxLayout.user.size, 900u);
}

// Each layout's encoder gives back the bytes its decoder read (texts
// zero-filled behind their length), and leaves the bytes no field covers.
TEST(Records, EveryLayoutEncodesWhatItDecodes) {
  for (const BbsLayout* layout : AllBbsLayouts()) {
    SCOPED_TRACE(LayoutName(*layout));
    std::vector<uint8_t> b(layout->user.size);
    // A pattern that changes from byte to byte, so a field written back to a neighbouring place
    // would differ from what was read.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
    b[0] = 4, b[37] = 2;  // short names: the characters behind them become zeros
    // The output starts as 0xCC and not as a copy of b. Bytes outside the fields can match only if
    // the decoded record carried them along.
    std::vector<uint8_t> out(b.size(), 0xCC);
    Encode(layout->user, Decode(layout->user, b), out);
    std::vector<uint8_t> want = b;
    // The capacity of RealName differs between layouts, so the end of its zero fill must be asked
    // for and can't be a constant.
    const int real_capacity = TextCapacity(layout->user, "RealName");
    // UserName keeps its length byte and characters 1 to 4, so bytes 5 to 36 become zero. RealName
    // starts at 37 and keeps 38 and 39, so its fill runs from 40 to 37 + capacity.
    std::fill(want.begin() + 5, want.begin() + 37, 0);
    std::fill(want.begin() + 40, want.begin() + 38 + real_capacity, 0);
    EXPECT_EQ(out, want);
  }
}

// The paths and file names of STATUS.DAT and UPLOADS.DAT, in every layout,
// are refused with a control byte among their characters; the names (an
// area's name may hold colour code 0, a NUL) only when over their room.
// Every layout's every text field is over its room with one more character.
TEST(Records, TextFaultsOfEveryLayoutsPathsAndNames) {
  const std::vector<std::string> paths = {"DataPath",    "TempPath", "HsLinkDir",
                                          "ListingName", "AreaPath", "UploadPath"};
  auto is_path = [&](const char* name) {
    return std::find(paths.begin(), paths.end(), name) != paths.end();
  };
  auto check = [&](const char* label, const auto& layout) {
    for (const auto& f : layout.fields) {
      if (f.kind != FieldKind::kText) continue;
      SCOPED_TRACE(std::string(label) + " " + f.name);
      std::vector<uint8_t> b(layout.size, 0);
      EXPECT_FALSE(FirstTextFault(layout, b).has_value());
      const std::string text = std::string("C:\\A\x03") + '\0' + "B\\";
      b[f.offset] = static_cast<uint8_t>(std::min<size_t>(text.size(), f.capacity));
      std::copy_n(text.begin(), b[f.offset], b.begin() + f.offset + 1);
      std::optional<TextFault> fault = FirstTextFault(layout, b);
      ASSERT_EQ(fault.has_value(), is_path(f.name));
      if (fault) {
        EXPECT_STREQ(fault->name, f.name);
        EXPECT_EQ(DescribeTextFault(*fault), std::string(f.name) +
                                                 " holds byte 03h, not text, at character 5 of " +
                                                 std::to_string(b[f.offset]));
      }
      if (f.capacity < 255) {
        std::fill_n(b.begin() + f.offset, 1 + f.capacity, 'A');
        b[f.offset] = static_cast<uint8_t>(f.capacity + 1);
        fault = FirstTextFault(layout, b);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(DescribeTextFault(*fault),
                  std::string(f.name) + " is " + std::to_string(f.capacity + 1) +
                      " characters long, over its room of " + std::to_string(f.capacity));
      }
    }
  };
  for (const BbsLayout* layout : AllBbsLayouts()) {
    check(LayoutName(*layout), layout->status);
    check(LayoutName(*layout), layout->areas);
  }
}

TEST(Records, AreaFlags) {
  std::vector<uint8_t> b(kUploadAreaRecordSize, 0);
  b[163] = kAreaListingInAreaPath | kAreaShortGifDescriptions;
  // Pins the two flag constants to their stored bits, 0x10 and 0x04. Without this, a changed
  // constant would alter both the input and the reading and go unnoticed.
  EXPECT_EQ(b[163], 0x14);
  UploadAreaRecord a = DecodeUploadAreaRecord(Span<kUploadAreaRecordSize>(b));
  EXPECT_EQ(a.AreaFlags, 0x14);
}

TEST(Records, FileEntryEncodesAtTheLayoutsOffsets) {
  FileEntryRecord e;
  // The values differ from field to field and the two bytes of a number differ from each other, so
  // swapped fields or swapped bytes can't cancel out.
  e.FileName = "FOO     .ZIP";
  e.Description = "Nice";
  e.FilePoints = -3;
  e.AccessCount = 0x0102;
  e.Byte78 = 0x5A;
  e.Blocks = 0x0304;
  e.UploaderNumber = 0x0506;
  e.UploaderName = "Bob";
  e.UploadDate = "03/07/92";
  e.UploadDay = 2622;
  e.VerbosePointer = -1;
  e.FileStatus = 1;
  e.Tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

  std::vector<uint8_t> want(kListingRecordSize, 0);
  PlaceText(want, 0, 12, "FOO     .ZIP");
  PlaceText(want, 13, 4, "Nice");
  // -3 is 0xFFFD in 16 bits, stored low byte first.
  want[74] = 0xFD, want[75] = 0xFF;
  want[76] = 0x02, want[77] = 0x01;
  want[78] = 0x5A;
  want[79] = 0x04, want[80] = 0x03;
  want[81] = 0x06, want[82] = 0x05;
  PlaceText(want, 83, 3, "Bob");
  PlaceText(want, 120, 8, "03/07/92");
  // 2622 is 0x0A3E, so the bytes are 0x3E and 0x0A. UploadDate ends at 128, which puts this number
  // right behind it.
  want[129] = 2622 & 0xFF, want[130] = 2622 >> 8;
  want[131] = want[132] = want[133] = want[134] = 0xFF;
  want[135] = 1;
  for (int i = 0; i < 10; ++i) want[136 + i] = static_cast<uint8_t>(i + 1);

  std::vector<uint8_t> got(kListingRecordSize, 0xCC);  // unused characters get zeroed
  EncodeFileEntryRecord(e, std::span<uint8_t, kListingRecordSize>(got.data(), got.size()));
  EXPECT_EQ(got, want);
  // Decodes the bytes placed by hand and not the encoder's output, so matching mistakes in encoder
  // and decoder would still be found.
  FileEntryRecord back = DecodeFileEntryRecord(Span<kListingRecordSize>(want));
  EXPECT_EQ(back.VerbosePointer, -1);
  EXPECT_EQ(back.UploadDay, 2622);
  EXPECT_EQ(back.Tail, e.Tail);
  EXPECT_EQ(back.Byte78, 0x5A);
}

TEST(Records, ListingHeaderKeepsItsOtherBytes) {
  std::vector<uint8_t> b(kListingRecordSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  // The largest positive 16-bit value. The count shares bytes 79 and 80 with the Blocks field of a
  // file entry.
  b[79] = 0xFF, b[80] = 0x7F;
  ListingHeader h = DecodeListingHeader(Span<kListingRecordSize>(b));
  EXPECT_EQ(h.EntryCount, 32767);
  h.EntryCount = 4;
  // The output starts as zeros, so the bytes around the count must come from the header object,
  // which keeps them from decoding.
  std::vector<uint8_t> out(kListingRecordSize, 0);
  EncodeListingHeader(h, std::span<uint8_t, kListingRecordSize>(out.data(), out.size()));
  std::vector<uint8_t> want = b;
  want[79] = 4, want[80] = 0;
  EXPECT_EQ(out, want);
}

TEST(Records, VerboseEncodesFourLinesAndCutsAt50) {
  VerboseRecord v;
  v.Lines[0] = "one";
  v.Lines[2] = ShortString(std::string(60, 'w'));
  std::vector<uint8_t> want(kVerboseRecordSize, 0);
  PlaceText(want, 0, 3, "one");
  PlaceText(want, 102, 50, std::string(50, 'w'));
  std::vector<uint8_t> got(kVerboseRecordSize, 0xCC);
  EncodeVerboseRecord(v, std::span<uint8_t, kVerboseRecordSize>(got.data(), got.size()));
  EXPECT_EQ(got, want);
}

TEST(Records, ContextEncodersWriteFieldsOverRaw) {
  std::vector<uint8_t> b(kStatusRecordSize);
  // The pattern also sets the text lengths: byte 0 is 0, so DataPath is empty, and byte 480 is 480
  // - 256 = 224, so TempPath has 224 characters.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  StatusRecord s = DecodeStatusRecord(Span<kStatusRecordSize>(b));
  s.HsLinkDir = ShortString(std::string(90, 'h'));  // cut at 77, ends at the record's end
  s.SysOpArea = 9;
  std::vector<uint8_t> out(kStatusRecordSize, 0);
  EncodeStatusRecord(s, std::span<uint8_t, kStatusRecordSize>(out.data(), out.size()));
  std::vector<uint8_t> want = b;
  // All 77 characters are used, so this field needs no zero fill and is left out of the loop
  // below.
  PlaceText(want, 5588, 77, std::string(77, 'h'));
  want[2712] = 9;
  // The decoded texts are re-encoded with zero fill behind their length.
  for (int at : {0, 480}) {
    int len = want[at];
    // With the lengths from the pattern, this clears bytes 1 to 255 for DataPath and 705 to 735
    // for TempPath.
    for (int i = at + 1 + len; i < at + 256; ++i) want[i] = 0;
  }
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace qx
