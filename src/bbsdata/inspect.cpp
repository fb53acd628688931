// The file-base inspector: read-only views of UPLOADS.DAT, the listings and
// VERBOSE.DAT, and the consistency check.  Each file is read whole (opened
// for reading only, closed at once) and decoded record by record at
// n x record size.
#include "bbsdata/inspect.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include "bbsdata/coloured_text.h"
#include "bbsdata/layout_detect.h"
#include "util/text_utils.h"

namespace qx {
namespace {

// Loads a bulletin board's STATUS.DAT, UPLOADS.DAT and VERBOSE.DAT into an InspectedBbs, then
// answers questions about its areas, entries and faults from that. LoadBbs must succeed first,
// because every other query relies on the layout, data path, areas and verbose records it fills
// in. The listings are not kept there: ReadListing reads one afresh for each query and joins its
// entries to the verbose records already in memory. CheckFileBase gathers all the listings first,
// runs the separate checks over them, each appending to one shared vector of problems, and sorts
// the result at the end.
constexpr uint32_t kReadChunk = 64 * 1024;

// The whole file at `path`, opened read-only.
DosError ReadWholeFile(Dos& dos, const ShortString& path, std::vector<uint8_t>* out) {
  // A failed open returns before `out` is touched, so the caller's vector keeps its earlier
  // contents. A read that fails later leaves `out` at full size with zeros in the unread part.
  // Callers must therefore look at the error before using the bytes.
  DosHandle h = kNoHandle;
  DosError e = dos.Open(path, OpenMode::kRead, &h);
  if (e != kDosOk) return e;
  int64_t size = 0;
  e = dos.FileSize(h, &size);
  if (e == kDosOk) e = dos.Seek(h, 0);
  out->assign(e == kDosOk ? static_cast<size_t>(size) : 0, 0);
  size_t done = 0;
  while (e == kDosOk && done < out->size()) {
    // Reads go in pieces of at most 64 KB: a file of 150000 bytes takes pieces of 65536, 65536 and
    // 18928.
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(kReadChunk, out->size() - done));
    uint32_t got = 0;
    e = dos.Read(h, out->data() + done, want, &got);
    // A read that succeeds with no bytes means the file became shorter after its size was taken.
    // Without this the loop would never end.
    if (e == kDosOk && got == 0) e = kDosReadPastEnd;
    done += got;
  }
  // Reached on success and on every failure after the open, so the handle is not leaked; the
  // result of the close does not replace `e`.
  dos.Close(h);
  return e;
}

// A view of record `n` inside `bytes`, with no copy and no range check: the caller makes sure that
// (n + 1) x kSize bytes are there, and the view must not outlive the vector or a resize of it.
template <uint32_t kSize>
std::span<const uint8_t, kSize> RecordAt(const std::vector<uint8_t>& bytes, size_t n) {
  return std::span<const uint8_t, kSize>(bytes.data() + n * kSize, kSize);
}

std::string Num(int64_t n) {
  return std::to_string(n);
}

std::string DosErrorText(DosError e) {
  return "DOS error " + Num(e);
}

// A listing as read: its summary and its entries.
struct Listing {
  AreaSummary summary;
  std::vector<ListedEntry> entries;
};

// Fills only what the area record itself tells; the listing's error, record count and entry count
// are left for ReadListing. `number` must already be a valid index into bbs.areas.
AreaSummary Summarize(const InspectedBbs& bbs, int32_t number) {
  const UploadAreaRecord& a = bbs.areas[static_cast<size_t>(number)];
  AreaSummary s;
  s.number = number;
  s.name = StripColourCodes(a.AreaName);
  s.listing_name = a.ListingName;
  s.area_path = a.AreaPath;
  s.listing_in_area_path = (a.AreaFlags & kAreaListingInAreaPath) != 0;
  s.short_gif_descriptions = (a.AreaFlags & kAreaShortGifDescriptions) != 0;
  s.listing_path = ListingPathOf(a, bbs.data_path);
  return s;
}

// The description lines a pointer leads to, or none when the pointer is negative, past the end or
// names a free record (first line empty). Trailing empty lines are dropped and inner ones kept:
// "A", "", "B", "" gives "A", "", "B".
std::vector<ShortString> VerboseLinesOf(const InspectedBbs& bbs, int32_t pointer) {
  std::vector<ShortString> lines;
  if (pointer < 0 || static_cast<size_t>(pointer) >= bbs.verbose.size()) return lines;
  const VerboseRecord& v = bbs.verbose[static_cast<size_t>(pointer)];
  if (v.Lines[0].empty()) return lines;
  // The trimming loop below needs no test for an empty vector, because the first line is known to
  // hold text and stops it.
  lines.assign(v.Lines.begin(), v.Lines.end());
  while (lines.back().empty()) lines.pop_back();
  return lines;
}

// Never fails outright: an unreadable file, a missing header or a wrong count is recorded in the
// summary, and the entries that can be read are still returned. The checks later turn those
// summary fields into problems.
Listing ReadListing(Dos& dos, const InspectedBbs& bbs, int32_t number) {
  Listing l;
  l.summary = Summarize(bbs, number);
  std::vector<uint8_t> bytes;
  l.summary.listing_error = ReadWholeFile(dos, l.summary.listing_path, &bytes);
  if (l.summary.listing_error != kDosOk) return l;
  // Integer division ignores an incomplete record at the end: 1000 bytes at 146 each are 6
  // records, the header and 5 entries.
  l.summary.listing_records = static_cast<int32_t>(bytes.size() / kListingRecordSize);
  if (l.summary.listing_records == 0) return l;
  l.summary.entry_count = DecodeListingHeader(RecordAt<kListingRecordSize>(bytes, 0)).EntryCount;
  // Takes the smaller of what the header claims and what the file holds, so decoding stays inside
  // `bytes`. With 6 records and an EntryCount of 9, entries 1 to 5 are read; a negative count
  // gives none.
  const int32_t present = std::min<int32_t>(l.summary.entry_count, l.summary.listing_records - 1);
  for (int32_t r = 1; r <= present; ++r) {
    ListedEntry e;
    e.record = r;
    e.entry = DecodeFileEntryRecord(RecordAt<kListingRecordSize>(bytes, static_cast<size_t>(r)));
    e.verbose_lines = VerboseLinesOf(bbs, e.entry.VerbosePointer);
    // Length bytes are examined now, while the raw record is at hand; `bytes` is gone once this
    // function returns.
    e.overlong = OverlongTexts(kFileEntryLayout, RecordAt<kListingRecordSize>(bytes, r));
    l.entries.push_back(std::move(e));
  }
  return l;
}

// A character a DOS short name may hold (upper case only, as directory
// entries keep them).
bool DosNameChar(uint8_t c) {
  // Codes from 0x80 up are accepted whatever their code page. Lower case, the dot, the colon, the
  // backslash and the wildcards * and ? all fall through to a refusal.
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Why a blank-padded part of a padded name is malformed, or "".
std::string PartFault(std::string_view part, std::string_view what, bool required) {
  // Blanks after the last used character are padding and allowed; a blank before it is a fault.
  // "AB      " passes, while "A B     " and " AB     " do not.
  size_t used = part.find_last_not_of(' ');
  if (used == std::string_view::npos)
    return required ? "its " + std::string(what) + " is empty" : "";
  for (size_t i = 0; i <= used; ++i) {
    uint8_t c = static_cast<uint8_t>(part[i]);
    if (c == ' ') return "a blank inside its " + std::string(what);
    if (!DosNameChar(c)) return "character " + Num(c) + " in its " + std::string(what);
  }
  return "";
}

void Add(std::vector<Problem>* out, ProblemKind kind, int32_t area, int32_t record,
         std::string message) {
  out->push_back(Problem{kind, area, record, std::move(message)});
}

std::string Quoted(const ShortString& s) {
  return "\"" + s.str() + "\"";
}

// The order of the tests matters, since each one relies on those before it: the counts mean
// something only when the file was read and has a header. At most one problem is reported per
// listing. Records beyond EntryCount + 1 are not reported.
void CheckListingFile(const AreaSummary& s, std::vector<Problem>* out) {
  if (s.listing_error != kDosOk) {
    Add(out, ProblemKind::kListingMissing, s.number, -1,
        "listing " + s.listing_path.str() + " cannot be read (" + DosErrorText(s.listing_error) +
            ")");
  } else if (s.listing_records == 0) {
    Add(out, ProblemKind::kListingNoHeader, s.number, 0,
        "listing " + s.listing_path.str() + " has no header record");
  } else if (s.entry_count < 0) {
    // Record 0 stands for the header, which is where EntryCount is kept.
    Add(out, ProblemKind::kNegativeEntryCount, s.number, 0,
        "EntryCount " + Num(s.entry_count) + " is negative");
  } else if (s.entry_count + 1 > s.listing_records) {
    // The header takes one record, hence the + 1 in the test: an EntryCount of 10 in a file of 8
    // records gives 11 > 8, and the message says 7 entries.
    Add(out, ProblemKind::kEntryCountBeyondFile, s.number, 0,
        "EntryCount " + Num(s.entry_count) + " but the listing holds only " +
            Num(s.listing_records - 1) + " entries");
  }
}

void CheckVerbosePointer(const InspectedBbs& bbs, int32_t area, const ListedEntry& e,
                         std::vector<Problem>* out) {
  const int32_t p = e.entry.VerbosePointer;
  const int64_t count = static_cast<int64_t>(bbs.verbose.size());
  // -1 marks an entry without a description, so it is no fault; any lower value is reported below
  // as out of range.
  if (p == -1) return;
  if (p < -1 || p >= count) {
    // With 40 records the valid pointers are 0 to 39, so 40 is already outside. This test must
    // precede the free-record test, which indexes the vector with `p`.
    Add(out, ProblemKind::kVerboseOutOfRange, area, e.record,
        "VerbosePointer " + Num(p) + " is outside VERBOSE.DAT (" + Num(count) + " records)");
  } else if (bbs.verbose[static_cast<size_t>(p)].Lines[0].empty()) {
    Add(out, ProblemKind::kVerboseFree, area, e.record,
        "VerbosePointer " + Num(p) + " names a free VERBOSE.DAT record");
  }
}

void CheckEntryFile(Dos& dos, const AreaSummary& s, const ListedEntry& e,
                    std::vector<Problem>* out) {
  // The name must have passed this test before it is joined to the area path, because PartFault
  // refuses separators, colons and further dots.
  std::optional<std::string> fault = PaddedNameFault(e.entry.FileName);
  if (fault) {
    // A malformed name is never looked up: it could lead outside the area.
    Add(out, ProblemKind::kBadFileName, s.number, e.record,
        "FileName " + Quoted(e.entry.FileName) + " is not in padded 8.3 form: " + *fault);
    return;
  }
  // The padding is removed to get the name on disk: "README  .TXT" becomes "README.TXT".
  ShortString path = s.area_path + RemoveSpaces(e.entry.FileName);
  uint8_t attr = 0;
  DosError err = dos.GetAttr(path, &attr);
  // A directory of the same name does not count as the file, so it falls through to the problem
  // with its own wording.
  if (err == kDosOk && (attr & kAttrDirectory) == 0) return;
  Add(out, ProblemKind::kFileMissing, s.number, e.record,
      "file " + path.str() +
          (err == kDosOk ? " is a directory" : " is missing (" + DosErrorText(err) + ")"));
}

std::string OverlongMessage(const OverlongText& t) {
  return std::string(t.name) + "'s length byte " + Num(t.length) + " is over its capacity " +
         Num(t.capacity);
}

// Every record of a file of `layout`'s records: its text fields over
// capacity, told as "<path> record N: ...".
template <class R>
void CheckFileTexts(Dos& dos, const ShortString& path, const RecordLayout<R>& layout,
                    std::vector<Problem>* out) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(dos, path, &bytes) != kDosOk) return;  // reported elsewhere, or by the door
  // An incomplete record at the end of the file is skipped by the integer division.
  for (size_t n = 0; n < bytes.size() / layout.size; ++n) {
    std::span<const uint8_t> record(bytes.data() + n * layout.size, layout.size);
    for (const OverlongText& t : OverlongTexts(layout, record)) {
      Add(out, ProblemKind::kTextOverCapacity, -1, -1,
          path.str() + " record " + Num(static_cast<int64_t>(n)) + ": " + OverlongMessage(t));
    }
  }
}

// Checks text lengths in the files that are not listings; the entries' own texts were examined in
// ReadListing and are reported by CheckFileBase.
void CheckBaseTexts(Dos& dos, const InspectedBbs& bbs, std::optional<int32_t> only_area,
                    std::vector<Problem>* out) {
  const BbsLayout& l = *bbs.layout;
  // These files belong to no single area, so they are checked only when the whole base is. Their
  // problems carry area -1.
  if (!only_area) {
    CheckFileTexts(dos, bbs.status_path, l.status, out);
    CheckFileTexts(dos, bbs.data_path + "LASTON.DAT", l.last_on, out);
    CheckFileTexts(dos, bbs.data_path + "USER.LST", l.user, out);
    CheckFileTexts(dos, bbs.data_path + "STRING.DAT", l.strings, out);
    CheckFileTexts(dos, bbs.data_path + "VERBOSE.DAT", kVerboseLayout, out);
  }
  std::vector<uint8_t> bytes;
  // Read again because InspectedBbs keeps only decoded areas, while the length check needs the raw
  // bytes.
  if (ReadWholeFile(dos, bbs.data_path + "UPLOADS.DAT", &bytes) != kDosOk) return;
  for (size_t n = 0; n < bbs.areas.size(); ++n) {
    const int32_t area = static_cast<int32_t>(n);
    if (only_area && area != *only_area) continue;
    for (const OverlongText& t :
         OverlongTexts(l.areas, RecordAt<kUploadAreaRecordSize>(bytes, n))) {
      Add(out, ProblemKind::kTextOverCapacity, area, -1, "UPLOADS.DAT: " + OverlongMessage(t));
    }
  }
}

struct EntryRef {
  int32_t area, record;
};

std::string RefText(const EntryRef& r) {
  return "area " + Num(r.area) + " record " + Num(r.record);
}

// One problem per VERBOSE.DAT record named by several entries, placed at
// the first user inside the scope.
void CheckSharedPointers(const std::vector<Listing>& listings, std::optional<int32_t> only_area,
                         std::vector<Problem>* out) {
  // Grouping by pointer needs the listings of all areas, even when one area is asked for, since
  // the other user of a record may be anywhere. References stay in area and record order, as the
  // listings are walked.
  std::map<int32_t, std::vector<EntryRef>> users;
  for (const Listing& l : listings) {
    for (const ListedEntry& e : l.entries) {
      if (e.entry.VerbosePointer >= 0) {
        users[e.entry.VerbosePointer].push_back(EntryRef{l.summary.number, e.record});
      }
    }
  }
  for (const auto& [pointer, refs] : users) {
    if (refs.size() < 2) continue;
    // Picks the place where the problem is shown. If pointer 5 is used by area 0 record 3 and area
    // 2 record 1, a check of area 2 alone reports it at area 2 record 1, shared with area 0 record
    // 3. A group with no user in the scope is skipped.
    auto at = std::find_if(refs.begin(), refs.end(),
                           [&](const EntryRef& r) { return !only_area || r.area == *only_area; });
    if (at == refs.end()) continue;
    std::string others;
    for (const EntryRef& r : refs) {
      // Compares addresses, not values, to leave out the very reference the problem is placed at.
      if (&r == &*at) continue;
      others += (others.empty() ? "" : ", ") + RefText(r);
    }
    Add(out, ProblemKind::kVerboseShared, at->area, at->record,
        "VerbosePointer " + Num(pointer) + " is shared with " + others);
  }
}

// VERBOSE.DAT records in use (a first line) that no entry names: space a
// killed store left, never used again.  Told only for the whole file base,
// and only when every listing could be read whole.
void CheckUnreferencedVerbose(const InspectedBbs& bbs, const std::vector<Listing>& listings,
                              std::optional<int32_t> only_area, std::vector<Problem>* out) {
  if (only_area || bbs.verbose_error != kDosOk) return;
  std::set<int32_t> named;
  for (const Listing& l : listings) {
    const AreaSummary& s = l.summary;
    // A listing not read in full may hold entries that name a record, and that record would then
    // wrongly appear unused. One such listing therefore silences the whole check.
    if (s.listing_error != kDosOk || s.listing_records == 0 || s.entry_count < 0 ||
        s.entry_count + 1 > s.listing_records) {
      return;
    }
    // Pointers of -1 go into the set too and do no harm, as the record numbers looked up start at
    // 0.
    for (const ListedEntry& e : l.entries) named.insert(e.entry.VerbosePointer);
  }
  for (size_t r = 0; r < bbs.verbose.size(); ++r) {
    if (bbs.verbose[r].Lines[0].empty() || named.contains(static_cast<int32_t>(r))) continue;
    Add(out, ProblemKind::kVerboseUnreferenced, -1, -1,
        (bbs.data_path + "VERBOSE.DAT").str() + " record " + Num(static_cast<int64_t>(r)) +
            " is in use but no entry names it");
  }
}

// An entry whose FileName an earlier (newer) entry of the same listing has.
void CheckDuplicates(const Listing& l, std::vector<Problem>* out) {
  std::map<std::string, int32_t> first;
  for (const ListedEntry& e : l.entries) {
    // emplace keeps the first record stored for a name, so each later copy refers to the same one:
    // with copies at records 2, 5 and 9, both 5 and 9 are reported as also being record 2.
    auto [at, fresh] = first.emplace(e.entry.FileName.str(), e.record);
    if (!fresh) {
      Add(out, ProblemKind::kDuplicateEntry, l.summary.number, e.record,
          "FileName " + Quoted(e.entry.FileName) + " is also record " + Num(at->second));
    }
  }
}

std::string UpperText(const ShortString& s) {
  std::string u = s.str();
  // The cast to unsigned char is required: toupper is undefined for negative values, which a
  // signed char gives for codes from 0x80 up.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Files in the area's directory that no entry of any area with that
// directory names (and that are no area's listing), once per directory, at
// its first area.
void CheckUnlisted(Dos& dos, const std::vector<Listing>& listings, const Listing& l,
                   std::vector<Problem>* out) {
  // Directories are compared as upper-case text, so two areas whose paths differ only in case
  // share one report.
  const std::string dir = UpperText(l.summary.area_path);
  std::map<std::string, bool> named;  // upper-case plain names
  for (const Listing& other : listings) {
    if (UpperText(other.summary.area_path) != dir) continue;
    // Listings are held in ascending area number, so a lower-numbered area with this directory is
    // met before the area itself and ends the call before any search.
    if (other.summary.number < l.summary.number) return;  // reported there
    const AreaSummary& s = other.summary;
    // An EntryCount beyond the file does not stop the check; the entries that were read still
    // count as names.
    if (s.listing_error != kDosOk || s.listing_records == 0 || s.entry_count < 0) {
      return;  // which files it names cannot be told
    }
    for (const ListedEntry& e : other.entries) {
      std::string plain = UpperText(RemoveSpaces(e.entry.FileName));
      // A padded name with a blank extension, "README  .   ", becomes "README." without its
      // blanks, and the dot is dropped to match the directory's "README".
      if (plain.ends_with('.')) plain.pop_back();  // a name without an extension
      named[plain] = true;
    }
    if (other.summary.listing_in_area_path) {
      // The listing lives in the area's own directory under this flag, so it would otherwise be
      // reported as a file without an entry.
      named[UpperText(other.summary.listing_name) + ".DIR"] = true;
    }
  }
  SearchRec rec;
  for (DosError e = dos.FindFirst(l.summary.area_path + "*.*", kAttrArchive, &rec); e == kDosOk;
       e = dos.FindNext(&rec)) {
    if (named.contains(UpperText(rec.Name))) continue;
    Add(out, ProblemKind::kUnlistedFile, l.summary.number, -1,
        "file " + (l.summary.area_path + rec.Name).str() + " has no entry");
    // Marks the problem just added as information; no other check here sets this.
    out->back().information = true;
  }
  dos.FindClose(&rec);
}

}  // namespace

// The order of the steps is fixed: STATUS.DAT decides the layout, the layout decodes DataPath, and
// DataPath leads to the other two files. On false, `error` holds the reason and `out` may be
// partly filled.
bool LoadBbs(Dos& dos, const ShortString& bbs_path, InspectedBbs* out, std::string* error,
             BbsLayoutChoice choice) {
  *out = InspectedBbs{};
  out->status_path = AddBackslash(bbs_path) + "STATUS.DAT";
  std::vector<uint8_t> bytes;
  DosError e = ReadWholeFile(dos, out->status_path, &bytes);
  // A file shorter than one status record is treated as a read error, because RecordAt does not
  // check the length.
  if (e == kDosOk && bytes.size() < kStatusRecordSize) e = kDosReadPastEnd;
  if (e != kDosOk) {
    *error = out->status_path.str() + " cannot be read (" + DosErrorText(e) + ")";
    return false;
  }
  LayoutVerdict verdict = DetectBbsLayout(dos, RecordAt<kStatusRecordSize>(bytes, 0), choice);
  if (verdict.layout == nullptr) {
    *error = verdict.refusal;
    return false;
  }
  out->layout = verdict.layout;
  out->data_path = Decode(out->layout->status, RecordAt<kStatusRecordSize>(bytes, 0)).DataPath;
  const ShortString uploads = out->data_path + "UPLOADS.DAT";
  e = ReadWholeFile(dos, uploads, &bytes);
  if (e != kDosOk) {
    *error = uploads.str() + " cannot be read (" + DosErrorText(e) + ")";
    return false;
  }
  for (size_t n = 0; n < bytes.size() / kUploadAreaRecordSize; ++n) {
    out->areas.push_back(Decode(out->layout->areas, RecordAt<kUploadAreaRecordSize>(bytes, n)));
  }
  // A failure here does not fail the load: areas and entries can still be shown without
  // descriptions, and CheckFileBase reports the stored error.
  out->verbose_error = ReadWholeFile(dos, out->data_path + "VERBOSE.DAT", &bytes);
  // Needed because `bytes` is reused: after a failed open it still holds UPLOADS.DAT, which would
  // be decoded as verbose records.
  if (out->verbose_error != kDosOk) bytes.clear();
  for (size_t n = 0; n < bytes.size() / kVerboseRecordSize; ++n) {
    out->verbose.push_back(DecodeVerboseRecord(RecordAt<kVerboseRecordSize>(bytes, n)));
  }
  return true;
}

// Stops at the first empty line, where VerboseLinesOf keeps inner ones: stored lines "A", "", "B"
// are shown as "A" alone.
std::vector<ShortString> ShownVerboseLines(const ListedEntry& entry) {
  std::vector<ShortString> shown;
  for (const ShortString& line : entry.verbose_lines) {
    if (line.empty()) break;
    shown.push_back(line);
  }
  return shown;
}

std::vector<AreaSummary> ListAreas(Dos& dos, const InspectedBbs& bbs) {
  std::vector<AreaSummary> areas;
  for (size_t n = 0; n < bbs.areas.size(); ++n) {
    areas.push_back(ReadListing(dos, bbs, static_cast<int32_t>(n)).summary);
  }
  return areas;
}

std::optional<AreaSummary> SummarizeArea(Dos& dos, const InspectedBbs& bbs, int32_t number) {
  if (number < 0 || static_cast<size_t>(number) >= bbs.areas.size()) return std::nullopt;
  return ReadListing(dos, bbs, number).summary;
}

// Uses only the number from `area` and reads the listing again, so the entries are those on disk
// now, not when the summary was made.
std::vector<ListedEntry> ListEntries(Dos& dos, const InspectedBbs& bbs, const AreaSummary& area) {
  if (area.number < 0 || static_cast<size_t>(area.number) >= bbs.areas.size()) return {};
  return ReadListing(dos, bbs, area.number).entries;
}

const char* ProblemKindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kListingMissing:
      return "listing-missing";
    case ProblemKind::kListingNoHeader:
      return "listing-no-header";
    case ProblemKind::kNegativeEntryCount:
      return "negative-entry-count";
    case ProblemKind::kEntryCountBeyondFile:
      return "entry-count-beyond-file";
    case ProblemKind::kVerboseFileMissing:
      return "verbose-file-missing";
    case ProblemKind::kVerboseOutOfRange:
      return "verbose-pointer-out-of-range";
    case ProblemKind::kVerboseShared:
      return "verbose-pointer-shared";
    case ProblemKind::kVerboseFree:
      return "verbose-pointer-free";
    case ProblemKind::kVerboseUnreferenced:
      return "verbose-record-unreferenced";
    case ProblemKind::kBadFileName:
      return "bad-file-name";
    case ProblemKind::kFileMissing:
      return "file-missing";
    case ProblemKind::kTextOverCapacity:
      return "text-over-capacity";
    case ProblemKind::kDuplicateEntry:
      return "duplicate-entry";
    case ProblemKind::kUnlistedFile:
      return "unlisted-file";
  }
  return "unknown";
}

// A record is named only along with its area: area 3 with record 0 gives "area 3, header: ...",
// record 4 gives "area 3, record 4: ...", record -1 gives "area 3: ...", and area -1 leaves the
// bare message.
std::string ProblemLine(const Problem& p) {
  std::string where;
  if (p.area >= 0) where = "area " + Num(p.area);
  if (p.area >= 0 && p.record >= 0)
    where += p.record == 0 ? ", header" : ", record " + Num(p.record);
  return where.empty() ? p.message : where + ": " + p.message;
}

// Returns nothing for a good name and otherwise the first fault found. The length is tested first
// because the fixed positions depend on it: 8 for the name, 1 for the dot, 3 for the extension.
// Only the extension may be all blanks.
std::optional<std::string> PaddedNameFault(const ShortString& name) {
  if (name.size() != 12) return Num(name.size()) + " characters instead of 12";
  std::string_view v = name.view();
  if (v[8] != '.') return "no \".\" after eight name characters";
  std::string fault = PartFault(v.substr(0, 8), "name", true);
  if (fault.empty()) fault = PartFault(v.substr(9, 3), "extension", false);
  if (fault.empty()) return std::nullopt;
  return fault;
}

std::vector<Problem> CheckFileBase(Dos& dos, const InspectedBbs& bbs,
                                   std::optional<int32_t> only_area) {
  std::vector<Problem> out;
  if (bbs.verbose_error != kDosOk) {
    Add(&out, ProblemKind::kVerboseFileMissing, -1, -1,
        (bbs.data_path + "VERBOSE.DAT").str() + " cannot be read (" +
            DosErrorText(bbs.verbose_error) + ")");
  }
  // Every listing is read: VERBOSE.DAT is one pool for all areas.
  std::vector<Listing> listings;
  for (size_t n = 0; n < bbs.areas.size(); ++n) {
    listings.push_back(ReadListing(dos, bbs, static_cast<int32_t>(n)));
  }
  for (const Listing& l : listings) {
    // The scope limits what is reported, not what is read; the checks after this loop take the
    // scope as a parameter instead.
    if (only_area && l.summary.number != *only_area) continue;
    CheckListingFile(l.summary, &out);
    for (const ListedEntry& e : l.entries) {
      CheckEntryFile(dos, l.summary, e, &out);
      CheckVerbosePointer(bbs, l.summary.number, e, &out);
      for (const OverlongText& t : e.overlong) {
        Add(&out, ProblemKind::kTextOverCapacity, l.summary.number, e.record, OverlongMessage(t));
      }
    }
    CheckDuplicates(l, &out);
    CheckUnlisted(dos, listings, l, &out);
  }
  CheckSharedPointers(listings, only_area, &out);
  CheckUnreferencedVerbose(bbs, listings, only_area, &out);
  CheckBaseTexts(dos, bbs, only_area, &out);
  // Problems of the whole base (area -1) come first, then each area's own with record -1 before
  // its header and entries. The stable sort keeps problems of the same record in the order the
  // checks found them.
  std::stable_sort(out.begin(), out.end(), [](const Problem& a, const Problem& b) {
    return a.area != b.area ? a.area < b.area : a.record < b.record;
  });
  return out;
}

}  // namespace qx
