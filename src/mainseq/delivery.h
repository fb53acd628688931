// The delivery of one upload into its area as one commit: whatever ends the
// run (a kill, a full disk, an I/O error, a power loss), the upload is
// either untouched in the receiving directory or whole in its area with one
// entry in the listing.
//
// The steps, in order: the copy is made beside the target, without a name
// (or, where the file system cannot, under a hidden one) and flushed; an intent record
// (".qx-XXXXXX.dlv" in the data directory, held under its lock while the run lives) names the
// source, the copy, the target, their identities, the listing and the entry, and is flushed; the
// copy takes the target's name (flushed); the entry goes into the listing (flushed), the
// VERBOSE.DAT record it points at claimed in the intent record before it is written; the source is
// erased (flushed); the intent record goes.
//
// Settling an intent record that a run left (its lock is free) never loses
// a file.  When the area holds the copy whole (under either name) the
// delivery is finished: the copy takes the target's name (a second name
// the link fallback of a rename left goes), the entry is stored unless the
// listing already holds it, and the source is erased while it is still the
// received file.  Otherwise it is undone: the hidden copy goes, the
// VERBOSE.DAT record the delivery wrote is freed and the source stays.  A
// listing that cannot take the entry undoes a placed copy only while the
// source is still there to keep.  Within the run that fails (an unchecked
// failure unwinds), the same is done without storing: an entry that made it
// finishes, else it is undone.
//
// Any host that mounts the data and the areas may settle a record: files
// are recognised by what every mount of one file system sees alike (inode
// number, size and modification second), never by a device number.  The
// hidden copy, a name only this delivery made, is recognised by its inode;
// a copy that had no name is recorded with an empty copy path (a run killed
// before it was named left nothing of it).
//
// The record on the disk ("QXDLV02", little-endian, texts as a length byte
// and 255 characters; offset: width field):
//     0: 8 magic "QXDLV02" 1Ah
//     8: 256 source path     264: 8 source inode   272: 8 source size
//   280: 8 source mtime      288: 256 copy path    544: 8 copy inode
//   552: 8 copy size         560: 8 copy mtime     568: 256 target path
//   824: 8 upload size       832: 256 listing path 1088: 256 data path
//  1344: 146 FileEntryRecord 1490: 204 VerboseRecord
//  1698: 4 FNV-1a (32 bits) of bytes 0..1697
// then, once the delivery has chosen its VERBOSE.DAT record (before it
// writes it), an 8-byte claim: 1702: 4 record number | 1706: 4 FNV-1a of
// bytes 1698..1705.  A claim that is missing or torn names no record.
// Mtimes are seconds since 1970, UTC.  The older "QXDLV01" record (1682
// bytes: magic, source path, source device and inode, copy path, copy
// device and inode, target path, size, listing, data path, entry, verbose,
// FNV-1a at 1678) is still settled: its devices are ignored, its files are
// recognised by inode and size.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "bbsdata/records.h"
#include "mainseq/move_file.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// What an intent record holds.
struct DeliveryIntent {
  MovedFile file;
  ShortString listing, data_path;
  FileEntryRecord entry;
  VerboseRecord verbose;
  int32_t verbose_slot = -1;  // the VERBOSE.DAT record claimed; -1: none yet
};

constexpr uint32_t kDeliveryIntentSize = 1702;     // without the claim
constexpr uint32_t kDeliveryClaimedSize = 1710;    // with it
constexpr uint32_t kOldDeliveryIntentSize = 1682;  // "QXDLV01"
// The record's bytes, with the claim when `verbose_slot` names a record.
std::vector<uint8_t> EncodeDeliveryIntent(const DeliveryIntent& d);
// Nothing when the bytes are not a whole record (a writer killed mid-write).
std::optional<DeliveryIntent> DecodeDeliveryIntent(std::span<const uint8_t> b);

// The steps of one delivery around MoveFile.
class Delivery final : public MoveSteps {
 public:
  // `layout`: the BBS's, whose tables the listing and VERBOSE.DAT are in.
  Delivery(Machine& m, const BbsLayout& layout, const ShortString& data_path,
           const ShortString& listing, const FileEntryRecord& entry, const VerboseRecord& verbose,
           const FileIdentity& seen, uint8_t kb_per_point);
  ~Delivery() override;  // settles a delivery that did not finish
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  const FileIdentity* Seen() const override { return &seen_; }
  void Copied(const MovedFile& f) override;
  void Placed(const MovedFile& f) override;
  void Erased(const MovedFile& f, bool erased) override;

 private:
  void Forget();             // the intent record goes
  void Claim(int32_t slot);  // the record names its VERBOSE.DAT record
  Machine& m_;
  const BbsLayout& layout_;
  DeliveryIntent intent_;
  FileIdentity seen_;
  uint8_t kb_per_point_;
  ShortString record_path_;
  DosHandle record_ = kNoHandle;
};

// Settles every intent record in `data_path` whose run has ended.
void RecoverDeliveries(Machine& m, const BbsLayout& layout, const ShortString& data_path);

}  // namespace qx
