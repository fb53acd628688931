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

// Writes `record` at `slot` with its first line's length byte last.  A
// kill may cut a write where it crosses a page of the file, so a record
// written in one piece could be left half written, looking taken; this way
// what a kill leaves is the record whole, or still free (its length byte
// 0), or, when it was being appended, a partial record at the end, which is
// no record.
void WriteFreeFirst(Machine& m, const BbsLayout& layout, RecordFile& f, const ShortString& path,
                    int32_t slot, std::vector<uint8_t> record) {
  const uint32_t first = FirstLineAt(layout);
  const uint8_t length = record[first];
  record[first] = 0;
  f.Seek(slot);
  f.Write(record.data());
  uint32_t put = 0;
  Check(m, m.dos.Seek(f.handle(), int64_t{slot} * layout.verbose.size + first), "writing", path);
  Check(m, m.dos.Write(f.handle(), &length, 1, &put), "writing", path);
  if (put != 1) RuntimeError(m, kDosDiskWriteError, "writing", path);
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
  WriteFreeFirst(m, layout, f, path, slot, record);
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

// What an open listing holds before an insertion: its header record and
// its size.
struct ListingHead {
  std::vector<uint8_t> header;  // empty when the file is shorter than a record
  int64_t size = 0;
  int16_t count(const BbsLayout& layout) const {
    return Decode(layout.listing_header, header).EntryCount;
  }
};

// Reads the header (when there is one) and the size; nothing else.  Never
// ends the run.
DosError TryReadHead(Machine& m, const BbsLayout& layout, DosHandle h, ListingHead* head) {
  const uint32_t rs = layout.entry.size;
  if (DosError e = m.dos.FileSize(h, &head->size)) return e;
  if (head->size < rs) return kDosOk;
  if (DosError e = m.dos.Seek(h, 0)) return e;
  head->header.assign(rs, 0);
  uint32_t got = 0;
  if (DosError e = m.dos.Read(h, head->header.data(), rs, &got)) return e;
  return got == rs ? kDosOk : kDosReadPastEnd;
}

ListingHead ReadHead(Machine& m, const BbsLayout& layout, DosHandle h, const ShortString& path) {
  ListingHead head;
  Check(m, TryReadHead(m, layout, h, &head), "reading", path);
  return head;
}

// What a listing allows: an insertion, or why not.
ListingState StateOf(const BbsLayout& layout, const ListingHead& head) {
  const int64_t rs = layout.entry.size;
  if (head.header.empty()) return ListingState::kNoHeader;
  const int16_t n = head.count(layout);
  if (n < 0) return ListingState::kNegativeCount;
  if (n >= kMaxListingEntries) return ListingState::kFull;
  // The entries to move must all be there, as reading them one by one needs.
  if (head.size < (static_cast<int64_t>(n) + 1) * rs) return ListingState::kCountBeyondFile;
  return ListingState::kUsable;
}

// The listing after the insertion, streamed from the old one: the new
// header and entry, then records 1..n one place down, then whatever lay
// behind record n + 1 (which the former last entry overwrites).  Bytes no
// field of the entry covers are zero.
void ReplaceInserted(Machine& m, const BbsLayout& layout, RecordFile& f, const ShortString& path,
                     const ListingHead& head, const FileEntryRecord& entry) {
  const int64_t rs = layout.entry.size;
  const int16_t n = head.count(layout);
  std::vector<uint8_t> top(2 * static_cast<size_t>(rs), 0);
  std::copy(head.header.begin(), head.header.end(), top.begin());
  std::span<uint8_t> new_header(top.data(), static_cast<size_t>(rs));
  ListingHeader header = Decode(layout.listing_header, new_header);
  header.EntryCount = static_cast<int16_t>(n + 1);
  Encode(layout.listing_header, header, new_header);
  Encode(layout.entry, entry, std::span<uint8_t>(top.data() + rs, static_cast<size_t>(rs)));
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
bool SameUpload(const BbsLayout& layout, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const FieldSpec<FileEntryRecord>* pointer = FindField(layout.entry, "VerbosePointer");
  const size_t from = pointer->offset, to = from + pointer->capacity;
  return std::equal(a.begin(), a.begin() + from, b.begin()) &&
         std::equal(a.begin() + to, a.end(), b.begin() + to);
}

// Whether one of the first `n` entries of the open listing is `wanted`, read
// block by block; an error when it cannot be read.  Nothing here ends the
// run.
DosError ScanEntries(Machine& m, const BbsLayout& layout, DosHandle h, size_t n,
                     const std::vector<uint8_t>& wanted, bool* held) {
  constexpr size_t kBlockRecords = 4096;
  const size_t rs = layout.entry.size;
  std::vector<uint8_t> block(kBlockRecords * rs);
  *held = false;
  if (DosError e = m.dos.Seek(h, static_cast<int64_t>(rs))) return e;
  for (size_t done = 0; done < n && !*held;) {
    const size_t want = std::min(kBlockRecords, n - done);
    uint32_t got = 0;
    const uint32_t bytes = static_cast<uint32_t>(want * rs);
    if (DosError e = m.dos.Read(h, block.data(), bytes, &got)) return e;
    if (got != bytes) return kDosReadPastEnd;
    for (size_t r = 0; r < want && !*held; ++r) {
      *held = SameUpload(layout, std::span<const uint8_t>(block.data() + r * rs, rs), wanted);
    }
    done += want;
  }
  return kDosOk;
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
  ListingState state = StateOf(layout, ReadHead(m, layout, f.handle(), listing_path));
  f.Close();
  return state;
}

bool ListingIsFull(Machine& m, const BbsLayout& layout, const ShortString& listing_path) {
  return CheckListing(m, layout, listing_path) == ListingState::kFull;
}

std::optional<bool> ListingHoldsEntry(Machine& m, const BbsLayout& layout,
                                      const ShortString& listing_path, const FileEntryRecord& entry,
                                      ListingState* state) {
  DosHandle h = kNoHandle;
  if (m.dos.Open(listing_path, OpenMode::kRead, &h) != kDosOk) return std::nullopt;
  ListingHead head;
  bool held = false;
  DosError e = TryReadHead(m, layout, h, &head);
  const ListingState s = StateOf(layout, head);
  if (e == kDosOk && s != ListingState::kNoHeader) {
    const size_t rs = layout.entry.size;
    std::vector<uint8_t> wanted(rs);
    Encode(layout.entry, entry, wanted);
    const size_t records = static_cast<size_t>(head.size) / rs;
    const size_t n = std::min<size_t>(std::max<int16_t>(head.count(layout), 0), records - 1);
    e = ScanEntries(m, layout, h, n, wanted, &held);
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
void StoreFileEntry(Machine& m, const BbsLayout& layout, const ShortString& listing_path,
                    const ShortString& data_path, const FileEntryRecord& entry,
                    const VerboseRecord& verbose, int32_t* verbose_pointer_used,
                    const VerboseClaim& claim) {
  QueueTurn turn(m, listing_path);
  RecordFile f(m, layout.entry.size);
  OpenLockedListing(m, f, listing_path);
  const ListingHead head = ReadHead(m, layout, f.handle(), listing_path);
  StopUnlessUsable(m, StateOf(layout, head), listing_path);
  FileEntryRecord stored = entry;
  if (stored.VerbosePointer >= 0) {
    stored.VerbosePointer =
        WriteVerbose(m, layout, data_path, stored.VerbosePointer, verbose, claim);
  }
  ReplaceInserted(m, layout, f, listing_path, head, stored);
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
