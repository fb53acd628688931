// Layout detection from the BBS's files together; see layout_detect.h.
#include "bbsdata/layout_detect.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace qx {
namespace {

struct BbsFile {
  const char* name;
  // The captureless lambdas in the table convert to this plain pointer, so the table stays
  // constexpr while the size depends on the layout asked about.
  uint32_t (*record_size)(const BbsLayout&);
  bool single;  // exactly one record
};
constexpr BbsFile kFiles[] = {
    {"STATUS.DAT", [](const BbsLayout& l) { return l.status.size; }, false},
    {"LASTON.DAT", [](const BbsLayout& l) { return l.last_on.size; }, false},
    {"USER.LST", [](const BbsLayout& l) { return l.user.size; }, false},
    {"STRING.DAT", [](const BbsLayout& l) { return l.strings.size; }, true},
};
constexpr size_t kFileCount = std::size(kFiles);
constexpr size_t kStatus = 0, kLastOn = 1, kUser = 2;

bool Fits(size_t file, const BbsLayout& l, int64_t size) {
  const int64_t record = kFiles[file].record_size(l);
  return kFiles[file].single ? size == record : size > 0 && size % record == 0;
}

// A file as one layout finds it: STATUS.DAT where the caller read it, the
// others under the layout's DataPath.
struct Seen {
  ShortString path;
  std::optional<int64_t> size;  // none: it cannot be opened
};

struct Tried {
  const BbsLayout* layout;
  std::array<Seen, kFileCount> files;
  bool FitsAll() const {
    for (size_t f = 0; f < kFileCount; ++f) {
      if (files[f].size && !Fits(f, *layout, *files[f].size)) return false;
    }
    return true;
  }
};

std::string NameList(const std::vector<const BbsLayout*>& layouts) {
  if (layouts.empty()) return "no layout";
  std::string out;
  for (const BbsLayout* l : layouts) out += (out.empty() ? "" : ", ") + std::string(l->name);
  return out;
}

// Every file as `shown` finds it, with its size and the layouts tried that
// it fits: "C:\BBS\STATUS.DAT 5666 bytes (wide, tg25), ...".
std::string FileList(const std::vector<Tried>& tried, const Tried& shown) {
  std::string out;
  for (size_t f = 0; f < kFileCount; ++f) {
    const Seen& s = shown.files[f];
    out += (f == 0 ? "" : ", ") + s.path.str();
    if (!s.size) {
      out += " cannot be opened";
      continue;
    }
    std::vector<const BbsLayout*> fits;
    for (const Tried& t : tried) {
      if (t.files[f].size && Fits(f, *t.layout, *t.files[f].size)) fits.push_back(t.layout);
    }
    out += " " + std::to_string(*s.size) + " bytes (" + NameList(fits) + ")";
  }
  return out;
}

std::string Refusal(const char* what, const std::vector<Tried>& tried, const Tried& shown,
                    const std::string& after) {
  std::string line = std::string(what) + ": " + FileList(tried, shown) + after;
  if (tried.size() == 1) line += " (only " + std::string(tried[0].layout->name) + " tried)";
  return line;
}

// The caller's record as `t` reads it: LASTON.DAT's user number, that
// record of USER.LST.
std::optional<std::vector<uint8_t>> CallerRecord(ContextFiles& probe, const Tried& t) {
  const BbsLayout& l = *t.layout;
  auto last_on = probe.Read(t.files[kLastOn].path, 0, l.last_on.size);
  if (!last_on) return std::nullopt;
  const int32_t number = Decode(l.last_on, *last_on).UserNumber;
  if (number < 0 || int64_t{number} >= *t.files[kUser].size / l.user.size) return std::nullopt;
  return probe.Read(t.files[kUser].path, int64_t{number} * l.user.size, l.user.size);
}

bool Printable(const ShortString& s) {
  const std::string text = s.str();
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) >= 0x20 && c != 0x7F; });
}

}  // namespace

bool CallerRecordIsSane(const BbsLayout& layout, std::span<const uint8_t> record) {
  const FieldSpec<UserRecord>* name = FindField(layout.user, "UserName");
  if (name == nullptr || record[name->offset] > name->capacity) return false;
  const UserRecord u = Decode(layout.user, record);
  const FieldSpec<UserRecord>* flags = FindField(layout.user, "UserFlags");
  bool flags_in_range = true;
  for (int e = kUserFlagCount; flags && e < 8 * flags->capacity; ++e)
    flags_in_range = flags_in_range && !SetHas(u.UserFlags.data(), e);
  return !u.UserName.empty() && Printable(u.UserName) && u.TimeLeft >= 0 && u.TimeLeft <= 24 * 60 &&
         flags_in_range;
}

namespace {

// Each layout tried, with the files as it finds them.
std::vector<Tried> TryLayouts(ContextFiles& probe, const StatusFile& status,
                              const BbsLayout* forced) {
  std::array<uint8_t, kStatusRecordRoom> head{};
  std::copy_n(status.bytes.begin(), std::min<size_t>(status.bytes.size(), head.size()),
              head.begin());
  std::vector<Tried> tried;
  for (const BbsLayout* layout : AllBbsLayouts()) {
    if (forced != nullptr && layout != forced) continue;
    Tried t{layout, {}};
    t.files[kStatus] = Seen{status.path, status.size};
    const ShortString data = Decode(layout->status, head).DataPath;
    for (size_t f = kStatus + 1; f < kFileCount; ++f) {
      t.files[f].path = data + kFiles[f].name;
      t.files[f].size = probe.SizeOf(t.files[f].path);
    }
    tried.push_back(t);
  }
  return tried;
}

// No layout fits every file: some file fits none, or they fit different
// ones.  The files are named as the first layout STATUS.DAT fits finds them.
LayoutVerdict NoneFits(const std::vector<Tried>& tried, int64_t status_size) {
  const Tried* shown = &tried.front();
  for (const Tried& t : tried) {
    if (Fits(kStatus, *t.layout, status_size)) {
      shown = &t;
      break;
    }
  }
  bool none = false;
  for (size_t f = 0; f < kFileCount; ++f) {
    bool any = !shown->files[f].size;
    for (const Tried& t : tried)
      any = any || (t.files[f].size && Fits(f, *t.layout, *t.files[f].size));
    none = none || !any;
  }
  return {nullptr,
          Refusal(none ? "Record layout unknown" : "Record layouts mixed", tried, *shown, "")};
}

// Several layouts fit every file that can be opened: the caller's record
// tells, when it can be read and reads sanely in exactly one.
LayoutVerdict ByCallerRecord(ContextFiles& probe, const std::vector<Tried>& tried,
                             const std::vector<const Tried*>& fit) {
  std::vector<const BbsLayout*> sane;
  bool checked = false;
  for (const Tried* t : fit) {
    if (!t->files[kLastOn].size || !t->files[kUser].size) continue;
    checked = true;
    auto record = CallerRecord(probe, *t);
    if (record && CallerRecordIsSane(*t->layout, *record)) sane.push_back(t->layout);
  }
  if (sane.size() == 1) return {sane.front(), ""};
  const std::string after =
      !checked       ? ""
      : sane.empty() ? ", and the caller's record reads sanely in none of them"
                     : ", and the caller's record reads sanely in " + NameList(sane) + " alike";
  return {nullptr, Refusal("Record layout undecided", tried, *fit.front(), after)};
}

}  // namespace

LayoutVerdict DetectBbsLayout(Dos& dos, const StatusFile& status, const BbsLayout* forced) {
  ContextFiles files(dos, OpenMode::kRead);
  return DetectBbsLayout(files, status, forced);
}

LayoutVerdict DetectBbsLayout(ContextFiles& probe, const StatusFile& status,
                              const BbsLayout* forced) {
  const std::vector<Tried> tried = TryLayouts(probe, status, forced);
  std::vector<const Tried*> fit;
  bool any_caller_file = false;
  for (const Tried& t : tried) {
    if (t.FitsAll()) fit.push_back(&t);
    for (size_t f = kStatus + 1; f < kFileCount; ++f)
      any_caller_file = any_caller_file || t.files[f].size.has_value();
  }
  // With no caller file to read, the loading stops at the first one
  // whatever the layout.
  if (fit.size() == 1 || (!fit.empty() && !any_caller_file)) return {fit.front()->layout, ""};
  return fit.empty() ? NoneFits(tried, status.size) : ByCallerRecord(probe, tried, fit);
}

}  // namespace qx
