// The shared context files and LoadColourTable: USER.LST record 0, Colours
// as the layout places them.
#include "bbsdata/context_records.h"

#include <vector>

namespace qx {

// Closes only what was never handed over: Take removes its entry from the map, so a handle given
// to a RecordFile is not closed here a second time.
ContextFiles::~ContextFiles() {
  for (auto& [path, f] : files_) {
    if (f.handle != kNoHandle) dos_.Close(f.handle);
  }
}

ContextFiles::File& ContextFiles::Get(const ShortString& path) {
  auto [at, fresh] = files_.try_emplace(path.str());
  File& f = at->second;
  if (!fresh) return f;
  // `error` keeps the result of this open even when the read-only attempt below succeeds, which is
  // how Take can still report the refusal.
  f.error = dos_.Open(path, mode_, &f.handle);
  if (f.error != kDosOk && mode_ != OpenMode::kRead &&
      dos_.Open(path, OpenMode::kRead, &f.handle) != kDosOk) {
    f.handle = kNoHandle;
  }
  // A file whose size cannot be had says nothing to the detection; the
  // loading opens it again.
  if (f.handle != kNoHandle && dos_.FileSize(f.handle, &f.size) != kDosOk) {
    dos_.Close(f.handle);
    f.handle = kNoHandle;
    f.open_again = true;
  }
  return f;
}

std::optional<int64_t> ContextFiles::SizeOf(const ShortString& path) {
  const File& f = Get(path);
  if (f.handle == kNoHandle) return std::nullopt;
  return f.size;
}

std::optional<std::vector<uint8_t>> ContextFiles::Read(const ShortString& path, int64_t offset,
                                                       uint32_t count) {
  const File& f = Get(path);
  if (f.handle == kNoHandle) return std::nullopt;
  std::vector<uint8_t> bytes(count);
  uint32_t got = 0;
  // Seeks on every call, so earlier reads do not matter, and treats a short read as a failure.
  if (dos_.Seek(f.handle, offset) != kDosOk ||
      dos_.Read(f.handle, bytes.data(), count, &got) != kDosOk || got != count) {
    return std::nullopt;
  }
  return bytes;
}

DosError ContextFiles::Take(const ShortString& path, RecordFile& into) {
  // A copy, because the erase on the next line destroys the map's entry.
  const File f = Get(path);
  files_.erase(path.str());
  if (f.open_again) return into.TryOpen(path);
  if (f.error != kDosOk) {
    // This handle comes from the read-only fallback. The caller asked for `mode`, so it is closed
    // here and not attached.
    if (f.handle != kNoHandle) dos_.Close(f.handle);
    return f.error;
  }
  into.Attach(f.handle, path);
  return kDosOk;
}

void LoadColourTable(Machine& m, const BbsLayout& layout, const ShortString& path,
                     std::array<uint8_t, 20>& colour_table) {
  RecordFile f(m, layout.user.size);
  f.Open(path);
  LoadColourTable(layout, f, colour_table);
  f.Close();
}

void LoadColourTable(const BbsLayout& layout, RecordFile& user,
                     std::array<uint8_t, 20>& colour_table) {
  std::vector<uint8_t> bytes(layout.user.size);
  // The file may already have been read through the same handle, so the position is set to record
  // 0 first.
  user.Seek(0);
  user.Read(bytes.data());
  colour_table = Decode(layout.user, bytes).Colours;
}

}  // namespace qx
