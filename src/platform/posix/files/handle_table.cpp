// DOS handles -> host descriptors; see handle_table.h.
#include "platform/posix/files/handle_table.h"

#include <unistd.h>

#include <utility>

namespace qx {

// Hands out handles as kFirst plus a slot's index in files_, filling the first free slot before
// adding one, up to kMaxOpen. Lookups go through Find, which refuses handles out of range or not
// in use; descriptors still held at the end are closed here.
HandleTable::~HandleTable() {
  for (const OpenFile& f : files_) {
    if (f.fd >= 0) ::close(f.fd);
    if (f.dir_fd >= 0) ::close(f.dir_fd);
  }
}

DosHandle HandleTable::Add(const OpenFile& f) {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!InUse(files_[i])) {
      files_[i] = f;
      return kFirst + static_cast<DosHandle>(i);
    }
  }
  if (files_.size() >= kMaxOpen) return kNoHandle;
  files_.push_back(f);
  return kFirst + static_cast<DosHandle>(files_.size() - 1);
}

OpenFile* HandleTable::Find(DosHandle h) {
  if (h < kFirst || h - kFirst >= static_cast<DosHandle>(files_.size())) return nullptr;
  OpenFile& f = files_[h - kFirst];
  return InUse(f) ? &f : nullptr;
}

OpenFile* HandleTable::Get(DosHandle h) {
  OpenFile* f = Find(h);
  // Get forgets the size noted at open, so TakeSizeAtOpen yields it only once, and only if no Get
  // came first.
  if (f != nullptr) f->size_at_open = -1;
  return f;
}

std::optional<int64_t> HandleTable::TakeSizeAtOpen(DosHandle h) {
  OpenFile* f = Find(h);
  if (f == nullptr || f->size_at_open < 0) return std::nullopt;
  return std::exchange(f->size_at_open, -1);
}

// Closes nothing: the descriptors pass to the caller in *was.
bool HandleTable::Remove(DosHandle h, OpenFile* was) {
  OpenFile* f = Get(h);
  if (f == nullptr) return false;
  *was = *f;
  *f = OpenFile{};
  return true;
}

}  // namespace qx
