// One upload's delivery as one commit, and the settling of deliveries that
// ended runs left; see delivery.h.
#include "mainseq/delivery.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bbsdata/entry_builder.h"
#include "bbsdata/file_base.h"
#include "mainseq/bullet_line.h"
#include "platform/record_file.h"

namespace qx {
namespace {

// The intent record's layout: see delivery.h, the one place it is told.
constexpr char kMagic[8] = {'Q', 'X', 'D', 'L', 'V', '0', '2', 0x1A};
constexpr char kOldMagic[8] = {'Q', 'X', 'D', 'L', 'V', '0', '1', 0x1A};
// Where a file's path and identity lie.
struct FileField {
  size_t path, inode, size, mtime;  // size 0: not held (the older record)
};
// Where a record's fields lie.
struct IntentLayout {
  FileField source, copy;
  size_t target, size, listing, data_path, entry, verbose, sum;
};
constexpr IntentLayout kLayout{
    {8, 264, 272, 280}, {288, 544, 552, 560}, 568, 824, 832, 1088, 1344, 1490, 1698};
// The older record: paths and inodes (the devices before them are ignored).
constexpr IntentLayout kOldLayout{
    {8, 272, 0, 0}, {280, 544, 0, 0}, 552, 808, 816, 1072, 1328, 1474, 1678};
constexpr size_t kSum = kLayout.sum, kClaim = 1702, kClaimSum = 1706;
// A modification time the record does not hold: not compared.
constexpr int64_t kNoTime = INT64_MIN;
constexpr int kTextChars = 255;  // a text: its length byte and 255 bytes
constexpr char kTag[] = ".dlv";

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint32_t Fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
bool SumHolds(const uint8_t* p, size_t from, size_t at) {
  return static_cast<uint32_t>(GetI32(p + at)) == Fnv1a(p + from, at - from);
}

void PutFile(uint8_t* p, const FileField& f, const ShortString& path, const FileIdentity& id) {
  path.ToField(p + f.path, kTextChars);
  PutU64(p + f.inode, id.inode);
  PutU64(p + f.size, static_cast<uint64_t>(id.size));
  PutU64(p + f.mtime, static_cast<uint64_t>(id.mtime));
}
// An older record's files are told by inode and the upload's size.
void GetFile(const uint8_t* p, const FileField& f, int64_t upload_size, ShortString* path,
             FileIdentity* id) {
  *path = ShortString::FromField(p + f.path, kTextChars);
  *id = FileIdentity{0, GetU64(p + f.inode), 1, true, upload_size, kNoTime};
  if (f.size == 0) return;
  id->size = static_cast<int64_t>(GetU64(p + f.size));
  id->mtime = static_cast<int64_t>(GetU64(p + f.mtime));
}

// Who the file under `path` is, the name itself taken (no link followed);
// nothing when there is none or it cannot be told.
std::optional<FileIdentity> IdentityAt(Machine& m, const ShortString& path) {
  DosHandle h = kNoHandle;
  if (m.dos.OpenNoFollow(path, OpenMode::kRead, &h) != kDosOk) return std::nullopt;
  FileIdentity id;
  DosError e = m.dos.Identify(h, &id);
  m.dos.Close(h);
  if (e != kDosOk) return std::nullopt;
  return id;
}

// The file as the record saw it, through any mount: the same inode, size
// and modification second.
bool Unchanged(const FileIdentity& now, const FileIdentity& seen) {
  return now.SameFile(seen) && now.size == seen.size &&
         (seen.mtime == kNoTime || now.mtime == seen.mtime);
}
// The hidden copy, whole or not: its name is the delivery's own, so the
// inode tells it.
bool SameInode(const FileIdentity& now, const FileIdentity& seen) {
  return now.SameFile(seen);
}
using Match = bool (*)(const FileIdentity& now, const FileIdentity& seen);

// Deletes `path` while it is still the file `id` (and flushes its
// directory); true when that file is not there any more.
bool RemoveIfStill(Machine& m, const ShortString& path, const FileIdentity& id,
                   Match match = Unchanged) {
  DosHandle h = kNoHandle;
  if (m.dos.OpenNoFollow(path, OpenMode::kRead, &h) != kDosOk) return !IdentityAt(m, path);
  FileIdentity now;
  DosError e = m.dos.Identify(h, &now);
  if (e == kDosOk && match(now, id)) e = m.dos.DeleteIfSame(path, h);
  m.dos.Close(h);
  if (e != kDosOk) return false;
  return m.dos.CommitDirectory(DirectoryOf(path)) == kDosOk;
}

// An empty path (a copy that had no name of its own) holds nothing.
bool Holds(Machine& m, const ShortString& path, const FileIdentity& id, Match match = Unchanged) {
  if (path.empty()) return false;
  std::optional<FileIdentity> at = IdentityAt(m, path);
  return at && match(*at, id);
}

bool Whole(Machine& m, const ShortString& path, int64_t size) {
  ByteFile f(m);
  if (f.TryOpenRead(path) != kDosOk) return false;
  int64_t now = 0;
  bool whole = m.dos.FileSize(f.handle(), &now) == kDosOk && now == size;
  return whole;
}

enum class Settled { kFinished, kUndone, kOpen };

// The record being settled, told the VERBOSE.DAT record its delivery claims
// (the claim written and flushed before that record is).
void WriteClaim(Machine& m, DosHandle h, const ShortString& path, const DeliveryIntent& d) {
  std::vector<uint8_t> bytes = EncodeDeliveryIntent(d);
  uint32_t put = 0;
  const uint32_t n = kDeliveryClaimedSize - kDeliveryIntentSize;
  DosError e = m.dos.Seek(h, kDeliveryIntentSize);
  if (e == kDosOk) e = m.dos.Write(h, bytes.data() + kDeliveryIntentSize, n, &put);
  if (e == kDosOk && put != n) e = kDosDiskWriteError;
  if (e == kDosOk) e = m.dos.Commit(h);
  if (e != kDosOk) RuntimeError(m, e, "writing", path);
}

// The entry stored now: into the VERBOSE.DAT record the delivery claimed,
// when it claimed one (so a record written before a kill is used, not
// left), the claim written to the record at `h` first.
void StoreEntry(Machine& m, const BbsLayout& layout, DeliveryIntent& d, DosHandle h,
                const ShortString& path) {
  FileEntryRecord entry = d.entry;
  if (entry.VerbosePointer >= 0 && d.verbose_slot >= 0) entry.VerbosePointer = d.verbose_slot;
  VerboseClaim claim;
  claim.mine_at_wanted = d.verbose_slot >= 0;
  claim.claimed = [&](int32_t slot) {
    if (slot == d.verbose_slot) return;
    d.verbose_slot = slot;
    WriteClaim(m, h, path, d);
  };
  StoreFileEntry(m, layout, d.listing, d.data_path, entry, d.verbose, nullptr, claim);
}

// Undone: what the delivery wrote into VERBOSE.DAT goes too.
Settled Undone(Machine& m, const BbsLayout& layout, const DeliveryIntent& d) {
  if (FreeVerboseRecord(m, layout, d.data_path, d.verbose_slot, d.verbose) != kDosOk) {
    return Settled::kOpen;
  }
  return Settled::kUndone;
}

// Brings a delivery to one of its two ends, as far as the files allow.
// With `may_store` the entry is stored when the listing lacks it (which may
// end the run as any store does); without, only undoing and erasing.  The
// record is open as `h` (under its lock) at `path`.
Settled Settle(Machine& m, const BbsLayout& layout, DeliveryIntent& d, bool may_store, DosHandle h,
               const ShortString& path) {
  const MovedFile& f = d.file;
  bool placed = Holds(m, f.target, f.copy_id);
  if (!placed && may_store && Holds(m, f.copy, f.copy_id) && Whole(m, f.copy, f.size) &&
      m.dos.Rename(f.copy, f.target) == kDosOk) {
    placed = m.dos.CommitDirectory(DirectoryOf(f.target)) == kDosOk;
  }
  // The copy under its hidden name: all of the delivery, or (after the link
  // fallback of a rename) a second name of the placed file.
  if (Holds(m, f.copy, f.copy_id, SameInode) && !RemoveIfStill(m, f.copy, f.copy_id, SameInode)) {
    return Settled::kOpen;
  }
  if (!placed) return Undone(m, layout, d);
  ListingState state = ListingState::kUsable;
  std::optional<bool> listed = ListingHoldsEntry(m, layout, d.listing, d.entry, &state);
  if (!listed) return Settled::kOpen;
  if (!*listed && may_store && state == ListingState::kUsable) {
    StoreEntry(m, layout, d, h, path);
    listed = true;
  }
  if (!*listed) {
    // Undone only while the source is there to keep: never the one copy.
    if (!Holds(m, f.source, f.source_id)) return Settled::kOpen;
    return RemoveIfStill(m, f.target, f.copy_id) ? Undone(m, layout, d) : Settled::kOpen;
  }
  if (Holds(m, f.source, f.source_id) && !RemoveIfStill(m, f.source, f.source_id)) {
    return Settled::kOpen;
  }
  return Settled::kFinished;
}

std::optional<DeliveryIntent> ReadIntent(Machine& m, DosHandle h) {
  std::array<uint8_t, kDeliveryClaimedSize + 1> bytes;
  uint32_t got = 0;
  if (m.dos.Seek(h, 0) != kDosOk || m.dos.Read(h, bytes.data(), bytes.size(), &got) != kDosOk) {
    return std::nullopt;
  }
  return DecodeDeliveryIntent(std::span<const uint8_t>(bytes.data(), got));
}

DeliveryIntent DecodeWith(const uint8_t* p, const IntentLayout& l) {
  DeliveryIntent d;
  d.file.size = static_cast<int64_t>(GetU64(p + l.size));
  GetFile(p, l.source, d.file.size, &d.file.source, &d.file.source_id);
  GetFile(p, l.copy, d.file.size, &d.file.copy, &d.file.copy_id);
  d.file.target = ShortString::FromField(p + l.target, kTextChars);
  d.listing = ShortString::FromField(p + l.listing, kTextChars);
  d.data_path = ShortString::FromField(p + l.data_path, kTextChars);
  d.entry = DecodeFileEntryRecord(
      std::span<const uint8_t, kListingRecordSize>(p + l.entry, kListingRecordSize));
  d.verbose = DecodeVerboseRecord(
      std::span<const uint8_t, kVerboseRecordSize>(p + l.verbose, kVerboseRecordSize));
  return d;
}

}  // namespace

std::vector<uint8_t> EncodeDeliveryIntent(const DeliveryIntent& d) {
  std::vector<uint8_t> b(d.verbose_slot >= 0 ? kDeliveryClaimedSize : kDeliveryIntentSize, 0);
  uint8_t* p = b.data();
  const IntentLayout& l = kLayout;
  std::memcpy(p, kMagic, sizeof kMagic);
  PutFile(p, l.source, d.file.source, d.file.source_id);
  PutFile(p, l.copy, d.file.copy, d.file.copy_id);
  d.file.target.ToField(p + l.target, kTextChars);
  PutU64(p + l.size, static_cast<uint64_t>(d.file.size));
  d.listing.ToField(p + l.listing, kTextChars);
  d.data_path.ToField(p + l.data_path, kTextChars);
  EncodeFileEntryRecord(d.entry,
                        std::span<uint8_t, kListingRecordSize>(p + l.entry, kListingRecordSize));
  EncodeVerboseRecord(d.verbose,
                      std::span<uint8_t, kVerboseRecordSize>(p + l.verbose, kVerboseRecordSize));
  PutI32(p + kSum, static_cast<int32_t>(Fnv1a(p, kSum)));
  if (d.verbose_slot >= 0) {
    PutI32(p + kClaim, d.verbose_slot);
    PutI32(p + kClaimSum, static_cast<int32_t>(Fnv1a(p + kSum, kClaimSum - kSum)));
  }
  return b;
}

std::optional<DeliveryIntent> DecodeDeliveryIntent(std::span<const uint8_t> b) {
  const uint8_t* p = b.data();
  if (b.size() == kOldDeliveryIntentSize) {
    if (std::memcmp(p, kOldMagic, sizeof kOldMagic) != 0 || !SumHolds(p, 0, kOldLayout.sum)) {
      return std::nullopt;
    }
    return DecodeWith(p, kOldLayout);
  }
  // A claim cut short leaves a record between the two sizes.
  if (b.size() < kDeliveryIntentSize || b.size() > kDeliveryClaimedSize ||
      std::memcmp(p, kMagic, sizeof kMagic) != 0 || !SumHolds(p, 0, kSum)) {
    return std::nullopt;
  }
  DeliveryIntent d = DecodeWith(p, kLayout);
  // A torn claim names no record: the claim is written before the record
  // it names, so nothing was written there.
  if (b.size() == kDeliveryClaimedSize && SumHolds(p, kSum, kClaimSum)) {
    d.verbose_slot = GetI32(p + kClaim);
  }
  return d;
}

Delivery::Delivery(Machine& m, const BbsLayout& layout, const ShortString& data_path,
                   const ShortString& listing, const FileEntryRecord& entry,
                   const VerboseRecord& verbose, const FileIdentity& seen, uint8_t kb_per_point)
    : m_(m), layout_(layout), seen_(seen), kb_per_point_(kb_per_point) {
  intent_.listing = listing;
  intent_.data_path = data_path;
  intent_.entry = entry;
  intent_.verbose = verbose;
}

Delivery::~Delivery() {
  if (record_ == kNoHandle) return;
  // The move did not finish (a failure that ends the run, or a name taken
  // at the last step): finished if its entry made it, else undone; a
  // record that cannot be settled stays for the next run.
  if (Settle(m_, layout_, intent_, false, record_, record_path_) != Settled::kOpen) {
    m_.dos.DeleteIfSame(record_path_, record_);
  }
  m_.dos.Close(record_);
  record_ = kNoHandle;
}

void Delivery::Copied(const MovedFile& f) {
  intent_.file = f;
  // The entry counts what was copied, not what the search saw: a file cut
  // or grown since is entered with its real size.
  intent_.entry.Blocks = BlocksOfSize(f.copy_id.size);
  intent_.entry.FilePoints = FilePointsOf(f.copy_id.size, kb_per_point_);
  std::vector<uint8_t> bytes = EncodeDeliveryIntent(intent_);
  DosError e = m_.dos.CreateWorkFile(intent_.data_path, kTag, &record_path_, &record_);
  if (e != kDosOk) RuntimeError(m_, e, "creating", intent_.data_path);
  uint32_t put = 0;
  e = m_.dos.Write(record_, bytes.data(), static_cast<uint32_t>(bytes.size()), &put);
  if (e == kDosOk && put != bytes.size()) e = kDosDiskWriteError;
  if (e == kDosOk) e = m_.dos.Commit(record_);
  if (e == kDosOk) e = m_.dos.CommitDirectory(intent_.data_path);
  if (e != kDosOk) RuntimeError(m_, e, "writing", record_path_);
}

void Delivery::Placed(const MovedFile& /*f*/) {
  VerboseClaim claim;
  claim.claimed = [this](int32_t slot) { Claim(slot); };
  StoreFileEntry(m_, layout_, intent_.listing, intent_.data_path, intent_.entry, intent_.verbose,
                 nullptr, claim);
}

void Delivery::Claim(int32_t slot) {
  intent_.verbose_slot = slot;
  WriteClaim(m_, record_, record_path_, intent_);
}

void Delivery::Erased(const MovedFile& /*f*/, bool /*erased*/) {
  Forget();
}

void Delivery::Forget() {
  if (record_ == kNoHandle) return;
  m_.dos.DeleteIfSame(record_path_, record_);
  m_.dos.Close(record_);
  record_ = kNoHandle;
}

// A record whose lock this run gets belongs to a run that ended: every
// live delivery holds its record's lock from creation to removal.
void RecoverDeliveries(Machine& m, const BbsLayout& layout, const ShortString& data_path) {
  std::vector<ShortString> records;
  if (DosError e = m.dos.ListWorkFiles(data_path, kTag, &records)) {
    CannotList(m, "unfinished deliveries", data_path, e);
    return;
  }
  for (const ShortString& path : records) {
    DosHandle h = kNoHandle;
    if (m.dos.OpenNoFollow(path, OpenMode::kReadWrite, &h) != kDosOk) continue;
    if (m.dos.TryLockExclusive(h) != kDosOk || !m.dos.SameFile(h, path)) {
      m.dos.Close(h);
      continue;
    }
    std::optional<DeliveryIntent> d = ReadIntent(m, h);
    // A record cut short was being written when its run ended: nothing
    // had been placed yet, and the hidden copy is swept with the others.
    Settled end = d ? Settle(m, layout, *d, true, h, path) : Settled::kUndone;
    if (d && end == Settled::kFinished) LocalLine(m, "Delivery finished: " + d->file.target);
    if (d && end == Settled::kUndone) LocalLine(m, "Delivery undone: " + d->file.source);
    if (end != Settled::kOpen) m.dos.DeleteIfSame(path, h);
    m.dos.Close(h);
  }
}

}  // namespace qx
