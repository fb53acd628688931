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

void Check(Machine& m, DosError e, std::string_view what, const ShortString& path) {
  if (e != kDosOk) RuntimeError(m, e, what, path);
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

// True when record `slot` exists and its first line is not empty.
bool SlotTaken(RecordFile& f, int32_t slot) {
  if (slot >= f.Count()) return false;
  std::array<uint8_t, kVerboseRecordSize> record;
  f.Seek(slot);
  f.Read(record.data());
  return record[0] != 0;
}

// Writes the verbose record at `wanted`, or at the next free slot when
// another node took that one; returns the slot written.
int32_t WriteVerbose(Machine& m, const ShortString& data_path, int32_t wanted,
                     const VerboseRecord& verbose) {
  ShortString path = VerbosePath(data_path);
  RecordFile f(m, kVerboseRecordSize);
  f.Open(path);
  Check(m, m.dos.LockExclusive(f.handle()), "locking", path);
  int32_t slot = std::min(wanted, f.Count());
  if (SlotTaken(f, slot)) slot = ScanFreeSlot(m, f.handle(), path);
  std::array<uint8_t, kVerboseRecordSize> record;
  EncodeVerboseRecord(verbose, record);
  f.Seek(slot);
  f.Write(record.data());
  Check(m, m.dos.Commit(f.handle()), "writing", path);
  f.Close();
  return slot;
}

// Opens and locks the listing, retrying while another node replaces it
// between our open and our lock.  Every node of ours queues on the
// listing's lock file first (see StoreFileEntry), so the retry is for a
// node that locks the listing alone: one where the lock file cannot be
// made, or an older door.
void OpenLockedListing(Machine& m, RecordFile& f, const ShortString& path) {
  for (;;) {
    f.Open(path);
    Check(m, m.dos.LockExclusive(f.handle()), "locking", path);
    if (m.dos.SameFile(f.handle(), path)) return;
    f.Close();
  }
}

// A node's turn at a listing: its lock file's lock, held until the end of
// the scope however that comes.  Without a lock file (a directory that
// cannot take one) the listing's own lock stands alone.
class QueueTurn {
 public:
  QueueTurn(Machine& m, const ShortString& listing) : m_(m) { m.dos.LockQueue(listing, &h_); }
  ~QueueTurn() {
    if (h_ != kNoHandle) m_.dos.Close(h_);
  }
  QueueTurn(const QueueTurn&) = delete;
  QueueTurn& operator=(const QueueTurn&) = delete;

 private:
  Machine& m_;
  DosHandle h_ = kNoHandle;
};

// What an open listing holds before an insertion: its header and size.
struct ListingHead {
  std::array<uint8_t, kListingRecordSize> header{};
  int64_t size = 0;
  int16_t count() const { return DecodeListingHeader(header).EntryCount; }
};

// Reads the header (when there is one) and the size; nothing else.
ListingHead ReadHead(Machine& m, DosHandle h, const ShortString& path) {
  ListingHead head;
  Check(m, m.dos.FileSize(h, &head.size), "reading", path);
  if (head.size < kListingRecordSize) return head;
  Check(m, m.dos.Seek(h, 0), "reading", path);
  uint32_t got = 0;
  Check(m, m.dos.Read(h, head.header.data(), kListingRecordSize, &got), "reading", path);
  if (got != kListingRecordSize) RuntimeError(m, kDosReadPastEnd, "reading", path);
  return head;
}

// What a listing allows: an insertion, or why not.
ListingState StateOf(const ListingHead& head) {
  if (head.size < kListingRecordSize) return ListingState::kNoHeader;
  const int16_t n = head.count();
  if (n < 0) return ListingState::kNegativeCount;
  if (n >= kMaxListingEntries) return ListingState::kFull;
  // The entries to move must all be there, as reading them one by one needs.
  if (head.size < (static_cast<int64_t>(n) + 1) * kListingRecordSize) {
    return ListingState::kCountBeyondFile;
  }
  return ListingState::kUsable;
}

// The listing after the insertion, streamed from the old one: the new
// header and entry, then records 1..n one place down, then whatever lay
// behind record n + 1 (which the former last entry overwrites).
void ReplaceInserted(Machine& m, RecordFile& f, const ShortString& path, const ListingHead& head,
                     const FileEntryRecord& entry) {
  constexpr int64_t rs = kListingRecordSize;
  const int16_t n = head.count();
  std::array<uint8_t, 2 * kListingRecordSize> top;
  std::span<uint8_t, kListingRecordSize> new_header(top.data(), rs);
  std::copy(head.header.begin(), head.header.end(), new_header.begin());
  ListingHeader header = DecodeListingHeader(new_header);
  header.EntryCount = static_cast<int16_t>(n + 1);
  EncodeListingHeader(header, new_header);
  EncodeFileEntryRecord(entry, std::span<uint8_t, kListingRecordSize>(top.data() + rs, rs));
  const int64_t behind = (static_cast<int64_t>(n) + 2) * rs;
  const Dos::Part parts[] = {
      {top, 0, 0},
      {{}, rs, n * rs},
      {{}, behind, std::max<int64_t>(head.size - behind, 0)},
  };
  const size_t count = head.size > behind ? 3 : n > 0 ? 2 : 1;
  Check(m, m.dos.ReplaceSpliced(f.handle(), path, std::span(parts, count)), "writing", path);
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

// Whether one of the first `n` entries of the open listing is `wanted`, read
// block by block; an error when it cannot be read.  Nothing here ends the
// run.
DosError ScanEntries(Machine& m, DosHandle h, size_t n,
                     const std::array<uint8_t, kListingRecordSize>& wanted, bool* held) {
  constexpr size_t kBlockRecords = 4096;
  std::vector<uint8_t> block(kBlockRecords * kListingRecordSize);
  *held = false;
  if (DosError e = m.dos.Seek(h, kListingRecordSize)) return e;
  for (size_t done = 0; done < n && !*held;) {
    const size_t want = std::min(kBlockRecords, n - done);
    uint32_t got = 0;
    const uint32_t bytes = static_cast<uint32_t>(want * kListingRecordSize);
    if (DosError e = m.dos.Read(h, block.data(), bytes, &got)) return e;
    if (got != bytes) return kDosReadPastEnd;
    for (size_t r = 0; r < want && !*held; ++r) {
      *held = SameUpload(
          std::span<const uint8_t>(block.data() + r * kListingRecordSize, kListingRecordSize),
          wanted);
    }
    done += want;
  }
  return kDosOk;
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
  ListingState state = StateOf(ReadHead(m, f.handle(), listing_path));
  f.Close();
  return state;
}

bool ListingIsFull(Machine& m, const ShortString& listing_path) {
  return CheckListing(m, listing_path) == ListingState::kFull;
}

std::optional<bool> ListingHoldsEntry(Machine& m, const ShortString& listing_path,
                                      const FileEntryRecord& entry, ListingState* state) {
  DosHandle h = kNoHandle;
  if (m.dos.Open(listing_path, OpenMode::kRead, &h) != kDosOk) return std::nullopt;
  ListingHead head;
  uint32_t got = 0;
  bool held = false;
  DosError e = m.dos.FileSize(h, &head.size);
  if (e == kDosOk && head.size >= kListingRecordSize) e = m.dos.Seek(h, 0);
  if (e == kDosOk && head.size >= kListingRecordSize) {
    e = m.dos.Read(h, head.header.data(), kListingRecordSize, &got);
    if (e == kDosOk && got != kListingRecordSize) e = kDosReadPastEnd;
  }
  const ListingState s = StateOf(head);
  if (e == kDosOk && s != ListingState::kNoHeader) {
    std::array<uint8_t, kListingRecordSize> wanted;
    EncodeFileEntryRecord(entry, wanted);
    const size_t records = static_cast<size_t>(head.size / kListingRecordSize);
    const size_t n = std::min<size_t>(std::max<int16_t>(head.count(), 0), records - 1);
    e = ScanEntries(m, h, n, wanted, &held);
  }
  m.dos.Close(h);
  if (e != kDosOk || s == ListingState::kNoHeader) return std::nullopt;
  if (state) *state = s;
  return held;
}

// Nodes queue for the listing on its lock file, which is never replaced,
// so each waiter wakes once, when it is its turn; the listing's own lock is
// then taken too (it is free unless a node that locks the listing alone
// holds it).  Only the header is read under the locks before anything is
// written, so a listing that cannot take the entry leaves VERBOSE.DAT as it
// was; the new listing is streamed from the old one.  The locks are always
// taken in this order: the queue's, the listing's, then VERBOSE.DAT's.
void StoreFileEntry(Machine& m, const ShortString& listing_path, const ShortString& data_path,
                    const FileEntryRecord& entry, const VerboseRecord& verbose,
                    int32_t* verbose_pointer_used) {
  QueueTurn turn(m, listing_path);
  RecordFile f(m, kListingRecordSize);
  OpenLockedListing(m, f, listing_path);
  const ListingHead head = ReadHead(m, f.handle(), listing_path);
  StopUnlessUsable(m, StateOf(head), listing_path);
  FileEntryRecord stored = entry;
  if (stored.VerbosePointer >= 0) {
    stored.VerbosePointer = WriteVerbose(m, data_path, stored.VerbosePointer, verbose);
  }
  ReplaceInserted(m, f, listing_path, head, stored);
  f.Close();
  if (verbose_pointer_used) *verbose_pointer_used = stored.VerbosePointer;
}

}  // namespace qx
