// Decoding and encoding of the BBS's records, field by field at the offsets
// of records.h (bytes from the record's start, little-endian).  Text fields
// are read with their capacity, so a length byte larger than the field
// never reaches past it; encoding zero-fills the unused characters.
#include "bbsdata/records.h"

#include <algorithm>

namespace qx {
namespace {

// Status record offsets.
constexpr int kDataPathAt = 0, kTempPathAt = 480, kUseCreditRatioAt = 2707,
              kKbPerFilePointAt = 2710, kSysOpAreaAt = 2712, kHsLinkDirAt = 5588;
// Last-on record.
constexpr int kUserNumberAt = 41;
// User record.
constexpr int kUserNameAt = 0, kRealNameAt = 37, kColoursAt = 371, kUserFlagsAt = 410,
              kUploadsAt = 2008, kDownloadsAt = 2010, kUploadKbAt = 2012, kDownloadKbAt = 2016,
              kTimeLeftAt = 2061;
// String record.
constexpr int kPausePromptAt = 730;
// Upload area record.
constexpr int kAreaNameAt = 0, kListingNameAt = 41, kAreaPathAt = 54, kAreaFlagsAt = 163;
// Listing header and file entry.
constexpr int kEntryCountAt = 79;
constexpr int kFileNameAt = 0, kDescriptionAt = 13, kFilePointsAt = 74, kAccessCountAt = 76,
              kByte78At = 78, kBlocksAt = 79, kUploaderNumberAt = 81, kUploaderNameAt = 83,
              kUploadDateAt = 120, kUploadDayAt = 129, kVerbosePointerAt = 131, kFileStatusAt = 135,
              kTailAt = 136;
// Verbose record: four lines of 51 bytes.
constexpr int kVerboseLineStride = 51;

template <size_t N>
void CopyRaw(std::span<const uint8_t, N> b, std::array<uint8_t, N>& raw) {
  std::copy(b.begin(), b.end(), raw.begin());
}
template <size_t N>
void PutRaw(const std::array<uint8_t, N>& raw, std::span<uint8_t, N> b) {
  std::copy(raw.begin(), raw.end(), b.begin());
}

}  // namespace

StatusRecord DecodeStatusRecord(std::span<const uint8_t, kStatusRecordSize> b) {
  StatusRecord r;
  CopyRaw(b, r.raw);
  r.DataPath = ShortString::FromField(&b[kDataPathAt], kDataPathCapacity);
  r.TempPath = ShortString::FromField(&b[kTempPathAt], kTempPathCapacity);
  r.HsLinkDir = ShortString::FromField(&b[kHsLinkDirAt], kHsLinkDirCapacity);
  r.UseCreditRatio = b[kUseCreditRatioAt];
  r.KbPerFilePoint = b[kKbPerFilePointAt];
  r.SysOpArea = b[kSysOpAreaAt];
  return r;
}

void EncodeStatusRecord(const StatusRecord& r, std::span<uint8_t, kStatusRecordSize> b) {
  PutRaw(r.raw, b);
  r.DataPath.ToField(&b[kDataPathAt], kDataPathCapacity);
  r.TempPath.ToField(&b[kTempPathAt], kTempPathCapacity);
  r.HsLinkDir.ToField(&b[kHsLinkDirAt], kHsLinkDirCapacity);
  b[kUseCreditRatioAt] = r.UseCreditRatio;
  b[kKbPerFilePointAt] = r.KbPerFilePoint;
  b[kSysOpAreaAt] = r.SysOpArea;
}

LastOnRecord DecodeLastOnRecord(std::span<const uint8_t, kLastOnRecordSize> b) {
  LastOnRecord r;
  CopyRaw(b, r.raw);
  r.UserNumber = GetI16(&b[kUserNumberAt]);
  return r;
}

void EncodeLastOnRecord(const LastOnRecord& r, std::span<uint8_t, kLastOnRecordSize> b) {
  PutRaw(r.raw, b);
  PutI16(&b[kUserNumberAt], r.UserNumber);
}

UserRecord DecodeUserRecord(std::span<const uint8_t, kUserRecordSize> b) {
  UserRecord r;
  CopyRaw(b, r.raw);
  r.UserName = ShortString::FromField(&b[kUserNameAt], kUserNameCapacity);
  r.RealName = ShortString::FromField(&b[kRealNameAt], kRealNameCapacity);
  std::copy_n(&b[kColoursAt], r.Colours.size(), r.Colours.begin());
  std::copy_n(&b[kUserFlagsAt], r.UserFlags.size(), r.UserFlags.begin());
  r.Uploads = GetI16(&b[kUploadsAt]);
  r.Downloads = GetI16(&b[kDownloadsAt]);
  r.UploadKb = GetI32(&b[kUploadKbAt]);
  r.DownloadKb = GetI32(&b[kDownloadKbAt]);
  r.TimeLeft = GetI16(&b[kTimeLeftAt]);
  return r;
}

void EncodeUserRecord(const UserRecord& r, std::span<uint8_t, kUserRecordSize> b) {
  PutRaw(r.raw, b);
  r.UserName.ToField(&b[kUserNameAt], kUserNameCapacity);
  r.RealName.ToField(&b[kRealNameAt], kRealNameCapacity);
  std::copy(r.Colours.begin(), r.Colours.end(), &b[kColoursAt]);
  std::copy(r.UserFlags.begin(), r.UserFlags.end(), &b[kUserFlagsAt]);
  PutI16(&b[kUploadsAt], r.Uploads);
  PutI16(&b[kDownloadsAt], r.Downloads);
  PutI32(&b[kUploadKbAt], r.UploadKb);
  PutI32(&b[kDownloadKbAt], r.DownloadKb);
  PutI16(&b[kTimeLeftAt], r.TimeLeft);
}

StringRecord DecodeStringRecord(std::span<const uint8_t, kStringRecordSize> b) {
  StringRecord r;
  CopyRaw(b, r.raw);
  r.PausePrompt = ShortString::FromField(&b[kPausePromptAt], kPausePromptCapacity);
  return r;
}

void EncodeStringRecord(const StringRecord& r, std::span<uint8_t, kStringRecordSize> b) {
  PutRaw(r.raw, b);
  r.PausePrompt.ToField(&b[kPausePromptAt], kPausePromptCapacity);
}

UploadAreaRecord DecodeUploadAreaRecord(std::span<const uint8_t, kUploadAreaRecordSize> b) {
  UploadAreaRecord r;
  CopyRaw(b, r.raw);
  r.AreaName = ShortString::FromField(&b[kAreaNameAt], kAreaNameCapacity);
  r.ListingName = ShortString::FromField(&b[kListingNameAt], kListingNameCapacity);
  r.AreaPath = ShortString::FromField(&b[kAreaPathAt], kAreaPathCapacity);
  r.AreaFlags = b[kAreaFlagsAt];
  return r;
}

void EncodeUploadAreaRecord(const UploadAreaRecord& r,
                            std::span<uint8_t, kUploadAreaRecordSize> b) {
  PutRaw(r.raw, b);
  r.AreaName.ToField(&b[kAreaNameAt], kAreaNameCapacity);
  r.ListingName.ToField(&b[kListingNameAt], kListingNameCapacity);
  r.AreaPath.ToField(&b[kAreaPathAt], kAreaPathCapacity);
  b[kAreaFlagsAt] = r.AreaFlags;
}

ListingHeader DecodeListingHeader(std::span<const uint8_t, kListingRecordSize> b) {
  ListingHeader h;
  CopyRaw(b, h.raw);
  h.EntryCount = GetI16(&b[kEntryCountAt]);
  return h;
}

void EncodeListingHeader(const ListingHeader& h, std::span<uint8_t, kListingRecordSize> b) {
  PutRaw(h.raw, b);
  PutI16(&b[kEntryCountAt], h.EntryCount);
}

FileEntryRecord DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize> b) {
  FileEntryRecord e;
  e.FileName = ShortString::FromField(&b[kFileNameAt], kFileNameCapacity);
  e.Description = ShortString::FromField(&b[kDescriptionAt], kDescriptionCapacity);
  e.FilePoints = GetI16(&b[kFilePointsAt]);
  e.AccessCount = GetI16(&b[kAccessCountAt]);
  e.Byte78 = b[kByte78At];
  e.Blocks = GetI16(&b[kBlocksAt]);
  e.UploaderNumber = GetI16(&b[kUploaderNumberAt]);
  e.UploaderName = ShortString::FromField(&b[kUploaderNameAt], kUploaderNameCapacity);
  e.UploadDate = ShortString::FromField(&b[kUploadDateAt], kUploadDateCapacity);
  e.UploadDay = GetI16(&b[kUploadDayAt]);
  e.VerbosePointer = GetI32(&b[kVerbosePointerAt]);
  e.FileStatus = b[kFileStatusAt];
  std::copy_n(&b[kTailAt], e.Tail.size(), e.Tail.begin());
  return e;
}

void EncodeFileEntryRecord(const FileEntryRecord& e, std::span<uint8_t, kListingRecordSize> b) {
  e.FileName.ToField(&b[kFileNameAt], kFileNameCapacity);
  e.Description.ToField(&b[kDescriptionAt], kDescriptionCapacity);
  PutI16(&b[kFilePointsAt], e.FilePoints);
  PutI16(&b[kAccessCountAt], e.AccessCount);
  b[kByte78At] = e.Byte78;
  PutI16(&b[kBlocksAt], e.Blocks);
  PutI16(&b[kUploaderNumberAt], e.UploaderNumber);
  e.UploaderName.ToField(&b[kUploaderNameAt], kUploaderNameCapacity);
  e.UploadDate.ToField(&b[kUploadDateAt], kUploadDateCapacity);
  PutI16(&b[kUploadDayAt], e.UploadDay);
  PutI32(&b[kVerbosePointerAt], e.VerbosePointer);
  b[kFileStatusAt] = e.FileStatus;
  std::copy(e.Tail.begin(), e.Tail.end(), &b[kTailAt]);
}

VerboseRecord DecodeVerboseRecord(std::span<const uint8_t, kVerboseRecordSize> b) {
  VerboseRecord v;
  for (int i = 0; i < 4; ++i) {
    v.Lines[i] = ShortString::FromField(&b[i * kVerboseLineStride], kVerboseLineCapacity);
  }
  return v;
}

void EncodeVerboseRecord(const VerboseRecord& v, std::span<uint8_t, kVerboseRecordSize> b) {
  for (int i = 0; i < 4; ++i) {
    v.Lines[i].ToField(&b[i * kVerboseLineStride], kVerboseLineCapacity);
  }
}

}  // namespace qx
