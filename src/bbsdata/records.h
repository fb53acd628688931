// The BBS's records.  Each record's layout is one table of fields (offset,
// kind, capacity, name); the same table decodes the record, encodes it (the
// sample-BBS maker), checks it (the inspector) and is the layout's
// documentation.  Fields are read and written at their offsets,
// little-endian, never by casting a struct onto the bytes.  A text field of
// capacity N is a length byte and N character bytes; decoding never yields
// more than N characters.  Stretches no field covers stay in `raw`.
//
// The records' layout depends on the Telegard the BBS runs (BbsLayout):
// "wide", the door's own (layout_wide.cpp); "tg25", Telegard 2.5 for DOS
// (layout_tg25.cpp); "tg25-linux", its Linux port (layout_tg25_linux.cpp).
// A layout owns every table the door uses, the file base's included; a new
// one is a table file and a line in AllBbsLayouts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/short_string.h"

namespace qx {

constexpr uint32_t kStatusRecordSize = 5666;
constexpr uint32_t kUploadAreaRecordSize = 237;
constexpr uint32_t kListingRecordSize = 146;
constexpr uint32_t kVerboseRecordSize = 204;
// The wide layout's caller records.
constexpr uint32_t kLastOnRecordSize = 74;
constexpr uint32_t kUserRecordSize = 2089;
constexpr uint32_t kStringRecordSize = 3263;
// Room for a record of any layout.
constexpr uint32_t kStatusRecordRoom = 5674;
constexpr uint32_t kLastOnRecordRoom = 82;
constexpr uint32_t kUserRecordRoom = 2089;
constexpr uint32_t kStringRecordRoom = 3263;

// Little-endian field access.
inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t GetI16(const uint8_t* p) {
  return static_cast<int16_t>(GetU16(p));
}
inline int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutI16(uint8_t* p, int16_t v) {
  PutU16(p, static_cast<uint16_t>(v));
}
inline void PutI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
// Element e of a set field: bit (e mod 8) of byte (e div 8).
inline bool SetHas(const uint8_t* set, int e) {
  return (set[e / 8] >> (e % 8)) & 1;
}

struct StatusRecord {
  std::array<uint8_t, kStatusRecordRoom> raw;
  ShortString DataPath, TempPath, HsLinkDir;
  uint8_t UseCreditRatio, KbPerFilePoint, SysOpArea;
};

struct LastOnRecord {
  std::array<uint8_t, kLastOnRecordRoom> raw;
  int16_t UserNumber;
};

struct UserRecord {
  std::array<uint8_t, kUserRecordRoom> raw;
  ShortString UserName, RealName;
  std::array<uint8_t, 20> Colours;
  std::array<uint8_t, 4> UserFlags;  // as many bytes as the layout's set has
  // Elements of UserFlags, as far as the layout has them (false otherwise).
  bool UploadsToSysOp, Ansi;
  int16_t Uploads, Downloads, TimeLeft;
  int32_t UploadKb, DownloadKb;
};
constexpr int kUserFlagUploadsToSysOp = 2;  // the wide layout only
constexpr int kUserFlagAnsi = 15;
constexpr int kUserFlagCount = 24;  // elements of the flag set

struct StringRecord {
  std::array<uint8_t, kStringRecordRoom> raw;
  ShortString PausePrompt;
};

struct UploadAreaRecord {
  std::array<uint8_t, kUploadAreaRecordSize> raw;
  ShortString AreaName, ListingName, AreaPath;
  uint8_t AreaFlags;
  // Telegard 2.5's fields the door does not read; its installer sets them.
  ShortString UploadPath;
  int16_t MaxFiles;
  uint8_t ArchiveType, CommentType;
};
constexpr uint8_t kAreaListingInAreaPath = 1 << 2;
constexpr uint8_t kAreaShortGifDescriptions = 1 << 4;

struct ListingHeader {
  std::array<uint8_t, kListingRecordSize> raw;
  int16_t EntryCount;
};

struct FileEntryRecord {
  ShortString FileName, Description, UploaderName, UploadDate;
  int16_t FilePoints = 0, AccessCount = 0, Blocks = 0, UploaderNumber = 0, UploadDay = 0;
  int32_t VerbosePointer = -1;
  uint8_t FileStatus = 0;
  uint8_t Byte78 = 0;              // not set by this program
  std::array<uint8_t, 10> Tail{};  // offsets 136..145, not set by this program
};

struct VerboseRecord {
  std::array<ShortString, 4> Lines;
};

// ---- field tables ----------------------------------------------------------

enum class FieldKind : uint8_t {
  kText,        // length byte and `capacity` characters
  kByte,        // unsigned 8-bit
  kInt16,       // signed 16-bit
  kInt32,       // signed 32-bit
  kBytes,       // `capacity` bytes as they are
  kSetElement,  // element `element` of the set that begins at the offset;
                // its row follows the set's own kBytes row
};

template <class R>
struct FieldSpec {
  uint32_t offset;
  FieldKind kind;
  uint16_t capacity;  // kText: characters; kSetElement: 0; otherwise the width in bytes
  uint8_t element;    // kSetElement only
  const char* name;
  void* (*member)(R&);  // the decoded field, of the kind's type
  // kText: a DOS path or file name (set from the member, so that every
  // layout's row of it has it), whose characters are text bytes only.
  bool path = false;
};

template <class R>
struct RecordLayout {
  uint32_t size;
  std::span<const FieldSpec<R>> fields;
};

// The layout of every record the door reads or writes, in one Telegard.
struct BbsLayout {
  const char* name;  // as QUENDRIX_LAYOUT, mkbbs and the inspector name it
  RecordLayout<StatusRecord> status;
  RecordLayout<LastOnRecord> last_on;
  RecordLayout<UserRecord> user;
  RecordLayout<StringRecord> strings;
  RecordLayout<UploadAreaRecord> areas;
  RecordLayout<ListingHeader> listing_header;
  RecordLayout<FileEntryRecord> entry;
  RecordLayout<VerboseRecord> verbose;
};

extern const BbsLayout kWideLayout;
extern const BbsLayout kTg25Layout;
extern const BbsLayout kTg25LinuxLayout;
// Every layout, in the order detection tries and messages list them.
std::span<const BbsLayout* const> AllBbsLayouts();
// The layout of that name, or null.
const BbsLayout* BbsLayoutNamed(std::string_view name);
// Every layout's name, in the list's order.
std::span<const std::string_view> BbsLayoutNames();
const char* LayoutName(const BbsLayout& layout);

// The file base's tables, the same in every layout so far.
extern const RecordLayout<ListingHeader> kListingHeaderLayout;
extern const RecordLayout<FileEntryRecord> kFileEntryLayout;
extern const RecordLayout<VerboseRecord> kVerboseLayout;

// Decodes `b` (at least layout.size bytes) into a fresh record: `raw` (where
// the record has one) holds the record's bytes, zeros behind them.
template <class R>
R Decode(const RecordLayout<R>& layout, std::span<const uint8_t> b);
// Writes the record's layout.size bytes: `raw`, then every field over it.
template <class R>
void Encode(const RecordLayout<R>& layout, const R& r, std::span<uint8_t> b);

// A text field whose length byte is over its capacity.
struct OverlongText {
  const char* name;
  uint32_t offset;
  uint8_t length;
  uint16_t capacity;
};
template <class R>
std::vector<OverlongText> OverlongTexts(const RecordLayout<R>& layout, std::span<const uint8_t> b);

// A text field that cannot be used: its length byte over its capacity, or,
// in a path, a byte that is not text (a control byte, NUL included) among
// its characters.
struct TextFault {
  const char* name;
  uint8_t length;
  uint16_t capacity;
  uint8_t position;  // the character (from 1) that is not text; 0: the length is over
  uint8_t byte;
};
// The first such field of the record, in the table's order, if any.
template <class R>
std::optional<TextFault> FirstTextFault(const RecordLayout<R>& layout, std::span<const uint8_t> b);
// What is wrong, in a few printable words that name the field.
std::string DescribeTextFault(const TextFault& f);

// The named field, or null when the layout has none.
template <class R>
const FieldSpec<R>* FindField(const RecordLayout<R>& layout, const char* name);
// The capacity of the named text field, or 0 when the layout has none.
template <class R>
int TextCapacity(const RecordLayout<R>& layout, const char* name);

// The fixed-size forms, in the wide layout for the caller records.
StatusRecord DecodeStatusRecord(std::span<const uint8_t, kStatusRecordSize> b);
LastOnRecord DecodeLastOnRecord(std::span<const uint8_t, kLastOnRecordSize> b);
UserRecord DecodeUserRecord(std::span<const uint8_t, kUserRecordSize> b);
StringRecord DecodeStringRecord(std::span<const uint8_t, kStringRecordSize> b);
UploadAreaRecord DecodeUploadAreaRecord(std::span<const uint8_t, kUploadAreaRecordSize> b);
ListingHeader DecodeListingHeader(std::span<const uint8_t, kListingRecordSize> b);
void EncodeListingHeader(const ListingHeader& h, std::span<uint8_t, kListingRecordSize> b);
FileEntryRecord DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize> b);
void EncodeFileEntryRecord(const FileEntryRecord& e, std::span<uint8_t, kListingRecordSize> b);
VerboseRecord DecodeVerboseRecord(std::span<const uint8_t, kVerboseRecordSize> b);
void EncodeVerboseRecord(const VerboseRecord& v, std::span<uint8_t, kVerboseRecordSize> b);
void EncodeStatusRecord(const StatusRecord& r, std::span<uint8_t, kStatusRecordSize> b);
void EncodeLastOnRecord(const LastOnRecord& r, std::span<uint8_t, kLastOnRecordSize> b);
void EncodeUserRecord(const UserRecord& r, std::span<uint8_t, kUserRecordSize> b);
void EncodeStringRecord(const StringRecord& r, std::span<uint8_t, kStringRecordSize> b);
void EncodeUploadAreaRecord(const UploadAreaRecord& r, std::span<uint8_t, kUploadAreaRecordSize> b);

// Text field capacities of the wide layout.
constexpr int kDataPathCapacity = 255;  // room to 479
constexpr int kTempPathCapacity = 255;
constexpr int kHsLinkDirCapacity = 77;  // to the end of the record
constexpr int kUserNameCapacity = 36;
constexpr int kRealNameCapacity = 255;
constexpr int kPausePromptCapacity = 255;
constexpr int kAreaNameCapacity = 40;
constexpr int kListingNameCapacity = 12;
constexpr int kAreaPathCapacity = 108;  // room to AreaFlags

}  // namespace qx
