// The record decoders over arbitrary bytes.  The first byte picks the
// record; the rest, cut or zero-padded to the record's size, is decoded.
// Checked: no text field yields more than its capacity, and decoding what
// the encoder wrote gives the same fields again (the encoder rewrites a
// decoded record to the bytes it came from, apart from bytes behind a
// text's length, which it zeroes).  The same bytes go through the record's
// table in Telegard 2.5's layout too.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bbsdata/records.h"
#include "fuzz_support.h"

namespace qx {
namespace {

// Copies at most N bytes into a zeroed array, so a decoder receives a whole record whatever the
// input's length. Longer input is cut at N, shorter input leaves zeros behind it, and an input of
// the selector byte alone arrives with size 0 and gives an all-zero record.
template <uint32_t N>
std::array<uint8_t, N> Image(const uint8_t* data, size_t size) {
  std::array<uint8_t, N> b{};
  std::memcpy(b.data(), data, std::min<size_t>(size, N));
  return b;
}

// The field's name is passed on as the check's message, so a failure says which text was longer
// than its capacity.
void Cap(const ShortString& s, int capacity, const char* field) {
  FuzzCheck(s.size() <= capacity, field);
}

// N and R are named by the callers, the rest is deduced. The first comparison is made on decoded
// fields and not on the bytes of `b`, because arbitrary input may hold bytes behind a text's
// length that the encoder does not keep.
template <uint32_t N, typename R, typename Dec, typename Enc, typename Same>
void RoundTrip(const std::array<uint8_t, N>& b, Dec dec, Enc enc, Same same) {
  R r = dec(std::span<const uint8_t, N>(b));
  std::array<uint8_t, N> again{};
  enc(r, std::span<uint8_t, N>(again));
  R r2 = dec(std::span<const uint8_t, N>(again));
  FuzzCheck(same(r, r2), "decode(encode(decode(b))) == decode(b)");
  // Here whole images are compared, so a difference in a byte that `same` does not look at is
  // still noticed, provided it appears between the first and second encoding.
  std::array<uint8_t, N> third{};
  enc(r2, std::span<uint8_t, N>(third));
  FuzzCheck(third == again, "the encoder is stable");
}

// Any layout's table: what it encodes it decodes to the same bytes, and
// every text it writes fits its field.
template <class R>
void TableRoundTrip(const RecordLayout<R>& layout, const uint8_t* p, size_t n) {
  // A layout's record size is known only at run time, hence vectors where Image uses an array;
  // input is cut or zero-padded in the same way.
  std::vector<uint8_t> b(layout.size, 0);
  std::memcpy(b.data(), p, std::min<size_t>(n, b.size()));
  std::vector<uint8_t> again(layout.size, 0), third(layout.size, 0);
  // The first pass turns arbitrary bytes into an image the encoder itself produced, and the second
  // must reproduce it exactly. `b` is not compared with either, since it may hold bytes the
  // encoder rewrites.
  Encode(layout, Decode(layout, b), again);
  Encode(layout, Decode(layout, again), third);
  FuzzCheck(third == again, "the table's encoder is stable");
  // Looks at the encoder's output and not at `b`, whose arbitrary length bytes may claim more than
  // a field can hold.
  FuzzCheck(OverlongTexts(layout, again).empty(), "encoded texts fit their fields");
}

// Runs the bytes through both table layouts first, then through the fixed-size functions. The
// capacities are checked on the record decoded straight from the input, where the length bytes can
// have any value.
void Status(const uint8_t* p, size_t n) {
  TableRoundTrip(kTg25Layout.status, p, n);
  TableRoundTrip(kTg25LinuxLayout.status, p, n);
  auto b = Image<kStatusRecordSize>(p, n);
  StatusRecord r = DecodeStatusRecord(b);
  Cap(r.DataPath, kDataPathCapacity, "DataPath");
  Cap(r.TempPath, kTempPathCapacity, "TempPath");
  Cap(r.HsLinkDir, kHsLinkDirCapacity, "HsLinkDir");
  RoundTrip<kStatusRecordSize, StatusRecord>(
      b, DecodeStatusRecord, EncodeStatusRecord, [](const auto& x, const auto& y) {
        // A field added to the record must be added to this list too; otherwise only the
        // comparison of the two encodings in RoundTrip covers it.
        return x.DataPath == y.DataPath && x.TempPath == y.TempPath && x.HsLinkDir == y.HsLinkDir &&
               x.UseCreditRatio == y.UseCreditRatio && x.KbPerFilePoint == y.KbPerFilePoint &&
               x.SysOpArea == y.SysOpArea;
      });
}

void LastOn(const uint8_t* p, size_t n) {
  TableRoundTrip(kTg25Layout.last_on, p, n);
  TableRoundTrip(kTg25LinuxLayout.last_on, p, n);
  auto b = Image<kLastOnRecordSize>(p, n);
  RoundTrip<kLastOnRecordSize, LastOnRecord>(
      b, DecodeLastOnRecord, EncodeLastOnRecord,
      [](const auto& x, const auto& y) { return x.UserNumber == y.UserNumber && x.raw == y.raw; });
  // Reads bytes 41 and 42 directly. The round trip alone would also pass if the decoder and
  // encoder agreed on a wrong offset, so the position is pinned separately.
  FuzzCheck(DecodeLastOnRecord(b).UserNumber == GetI16(b.data() + 41), "UserNumber at 41");
}

void User(const uint8_t* p, size_t n) {
  TableRoundTrip(kTg25Layout.user, p, n);
  TableRoundTrip(kTg25LinuxLayout.user, p, n);
  auto b = Image<kUserRecordSize>(p, n);
  UserRecord r = DecodeUserRecord(b);
  Cap(r.UserName, kUserNameCapacity, "UserName");
  Cap(r.RealName, kRealNameCapacity, "RealName");
  RoundTrip<kUserRecordSize, UserRecord>(
      b, DecodeUserRecord, EncodeUserRecord, [](const auto& x, const auto& y) {
        return x.UserName == y.UserName && x.RealName == y.RealName && x.Colours == y.Colours &&
               x.UserFlags == y.UserFlags && x.Uploads == y.Uploads && x.Downloads == y.Downloads &&
               x.TimeLeft == y.TimeLeft && x.UploadKb == y.UploadKb && x.DownloadKb == y.DownloadKb;
      });
}

void String(const uint8_t* p, size_t n) {
  TableRoundTrip(kTg25Layout.strings, p, n);
  TableRoundTrip(kTg25LinuxLayout.strings, p, n);
  auto b = Image<kStringRecordSize>(p, n);
  Cap(DecodeStringRecord(b).PausePrompt, kPausePromptCapacity, "PausePrompt");
  RoundTrip<kStringRecordSize, StringRecord>(
      b, DecodeStringRecord, EncodeStringRecord,
      [](const auto& x, const auto& y) { return x.PausePrompt == y.PausePrompt; });
}

void Area(const uint8_t* p, size_t n) {
  TableRoundTrip(kTg25Layout.areas, p, n);
  TableRoundTrip(kTg25LinuxLayout.areas, p, n);
  auto b = Image<kUploadAreaRecordSize>(p, n);
  UploadAreaRecord r = DecodeUploadAreaRecord(b);
  Cap(r.AreaName, kAreaNameCapacity, "AreaName");
  Cap(r.ListingName, kListingNameCapacity, "ListingName");
  Cap(r.AreaPath, kAreaPathCapacity, "AreaPath");
  RoundTrip<kUploadAreaRecordSize, UploadAreaRecord>(
      b, DecodeUploadAreaRecord, EncodeUploadAreaRecord, [](const auto& x, const auto& y) {
        return x.AreaName == y.AreaName && x.ListingName == y.ListingName &&
               x.AreaPath == y.AreaPath && x.AreaFlags == y.AreaFlags;
      });
}

// Decodes the same image in two ways, as a file entry and as the header, because a listing's
// record 0 is a header of the same size as the entries behind it.
void Listing(const uint8_t* p, size_t n) {
  auto b = Image<kListingRecordSize>(p, n);
  FileEntryRecord e = DecodeFileEntryRecord(b);
  // These four capacities are written as numbers, so they must be kept in step with the entry's
  // text fields by hand.
  Cap(e.FileName, 12, "FileName");
  Cap(e.Description, 60, "Description");
  Cap(e.UploaderName, 36, "UploaderName");
  Cap(e.UploadDate, 8, "UploadDate");
  RoundTrip<kListingRecordSize, FileEntryRecord>(
      b, DecodeFileEntryRecord, EncodeFileEntryRecord, [](const auto& x, const auto& y) {
        return x.FileName == y.FileName && x.Description == y.Description &&
               x.UploaderName == y.UploaderName && x.UploadDate == y.UploadDate &&
               x.FilePoints == y.FilePoints && x.AccessCount == y.AccessCount &&
               x.Blocks == y.Blocks && x.UploaderNumber == y.UploaderNumber &&
               x.UploadDay == y.UploadDay && x.VerbosePointer == y.VerbosePointer &&
               x.FileStatus == y.FileStatus && x.Byte78 == y.Byte78 && x.Tail == y.Tail;
      });
  RoundTrip<kListingRecordSize, ListingHeader>(
      b, DecodeListingHeader, EncodeListingHeader,
      [](const auto& x, const auto& y) { return x.EntryCount == y.EntryCount && x.raw == y.raw; });
  // Pins the count to bytes 79 and 80, for the same reason as UserNumber in LastOn.
  FuzzCheck(DecodeListingHeader(b).EntryCount == GetI16(b.data() + 79), "EntryCount at 79");
}

void Verbose(const uint8_t* p, size_t n) {
  auto b = Image<kVerboseRecordSize>(p, n);
  for (const ShortString& line : DecodeVerboseRecord(b).Lines) {
    Cap(line, 50, "verbose line");
  }
  RoundTrip<kVerboseRecordSize, VerboseRecord>(
      b, DecodeVerboseRecord, EncodeVerboseRecord,
      [](const auto& x, const auto& y) { return x.Lines == y.Lines; });
}

}  // namespace
}  // namespace qx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector is read from data[0] below, so an empty input must leave first.
  if (size == 0) return 0;
  using Decoder = void (*)(const uint8_t*, size_t);
  // The position in this table is what the selector byte means: reordering it makes existing
  // inputs exercise other records.
  static const Decoder kDecoders[] = {qx::Status, qx::LastOn,  qx::User,   qx::String,
                                      qx::Area,   qx::Listing, qx::Verbose};
  // The divisor must equal the number of entries above. A first byte of 9 gives 9 % 7 = 2 and so
  // runs User on the bytes behind it.
  kDecoders[data[0] % 7](data + 1, size - 1);
  return 0;
}
