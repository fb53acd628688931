// Layout detection from the caller files' sizes; see layout_detect.h.
#include "bbsdata/layout_detect.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace qx {
namespace {

// Works out the record layout by decoding DataPath with each candidate's table, sizing the caller
// files found there and keeping the candidates whose record sizes agree. DetectBbsLayout fills one
// Tried per layout through a Sizes cache and lets Fits judge each size. A lone survivor is the
// verdict; otherwise Refusal or Undecided words the one-line message. The lists of fitting layouts
// hold pointers into the `tried` vector, so it must be complete before one is taken and must
// outlive them. An index into kCallerFiles is also the index into Tried::files.
struct CallerFile {
  const char* name;
  // The captureless lambdas in the table convert to this plain pointer, so the table stays
  // constexpr while the size depends on the layout asked about.
  uint32_t (*record_size)(const BbsLayout&);
  bool single;  // exactly one record
};
constexpr CallerFile kCallerFiles[] = {
    {"LASTON.DAT", [](const BbsLayout& l) { return l.last_on.size; }, false},
    {"USER.LST", [](const BbsLayout& l) { return l.user.size; }, false},
    {"STRING.DAT", [](const BbsLayout& l) { return l.strings.size; }, true},
};
constexpr size_t kFileCount = std::size(kCallerFiles);

bool Fits(const CallerFile& f, const BbsLayout& l, int64_t size) {
  const int64_t record = f.record_size(l);
  // An empty file needs the size > 0 test because 0 % record is 0. A LASTON.DAT of 164 bytes fits
  // tg25's 82-byte record twice; 165 bytes leave a remainder and do not fit.
  return f.single ? size == record : size > 0 && size % record == 0;
}

// A caller file as one layout finds it under its DataPath.
struct Seen {
  ShortString path;
  std::optional<int64_t> size;  // none: it cannot be opened
};

// Remembers failures as well as sizes, so layouts that decode the same DataPath share one open per
// file and cannot see different answers.
class Sizes {
 public:
  explicit Sizes(Dos& dos) : dos_(dos) {}
  std::optional<int64_t> Of(const ShortString& path) {
    auto [at, fresh] = cache_.try_emplace(path.str());
    // A new key starts out as nullopt, which also means "cannot be opened"; `fresh` tells the two
    // apart, so a failed file is not probed again.
    if (fresh) at->second = Probe(path);
    return at->second;
  }

 private:
  std::optional<int64_t> Probe(const ShortString& path) {
    DosHandle h = kNoHandle;
    if (dos_.Open(path, OpenMode::kRead, &h) != kDosOk) return std::nullopt;
    int64_t size = 0;
    const DosError e = dos_.FileSize(h, &size);
    // Closed before `e` is looked at, so the handle is also released when the size cannot be read.
    dos_.Close(h);
    if (e != kDosOk) return std::nullopt;
    return size;
  }
  Dos& dos_;
  std::map<std::string, std::optional<int64_t>> cache_;
};

struct Tried {
  const BbsLayout* layout;
  std::array<Seen, kFileCount> files;
};

std::string Bytes(int64_t n) {
  return std::to_string(n) + " bytes";
}

// "wide or tg25", optionally with each layout's record size of file `f`.
std::string Names(const std::vector<const Tried*>& layouts, const CallerFile* f) {
  std::string out;
  for (size_t i = 0; i < layouts.size(); ++i) {
    // Three names come out as "a, b or c": the comma goes before the second, " or " before the
    // last.
    if (i > 0) out += i + 1 == layouts.size() ? " or " : ", ";
    out += LayoutName(*layouts[i]->layout);
    if (f) out += " (" + Bytes(f->record_size(*layouts[i]->layout)) + ")";
  }
  return out;
}

std::string TriedNames(const std::vector<Tried>& tried) {
  std::string out;
  for (const Tried& t : tried)
    out += (out.empty() ? "" : ", ") + std::string(LayoutName(*t.layout));
  return " (layouts tried: " + out + ")";
}

std::vector<const Tried*> FittingLayouts(const std::vector<Tried>& tried, size_t file) {
  std::vector<const Tried*> out;
  for (const Tried& t : tried) {
    const Seen& s = t.files[file];
    // A file without a size never counts as fitting here, whereas DetectBbsLayout lets it pass as
    // no objection.
    if (s.size && Fits(kCallerFiles[file], *t.layout, *s.size)) out.push_back(&t);
  }
  return out;
}

// Asks for a size under every layout tried, since each may decode another DataPath and so look at
// another file.
bool Known(const std::vector<Tried>& tried, size_t file) {
  for (const Tried& t : tried) {
    if (!t.files[file].size) return false;
  }
  return true;
}

std::string Where(const Seen& s) {
  // Needs a size to be present; callers test Known or `size` first.
  return s.path.str() + " is " + Bytes(*s.size);
}

// No layout tried fits every file that can be opened.
std::string Refusal(const std::vector<Tried>& tried) {
  const Tried& first = tried.front();
  for (size_t f = 0; f < kFileCount; ++f) {
    if (Known(tried, f) && FittingLayouts(tried, f).empty()) {
      std::vector<const Tried*> all;
      all.reserve(tried.size());
      for (const Tried& t : tried) all.push_back(&t);
      return "Record layout unknown: " + Where(first.files[f]) +
             (kCallerFiles[f].single ? ", not the one record of " : ", not whole records of ") +
             Names(all, &kCallerFiles[f]);
    }
  }
  // Each file fits a layout, but not the same one: the first file that
  // leaves none against the last one that narrowed the choice.
  std::vector<const Tried*> running;
  size_t narrowed = kFileCount;
  for (size_t f = 0; f < kFileCount; ++f) {
    if (!Known(tried, f)) continue;
    std::vector<const Tried*> fits = FittingLayouts(tried, f);
    std::vector<const Tried*> next;
    for (const Tried* t : fits) {
      // While `narrowed` is still kFileCount no file has been weighed and `running` is empty, so
      // every fitting layout is taken over.
      if (narrowed == kFileCount || std::find(running.begin(), running.end(), t) != running.end())
        next.push_back(t);
    }
    // `narrowed` is a real index by now: the loop above returned for any known file without a fit,
    // so the first one weighed cannot leave `next` empty.
    if (next.empty()) {
      return "Record layouts mixed: " + Where(first.files[narrowed]) + ", of " +
             Names(running, nullptr) + ", but " + Where(first.files[f]) + ", of " +
             Names(fits, nullptr) + TriedNames(tried);
    }
    // Moves only when the choice shrinks. If LASTON.DAT fits both layouts, USER.LST only wide and
    // STRING.DAT only tg25, the message sets USER.LST against STRING.DAT.
    if (narrowed == kFileCount || next.size() < running.size()) narrowed = f;
    running = next;
  }
  return "Record layout unknown" + TriedNames(tried);  // not reached
}

// Several layouts fit what can be opened, and some file cannot be opened.
std::string Undecided(const std::vector<Tried>& tried, const std::vector<const Tried*>& fit) {
  std::string known, missing;
  for (size_t f = 0; f < kFileCount; ++f) {
    const Seen& s = tried.front().files[f];
    if (s.size) {
      known += (known.empty() ? "" : ", ") + Where(s);
    } else if (missing.empty()) {
      missing = s.path.str();
    }
  }
  return "Record layout undecided: " + known + ", of " + Names(fit, nullptr) + " alike, and " +
         missing + " cannot be opened" + TriedNames(tried);
}

}  // namespace

LayoutVerdict DetectBbsLayout(Dos& dos, std::span<const uint8_t, kStatusRecordSize> status,
                              BbsLayoutChoice choice) {
  Sizes sizes(dos);
  std::vector<Tried> tried;
  for (const BbsLayout* layout : AllBbsLayouts()) {
    if (choice != BbsLayoutChoice::kAuto && layout->id != choice) continue;
    Tried t{layout, {}};
    const ShortString data = Decode(layout->status, status).DataPath;
    for (size_t f = 0; f < kFileCount; ++f) {
      t.files[f].path = data + kCallerFiles[f].name;
      t.files[f].size = sizes.Of(t.files[f].path);
    }
    tried.push_back(t);
  }
  std::vector<const Tried*> fit;
  bool any_known = false;
  for (const Tried& t : tried) {
    bool all = true;
    for (size_t f = 0; f < kFileCount; ++f) {
      const Seen& s = t.files[f];
      any_known = any_known || s.size.has_value();
      // A file that cannot be opened rules no layout out; only a size that disagrees does.
      all = all && (!s.size || Fits(kCallerFiles[f], *t.layout, *s.size));
    }
    if (all) fit.push_back(&t);
  }
  // With no file to read, the loading stops at the first one whatever the
  // layout.
  if (fit.size() == 1 || (!fit.empty() && !any_known))
    return LayoutVerdict{fit.front()->layout, ""};
  return LayoutVerdict{nullptr, fit.empty() ? Refusal(tried) : Undecided(tried, fit)};
}

}  // namespace qx
