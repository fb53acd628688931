// The file base's three files.  Offsets are bytes from a record's start;
// record n of a file lies at n x record size.
#include "bbsdata/file_base.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/record_file.h"

namespace qx {
namespace {

constexpr uint32_t kReadChunk = 1024 * 1024;

ShortString VerbosePath(const ShortString& data_path) {
  return data_path + "VERBOSE.DAT";
}

void Check(Machine& m, DosError e, std::string_view what, const ShortString& path) {
  if (e != kDosOk) RuntimeError(m, e, what, path);
}

// The whole content of an open file, read in large blocks.
std::vector<uint8_t> ReadAll(Machine& m, DosHandle h, const ShortString& path) {
  int64_t size = 0;
  Check(m, m.dos.FileSize(h, &size), "reading", path);
  Check(m, m.dos.Seek(h, 0), "reading", path);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(kReadChunk, bytes.size() - done));
    uint32_t got = 0;
    Check(m, m.dos.Read(h, bytes.data() + done, want, &got), "reading", path);
    if (got == 0) RuntimeError(m, kDosReadPastEnd, "reading", path);
    done += got;
  }
  return bytes;
}

// Scans an open VERBOSE.DAT block by block: the highest free record, or
// the count.  A partial record at the end is not a record.
int32_t ScanFreeSlot(Machine& m, DosHandle h, const ShortString& path) {
  constexpr uint32_t kBlockRecords = 320;
  std::vector<uint8_t> block(kBlockRecords * kVerboseRecordSize);
  Check(m, m.dos.Seek(h, 0), "reading", path);
  int32_t count = 0, free_slot = -1;
  uint32_t filled = 0;
  for (;;) {
    uint32_t got = 0;
    Check(m,
          m.dos.Read(h, block.data() + filled, static_cast<uint32_t>(block.size()) - filled, &got),
          "reading", path);
    filled += got;
    uint32_t whole = filled / kVerboseRecordSize;
    if (got == 0 || whole == kBlockRecords) {
      for (uint32_t i = 0; i < whole; ++i) {
        if (block[i * kVerboseRecordSize] == 0) free_slot = count + static_cast<int32_t>(i);
      }
      count += static_cast<int32_t>(whole);
      filled = 0;
    }
    if (got == 0) break;
  }
  return free_slot >= 0 ? free_slot : count;
}

// True when record `slot` exists and its first line is not empty, unless
// `own` is given and the record holds exactly those bytes.
bool SlotTaken(RecordFile& f, int32_t slot, const uint8_t* own) {
  if (slot >= f.Count()) return false;
  std::array<uint8_t, kVerboseRecordSize> record;
  f.Seek(slot);
  f.Read(record.data());
  if (own != nullptr && std::equal(record.begin(), record.end(), own)) return false;
  return record[0] != 0;
}

// Writes the verbose record at `wanted`, or at the next free slot when
// another node took that one; returns the slot written.  `claim`, when
// set, is told the slot first.
int32_t WriteVerbose(Machine& m, const ShortString& data_path, int32_t wanted,
                     const VerboseRecord& verbose, const VerboseClaim& claim) {
  ShortString path = VerbosePath(data_path);
  RecordFile f(m, kVerboseRecordSize);
  f.Open(path);
  Check(m, m.dos.LockExclusive(f.handle()), "locking", path);
  std::array<uint8_t, kVerboseRecordSize> record;
  EncodeVerboseRecord(verbose, record);
  int32_t slot = std::min(wanted, f.Count());
  if (SlotTaken(f, slot, claim.mine_at_wanted ? record.data() : nullptr)) {
    slot = ScanFreeSlot(m, f.handle(), path);
  }
  if (claim.claimed) claim.claimed(slot);
  f.Seek(slot);
  f.Write(record.data());
  Check(m, m.dos.Commit(f.handle()), "writing", path);
  f.Close();
  return slot;
}

// Opens and locks the listing, retrying while another node replaces it
// between our open and our lock.
void OpenLockedListing(Machine& m, RecordFile& f, const ShortString& path) {
  for (;;) {
    f.Open(path);
    Check(m, m.dos.LockExclusive(f.handle()), "locking", path);
    if (m.dos.SameFile(f.handle(), path)) return;
    f.Close();
  }
}

int16_t EntryCountOf(const std::vector<uint8_t>& bytes) {
  return DecodeListingHeader(
             std::span<const uint8_t, kListingRecordSize>(bytes.data(), kListingRecordSize))
      .EntryCount;
}

// The listing after the insertion, built in the buffer that holds the old
// one: records 1..n move to 2..n+1, the entry becomes record 1, the count
// grows; everything else stays as it was.
std::vector<uint8_t> InsertedImage(std::vector<uint8_t> image, int16_t n,
                                   const FileEntryRecord& entry) {
  const size_t rs = kListingRecordSize;
  const size_t moved = n > 0 ? static_cast<size_t>(n) : 0;
  image.resize(std::max(image.size(), (moved + 2) * rs));
  std::memmove(image.data() + 2 * rs, image.data() + rs, moved * rs);
  EncodeFileEntryRecord(entry, std::span<uint8_t, kListingRecordSize>(image.data() + rs, rs));
  std::span<uint8_t, kListingRecordSize> head(image.data(), rs);
  ListingHeader header = DecodeListingHeader(head);
  header.EntryCount = static_cast<int16_t>(n + 1);
  EncodeListingHeader(header, head);
  return image;
}

// What a listing's bytes allow: an insertion, or why not.
ListingState StateOf(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kListingRecordSize) return ListingState::kNoHeader;
  const int16_t n = EntryCountOf(bytes);
  if (n < 0) return ListingState::kNegativeCount;
  if (n >= kMaxListingEntries) return ListingState::kFull;
  // The entries to move must all be there, as reading them one by one needs.
  if (bytes.size() < (static_cast<size_t>(n) + 1) * kListingRecordSize) {
    return ListingState::kCountBeyondFile;
  }
  return ListingState::kUsable;
}

void StopUnlessUsable(Machine& m, ListingState state, const ShortString& path) {
  switch (state) {
    case ListingState::kUsable:
      return;
    case ListingState::kFull:
      RuntimeError(m, kDosDiskWriteError, "listing full", path);
    default:
      RuntimeError(m, kDosReadPastEnd, "reading", path);
  }
}

// The bytes of an entry that say which upload it is: all but its verbose
// pointer, which another node's record may have moved.
bool SameUpload(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  constexpr size_t kPointer = 131, kPointerEnd = 135;
  return std::equal(a.begin(), a.begin() + kPointer, b.begin()) &&
         std::equal(a.begin() + kPointerEnd, a.end(), b.begin() + kPointerEnd);
}

// The whole file, or an error; nothing here ends the run.
DosError TryReadAll(Machine& m, const ShortString& path, std::vector<uint8_t>* out) {
  DosHandle h = kNoHandle;
  DosError e = m.dos.Open(path, OpenMode::kRead, &h);
  if (e != kDosOk) return e;
  int64_t size = 0;
  e = m.dos.FileSize(h, &size);
  if (e == kDosOk) e = m.dos.Seek(h, 0);
  out->assign(e == kDosOk ? static_cast<size_t>(size) : 0, 0);
  size_t done = 0;
  while (e == kDosOk && done < out->size()) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(kReadChunk, out->size() - done));
    uint32_t got = 0;
    e = m.dos.Read(h, out->data() + done, want, &got);
    if (e == kDosOk && got == 0) e = kDosReadPastEnd;
    done += got;
  }
  m.dos.Close(h);
  return e;
}

}  // namespace

UploadAreaRecord ReadUploadArea(Machine& m, const BbsLayout& layout, const ShortString& data_path,
                                int32_t area) {
  ShortString path = data_path + "UPLOADS.DAT";
  std::array<uint8_t, kUploadAreaRecordSize> bytes;
  RecordFile f(m, kUploadAreaRecordSize);
  f.Open(path);
  if (area < 0 || area > 32767 || area >= f.Count()) {
    RuntimeError(m, kDosReadPastEnd, "reading", path);
  }
  f.Seek(area);
  f.Read(bytes.data());
  f.Close();
  return Decode(layout.areas, bytes);
}

int32_t FindVerboseSlot(Machine& m, const ShortString& data_path) {
  ShortString path = VerbosePath(data_path);
  RecordFile f(m, kVerboseRecordSize);
  f.Open(path);
  int32_t slot = ScanFreeSlot(m, f.handle(), path);
  f.Close();
  return slot;
}

ListingState CheckListing(Machine& m, const ShortString& listing_path) {
  RecordFile f(m, kListingRecordSize);
  f.Open(listing_path);
  std::vector<uint8_t> bytes = ReadAll(m, f.handle(), listing_path);
  f.Close();
  return StateOf(bytes);
}

bool ListingIsFull(Machine& m, const ShortString& listing_path) {
  return CheckListing(m, listing_path) == ListingState::kFull;
}

std::optional<bool> ListingHoldsEntry(Machine& m, const ShortString& listing_path,
                                      const FileEntryRecord& entry, ListingState* state) {
  std::vector<uint8_t> bytes;
  if (TryReadAll(m, listing_path, &bytes) != kDosOk || StateOf(bytes) == ListingState::kNoHeader) {
    return std::nullopt;
  }
  if (state) *state = StateOf(bytes);
  std::array<uint8_t, kListingRecordSize> wanted;
  EncodeFileEntryRecord(entry, wanted);
  const size_t records = bytes.size() / kListingRecordSize;
  const size_t n = std::min<size_t>(std::max<int16_t>(EntryCountOf(bytes), 0), records - 1);
  for (size_t r = 1; r <= n; ++r) {
    std::span<const uint8_t> at(bytes.data() + r * kListingRecordSize, kListingRecordSize);
    if (SameUpload(at, wanted)) return true;
  }
  return false;
}

// The listing is read and checked under its lock before anything is
// written, so a listing that cannot take the entry leaves VERBOSE.DAT as it
// was.  The two locks are always taken in this order: the listing's, then
// VERBOSE.DAT's.
void StoreFileEntry(Machine& m, const ShortString& listing_path, const ShortString& data_path,
                    const FileEntryRecord& entry, const VerboseRecord& verbose,
                    int32_t* verbose_pointer_used, const VerboseClaim& claim) {
  RecordFile f(m, kListingRecordSize);
  OpenLockedListing(m, f, listing_path);
  std::vector<uint8_t> old = ReadAll(m, f.handle(), listing_path);
  StopUnlessUsable(m, StateOf(old), listing_path);
  const int16_t n = EntryCountOf(old);
  FileEntryRecord stored = entry;
  if (stored.VerbosePointer >= 0) {
    stored.VerbosePointer = WriteVerbose(m, data_path, stored.VerbosePointer, verbose, claim);
  }
  std::vector<uint8_t> image = InsertedImage(std::move(old), n, stored);
  Check(m, m.dos.ReplaceContents(f.handle(), listing_path, image), "writing", listing_path);
  f.Close();
  if (verbose_pointer_used) *verbose_pointer_used = stored.VerbosePointer;
}

}  // namespace qx

namespace qx {

// Never ends the run: it is called while a failed run unwinds.
DosError FreeVerboseRecord(Machine& m, const ShortString& data_path, int32_t slot,
                           const VerboseRecord& verbose) {
  if (slot < 0) return kDosOk;
  const ShortString path = VerbosePath(data_path);
  DosHandle h = kNoHandle;
  DosError e = m.dos.Open(path, OpenMode::kReadWrite, &h);
  if (e != kDosOk) return e;
  std::array<uint8_t, kVerboseRecordSize> mine, now{};
  EncodeVerboseRecord(verbose, mine);
  const int64_t at = int64_t{slot} * kVerboseRecordSize;
  int64_t size = 0;
  uint32_t n = 0;
  e = m.dos.LockExclusive(h);
  if (e == kDosOk) e = m.dos.FileSize(h, &size);
  if (e == kDosOk && size >= at + kVerboseRecordSize) {
    e = m.dos.Seek(h, at);
    if (e == kDosOk) e = m.dos.Read(h, now.data(), kVerboseRecordSize, &n);
    if (e == kDosOk && n == kVerboseRecordSize && now == mine) {
      now.fill(0);
      e = m.dos.Seek(h, at);
      if (e == kDosOk) e = m.dos.Write(h, now.data(), kVerboseRecordSize, &n);
      if (e == kDosOk && n != kVerboseRecordSize) e = kDosDiskWriteError;
      if (e == kDosOk) e = m.dos.Commit(h);
    }
  }
  m.dos.Close(h);
  return e;
}

}  // namespace qx
