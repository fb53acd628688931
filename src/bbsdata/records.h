// The BBS's record layouts.  Each record is decoded from its bytes and
// encoded back field by field at its offsets, little-endian, never by
// casting a struct onto the bytes.  A text field of capacity N is a length
// byte and N character bytes; decoding never yields more than N characters.
// Stretches the program does not interpret stay in `raw`.
//
// Byte layouts (offset: width field):
//   StatusRecord     5666 bytes: 0: DataPath text | 480: TempPath text |
//                    2707: 1 UseCreditRatio | 2710: 1 KbPerFilePoint |
//                    2712: 1 SysOpArea | 5588: HsLinkDir text (77)
//   LastOnRecord       74 bytes: 41: 2 UserNumber (signed)
//   UserRecord       2089 bytes: 0: UserName text (36) | 37: RealName text |
//                    371: 20 Colours | 410: 3 UserFlags (set 0..23) |
//                    2008: 2 Uploads | 2010: 2 Downloads | 2012: 4 UploadKb |
//                    2016: 4 DownloadKb | 2061: 2 TimeLeft (all signed)
//   StringRecord     3263 bytes: 730: PausePrompt text
//   UploadAreaRecord  237 bytes: 0: AreaName (40) | 41: ListingName (12) |
//                    54: AreaPath (108) | 163: 1 AreaFlags
//   ListingHeader     146 bytes: 79: 2 EntryCount (signed)
//   FileEntryRecord   146 bytes: 0: FileName (12) | 13: Description (60) |
//                    74: 2 FilePoints | 76: 2 AccessCount | 78: 1 (kept) |
//                    79: 2 Blocks | 81: 2 UploaderNumber |
//                    83: UploaderName (36) | 120: UploadDate (8) |
//                    129: 2 UploadDay | 131: 4 VerbosePointer |
//                    135: 1 FileStatus | 136: 10 (kept)
//   VerboseRecord     204 bytes: Lines[0..3] (50 each) at 0, 51, 102, 153
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/short_string.h"

namespace qx {

constexpr uint32_t kStatusRecordSize = 5666;
constexpr uint32_t kLastOnRecordSize = 74;
constexpr uint32_t kUserRecordSize = 2089;
constexpr uint32_t kStringRecordSize = 3263;
constexpr uint32_t kUploadAreaRecordSize = 237;
constexpr uint32_t kListingRecordSize = 146;
constexpr uint32_t kVerboseRecordSize = 204;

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
  std::array<uint8_t, kStatusRecordSize> raw;
  ShortString DataPath, TempPath, HsLinkDir;
  uint8_t UseCreditRatio, KbPerFilePoint, SysOpArea;
};

struct LastOnRecord {
  std::array<uint8_t, kLastOnRecordSize> raw;
  int16_t UserNumber;
};

struct UserRecord {
  std::array<uint8_t, kUserRecordSize> raw;
  ShortString UserName, RealName;
  std::array<uint8_t, 20> Colours;
  std::array<uint8_t, 3> UserFlags;
  int16_t Uploads, Downloads, TimeLeft;
  int32_t UploadKb, DownloadKb;
};
constexpr int kUserFlagUploadsToSysOp = 2;
constexpr int kUserFlagAnsi = 15;

struct StringRecord {
  std::array<uint8_t, kStringRecordSize> raw;
  ShortString PausePrompt;
};

struct UploadAreaRecord {
  std::array<uint8_t, kUploadAreaRecordSize> raw;
  ShortString AreaName, ListingName, AreaPath;
  uint8_t AreaFlags;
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

// Encoders of the context and area records: `raw` with the decoded fields
// written over it (the program never writes these files; the sample-BBS
// maker and the tests do).
void EncodeStatusRecord(const StatusRecord& r, std::span<uint8_t, kStatusRecordSize> b);
void EncodeLastOnRecord(const LastOnRecord& r, std::span<uint8_t, kLastOnRecordSize> b);
void EncodeUserRecord(const UserRecord& r, std::span<uint8_t, kUserRecordSize> b);
void EncodeStringRecord(const StringRecord& r, std::span<uint8_t, kStringRecordSize> b);
void EncodeUploadAreaRecord(const UploadAreaRecord& r, std::span<uint8_t, kUploadAreaRecordSize> b);

// Text field capacities (characters after the length byte).
constexpr int kDataPathCapacity = 255;  // room to 479
constexpr int kTempPathCapacity = 255;
constexpr int kHsLinkDirCapacity = 77;  // to the end of the record
constexpr int kUserNameCapacity = 36;
constexpr int kRealNameCapacity = 255;
constexpr int kPausePromptCapacity = 255;
constexpr int kAreaNameCapacity = 40;
constexpr int kListingNameCapacity = 12;
constexpr int kAreaPathCapacity = 108;
constexpr int kFileNameCapacity = 12;
constexpr int kDescriptionCapacity = 60;
constexpr int kUploaderNameCapacity = 36;
constexpr int kUploadDateCapacity = 8;
constexpr int kVerboseLineCapacity = 50;

}  // namespace qx
