// The delivery of one upload into its area as one commit: whatever ends the
// run (a kill, a full disk, an I/O error, a power loss), the upload is
// either untouched in the receiving directory or whole in its area with one
// entry in the listing.
//
// The steps, in order: the copy is made under a hidden name beside the
// target and flushed; an intent record (".qx-XXXXXX.dlv" in the data
// directory, held under its lock while the run lives) names the source, the
// copy, the target, their identities, the listing and the entry, and is
// flushed; the copy takes the target's name (flushed); the entry goes into
// the listing (flushed); the source is erased (flushed); the intent record
// goes.
//
// Settling an intent record that a run left (its lock is free) never loses
// a file.  When the area holds the copy whole (under either name) the
// delivery is finished: the copy takes the target's name, the entry is
// stored unless the listing already holds it, and the source is erased
// while it is still the received file.  Otherwise it is undone: the hidden
// copy goes and the source stays.  A listing that cannot take the entry
// undoes a placed copy only while the source is still there to keep.
// Within the run that fails (an unchecked failure unwinds), the same is
// done without storing: an entry that made it finishes, else it is undone.
#pragma once

#include <optional>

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
};

constexpr uint32_t kDeliveryIntentSize = 1682;
void EncodeDeliveryIntent(const DeliveryIntent& d, std::span<uint8_t, kDeliveryIntentSize> b);
// Nothing when the bytes are not a whole record (a writer killed mid-write).
std::optional<DeliveryIntent> DecodeDeliveryIntent(std::span<const uint8_t, kDeliveryIntentSize> b);

// The steps of one delivery around MoveFile.
class Delivery final : public MoveSteps {
 public:
  // `layout`: the BBS's, whose tables the listing and VERBOSE.DAT are in.
  Delivery(Machine& m, const BbsLayout& layout, const ShortString& data_path,
           const ShortString& listing, const FileEntryRecord& entry, const VerboseRecord& verbose,
           const FileIdentity& seen);
  ~Delivery() override;  // settles a delivery that did not finish
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  const FileIdentity* Seen() const override { return &seen_; }
  void Copied(const MovedFile& f) override;
  void Placed(const MovedFile& f) override;
  void Erased(const MovedFile& f, bool erased) override;

 private:
  void Forget();  // the intent record goes
  Machine& m_;
  const BbsLayout& layout_;
  DeliveryIntent intent_;
  FileIdentity seen_;
  ShortString record_path_;
  DosHandle record_ = kNoHandle;
};

// Settles every intent record in `data_path` whose run has ended.
void RecoverDeliveries(Machine& m, const BbsLayout& layout, const ShortString& data_path);

}  // namespace qx
