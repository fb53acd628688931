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

ShortString VerbosePath(const ShortString& data_path) {
  return data_path + "VERBOSE.DAT";
}

// The whole content of an open file.
std::vector<uint8_t> ReadAll(Machine& m, DosHandle h, const ShortString& path) {
  std::vector<uint8_t> bytes;
  Check(m, ReadWhole(m.dos, h, &bytes), "reading", path);
  return bytes;
}

// Where a verbose record's first line begins: its length byte 0 marks the
// record free.
uint32_t FirstLineAt(const BbsLayout& layout) {
  return layout.verbose.fields.front().offset;
}

// Scans an open VERBOSE.DAT block by block: the highest free record, or
// the count.  A partial record at the end is not a record.
int32_t ScanFreeSlot(Machine& m, const BbsLayout& layout, DosHandle h, const ShortString& path) {
  constexpr uint32_t kBlockRecords = 320;
  const uint32_t size = layout.verbose.size, first = FirstLineAt(layout);
  std::vector<uint8_t> block(kBlockRecords * size);
  Check(m, m.dos.Seek(h, 0), "reading", path);
  int32_t count = 0, free_slot = -1;
  uint32_t filled = 0;
  for (;;) {
    uint32_t got = 0;
    Check(m,
          m.dos.Read(h, block.data() + filled, static_cast<uint32_t>(block.size()) - filled, &got),
          "reading", path);
    filled += got;
    uint32_t whole = filled / size;
    if (got == 0 || whole == kBlockRecords) {
      for (uint32_t i = 0; i < whole; ++i) {
        if (block[i * size + first] == 0) free_slot = count + static_cast<int32_t>(i);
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
bool SlotTaken(const BbsLayout& layout, RecordFile& f, int32_t slot, const uint8_t* own) {
  if (slot >= f.Count()) return false;
  std::vector<uint8_t> record(layout.verbose.size);
  f.Seek(slot);
  f.Read(record.data());
  if (own != nullptr && std::equal(record.begin(), record.end(), own)) return false;
  return record[FirstLineAt(layout)] != 0;
}

// Writes the verbose record at `wanted`, or at the next free slot when
// another node took that one; returns the slot written.  `claim`, when
// set, is told the slot first.
int32_t WriteVerbose(Machine& m, const BbsLayout& layout, const ShortString& data_path,
                     int32_t wanted, const VerboseRecord& verbose, const VerboseClaim& claim) {
  ShortString path = VerbosePath(data_path);
  RecordFile f(m, layout.verbose.size);
  f.Open(path);
  Check(m, m.dos.LockExclusive(f.handle()), "locking", path);
  std::vector<uint8_t> record(layout.verbose.size);
  Encode(layout.verbose, verbose, record);
  int32_t slot = std::min(wanted, f.Count());
  if (SlotTaken(layout, f, slot, claim.mine_at_wanted ? record.data() : nullptr)) {
    slot = ScanFreeSlot(m, layout, f.handle(), path);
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

int16_t EntryCountOf(const BbsLayout& layout, const std::vector<uint8_t>& bytes) {
  return Decode(layout.listing_header,
                std::span<const uint8_t>(bytes.data(), layout.listing_header.size))
      .EntryCount;
}

// The listing after the insertion, built in the buffer that holds the old
// one: records 1..n move to 2..n+1, the entry becomes record 1, the count
// grows; everything else stays as it was.
std::vector<uint8_t> InsertedImage(const BbsLayout& layout, std::vector<uint8_t> image, int16_t n,
                                   const FileEntryRecord& entry) {
  const size_t rs = layout.entry.size;
  const size_t moved = n > 0 ? static_cast<size_t>(n) : 0;
  image.resize(std::max(image.size(), (moved + 2) * rs));
  std::memmove(image.data() + 2 * rs, image.data() + rs, moved * rs);
  // Bytes no field of the entry covers are zero, not the moved entry's.
  std::fill_n(image.data() + rs, rs, 0);
  Encode(layout.entry, entry, std::span<uint8_t>(image.data() + rs, rs));
  std::span<uint8_t> head(image.data(), rs);
  ListingHeader header = Decode(layout.listing_header, head);
  header.EntryCount = static_cast<int16_t>(n + 1);
  Encode(layout.listing_header, header, head);
  return image;
}

// What a listing's bytes allow: an insertion, or why not.
ListingState StateOf(const BbsLayout& layout, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < layout.entry.size) return ListingState::kNoHeader;
  const int16_t n = EntryCountOf(layout, bytes);
  if (n < 0) return ListingState::kNegativeCount;
  if (n >= kMaxListingEntries) return ListingState::kFull;
  // The entries to move must all be there, as reading them one by one needs.
  if (bytes.size() < (static_cast<size_t>(n) + 1) * layout.entry.size) {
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
bool SameUpload(const BbsLayout& layout, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const FieldSpec<FileEntryRecord>* pointer = FindField(layout.entry, "VerbosePointer");
  const size_t from = pointer->offset, to = from + pointer->capacity;
  return std::equal(a.begin(), a.begin() + from, b.begin()) &&
         std::equal(a.begin() + to, a.end(), b.begin() + to);
}

}  // namespace

UploadAreaRecord ReadUploadArea(Machine& m, const BbsLayout& layout, const ShortString& data_path,
                                int32_t area) {
  ShortString path = data_path + "UPLOADS.DAT";
  std::vector<uint8_t> bytes(layout.areas.size);
  RecordFile f(m, layout.areas.size);
  f.Open(path);
  if (area < 0 || area > 32767 || area >= f.Count()) {
    RuntimeError(m, kDosReadPastEnd, "reading", path);
  }
  f.Seek(area);
  f.Read(bytes.data());
  f.Close();
  return Decode(layout.areas, bytes);
}

int32_t FindVerboseSlot(Machine& m, const BbsLayout& layout, const ShortString& data_path) {
  ShortString path = VerbosePath(data_path);
  RecordFile f(m, layout.verbose.size);
  f.Open(path);
  int32_t slot = ScanFreeSlot(m, layout, f.handle(), path);
  f.Close();
  return slot;
}

ListingState CheckListing(Machine& m, const BbsLayout& layout, const ShortString& listing_path) {
  RecordFile f(m, layout.entry.size);
  f.Open(listing_path);
  std::vector<uint8_t> bytes = ReadAll(m, f.handle(), listing_path);
  f.Close();
  return StateOf(layout, bytes);
}

bool ListingIsFull(Machine& m, const BbsLayout& layout, const ShortString& listing_path) {
  return CheckListing(m, layout, listing_path) == ListingState::kFull;
}

std::optional<bool> ListingHoldsEntry(Machine& m, const BbsLayout& layout,
                                      const ShortString& listing_path, const FileEntryRecord& entry,
                                      ListingState* state) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(m.dos, listing_path, &bytes) != kDosOk ||
      StateOf(layout, bytes) == ListingState::kNoHeader) {
    return std::nullopt;
  }
  if (state) *state = StateOf(layout, bytes);
  const size_t rs = layout.entry.size;
  std::vector<uint8_t> wanted(rs);
  Encode(layout.entry, entry, wanted);
  const size_t records = bytes.size() / rs;
  const size_t n = std::min<size_t>(std::max<int16_t>(EntryCountOf(layout, bytes), 0), records - 1);
  for (size_t r = 1; r <= n; ++r) {
    if (SameUpload(layout, std::span<const uint8_t>(bytes.data() + r * rs, rs), wanted))
      return true;
  }
  return false;
}

// The listing is read and checked under its lock before anything is
// written, so a listing that cannot take the entry leaves VERBOSE.DAT as it
// was.  The two locks are always taken in this order: the listing's, then
// VERBOSE.DAT's.
void StoreFileEntry(Machine& m, const BbsLayout& layout, const ShortString& listing_path,
                    const ShortString& data_path, const FileEntryRecord& entry,
                    const VerboseRecord& verbose, int32_t* verbose_pointer_used,
                    const VerboseClaim& claim) {
  RecordFile f(m, layout.entry.size);
  OpenLockedListing(m, f, listing_path);
  std::vector<uint8_t> old = ReadAll(m, f.handle(), listing_path);
  StopUnlessUsable(m, StateOf(layout, old), listing_path);
  const int16_t n = EntryCountOf(layout, old);
  FileEntryRecord stored = entry;
  if (stored.VerbosePointer >= 0) {
    stored.VerbosePointer =
        WriteVerbose(m, layout, data_path, stored.VerbosePointer, verbose, claim);
  }
  std::vector<uint8_t> image = InsertedImage(layout, std::move(old), n, stored);
  Check(m, m.dos.ReplaceContents(f.handle(), listing_path, image), "writing", listing_path);
  f.Close();
  if (verbose_pointer_used) *verbose_pointer_used = stored.VerbosePointer;
}

// Never ends the run: it is called while a failed run unwinds.
DosError FreeVerboseRecord(Machine& m, const BbsLayout& layout, const ShortString& data_path,
                           int32_t slot, const VerboseRecord& verbose) {
  if (slot < 0) return kDosOk;
  const ShortString path = VerbosePath(data_path);
  DosHandle h = kNoHandle;
  DosError e = m.dos.Open(path, OpenMode::kReadWrite, &h);
  if (e != kDosOk) return e;
  const uint32_t rs = layout.verbose.size;
  std::vector<uint8_t> mine(rs), now(rs);
  Encode(layout.verbose, verbose, mine);
  const int64_t at = int64_t{slot} * rs;
  int64_t size = 0;
  uint32_t n = 0;
  e = m.dos.LockExclusive(h);
  if (e == kDosOk) e = m.dos.FileSize(h, &size);
  if (e == kDosOk && size >= at + rs) {
    e = m.dos.Seek(h, at);
    if (e == kDosOk) e = m.dos.Read(h, now.data(), rs, &n);
    if (e == kDosOk && n == rs && now == mine) {
      std::fill(now.begin(), now.end(), 0);
      e = m.dos.Seek(h, at);
      if (e == kDosOk) e = m.dos.Write(h, now.data(), rs, &n);
      if (e == kDosOk && n != rs) e = kDosDiskWriteError;
      if (e == kDosOk) e = m.dos.Commit(h);
    }
  }
  m.dos.Close(h);
  return e;
}

}  // namespace qx
