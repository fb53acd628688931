// One upload's delivery as one commit, and the settling of deliveries that
// ended runs left; see delivery.h.
#include "mainseq/delivery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bbsdata/file_base.h"
#include "mainseq/bullet_line.h"
#include "platform/record_file.h"

namespace qx {
namespace {

// The intent record's layout (offset: width field), 1682 bytes:
//   0: 8 magic | 8: source text (255) | 264: 8 source device |
//   272: 8 source inode | 280: copy text (255) | 536: 8 copy device |
//   544: 8 copy inode | 552: target text (255) | 808: 8 size |
//   816: listing text (255) | 1072: data path text (255) |
//   1328: FileEntryRecord (146) | 1474: VerboseRecord (204) |
//   1678: 4 FNV-1a of bytes 0..1677
constexpr char kMagic[8] = {'Q', 'X', 'D', 'L', 'V', '0', '1', 0x1A};
constexpr size_t kSource = 8, kSourceDev = 264, kSourceIno = 272, kCopy = 280, kCopyDev = 536,
                 kCopyIno = 544, kTarget = 552, kSize = 808, kListing = 816, kDataPath = 1072,
                 kEntry = 1328, kVerbose = 1474, kSum = 1678;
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

// Deletes `path` while it is still the file `id` (and flushes its
// directory); true when that file is not there any more.
bool RemoveIfStill(Machine& m, const ShortString& path, const FileIdentity& id) {
  DosHandle h = kNoHandle;
  if (m.dos.OpenNoFollow(path, OpenMode::kRead, &h) != kDosOk) return !IdentityAt(m, path);
  FileIdentity now;
  DosError e = m.dos.Identify(h, &now);
  if (e == kDosOk && now.SameFile(id)) e = m.dos.DeleteIfSame(path, h);
  m.dos.Close(h);
  if (e != kDosOk) return false;
  return m.dos.CommitDirectory(DirectoryOf(path)) == kDosOk;
}

bool Holds(Machine& m, const ShortString& path, const FileIdentity& id) {
  std::optional<FileIdentity> at = IdentityAt(m, path);
  return at && at->SameFile(id);
}

bool Whole(Machine& m, const ShortString& path, int64_t size) {
  ByteFile f(m);
  if (f.TryOpenRead(path) != kDosOk) return false;
  int64_t now = 0;
  bool whole = m.dos.FileSize(f.handle(), &now) == kDosOk && now == size;
  return whole;
}

enum class Settled { kFinished, kUndone, kOpen };

// Brings a delivery to one of its two ends, as far as the files allow.
// With `may_store` the entry is stored when the listing lacks it (which may
// end the run as any store does); without, only undoing and erasing.
Settled Settle(Machine& m, const BbsLayout& layout, const DeliveryIntent& d, bool may_store) {
  const MovedFile& f = d.file;
  bool placed = Holds(m, f.target, f.copy_id);
  if (!placed && may_store && Holds(m, f.copy, f.copy_id) && Whole(m, f.copy, f.size) &&
      m.dos.Rename(f.copy, f.target) == kDosOk) {
    placed = m.dos.CommitDirectory(DirectoryOf(f.target)) == kDosOk;
  }
  if (!placed) {
    if (Holds(m, f.copy, f.copy_id) && !RemoveIfStill(m, f.copy, f.copy_id)) return Settled::kOpen;
    return Settled::kUndone;
  }
  ListingState state = ListingState::kUsable;
  std::optional<bool> listed = ListingHoldsEntry(m, layout, d.listing, d.entry, &state);
  if (!listed) return Settled::kOpen;
  if (!*listed && may_store && state == ListingState::kUsable) {
    StoreFileEntry(m, layout, d.listing, d.data_path, d.entry, d.verbose, nullptr);
    listed = true;
  }
  if (!*listed) {
    // Undone only while the source is there to keep: never the one copy.
    if (!Holds(m, f.source, f.source_id)) return Settled::kOpen;
    return RemoveIfStill(m, f.target, f.copy_id) ? Settled::kUndone : Settled::kOpen;
  }
  if (Holds(m, f.source, f.source_id) && !RemoveIfStill(m, f.source, f.source_id)) {
    return Settled::kOpen;
  }
  return Settled::kFinished;
}

std::optional<DeliveryIntent> ReadIntent(Machine& m, DosHandle h) {
  std::array<uint8_t, kDeliveryIntentSize> bytes;
  uint32_t got = 0;
  if (m.dos.Seek(h, 0) != kDosOk ||
      m.dos.Read(h, bytes.data(), kDeliveryIntentSize, &got) != kDosOk ||
      got != kDeliveryIntentSize) {
    return std::nullopt;
  }
  return DecodeDeliveryIntent(bytes);
}

}  // namespace

void EncodeDeliveryIntent(const DeliveryIntent& d, std::span<uint8_t, kDeliveryIntentSize> b) {
  uint8_t* p = b.data();
  std::memset(p, 0, b.size());
  std::memcpy(p, kMagic, sizeof kMagic);
  d.file.source.ToField(p + kSource, kTextChars);
  PutU64(p + kSourceDev, d.file.source_id.device);
  PutU64(p + kSourceIno, d.file.source_id.inode);
  d.file.copy.ToField(p + kCopy, kTextChars);
  PutU64(p + kCopyDev, d.file.copy_id.device);
  PutU64(p + kCopyIno, d.file.copy_id.inode);
  d.file.target.ToField(p + kTarget, kTextChars);
  PutU64(p + kSize, static_cast<uint64_t>(d.file.size));
  d.listing.ToField(p + kListing, kTextChars);
  d.data_path.ToField(p + kDataPath, kTextChars);
  EncodeFileEntryRecord(d.entry,
                        std::span<uint8_t, kListingRecordSize>(p + kEntry, kListingRecordSize));
  EncodeVerboseRecord(d.verbose,
                      std::span<uint8_t, kVerboseRecordSize>(p + kVerbose, kVerboseRecordSize));
  PutI32(p + kSum, static_cast<int32_t>(Fnv1a(p, kSum)));
}

std::optional<DeliveryIntent> DecodeDeliveryIntent(
    std::span<const uint8_t, kDeliveryIntentSize> b) {
  const uint8_t* p = b.data();
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0 ||
      static_cast<uint32_t>(GetI32(p + kSum)) != Fnv1a(p, kSum)) {
    return std::nullopt;
  }
  DeliveryIntent d;
  d.file.source = ShortString::FromField(p + kSource, kTextChars);
  d.file.source_id = FileIdentity{GetU64(p + kSourceDev), GetU64(p + kSourceIno), 1, true};
  d.file.copy = ShortString::FromField(p + kCopy, kTextChars);
  d.file.copy_id = FileIdentity{GetU64(p + kCopyDev), GetU64(p + kCopyIno), 1, true};
  d.file.target = ShortString::FromField(p + kTarget, kTextChars);
  d.file.size = static_cast<int64_t>(GetU64(p + kSize));
  d.listing = ShortString::FromField(p + kListing, kTextChars);
  d.data_path = ShortString::FromField(p + kDataPath, kTextChars);
  d.entry = DecodeFileEntryRecord(
      std::span<const uint8_t, kListingRecordSize>(p + kEntry, kListingRecordSize));
  d.verbose = DecodeVerboseRecord(
      std::span<const uint8_t, kVerboseRecordSize>(p + kVerbose, kVerboseRecordSize));
  return d;
}

Delivery::Delivery(Machine& m, const BbsLayout& layout, const ShortString& data_path,
                   const ShortString& listing, const FileEntryRecord& entry,
                   const VerboseRecord& verbose, const FileIdentity& seen)
    : m_(m), layout_(layout), seen_(seen) {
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
  if (Settle(m_, layout_, intent_, false) != Settled::kOpen) {
    m_.dos.DeleteIfSame(record_path_, record_);
  }
  m_.dos.Close(record_);
  record_ = kNoHandle;
}

void Delivery::Copied(const MovedFile& f) {
  intent_.file = f;
  std::array<uint8_t, kDeliveryIntentSize> bytes;
  EncodeDeliveryIntent(intent_, bytes);
  DosError e = m_.dos.CreateWorkFile(intent_.data_path, kTag, &record_path_, &record_);
  if (e != kDosOk) RuntimeError(m_, e, "creating", intent_.data_path);
  uint32_t put = 0;
  e = m_.dos.Write(record_, bytes.data(), kDeliveryIntentSize, &put);
  if (e == kDosOk && put != kDeliveryIntentSize) e = kDosDiskWriteError;
  if (e == kDosOk) e = m_.dos.Commit(record_);
  if (e == kDosOk) e = m_.dos.CommitDirectory(intent_.data_path);
  if (e != kDosOk) RuntimeError(m_, e, "writing", record_path_);
}

void Delivery::Placed(const MovedFile& /*f*/) {
  StoreFileEntry(m_, layout_, intent_.listing, intent_.data_path, intent_.entry, intent_.verbose,
                 nullptr);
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
    Settled end = d ? Settle(m, layout, *d, true) : Settled::kUndone;
    if (d && end == Settled::kFinished) LocalLine(m, "Delivery finished: " + d->file.target);
    if (d && end == Settled::kUndone) LocalLine(m, "Delivery undone: " + d->file.source);
    if (end != Settled::kOpen) m.dos.DeleteIfSame(path, h);
    m.dos.Close(h);
  }
}

}  // namespace qx
